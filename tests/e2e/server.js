// Starts the Telvora server for a browser test: its own temporary folder, its own settings file and
// free loopback ports; stops it with SIGTERM and expects a clean exit.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const execFileAsync = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

const START_LIMIT_MS = 30000;
const STOP_LIMIT_MS = 20000;

export function buildDir() {
  return path.resolve(process.env.TELVORA_BUILD_DIR || path.join(here, '..', '..', 'build'));
}

// A port that nothing listens on right now (the kernel's choice, released at once).
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function distinctFreePorts(count) {
  const ports = new Set();
  while (ports.size < count) ports.add(await freePort());
  return [...ports];
}

async function telvoraConfig(settings, ...args) {
  const program = path.join(buildDir(), 'tools', 'telvora-config', 'telvora-config');
  await execFileAsync(program, ['--file', settings, ...args]);
}

// One HTTP GET that resolves with the status, or rejects when nothing answers.
function probe(port) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/static/telvora.css', agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.setTimeout(2000, () => request.destroy(new Error('no answer')));
    request.on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// settings: 'demo' (a complete demo configuration), 'unconfigured' (a file naming only the HTTP port),
// or a function (file, ports) => Promise that edits the demo file after it was written.
export async function startServer(options = {}) {
  // The free ports were free when chosen; another program may take one before the server binds it.
  for (let attempt = 1; ; ++attempt) {
    try {
      return await launch(options);
    } catch (error) {
      if (!(error instanceof PortTaken) || attempt === 3) throw error;
    }
  }
}

class PortTaken extends Error {}

async function launch({ settings = 'demo' }) {
  const folder = await fs.mkdtemp(path.join(os.tmpdir(), 'telvora-e2e-'));
  const settingsFile = path.join(folder, 'telvora.ini');
  const [httpPort, ftpPort] = await distinctFreePorts(2);

  try {
    if (settings === 'unconfigured') {
      await fs.writeFile(settingsFile, `[Telvora]\nHTTPPort=${httpPort}\n`);
    } else {
      await telvoraConfig(settingsFile, 'init', '--demo', '--var', path.join(folder, 'var'));
      await telvoraConfig(settingsFile, 'set', 'HTTPPort', String(httpPort));
      await telvoraConfig(settingsFile, 'set', 'FTPPort', String(ftpPort));
      if (typeof settings === 'function') await settings(settingsFile, { httpPort, ftpPort });
    }
  } catch (error) {
    await fs.rm(folder, { recursive: true, force: true });
    throw error;
  }

  const program = path.join(buildDir(), 'telvora');
  const child = spawn(program, ['--config', settingsFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  let exit = null;
  exited.then((result) => { exit = result; });

  const server = {
    folder,
    settingsFile,
    httpPort,
    ftpPort,
    url: `http://127.0.0.1:${httpPort}/`,
    output: () => output,
    pid: child.pid,

    // SIGTERM, then the exit status: resolves when the server stopped cleanly.
    async stop() {
      if (exit) throw new Error(`telvora had already exited (${JSON.stringify(exit)}):\n${output}`);
      child.kill('SIGTERM');
      let timer;
      const limit = new Promise((resolve) => { timer = setTimeout(() => resolve(null), STOP_LIMIT_MS); });
      const result = await Promise.race([exited, limit]);
      clearTimeout(timer);
      if (!result) {
        child.kill('SIGKILL');
        await exited;
        throw new Error(`telvora did not stop within ${STOP_LIMIT_MS} ms of SIGTERM:\n${output}`);
      }
      if (result.code !== 0 || result.signal !== null) {
        throw new Error(`telvora stopped with ${JSON.stringify(result)}:\n${output}`);
      }
    },

    async removeFolder() {
      await fs.rm(folder, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    if (exit) {
      await server.removeFolder();
      const Failure = /cannot serve HTTP/.test(output) ? PortTaken : Error;
      throw new Failure(`telvora exited at start (${JSON.stringify(exit)}):\n${output}`);
    }
    try {
      await probe(httpPort);
      return server;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      await exited;
      await server.removeFolder();
      throw new Error(`telvora did not answer on port ${httpPort} within ${START_LIMIT_MS} ms:\n${output}`);
    }
    await sleep(100);
  }
}

// Runs fn(server) against a fresh server and stops it afterwards. The temporary folder (settings,
// database, screenshots, browser profiles) is removed when everything passed and kept, with its path
// printed, when something failed or TELVORA_E2E_KEEP is set.
export async function withServer(t, options, fn) {
  const server = await startServer(options);
  let failed = true;
  try {
    await fn(server);
    failed = false;
  } finally {
    try {
      await server.stop();
    } catch (error) {
      if (!failed) {
        failed = true;
        throw error;
      }
      for (const line of String(error).split('\n')) t.diagnostic(line);
    } finally {
      if (failed || process.env.TELVORA_E2E_KEEP) {
        t.diagnostic(`kept ${server.folder}; server output:`);
        for (const line of server.output().split('\n')) if (line) t.diagnostic(`  ${line}`);
      } else {
        await server.removeFolder();
      }
    }
  }
}

// Headless Chromium with its own profile under the server's folder. /usr/bin/chromium is a wrapper
// script, so the profile goes to launchPersistentContext rather than --user-data-dir.
export async function openBrowser(server, name) {
  const { chromium } = await import('playwright-core');
  const profile = path.join(server.folder, `profile-${name}`);
  await fs.mkdir(profile, { recursive: true });
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.TELVORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Starts the Telvora server for a browser test: its own temporary folder, its own settings file and
// free loopback ports; stops it with SIGTERM and expects a clean exit.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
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

// Runs telvora-config on a settings file; resolves with what it printed.
export async function telvoraConfig(settings, ...args) {
  const program = path.join(buildDir(), 'tools', 'telvora-config', 'telvora-config');
  const { stdout } = await execFileAsync(program, ['--file', settings, ...args]);
  return stdout;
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
  // The server writes the company logo into its files folder: a copy of the build's, in the test's folder.
  const filesFolder = path.join(folder, 'Files');

  try {
    await fs.cp(path.join(buildDir(), 'Files'), filesFolder, { recursive: true });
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
  const child = spawn(program, ['--config', settingsFile, '--files', filesFolder], { stdio: ['ignore', 'pipe', 'pipe'] });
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
    filesFolder,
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

// --- The server's database, written from outside while the server runs --------------------------------

const SQLITE = '/usr/bin/sqlite3';

// The database file named by the connection string of the server's settings ("sqlite3:db=PATH …").
export async function databaseFile(server) {
  const connection = (await telvoraConfig(server.settingsFile, 'get', 'ConnectionString')).trim();
  const match = /(?:^|[:\s])db=(\S+)/.exec(connection);
  if (!match) throw new Error(`no SQLite database in the connection string "${connection}"`);
  return match[1];
}

// Runs SQL on the server's database with the command-line shell; resolves with the rows of the last
// statement as objects. The server keeps the database in WAL mode, so this may run beside it.
export async function sqlite(server, statement) {
  try {
    await fs.access(SQLITE);
  } catch {
    throw new Error(`${SQLITE} is missing: install the Debian package sqlite3`);
  }
  const { stdout } = await execFileAsync(SQLITE, ['-json', '-cmd', '.timeout 10000', await databaseFile(server), statement]);
  return stdout.trim() === '' ? [] : JSON.parse(stdout);
}

// MD5 as the server stores passwords and answers: 32 upper-case hexadecimal digits.
export function md5Hex(text) {
  return crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();
}

function sqlText(value) {
  return value === null || value === undefined ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

export const USER_TYPE = { administrator: 1, operator: 2, technician: 3 };

// Adds an enabled user. password and answer are plain text (stored as digests, the answer trimmed and
// upper-cased first); null leaves the column NULL.
export async function addUser(server, {
  key, userName, name, password = null, email = null, question = null, answer = null,
  mustChangePassword = false, types = [USER_TYPE.operator],
}) {
  const values = [
    key, key, sqlText(name), 1, sqlText(userName),
    sqlText(password === null ? null : md5Hex(password)), sqlText(email), mustChangePassword ? 1 : 0,
    sqlText(question), sqlText(answer === null ? null : md5Hex(answer.trim().toUpperCase())),
  ];
  const typeRows = types.map((type) => `INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (${key}, ${type});`);
  await sqlite(server, [
    'BEGIN;',
    'INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER) ' +
      `VALUES (${values.join(', ')});`,
    ...typeRows,
    'COMMIT;',
  ].join('\n'));
}

// The stored row of one user, by user name.
export async function userRow(server, userName) {
  const rows = await sqlite(server,
    'SELECT CODE_PK, USERNAME, PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER FROM T_USERS ' +
    `WHERE USERNAME = ${sqlText(userName)}`);
  if (rows.length !== 1) throw new Error(`expected one user "${userName}", found ${rows.length}`);
  return rows[0];
}

// --- A mail sink the server can send to ------------------------------------------------------------------

const SMTP_SINK = path.join(here, '..', 'support', 'smtp_sink.py');
const MAIL_LIMIT_MS = 30000;

// One received message: the summary lines ("key: value", repeated keys gathered in arrays) and the
// decoded HTML part.
async function readMessage(folder, number) {
  const summary = await fs.readFile(path.join(folder, `${number}.txt`), 'utf8');
  const fields = {};
  for (const line of summary.split('\n')) {
    const at = line.indexOf(': ');
    if (at < 0) continue;
    const key = line.slice(0, at);
    (fields[key] ??= []).push(line.slice(at + 2));
  }
  let html = null;
  try {
    html = await fs.readFile(path.join(folder, `${number}.html`), 'utf8');
  } catch {
    // no HTML part
  }
  return { number, fields, html };
}

async function startSmtpSink() {
  const folder = await fs.mkdtemp(path.join(os.tmpdir(), 'telvora-smtp-'));
  const port = await freePort();
  const child = spawn('/usr/bin/python3', [SMTP_SINK, '--port', String(port), '--dir', folder],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  let exit = null;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  exited.then((result) => { exit = result; });

  const sink = {
    port,
    folder,
    output: () => output,

    // Every message received so far, in the order of arrival.
    async messages() {
      const names = await fs.readdir(folder);
      const numbers = names.map((name) => /^(\d+)\.txt$/.exec(name)?.[1]).filter(Boolean).map(Number);
      numbers.sort((a, b) => a - b);
      return Promise.all(numbers.map((number) => readMessage(folder, number)));
    },

    // Resolves with the messages once at least `count` arrived.
    async waitForMessages(count) {
      const deadline = Date.now() + MAIL_LIMIT_MS;
      for (;;) {
        const received = await sink.messages();
        if (received.length >= count) return received;
        if (exit) throw new Error(`the SMTP sink exited (${JSON.stringify(exit)}):\n${output}`);
        if (Date.now() > deadline) {
          throw new Error(`${received.length} message(s) arrived at the SMTP sink, expected ${count}`);
        }
        await sleep(100);
      }
    },

    async stop() {
      if (!exit) child.kill('SIGTERM');
      await exited;
    },
  };

  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    try {
      await fs.access(path.join(folder, 'ready'));
      return sink;
    } catch {
      // not listening yet
    }
    if (exit || Date.now() > deadline) {
      await sink.stop();
      await fs.rm(folder, { recursive: true, force: true });
      throw new Error(`the SMTP sink did not start on port ${port} (${JSON.stringify(exit)}):\n${output}`);
    }
    await sleep(50);
  }
}

// Runs fn(sink) with a mail sink on a free loopback port; its folder is kept when something failed.
export async function withSmtpSink(t, fn) {
  const sink = await startSmtpSink();
  let failed = true;
  try {
    await fn(sink);
    failed = false;
  } finally {
    await sink.stop();
    if (failed || process.env.TELVORA_E2E_KEEP) {
      t.diagnostic(`kept the received mail in ${sink.folder}`);
    } else {
      await fs.rm(sink.folder, { recursive: true, force: true });
    }
  }
}

// The client plug-in's whole road: quotelv-host loads libQuoTelv.so under a virtual display, the window's
// browser logs in and fills in the insertion form through the test script, the files go up by FTP and
// the stored occurrence holds them byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';

import { withServer, addUser, sqlite, telvoraConfig, buildDir, freePort, USER_TYPE } from './server.js';

const ROAD_LIMIT_MS = 180000;
const HOST_LIMIT_MS = 150000;
const MOMENT = '2026-12-12 14:30:05';

// Logs in on the log-in page; on the insertion form fills in what is required and presses OK, again after
// each refusal while the files are still on their way.
const SCRIPT = `
(function () {
  var user = document.getElementById('edtUserName');
  if (user) {
    user.value = 'oper';
    document.getElementById('edtPassword').value = 'Oper-1';
    document.getElementById('btnOK').click();
    return;
  }
  var memo = document.getElementsByName('memOccurrence')[0];
  if (!memo) return;
  memo.value = 'Portão forçado';
  document.getElementsByName('memArrangements')[0].value = 'Ronda chamada';
  var types = document.getElementsByName('cbOccurrenceType')[0];
  for (var i = 0; i < types.options.length; ++i) {
    if (types.options[i].text.indexOf('Intrusão') === 0) types.selectedIndex = i;
  }
  setTimeout(function () { document.getElementById('btnOK').click(); }, 1000);
})();
`;

function hostProgram() {
  return path.join(buildDir(), 'plugin', 'quotelv-host');
}

// Runs quotelv-host; resolves with its exit status and output. withDisplay runs it under xvfb-run.
function runHost(args, { env = {}, withDisplay = true } = {}) {
  const environment = { ...process.env, ...env };
  if (!withDisplay) {
    delete environment.DISPLAY;
    delete environment.WAYLAND_DISPLAY;
  }
  const [program, programArgs] = withDisplay
    ? ['xvfb-run', ['-a', hostProgram(), ...args]]
    : [hostProgram(), args];
  return new Promise((resolve, reject) => {
    const child = spawn(program, programArgs, { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), HOST_LIMIT_MS);
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// The end of what the host wrote, for a failure's message.
function tail(result) {
  return `exit ${result.code} ${result.signal ?? ''}\n` + result.stderr.split('\n').slice(-40).join('\n');
}

// The lines the test hook wrote: questions and messages with their answers, page dialogs.
function hookLines(stderr) {
  return stderr.split('\n').filter((line) => line.startsWith('quotelv-test: ')).map((line) => line.slice(14));
}

async function prepare(server) {
  await addUser(server, {
    key: 10, userName: 'oper', name: 'Otávio Operador', password: 'Oper-1', types: [USER_TYPE.operator],
  });
  await sqlite(server, [
    'BEGIN;',
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (1, 'Portaria', 'Entrada', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (2, 'Câmera Garagem', 'Subsolo', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (3, 'Depósito', 'Fundos', 1);",
    "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (1, 1, 'Intrusão', 1);",
    'COMMIT;',
  ].join('\n'));
}

// Two files in a folder of the test, one with an accented name.
async function writeFiles(server) {
  const folder = await fs.mkdtemp(path.join(server.folder, 'client-'));
  const clip = path.join(folder, 'vídeo ação.avi');
  const snapshot = path.join(folder, 'foto.jpg');
  await fs.writeFile(clip, crypto.randomBytes(700000));
  await fs.writeFile(snapshot, crypto.randomBytes(5000));
  const script = path.join(folder, 'road.js');
  await fs.writeFile(script, SCRIPT);
  return { clip, snapshot, script };
}

async function checkStoredOccurrence(server, { clip, snapshot }) {
  const rows = await sqlite(server, 'SELECT CODE, OCCURRENCE, OCCURRENCE_DATE, OPERATOR FROM T_OCCURRENCES');
  assert.equal(rows.length, 1);
  const [stored] = rows;
  assert.equal(stored.OCCURRENCE, 'Portão forçado');
  assert.equal(stored.OPERATOR, 10);
  assert.match(String(stored.OCCURRENCE_DATE), /^2026-12-12[ T]14:30:05/);
  const cameras = await sqlite(server,
    `SELECT CAMERA FROM T_OCCURRENCE_CAMERAS WHERE OCCURRENCE = ${stored.CODE} ORDER BY CAMERA`);
  assert.deepEqual(cameras.map((row) => row.CAMERA), [1, 2]);
  const occurrences = (await telvoraConfig(server.settingsFile, 'get', 'OccurrencePath')).trim();
  const folder = path.join(occurrences, String(stored.CODE));
  assert.deepEqual((await fs.readdir(folder)).sort(), ['foto.jpg', 'vídeo ação.avi']);
  assert.ok((await fs.readFile(path.join(folder, 'vídeo ação.avi'))).equals(await fs.readFile(clip)));
  assert.ok((await fs.readFile(path.join(folder, 'foto.jpg'))).equals(await fs.readFile(snapshot)));
  // Nothing is left behind in the FTP folder.
  assert.deepEqual(await fs.readdir(path.join(occurrences, 'FTPRoot')), []);
}

function hostArgs(server, ftpPort, files) {
  return [
    '--server', '127.0.0.1', '--http-port', String(server.httpPort), '--ftp-port', String(ftpPort),
    '--files', `${files.clip},${files.snapshot},`, '--cameras', 'Portaria,câmera garagem',
    '--datetime', MOMENT, '--language', '1',
  ];
}

test('a missing file ends the call with 1 before any window, without a display', async () => {
  const folder = await fs.mkdtemp(path.join(process.env.TMPDIR || '/tmp', 'quotelv-'));
  try {
    const present = path.join(folder, 'present.jpg');
    await fs.writeFile(present, 'x');
    const result = await runHost(['--server', '127.0.0.1', '--http-port', '1', '--ftp-port', '2',
      '--files', `${present},${path.join(folder, 'absent.jpg')}`], { withDisplay: false });
    assert.equal(result.code, 1, tail(result));
    assert.equal(result.stdout.trim(), '1');
  } finally {
    await fs.rm(folder, { recursive: true, force: true });
  }
});

test('the plug-in window records an occurrence with two files, its cameras and its moment',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await prepare(server);
      const files = await writeFiles(server);
      const result = await runHost(hostArgs(server, server.ftpPort, files),
        { env: { QUOTELV_TEST_SCRIPT: files.script, QUOTELV_TEST_ANSWERS: '' } });
      assert.equal(result.code, 0, tail(result));
      assert.equal(result.stdout.trim(), '0');
      const lines = hookLines(result.stderr);
      assert.equal(lines.at(-1), 'IDS_0004 ok');
      assert.ok(!lines.some((line) => line.startsWith('IDS_0000')), lines.join('\n'));
      await checkStoredOccurrence(server, files);
    });
  });

// Between the plug-in and the FTP server: turns the first connection away with 421 and passes the
// later ones through.
async function refuseFirstConnection(ftpPort) {
  const port = await freePort();
  let connections = 0;
  const proxy = net.createServer((client) => {
    client.on('error', () => {});
    if (++connections === 1) {
      client.end('421 Service not available, closing control connection.\r\n');
      return;
    }
    const upstream = net.connect(ftpPort, '127.0.0.1');
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
    client.pipe(upstream).pipe(client);
  });
  await new Promise((resolve) => proxy.listen(port, '127.0.0.1', resolve));
  return { port, connections: () => connections, close: () => new Promise((resolve) => proxy.close(resolve)) };
}

test('a refused FTP connection asks to retry, and the retry delivers the files', { timeout: ROAD_LIMIT_MS },
  async (t) => {
    await withServer(t, {}, async (server) => {
      await prepare(server);
      const files = await writeFiles(server);
      const proxy = await refuseFirstConnection(server.ftpPort);
      try {
        const result = await runHost(hostArgs(server, proxy.port, files),
          { env: { QUOTELV_TEST_SCRIPT: files.script, QUOTELV_TEST_ANSWERS: 'yes' } });
          assert.equal(result.code, 0, tail(result));
        const lines = hookLines(result.stderr).filter((line) => line.startsWith('IDS_'));
        assert.deepEqual(lines, ['IDS_0000 yes', 'IDS_0004 ok']);
        assert.ok(proxy.connections() >= 2);
        await checkStoredOccurrence(server, files);
      } finally {
        await proxy.close();
      }
    });
  });

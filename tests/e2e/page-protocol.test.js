// The page protocol in the browser, on a test page of its own: a download leaves the page usable at once,
// and a click in an older tab of the session says the page was out of date.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { buildDir, openBrowser } from './server.js';

const START_LIMIT_MS = 20000;

// The download test page behind the web layer's own HTTP server; fn(server) runs while it serves.
async function withPageServer(t, fn) {
  const folder = await fs.mkdtemp(path.join(os.tmpdir(), 'telvora-pages-'));
  const program = path.join(buildDir(), 'tests', 'web', 'download-page-server');
  const child = spawn(program, [folder], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no port within ${START_LIMIT_MS} ms: ${output}`)), START_LIMIT_MS);
      let line = '';
      child.stdout.on('data', (chunk) => {
        line += chunk;
        const match = /port (\d+)/.exec(line);
        if (match) {
          clearTimeout(timer);
          resolve(Number(match[1]));
        }
      });
      child.once('exit', (code) => reject(new Error(`the page server exited (${code}): ${output}`)));
    });
    await fn({ folder, url: `http://127.0.0.1:${port}/` });
  } catch (error) {
    t.diagnostic(`page server output: ${output}`);
    throw error;
  } finally {
    child.kill('SIGTERM');
    await exited;
    await fs.rm(folder, { recursive: true, force: true });
  }
}

// Runs an action that posts the page and waits for the page that answers it.
async function posting(page, action) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), action()]);
}

async function clicks(page) {
  return page.locator('#lblClicks').innerText();
}

test('a download leaves the page usable at once, and a second one works too', async (t) => {
  await withPageServer(t, async (server) => {
    const context = await openBrowser(server, 'downloads');
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(server.url, { waitUntil: 'load' });

      const [report] = await Promise.all([page.waitForEvent('download'), page.click('#btnReport')]);
      await page.waitForLoadState('load');
      assert.match(report.suggestedFilename(), /^relatório .mensal. 1\.pdf$/);
      assert.equal(await fs.readFile(await report.path(), 'latin1'), '%PDF-1.4 report 1');

      // The next click counts, without waiting for any lock to time out.
      await posting(page, () => page.click('#btnCount'));
      assert.equal(await clicks(page), '1');
      assert.equal(await page.evaluate(() => window.Telvora.isBusy()), false);

      const [clip] = await Promise.all([page.waitForEvent('download'), page.click('#btnClip')]);
      await page.waitForLoadState('load');
      assert.equal(clip.suggestedFilename(), 'câmera 1.avi');
      assert.deepEqual(await fs.readFile(await clip.path()), Buffer.from('RIFF\0\0clip', 'latin1'));
      await posting(page, () => page.click('#btnCount'));
      assert.equal(await clicks(page), '2');

      // A reload offers nothing again.
      let again = false;
      page.on('download', () => { again = true; });
      await page.reload({ waitUntil: 'load' });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
      assert.equal(again, false);
    } finally {
      await context.close();
    }
  });
});

test('a click in an older tab shows the current page with a message', async (t) => {
  await withPageServer(t, async (server) => {
    const context = await openBrowser(server, 'tabs');
    try {
      const older = context.pages()[0] ?? (await context.newPage());
      await older.goto(server.url, { waitUntil: 'load' });
      const newer = await context.newPage();
      await newer.goto(older.url(), { waitUntil: 'load' });
      await posting(newer, () => newer.click('#btnCount'));
      assert.equal(await clicks(newer), '1');

      const alerts = [];
      older.on('dialog', (dialog) => {
        alerts.push(dialog.message());
        dialog.accept().catch(() => {});
      });
      await posting(older, () => older.click('#btnCount'));
      await older.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.equal(await clicks(older), '1', 'the click did not run, and the tab shows the current state');
      assert.deepEqual(alerts, ['This page was out of date; it now shows its current state.']);
      await posting(older, () => older.click('#btnCount'));
      assert.equal(await clicks(older), '2');
    } finally {
      await context.close();
    }
  });
});

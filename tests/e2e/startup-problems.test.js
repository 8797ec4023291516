// A server that started with problems sends every new session to the error page listing them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

import { withServer, openBrowser, buildDir } from './server.js';

const HEADER = 'O Quorvex Telvora não pode ser iniciado porque os seguintes erros foram encontrados:';
const NO_CONNECTION_STRING =
  '* As configurações de acesso ao banco de dados não foram encontradas, por favor, reinstale o Quorvex ' +
  'Telvora para solucionar o problema.';
const NOT_CONFIGURED =
  '* O Quorvex Telvora ainda não foi configurado. Por favor, execute o programa de configuração para ' +
  'configurá-lo.';

const SESSION_PATH = /^\/s\/[0-9a-f]{32}\/$/;

// The lines of the error page's message, as the browser shows them.
async function messageLines(page) {
  const text = await page.locator('#lblMessage').innerText();
  return text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

async function openErrorPage(server, name) {
  const context = await openBrowser(server, name);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(server.url, { waitUntil: 'load' });
  assert.match(new URL(page.url()).pathname, SESSION_PATH);
  return { context, page };
}

async function assertErrorPageBasics(page) {
  assert.equal(await page.locator('#SubmitForm').count(), 1);
  assert.equal(await page.locator('#edtUserName').count(), 0, 'not the log-in page of a healthy server');
  assert.equal(await page.locator('#txtWelcome').count(), 0, 'not the log-in page of a healthy server');
  assert.equal(await page.locator('#lnkRestart').isVisible(), false, 'no restart link');
  const image = await page.$eval('#imgError', (img) => ({ complete: img.complete, width: img.naturalWidth }));
  assert.equal(image.complete, true);
  assert.ok(image.width > 0, 'the error picture loaded');
}

test('start-up problems: the error page lists exactly the problems found, without a restart link', async (t) => {
  await t.test('settings complete but for the SMTP host: not configured', async (t) => {
    const clearSmtpHost = async (file) => {
      const program = path.join(buildDir(), 'tools', 'telvora-config', 'telvora-config');
      await promisify(execFile)(program, ['--file', file, 'set', 'SMTP', '']);
    };
    await withServer(t, { settings: clearSmtpHost }, async (server) => {
      const { context, page } = await openErrorPage(server, 'not-configured');
      try {
        assert.deepEqual(await messageLines(page), [HEADER, NOT_CONFIGURED]);
        await assertErrorPageBasics(page);

        // The hidden restart link cannot be fired by a crafted post: the page stays as it is.
        const address = page.url();
        await Promise.all([
          page.waitForNavigation({ waitUntil: 'load' }),
          page.evaluate(() => window.Telvora.post('lnkRestart', '')),
        ]);
        assert.equal(page.url(), address);
        assert.deepEqual(await messageLines(page), [HEADER, NOT_CONFIGURED]);

        // Every new session meets the same page.
        await page.goto(server.url, { waitUntil: 'load' });
        assert.notEqual(page.url(), address);
        assert.deepEqual(await messageLines(page), [HEADER, NOT_CONFIGURED]);
      } finally {
        await context.close();
      }
    });
  });

  await t.test('a settings file naming only the HTTP port: no connection string, then not configured', async (t) => {
    await withServer(t, { settings: 'unconfigured' }, async (server) => {
      const { context, page } = await openErrorPage(server, 'unconfigured');
      try {
        assert.deepEqual(await messageLines(page), [HEADER, NO_CONNECTION_STRING, NOT_CONFIGURED]);
        await assertErrorPageBasics(page);
      } finally {
        await context.close();
      }
    });
  });
});

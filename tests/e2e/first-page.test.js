// A browser's first visit: the root starts a session and shows its first page, styled and complete.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { withServer, openBrowser } from './server.js';

const SESSION_PATH = /^\/s\/[0-9a-f]{32}\/$/;

// Every answer the page needed, so that a missing asset fails the test by name.
function watchRequests(page) {
  const problems = [];
  page.on('requestfailed', (request) => problems.push(`${request.url()}: ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.url()}: ${response.status()}`);
  });
  return problems;
}

test('the root address starts a session and shows its first page', async (t) => {
  await withServer(t, {}, async (server) => {
    const context = await openBrowser(server, 'first');
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      const problems = watchRequests(page);
      const dialogs = [];
      page.on('dialog', (dialog) => {
        dialogs.push(dialog.message());
        dialog.dismiss();
      });

      const response = await page.goto(server.url, { waitUntil: 'load' });
      assert.equal(response.status(), 200);
      const address = new URL(page.url());
      assert.equal(address.origin, new URL(server.url).origin);
      assert.match(address.pathname, SESSION_PATH);

      // The page protocol: one form posting to the session's own address, with the three fields.
      const form = await page.$eval('#SubmitForm', (f) => ({
        count: document.querySelectorAll('form').length,
        name: f.getAttribute('name'),
        method: f.getAttribute('method'),
        enctype: f.getAttribute('enctype'),
        action: new URL(f.action).pathname,
        fields: ['__EVENT', '__ARGS', '__TRACK'].map((n) => {
          const input = f.querySelector(`input[type="hidden"][name="${n}"]`);
          return input ? input.value : null;
        }),
      }));
      assert.deepEqual(
        { ...form, fields: form.fields.map((v) => v !== null) },
        {
          count: 1,
          name: 'SubmitForm',
          method: 'post',
          enctype: 'multipart/form-data',
          action: address.pathname,
          fields: [true, true, true],
        },
      );
      assert.match(form.fields[2], /^\d+$/, '__TRACK holds the render counter');

      // The first page is the log-in page, in Portuguese, with the focus in the user-name field.
      const welcome = page.locator('#txtWelcome');
      assert.equal(await welcome.isVisible(), true);
      assert.equal(
        (await welcome.innerText()).replace(/\s+/g, ' ').trim(),
        'Bem vindo ao Quorvex Telvora Para iniciar sua sessão, forneça seu usuário e senha.',
      );
      assert.equal(await welcome.locator('font').evaluate((f) => getComputedStyle(f).color), 'rgb(255, 0, 0)');
      assert.equal(await page.locator('#edtUserName').isVisible(), true);
      assert.equal(await page.getAttribute('#edtPassword', 'type'), 'password');
      await page.waitForFunction(() => document.activeElement?.id === 'edtUserName', null, { timeout: 5000 });

      // The style sheet applied: the page colour and the banner picture come only from it.
      const look = await page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        banner: getComputedStyle(document.querySelector('.tv-banner')).backgroundImage,
      }));
      assert.equal(look.body, 'rgb(87, 87, 87)');
      assert.match(look.banner, /\/static\/banner\.jpg/);

      // The logo arrived and decoded.
      const logo = await page.$eval('#imgLogo', (img) => ({ complete: img.complete, width: img.naturalWidth }));
      assert.equal(logo.complete, true);
      assert.ok(logo.width > 0, 'the logo image has a natural width');

      // The page script ran.
      assert.equal(await page.evaluate(() => typeof window.Telvora?.post), 'function');

      const shot = path.join(server.folder, 'first-page.png');
      await page.screenshot({ path: shot, fullPage: true });
      assert.ok((await fs.stat(shot)).size > 0);

      assert.deepEqual(problems, []);
      assert.deepEqual(dialogs, [], 'the first page carries no alert');
    } finally {
      await context.close();
    }
  });
});

test('a post from the page comes back to the same session by post/redirect/get', async (t) => {
  await withServer(t, {}, async (server) => {
    const context = await openBrowser(server, 'post');
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(server.url, { waitUntil: 'load' });
      const address = page.url();
      const trackBefore = await page.inputValue('input[name="__TRACK"]');

      // The page script posts the form; the browser follows the 303 back to the page address.
      const posts = [];
      page.on('request', (request) => {
        if (request.method() === 'POST') posts.push(request.url());
      });
      const answers = [];
      page.on('response', (response) => answers.push(`${response.request().method()} ${response.status()}`));
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.evaluate(() => window.Telvora.post('txtWelcome', '')),
      ]);

      assert.deepEqual(posts, [address]);
      assert.ok(answers.includes('POST 303'), `answers: ${answers.join(', ')}`);
      assert.equal(page.url(), address);
      assert.equal(await page.locator('#edtUserName').isVisible(), true);
      assert.equal(await page.locator('#txtWelcome').isVisible(), true);
      const trackAfter = await page.inputValue('input[name="__TRACK"]');
      assert.notEqual(trackAfter, trackBefore, 'the page was rendered again');
    } finally {
      await context.close();
    }
  });
});

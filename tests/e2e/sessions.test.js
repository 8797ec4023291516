// Sessions as browsers see them: one per browser, carried in the address, and the page shown for an
// address whose session does not exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

import { withServer, openBrowser } from './server.js';

const SESSION_PATH = /^\/s\/([0-9a-f]{32})\/$/;

async function firstPage(context) {
  return context.pages()[0] ?? (await context.newPage());
}

function sessionOf(url) {
  const match = SESSION_PATH.exec(new URL(url).pathname);
  assert.ok(match, `${url} is a session address`);
  return match[1];
}

async function assertExpiredPage(page) {
  const text = await page.locator('body').innerText();
  assert.match(text, /Sua sessão expirou\./);
  assert.match(text, /Clique aqui para iniciar uma nova sessão\./);
  assert.match(text, /Your session has expired\./);
  assert.match(text, /Click here to start a new session\./);
  assert.equal(await page.locator('#SubmitForm').count(), 0, 'the expired page is no session page');
}

test('two browsers get two sessions, each kept across reloads', async (t) => {
  await withServer(t, {}, async (server) => {
    const first = await openBrowser(server, 'a');
    const second = await openBrowser(server, 'b');
    try {
      const pageA = await firstPage(first);
      const pageB = await firstPage(second);
      await pageA.goto(server.url, { waitUntil: 'load' });
      await pageB.goto(server.url, { waitUntil: 'load' });
      const a = sessionOf(pageA.url());
      const b = sessionOf(pageB.url());
      assert.notEqual(a, b);

      // The address alone carries the session: reloading stays in it and shows its page.
      await pageA.reload({ waitUntil: 'load' });
      assert.equal(sessionOf(pageA.url()), a);
      assert.equal(await pageA.locator('#edtUserName').isVisible(), true);
      assert.equal(await pageA.locator('#txtWelcome').isVisible(), true);
      assert.equal(new URL(await pageA.$eval('#SubmitForm', (f) => f.action)).pathname, `/s/${a}/`);
      assert.equal(new URL(await pageB.$eval('#SubmitForm', (f) => f.action)).pathname, `/s/${b}/`);

      // Opening the root again starts yet another session.
      await pageA.goto(server.url, { waitUntil: 'load' });
      const c = sessionOf(pageA.url());
      assert.notEqual(c, a);
      assert.notEqual(c, b);
    } finally {
      await first.close();
      await second.close();
    }
  });
});

test('an address of no session shows the expired page, whose link starts a new session', async (t) => {
  await withServer(t, {}, async (server) => {
    const context = await openBrowser(server, 'expired');
    try {
      const page = await firstPage(context);
      const unknown = crypto.randomBytes(16).toString('hex');
      const address = new URL(`/s/${unknown}/`, server.url).href;

      const response = await page.goto(address, { waitUntil: 'load' });
      assert.equal(response.status(), 200);
      assert.equal(page.url(), address, 'no redirect to a new session');
      await assertExpiredPage(page);
      // The expired page is styled like the others.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(87, 87, 87)');

      // Visiting it created nothing: the same address is still of no session, for a post too.
      await page.reload({ waitUntil: 'load' });
      await assertExpiredPage(page);
      const posted = await fetch(address, {
        method: 'POST',
        body: new URLSearchParams({ __EVENT: '', __ARGS: '', __TRACK: '0' }),
        redirect: 'manual',
      });
      assert.equal(posted.status, 200);
      assert.match(await posted.text(), /Your session has expired\./);

      // Its link leads to the root, which starts a new session at the first page.
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#lnkNewSessionPt')]);
      const fresh = sessionOf(page.url());
      assert.notEqual(fresh, unknown);
      assert.equal(await page.locator('#edtUserName').isVisible(), true);
      assert.equal(await page.locator('#txtWelcome').isVisible(), true);

      // A sub-address of an unknown session is answered the same way.
      await page.goto(new URL(`/s/${unknown}/download/1`, server.url).href, { waitUntil: 'load' });
      await assertExpiredPage(page);
    } finally {
      await context.close();
    }
  });
});

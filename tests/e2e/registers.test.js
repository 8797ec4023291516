// The register pages in a browser: the list's order, pages and clicks by record, one panel at a time with
// Enter posting the open one, and downloads from the surveillance server that fail in the user's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { withServer, openBrowser, addUser, sqlite, freePort, USER_TYPE } from './server.js';

const ROAD_LIMIT_MS = 180000;

// Accepts every dialog and keeps its text.
function collectDialogs(page) {
  const messages = [];
  page.on('dialog', (dialog) => {
    messages.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  return messages;
}

// Runs an action that posts the page and waits for the answer and the alerts it carries.
async function submit(page, action) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), action()]);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

const names = async (page) => page.locator('#grdItem tbody tr td[data-col="1"]').allInnerTexts();

test('user register: order, pages and clicks by record; one panel at a time; Enter posts the open panel',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, { key: 2, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
        types: [USER_TYPE.administrator] });
      // 24 more users; by code they come in the reverse order of their names.
      const inserts = [];
      for (let i = 1; i <= 24; ++i) {
        const name = `Usuário ${String(i).padStart(2, '0')}`;
        inserts.push(`INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, CHANGE_PASSWORD) VALUES (${i + 10}, ${1000 - i}, '${name}', 1, 'u${i}', 0);` +
          `INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (${i + 10}, ${USER_TYPE.operator});`);
      }
      await sqlite(server, `BEGIN;${inserts.join('')}COMMIT;`);

      const context = await openBrowser(server, 'registers');
      try {
        const page = context.pages()[0] ?? (await context.newPage());
        const dialogs = collectDialogs(page);
        await page.goto(server.url, { waitUntil: 'load' });
        await page.fill('#edtUserName', 'chefe');
        await page.fill('#edtPassword', 'Segredo-1');
        await submit(page, () => page.click('#btnOK'));
        await submit(page, () => page.click('#lnkUsers'));

        // 26 users, 20 a page, a pager above and below the list.
        assert.equal(await page.locator('#grdItem .tv-pager').count(), 2);
        assert.equal((await names(page)).length, 20);
        await submit(page, () => page.locator('#grdItem .tv-pager').first().getByText('2', { exact: true }).click());
        assert.deepEqual(await names(page), ['Usuário 19', 'Usuário 20', 'Usuário 21', 'Usuário 22', 'Usuário 23', 'Usuário 24']);
        // All on one page.
        await submit(page, () => page.selectOption('select[name="grdItem_size_bottom"]', '50'));
        assert.equal((await names(page)).length, 26);

        // By code the names come the other way round; the edit icon of a row opens that row's user.
        await submit(page, () => page.click('#grdItem th[data-args="sort,0"]'));
        const byCode = await names(page);
        assert.deepEqual(byCode.slice(0, 3), ['Administrador do sistema', 'Chefe', 'Usuário 24']);
        // With the download panel open, editing shows the edit panel alone.
        await submit(page, () => page.click('#lnkSyncronize'));
        assert.equal(await page.locator('#regSyncronize').isVisible(), true);
        await submit(page, () => page.click('#grdItem tr:has(td:text-is("Usuário 23")) td[data-col="3"] img'));
        assert.equal(await page.inputValue('#edtName'), 'Usuário 23');
        assert.equal(await page.locator('#regControls').isVisible(), true);
        assert.equal(await page.locator('#regSyncronize').isVisible(), false);

        // Enter in the edit panel saves it.
        await page.fill('#edtDescription', 'Turno da noite');
        await submit(page, () => page.press('#edtDescription', 'Enter'));
        assert.deepEqual(dialogs, []);
        assert.equal(await page.locator('#regControls').isVisible(), false);
        const [stored] = await sqlite(server, "SELECT DESCRIPTION FROM T_USERS WHERE USERNAME = 'u23'");
        assert.equal(stored.DESCRIPTION, 'Turno da noite');
        assert.deepEqual(await names(page), byCode, 'the list keeps its order');

        // Enter in the download panel downloads: without an address it asks for one, against a closed port
        // it says the server refused, and a refused password is told apart.
        await submit(page, () => page.click('#lnkSyncronize'));
        await submit(page, () => page.press('#edtSyncronizePassword', 'Enter'));
        assert.deepEqual(dialogs.splice(0), ['* Preencha os campos sinalizados']);
        assert.equal(await page.locator('#regSyncronize').isVisible(), true);

        await page.fill('#edtSyncronizeAddress', '127.0.0.1');
        await page.fill('#speSyncronizePort', String(await freePort()));
        await submit(page, () => page.press('#edtSyncronizeAddress', 'Enter'));
        assert.deepEqual(dialogs.splice(0),
          ['O servidor do Quorvex recusou a conexão. Verifique o endereço e a porta.']);

        const refusing = http.createServer((request, response) => {
          request.resume();
          response.writeHead(401, { 'WWW-Authenticate': 'Basic realm="Quorvex"' });
          response.end();
        });
        await new Promise((resolve) => refusing.listen(0, '127.0.0.1', resolve));
        try {
          await page.fill('#speSyncronizePort', String(refusing.address().port));
          await page.fill('#edtSyncronizePassword', 'errada');
          await submit(page, () => page.press('#edtSyncronizePassword', 'Enter'));
          assert.deepEqual(dialogs.splice(0), ['O servidor do Quorvex recusou a senha do usuário Admin.']);
        } finally {
          refusing.close();
        }
        assert.equal(await page.locator('#regControls').isVisible(), false);
      } finally {
        await context.close();
      }
    });
  });

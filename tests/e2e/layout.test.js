// Where things sit on the pages a person looks at most: the main page's notifications, the forced
// password change and the error page. Each test keeps a screenshot in the server's folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { withServer, openBrowser, addUser, sqlite, USER_TYPE } from './server.js';

const ROAD_LIMIT_MS = 120000;

async function firstPage(context) {
  return context.pages()[0] ?? (await context.newPage());
}

async function open(page, url) {
  page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
  await page.goto(url, { waitUntil: 'load' });
}

async function logIn(page, userName, password) {
  await page.fill('#edtUserName', userName);
  await page.fill('#edtPassword', password);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#btnOK')]);
}

async function box(page, selector) {
  const found = await page.locator(selector).boundingBox();
  assert.ok(found, `${selector} is shown`);
  return found;
}

// The inner edge of an element's padding box (its border left out).
async function innerBox(page, selector) {
  const outer = await box(page, selector);
  const border = await page.$eval(selector, (el) => ({ left: el.clientLeft, top: el.clientTop }));
  return { x: outer.x + border.left, y: outer.y + border.top, width: outer.width, height: outer.height };
}

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) < 0.5, `${what}: ${actual}, expected ${expected}`);
}

async function screenshot(page, server, name) {
  await page.screenshot({ path: path.join(server.folder, `${name}.png`), fullPage: true });
}

test('the main page shows its notifications below their tab, inside the content', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, {}, async (server) => {
    await addUser(server, {
      key: 20, userName: 'tecnico', name: 'Técnico', password: 'Senha-1', types: [USER_TYPE.operator, USER_TYPE.technician],
    });
    // Two opened requests, and one the user reserved.
    await sqlite(server, [
      "INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Manutenção', 1, 4);",
      ...[1, 2, 3].map((code) => 'INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, RESERVED) ' +
        `VALUES (${code}, (SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), '2024-05-02 10:00:00', 20, 'Falha', ` +
        `${code === 3 ? 20 : 'NULL'});`),
      "INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (1, 1, '2024-05-02 10:00:00'), " +
        "(2, 1, '2024-05-02 10:00:00'), (3, 2, '2024-05-02 10:00:00');",
    ].join('\n'));
    const context = await openBrowser(server, 'main');
    try {
      const page = await firstPage(context);
      await open(page, server.url);
      await logIn(page, 'tecnico', 'Senha-1');
      await screenshot(page, server, 'main-page');
      assert.equal(await page.locator('#lnkNotification0').innerText(), 'Existem 2 chamados técnicos para serem solucionados');
      assert.equal(await page.locator('#lnkNotification1').innerText(),
        'Existe 1 chamado técnico reservado por você para ser solucionado');

      const tab = await box(page, '#tbcRequest .tv-tab');
      const tabPage = await innerBox(page, '#tbsRequest');
      const content = await box(page, '#regContent');
      assert.ok(tabPage.y >= tab.y + tab.height - 1, `the notifications (top ${tabPage.y}) are below the tab (bottom ${tab.y + tab.height})`);
      assert.ok(tabPage.x >= content.x && tabPage.x + tabPage.width <= content.x + content.width,
        'the notifications stay inside the content');
      let top = tabPage.y + 8;
      for (const row of [0, 1]) {
        const icon = await box(page, `#imgNotification${row}`);
        const link = await box(page, `#lnkNotification${row}`);
        near(icon.x - tabPage.x, 8, `icon ${row} left`);
        near(link.x - tabPage.x, 28, `link ${row} left`);
        near(link.width, 530, `link ${row} width`);
        near(link.y, top, `link ${row} top`);
        top = link.y + link.height + 8;
      }
    } finally {
      await context.close();
    }
  });
});

test('the forced password change has no menu and uses the whole content width', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, {}, async (server) => {
    const context = await openBrowser(server, 'forced');
    try {
      const page = await firstPage(context);
      await open(page, server.url);
      await logIn(page, 'admin', '');
      await screenshot(page, server, 'forced-change');
      assert.equal(await page.locator('#regMenu').count(), 0, 'no menu');
      const region = await box(page, '#regMain');
      near(region.width, 800, 'content region width');
      const name = await box(page, '#lblModuleName');
      near(name.x - region.x, 8, 'module name left');
      for (const id of ['recModuleName', 'grdMain', 'recSeparator']) {
        const item = await box(page, `#${id}`);
        near(item.x - region.x, 8, `${id} left`);
        near(item.width, region.width - 16, `${id} width`);
      }
      const separator = await box(page, '#recSeparator');
      const fields = await box(page, '#grdPassword');
      assert.ok(fields.y > separator.y, 'the fields come after the separator');
    } finally {
      await context.close();
    }
  });
});

test('the error page keeps its cells 8 apart', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, { settings: 'unconfigured' }, async (server) => {
    const context = await openBrowser(server, 'error');
    try {
      const page = await firstPage(context);
      await open(page, server.url);
      await screenshot(page, server, 'error-page');
      assert.equal(await page.$eval('#grdMain', (grid) => getComputedStyle(grid).borderSpacing), '8px');
      const grid = await innerBox(page, '#grdMain');
      const image = await box(page, '#grdMain td[data-row="0"]');
      const message = await box(page, '#grdMain td[data-row="1"]');
      near(image.y - grid.y, 8, 'first cell top');
      near(message.y - (image.y + image.height), 8, 'space between the cells');
      near(image.x - grid.x, 8, 'cell left');
      const picture = await box(page, '#imgError');
      near(picture.y, image.y, 'the picture fills its cell');
      near(picture.height, image.height, 'the picture fills its cell');
      // Rows as high as what they hold: the grid does not stretch to the region's height.
      const label = await box(page, '#lblMessage');
      assert.ok(message.height < label.height + 8,
        `the message row (${message.height}) holds the message (${label.height}) and no more`);
    } finally {
      await context.close();
    }
  });
});

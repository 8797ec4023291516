// The request search in a browser: requests found by the fields of each step, the list's Back showing the
// search again.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withServer, openBrowser, addUser, sqlite, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, logIn, text } from './page-helpers.js';

const ROAD_LIMIT_MS = 240000;

// Three requests of one type by one operator, mended by one technician:
// 1 the gate, plate ABC-1234, a lens on camera 1, approved as good;
// 2 the picture, plate XYZ-9, a power supply on cameras 1 and 2, reproved as bad, opened 10/06/2024 at 15:00;
// 3 the network, only opened, on 20/06/2024 at 18:00.
const HELP_DESK = [
  "INSERT INTO T_REQUEST_TYPES (CODE_PK, CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 1, 'Manutenção', 1, 4);",
  "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED, PROPERTY) VALUES (1, 'Portaria', 'Entrada', 1, 'P-1'), " +
    "(2, 'Garagem', 'Subsolo', 1, 'P-2');",
  'INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) VALUES ' +
    "(1, 'Placa', 1, 0, 1, 0), (2, 'Peça', 2, 0, 1, 3), (3, 'Satisfação', 3, 0, 1, 4);",
  'INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES ' +
    "(1, 1, 'Placa', 1), (2, 2, 'Lente', 1), (3, 2, 'Fonte', 1), (4, 3, 'Boa', 1), (5, 3, 'Ruim', 1);",
  'INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, PROBLEMS, RESERVED) VALUES ' +
    "(1, 1, '2024-05-02 10:00:00', 20, 'Portão travado', 'Não abre', 30), " +
    "(2, 1, '2024-06-10 15:00:00', 20, 'Sem imagem', 'Tela preta', 30), " +
    "(3, 1, '2024-06-20 18:00:00', 20, 'Rede lenta', 'Atraso', NULL);",
  "INSERT INTO T_REQUESTS_CUSTOM_FIELDS (REQUEST, CUSTOM_FIELD_ITEM, VALUE) VALUES (1, 1, 'ABC-1234'), (2, 1, 'XYZ-9');",
  'INSERT INTO T_REQUESTS_END (REQUEST, DATE, ARRANGEMENTS) VALUES ' +
    "(1, '2024-05-03 09:00:00', 'Motor trocado'), (2, '2024-06-11 09:00:00', 'Fonte trocada');",
  'INSERT INTO T_REQUESTS_END_CAMERAS (REQUEST, CAMERA) VALUES (1, 1), (2, 1), (2, 2);',
  'INSERT INTO T_REQUESTS_END_CUSTOM_FIELDS (REQUEST_END, CUSTOM_FIELD_ITEM) VALUES (1, 2), (2, 3);',
  'INSERT INTO T_REQUESTS_APPROVATION (REQUEST, DATE, OBS) VALUES ' +
    "(1, '2024-05-04 08:00:00', 'Rápido'), (2, '2024-06-12 08:00:00', 'Voltou a falhar');",
  'INSERT INTO T_REQUESTS_APPROVATION_CUSTOM_FIELDS (REQUEST_APPROVATION, CUSTOM_FIELD_ITEM) VALUES (1, 4), (2, 5);',
  'INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES ' +
    "(1, 1, '2024-05-02 10:00:00'), (1, 2, '2024-05-02 11:00:00'), (1, 3, '2024-05-03 09:00:00'), " +
    "(1, 4, '2024-05-04 08:00:00'), (2, 1, '2024-06-10 15:00:00'), (2, 2, '2024-06-10 16:00:00'), " +
    "(2, 3, '2024-06-11 09:00:00'), (2, 5, '2024-06-12 08:00:00'), (3, 1, '2024-06-20 18:00:00');",
];

async function pickDate(page, selector, day, month, year) {
  await page.selectOption(`#${selector}_d`, String(day));
  await page.selectOption(`#${selector}_m`, String(month));
  await page.selectOption(`#${selector}_y`, String(year));
}

// The numbers the request list shows, in its order.
async function listed(page) {
  const numbers = await page.locator('#grdItems tbody tr td[data-col="0"]').allInnerTexts();
  return numbers.map((number) => Number(number.trim()));
}

test('the request search finds requests by the fields of each step', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, {}, async (server) => {
    await addUser(server, { key: 2, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
      types: [USER_TYPE.administrator] });
    await addUser(server, { key: 20, userName: 'olga', name: 'Olga', types: [USER_TYPE.operator] });
    await addUser(server, { key: 30, userName: 'tiago', name: 'Tiago', types: [USER_TYPE.technician] });
    await sqlite(server, ['BEGIN;', ...HELP_DESK, 'COMMIT;'].join('\n'));
    const context = await openBrowser(server, 'request-search');
    try {
      const page = await firstPage(context);
      const alerts = watchAlerts(page);
      await open(page, server.url);
      await logIn(page, 'chefe', 'Segredo-1');

      const cases = [
        { trace: 'a word of the opening value', arrow: 'imgInsertion', fill: () => page.fill('#CONTROL1', 'abc'), found: [1] },
        {
          trace: 'an opening date range of whole days', arrow: 'imgInsertion',
          fill: async () => {
            await page.check('#chkInsertionDate');
            await pickDate(page, 'dsInsertionFrom', 1, 6, 2024);
            await pickDate(page, 'dsInsertionTo', 10, 6, 2024);
          },
          found: [2],
        },
        { trace: 'the resolution choice', arrow: 'imgSolve', fill: () => page.selectOption('#CONTROL2', '1'), found: [2] },
        { trace: 'exactly the cameras mended', arrow: 'imgSolve', fill: () => page.check('input[name="grdCameras_1_0"]'), found: [1] },
        { trace: 'the measures', arrow: 'imgSolve', fill: () => page.fill('#memArrangements', 'MOTOR'), found: [1] },
        { trace: 'the approval choice', arrow: 'imgApprovation', fill: () => page.check('#CONTROL3_1'), found: [2] },
        { trace: 'a state', arrow: null, fill: () => page.check('#clbStatus_0'), found: [3] },
      ];
      for (const c of cases) {
        // The menu opens a cleared search each time.
        await submit(page, () => page.click('#lnkHelpDeskAdvSearch'));
        assert.equal(await text(page, '#lblModuleName'), 'Consultar Chamados Técnicos', c.trace);
        if (c.arrow) {
          assert.equal(await page.getAttribute(`#${c.arrow}`, 'src'), '/static/down.png', c.trace);
          await submit(page, () => page.click(`#${c.arrow}`));
          assert.equal(await page.getAttribute(`#${c.arrow}`, 'src'), '/static/up.png', c.trace);
        }
        await c.fill();
        await submit(page, () => page.click('#btnOK'));
        assert.deepEqual(await listed(page), c.found, c.trace);
        assert.deepEqual(alerts.pending(), [], c.trace);
      }

      // Back shows the last search again, its step open, and OK lists the same requests.
      await submit(page, () => page.click('#lnkBack'));
      assert.equal(await page.isChecked('#clbStatus_0'), true);
      await submit(page, () => page.click('#btnOK'));
      assert.deepEqual(await listed(page), [3]);
      await submit(page, () => page.click('#lnkHelpDeskAdvSearch'));
      await submit(page, () => page.click('#imgSolve'));
      await page.selectOption('#CONTROL2', '0');
      await submit(page, () => page.click('#btnOK'));
      assert.deepEqual(await listed(page), [1]);
      await submit(page, () => page.click('#lnkBack'));
      assert.equal(await page.getAttribute('#imgSolve', 'src'), '/static/up.png');
      assert.equal(await page.getAttribute('#imgInsertion', 'src'), '/static/down.png');
      assert.equal(await page.inputValue('#CONTROL2'), '0');

      // In English.
      const english = await context.newPage();
      await open(english, server.url);
      await submit(english, () => english.selectOption('#cbLanguage', '1'));
      await logIn(english, 'chefe', 'Segredo-1');
      await submit(english, () => english.click('#lnkHelpDeskAdvSearch'));
      assert.equal(await text(english, '#lblModuleName'), 'Request Inquiry');
      assert.equal(await text(english, '#grdApprovationHeading'), 'Filter by approval fields');
      await english.check('#clbStatus_4');
      assert.match(await text(english, '#clbStatus'), /Request finalized but not approved/);
      await submit(english, () => english.click('#btnOK'));
      assert.deepEqual(await listed(english), [2]);
    } finally {
      await context.close();
    }
  });
});

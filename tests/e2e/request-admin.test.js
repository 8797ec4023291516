// The request types and the help-desk custom fields in a browser, as an administrator, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withServer, openBrowser, addUser, sqlite, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, logIn, text } from './page-helpers.js';

const ROAD_LIMIT_MS = 180000;

const rowOf = (page, grid, name) => page.locator(`#${grid} tbody tr:has(td:text-is("${name}"))`);

// The caption row above a control of a form grid: its text and colour.
async function caption(page, control) {
  return page.locator(`tr:has(> td #${control})`).evaluate((row) => {
    const cell = row.previousElementSibling.querySelector('td');
    return { text: cell.innerText.trim(), color: getComputedStyle(cell).color };
  });
}
const RED = 'rgb(255, 0, 0)';

async function logInAs(context, server, language) {
  const page = await firstPage(context);
  const alerts = watchAlerts(page);
  await open(page, server.url);
  if (language === 'en') await submit(page, () => page.selectOption('#cbLanguage', '1'));
  await logIn(page, 'chefe', 'Segredo-1');
  return { page, alerts };
}

test('request types: add, refuse, keep a type in use, disable; in both languages', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, {}, async (server) => {
    await addUser(server, { key: 2, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
      types: [USER_TYPE.administrator] });
    const context = await openBrowser(server, 'request-types');
    try {
      const { page, alerts } = await logInAs(context, server, 'pt');
      await submit(page, () => page.click('#lnkRequestTypes'));
      assert.equal(await text(page, '#lblModuleName'), 'Cadastro de Tipos de Chamado Técnico');
      assert.equal(await page.locator('#regControls').isVisible(), false);

      // Without hours: the hours caption turns red.
      await submit(page, () => page.click('#lnkAdd'));
      assert.equal(await page.isChecked('#chkCode'), true);
      assert.equal(await page.isDisabled('#edtCode'), true);
      await page.fill('#edtName', 'Câmera');
      await page.fill('#edtDescription', 'Falha de câmera');
      await submit(page, () => page.click('#btnOK'));
      assert.equal(await alerts.next(), 'Os seguintes errors foram encontrados:\n* Preencha os  campos sinalizados\n');
      assert.equal((await caption(page, 'edtHour')).color, RED);
      assert.notEqual((await caption(page, 'edtName')).color, RED);

      // Code 0 typed by hand.
      await submit(page, () => page.uncheck('#chkCode'));
      await page.fill('#edtCode', '0');
      await page.fill('#edtHour', '4');
      await submit(page, () => page.click('#btnOK'));
      assert.equal(await alerts.next(), 'Os seguintes errors foram encontrados:\n* O código deve ser superior a 1\n');
      await page.fill('#edtCode', '12');
      await submit(page, () => page.click('#btnOK'));
      assert.deepEqual(alerts.pending(), []);
      const [camera] = await sqlite(server,
        "SELECT CODE_PK, CODE, SOLVE_TIME, ENABLED FROM T_REQUEST_TYPES WHERE NAME = 'Câmera'");
      assert.deepEqual([camera.CODE, camera.SOLVE_TIME, camera.ENABLED], [12, 4, 1]);
      assert.equal(await text(page, '#grdItems tbody tr:has(td:text-is("Câmera")) td[data-col="0"]'), '12');

      // A second type with the same code is refused; with a generated code it is stored.
      await submit(page, () => page.click('#lnkAdd'));
      await submit(page, () => page.uncheck('#chkCode'));
      await page.fill('#edtCode', '12');
      await page.fill('#edtName', 'Rede');
      await page.fill('#edtDescription', 'Sem rede');
      await page.fill('#edtHour', '2');
      await submit(page, () => page.click('#btnOK'));
      assert.equal(await alerts.next(), 'Já existe um tipo de chamado com o código especificado');
      await submit(page, () => page.check('#chkCode'));
      assert.equal(await page.inputValue('#edtCode'), '');
      await submit(page, () => page.press('#edtName', 'Enter'));
      assert.deepEqual(alerts.pending(), []);
      assert.equal(await rowOf(page, 'grdItems', 'Rede').count(), 1);

      // A type in use stays; editing shows its code to type, and disabling keeps it listed.
      await sqlite(server, [
        'INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE) ' +
          `VALUES (1, ${camera.CODE_PK}, '2024-05-02 10:00:00', 1, 'Falha');`,
        "INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (1, 1, '2024-05-02 10:00:00');",
      ].join('\n'));
      await submit(page, () => rowOf(page, 'grdItems', 'Câmera').locator('td[data-col="4"] img').click());
      assert.equal(await alerts.next(), 'Confirma a exclusão do tipo de chamado selecionado?');
      assert.equal(await alerts.next(), 'Este tipo de chamado está sendo usado, portando não poderá ser removido. ' +
        'Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.');
      assert.equal(await rowOf(page, 'grdItems', 'Câmera').count(), 1);
      await submit(page, () => rowOf(page, 'grdItems', 'Câmera').locator('td[data-col="3"] img').click());
      assert.equal(await page.inputValue('#edtCode'), '12');
      assert.equal(await page.inputValue('#edtHour'), '4');
      assert.equal(await page.isDisabled('#chkCode'), true);
      await page.uncheck('#chkEnabled');
      await submit(page, () => page.click('#btnOK'));
      assert.deepEqual(alerts.pending(), []);
      const [disabled] = await sqlite(server, `SELECT ENABLED FROM T_REQUEST_TYPES WHERE CODE_PK = ${camera.CODE_PK}`);
      assert.equal(disabled.ENABLED, 0);
      assert.equal(await rowOf(page, 'grdItems', 'Câmera').count(), 1);
      await submit(page, () => rowOf(page, 'grdItems', 'Rede').locator('td[data-col="4"] img').click());
      assert.equal(await alerts.next(), 'Confirma a exclusão do tipo de chamado selecionado?');
      assert.deepEqual(alerts.pending(), []);
      assert.equal(await rowOf(page, 'grdItems', 'Rede').count(), 0);

      // In English.
      const english = await context.newPage();
      const englishAlerts = watchAlerts(english);
      await open(english, server.url);
      await submit(english, () => english.selectOption('#cbLanguage', '1'));
      await logIn(english, 'chefe', 'Segredo-1');
      await submit(english, () => english.click('#lnkRequestTypes'));
      assert.equal(await text(english, '#lblModuleName'), 'Request Type Registration');
      await submit(english, () => english.click('#lnkAdd'));
      assert.equal((await caption(english, 'edtHour')).text, 'Maximun resolution time in hours');
      await english.fill('#edtName', 'CÂMERA');
      await english.fill('#edtDescription', 'Again');
      await english.fill('#edtHour', '1');
      await submit(english, () => english.click('#btnOK'));
      assert.equal(await englishAlerts.next(), 'There is already a request type with the specified name');
      await english.fill('#edtName', '');
      await submit(english, () => english.click('#btnOK'));
      assert.equal(await englishAlerts.next(), 'The following errors were found:\n* Fill in the highlighted fields\n');
      await submit(english, () => rowOf(english, 'grdItems', 'Câmera').locator('td[data-col="4"] img').click());
      assert.equal(await englishAlerts.next(), 'Comfirm exclusion of the selected request type?');
      assert.equal(await englishAlerts.next(),
        'This request type is in use, and cannot be removed. However it can be disabled, avoiding its future use.');
    } finally {
      await context.close();
    }
  });
});

test('help-desk custom fields: a step first, then its own fields; items checked; in both languages',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, { key: 2, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
        types: [USER_TYPE.administrator] });
      const context = await openBrowser(server, 'request-fields');
      try {
        const { page, alerts } = await logInAs(context, server, 'pt');
        await submit(page, () => page.click('#lnkHelpDeskCustomize'));
        assert.equal(await text(page, '#lblIntro'), 'Um chamado de Help Desk é constituído de três partes.');
        await submit(page, () => page.click('#lnkAddCustomField'));
        assert.equal(await alerts.next(), 'Por favor, selecione a etapa do chamado que deseja personalizar');
        assert.equal(await page.locator('#regAddCustomField').isVisible(), false);

        // A selection box of the resolution step; two items differing in case are refused.
        await submit(page, () => page.check('#rgStep_1'));
        await submit(page, () => page.click('#lnkAddCustomField'));
        await page.fill('#edtName', 'Peça trocada');
        await submit(page, () => page.selectOption('#cbType', '3'));
        await submit(page, () => page.click('#lnkAddItem'));
        await submit(page, () => page.click('#lnkAddItem'));
        const items = page.locator('#grdItems input[type="text"]');
        await items.nth(0).fill('Sim');
        await items.nth(1).fill('sim');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), 'Existem itens com nomes repetidos');
        await page.locator('#grdItems input[type="text"]').nth(1).fill('Não');
        await submit(page, () => page.click('#btnOK'));
        assert.deepEqual(alerts.pending(), []);
        const stored = await sqlite(server,
          'SELECT F.SYSTEM_REGISTER, I.NAME FROM T_CUSTOM_FIELDS F JOIN T_CUSTOM_FIELDS_ITEMS I ' +
          "ON I.CUSTOM_FIELD = F.CODE WHERE F.NAME = 'Peça trocada' ORDER BY I.CODE");
        assert.deepEqual(stored, [{ SYSTEM_REGISTER: 2, NAME: 'Sim' }, { SYSTEM_REGISTER: 2, NAME: 'Não' }]);
        assert.equal(await text(page, '#grdCustomFields tbody tr:has(td:text-is("Peça trocada")) td[data-col="1"]'),
          'Caixa de seleção');

        // The opening step has fields of its own: none yet.
        await submit(page, () => page.check('#rgStep_0'));
        assert.equal(await page.locator('#grdCustomFields').count(), 0);

        // An item a request uses cannot be removed from the field.
        await sqlite(server, [
          "INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Câmera', 1, 4);",
          'INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE) ' +
            "VALUES (1, (SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), '2024-05-02 10:00:00', 1, 'Falha');",
          "INSERT INTO T_REQUESTS_END (REQUEST, DATE, ARRANGEMENTS) VALUES (1, '2024-05-03 10:00:00', 'Feito');",
          'INSERT INTO T_REQUESTS_END_CUSTOM_FIELDS (REQUEST_END, CUSTOM_FIELD_ITEM) ' +
            "SELECT 1, CODE FROM T_CUSTOM_FIELDS_ITEMS WHERE NAME = 'Sim';",
        ].join('\n'));
        await submit(page, () => page.check('#rgStep_1'));
        await submit(page, () => rowOf(page, 'grdCustomFields', 'Peça trocada').locator('td[data-col="2"] img').click());
        assert.equal(await page.isDisabled('#cbType'), true);
        await submit(page, () => page.locator('#grdItems tbody tr').nth(0).locator('img').click());
        assert.equal(await alerts.next(), 'Este item está sendo usado, portando não poderá ser removido. ' +
          'Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.');
        assert.equal(await page.locator('#grdItems tbody tr').count(), 2);
        await submit(page, () => page.click('#btnCancel'));

        // In English: the steps, the type column and the refusals.
        const english = await context.newPage();
        const englishAlerts = watchAlerts(english);
        await open(english, server.url);
        await submit(english, () => english.selectOption('#cbLanguage', '1'));
        await logIn(english, 'chefe', 'Segredo-1');
        await submit(english, () => english.click('#lnkHelpDeskCustomize'));
        assert.equal(await text(english, '#lblChooseStep'), 'Select the state of the request that you want customize:');
        assert.equal(await text(english, '#rgStep'), 'Request insertion Request resolution Request approval');
        await submit(english, () => english.click('#lnkAddCustomField'));
        assert.equal(await englishAlerts.next(), 'Please, select the request step that you want to customize');
        await submit(english, () => english.check('#rgStep_1'));
        assert.equal(await text(english, '#grdCustomFields tbody tr:has(td:text-is("Peça trocada")) td[data-col="1"]'),
          'Selection box');
        await submit(english, () => rowOf(english, 'grdCustomFields', 'Peça trocada').locator('td[data-col="3"] img').click());
        assert.equal(await englishAlerts.next(), 'Confirm exclusion of the selected field?');
        assert.equal(await englishAlerts.next(), 'This customized field is in use, and cannot be removed. ' +
          'However it can be disabled, avoiding its future use.');
        await submit(english, () => english.check('#rgStep_2'));
        await submit(english, () => english.click('#lnkAddCustomField'));
        await english.fill('#edtName', 'Rating');
        await submit(english, () => english.selectOption('#cbType', '4'));
        await submit(english, () => english.click('#btnOK'));
        assert.equal(await englishAlerts.next(), 'Please, add at least one item to the field');
        await submit(english, () => english.click('#lnkAddItem'));
        await english.locator('#grdItems input[type="text"]').nth(0).fill('Good');
        await submit(english, () => english.click('#btnOK'));
        assert.deepEqual(englishAlerts.pending(), []);
        const [rating] = await sqlite(server, "SELECT SYSTEM_REGISTER FROM T_CUSTOM_FIELDS WHERE NAME = 'Rating'");
        assert.equal(rating.SYSTEM_REGISTER, 3);
        assert.equal(await text(english, '#grdCustomFields tbody tr:has(td:text-is("Rating")) td[data-col="1"]'),
          'Alternatives');
      } finally {
        await context.close();
      }
    });
  });

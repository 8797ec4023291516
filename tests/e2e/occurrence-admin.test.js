// The occurrence types and the occurrence custom fields in a browser, as an administrator, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withServer, openBrowser, addUser, sqlite, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, logIn, text } from './page-helpers.js';

const ROAD_LIMIT_MS = 180000;

const rowOf = (page, grid, name) => page.locator(`#${grid} tbody tr:has(td:text-is("${name}"))`);

test('occurrence types and custom fields: add, refuse, edit, disable; items in both languages',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, { key: 2, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
        types: [USER_TYPE.administrator] });
      const context = await openBrowser(server, 'occurrence-admin');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await logIn(page, 'chefe', 'Segredo-1');

        // A type with an automatic code, then the same name again.
        await submit(page, () => page.click('#lnkOccurrenceTypes'));
        assert.equal(await text(page, '#lblModuleName'), 'Cadastro de Tipos de Ocorrência');
        assert.equal(await page.locator('#regControls').isVisible(), false);
        await submit(page, () => page.click('#lnkAdd'));
        assert.equal(await page.isChecked('#chkAutoCode'), true);
        await page.fill('#edtName', 'Intrusão');
        await page.fill('#edtDescription', 'Acesso não autorizado');
        await submit(page, () => page.click('#btnOK'));
        assert.deepEqual(alerts.pending(), []);
        const [stored] = await sqlite(server, "SELECT CODE_PK, CODE, ENABLED FROM T_OCCURRENCE_TYPES WHERE NAME = 'Intrusão'");
        assert.ok(stored.CODE > 0);
        assert.equal(await text(page, '#grdItems tbody tr:has(td:text-is("Intrusão")) td[data-col="0"]'), String(stored.CODE));

        await submit(page, () => page.click('#lnkAdd'));
        await page.fill('#edtName', 'INTRUSÃO');
        await page.fill('#edtDescription', 'De novo');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), 'Já existe um tipo de ocorrência com o nome especificado');
        assert.equal(await page.inputValue('#edtName'), 'INTRUSÃO');
        await submit(page, () => page.click('#btnCancel'));

        // Editing shows the code to type by hand; the change disables the type, which stays listed.
        await submit(page, () => rowOf(page, 'grdItems', 'Intrusão').locator('td[data-col="3"] img').click());
        assert.equal(await page.inputValue('#edtCode'), String(stored.CODE));
        assert.equal(await page.isChecked('#chkAutoCode'), false);
        assert.equal(await page.isDisabled('#chkAutoCode'), true);
        await page.fill('#edtName', 'Invasão');
        await page.uncheck('#chkEnabled');
        await submit(page, () => page.press('#edtName', 'Enter'));
        assert.deepEqual(alerts.pending(), []);
        const [changed] = await sqlite(server, `SELECT NAME, ENABLED FROM T_OCCURRENCE_TYPES WHERE CODE_PK = ${stored.CODE_PK}`);
        assert.deepEqual(changed, { NAME: 'Invasão', ENABLED: 0 });
        assert.equal(await rowOf(page, 'grdItems', 'Invasão').count(), 1);

        // A selection box with two items, one of them disabled.
        await submit(page, () => page.click('#lnkOccurrenceCustomize'));
        assert.equal(await text(page, '#lblModuleName'), 'Personalizar o Cadastro de Ocorrências');
        await submit(page, () => page.click('#lnkAddCustomField'));
        await page.fill('#edtName', 'Local');
        assert.equal(await page.locator('#regAddCustomFieldItem').isVisible(), false);
        await submit(page, () => page.selectOption('#cbType', '3'));
        assert.equal(await page.inputValue('#edtName'), 'Local');
        await submit(page, () => page.click('#lnkAddItem'));
        await submit(page, () => page.click('#lnkAddItem'));
        const items = page.locator('#grdItems input[type="text"]');
        await items.nth(0).fill('Portão');
        await items.nth(1).fill('Pátio');
        await page.locator('#grdItems input[type="checkbox"]').nth(1).uncheck();
        await submit(page, () => page.click('#btnOK'));
        assert.deepEqual(alerts.pending(), []);
        assert.equal(await text(page, '#grdCustomFields tbody tr:has(td:text-is("Local")) td[data-col="1"]'), 'Caixa de seleção');
        const stored2 = await sqlite(server,
          "SELECT I.NAME, I.ENABLED FROM T_CUSTOM_FIELDS_ITEMS I JOIN T_CUSTOM_FIELDS F ON F.CODE = I.CUSTOM_FIELD WHERE F.NAME = 'Local' ORDER BY I.CODE");
        assert.deepEqual(stored2, [{ NAME: 'Portão', ENABLED: 1 }, { NAME: 'Pátio', ENABLED: 0 }]);

        // Editing: the type is locked and the items come back.
        await submit(page, () => rowOf(page, 'grdCustomFields', 'Local').locator('td[data-col="2"] img').click());
        assert.equal(await page.isDisabled('#cbType'), true);
        assert.deepEqual(await page.locator('#grdItems input[type="text"]').evaluateAll((inputs) => inputs.map((i) => i.value)),
          ['Portão', 'Pátio']);
        await submit(page, () => page.click('#btnCancel'));

        // In English: the type column and the refusals speak English.
        const english = await context.newPage();
        const englishAlerts = watchAlerts(english);
        await open(english, server.url);
        await submit(english, () => english.selectOption('#cbLanguage', '1'));
        await logIn(english, 'chefe', 'Segredo-1');
        await submit(english, () => english.click('#lnkOccurrenceCustomize'));
        assert.equal(await text(english, '#lblModuleName'), 'Customize the Occurrence Register');
        assert.equal(await text(english, '#grdCustomFields tbody tr:has(td:text-is("Local")) td[data-col="1"]'), 'Selection box');
        await submit(english, () => english.click('#lnkAddCustomField'));
        await english.fill('#edtName', 'Shift');
        await submit(english, () => english.selectOption('#cbType', '4'));
        await submit(english, () => english.click('#btnOK'));
        assert.equal(await englishAlerts.next(), 'Please, add at least one item to the field');
        await submit(english, () => english.click('#lnkAddItem'));
        await english.locator('#grdItems input[type="text"]').nth(0).fill('Night');
        await submit(english, () => english.click('#btnOK'));
        assert.deepEqual(englishAlerts.pending(), []);
        assert.equal(await text(english, '#grdCustomFields tbody tr:has(td:text-is("Shift")) td[data-col="1"]'), 'Alternatives');
      } finally {
        await context.close();
      }
    });
  });

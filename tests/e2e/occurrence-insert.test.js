// The occurrence form in a browser: an operator fills in every kind of required custom field, sends two
// files from the browser and saves; the built-in administrator never reaches the form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { withServer, openBrowser, addUser, sqlite, md5Hex, telvoraConfig, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, text, logIn } from './page-helpers.js';

const ROAD_LIMIT_MS = 120000;
const FILL_IN = 'Por favor, preencha os campos sinalizados';
const SAVED = 'Occorrência salva com sucesso';
const SENT = 'Arquivos enviados com sucesso. Você pode enviar mais arquivos, ou clique em Voltar para concluir.';

// One required occurrence field of each kind, with its items.
const FIELDS = [
  { code: 1, name: 'Placa', type: 0, items: ['Placa'] },
  { code: 2, name: 'Vítimas', type: 1, items: ['Vítimas'] },
  { code: 3, name: 'Relato', type: 2, items: ['Relato'] },
  { code: 4, name: 'Turno', type: 3, items: ['Manhã', 'Noite'] },
  { code: 5, name: 'Gravidade', type: 4, items: ['Leve', 'Grave'] },
  { code: 6, name: 'Veículos', type: 5, items: ['Carro', 'Moto'] },
];

async function prepare(server) {
  await addUser(server, {
    key: 10, userName: 'oper', name: 'Otávio Operador', password: 'Oper-1', types: [USER_TYPE.operator],
  });
  let item = 1;
  const statements = ['BEGIN;'];
  for (const field of FIELDS) {
    statements.push('INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) ' +
      `VALUES (${field.code}, '${field.name}', 0, 1, 1, ${field.type});`);
    for (const name of field.items) {
      statements.push('INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) ' +
        `VALUES (${item++}, ${field.code}, '${name}', 1);`);
    }
  }
  statements.push(
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (1, 'Portaria', 'Entrada', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (2, 'Garagem', 'Subsolo', 1);",
    "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (1, 1, 'Intrusão', 1);",
    'COMMIT;',
  );
  await sqlite(server, statements.join('\n'));
}

test('an operator records an occurrence with every kind of custom field and two files from the browser',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await prepare(server);
      const context = await openBrowser(server, 'operator');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await logIn(page, 'oper', 'Oper-1');
        await submit(page, () => page.click('#lnkOccurrenceInsert'));
        assert.equal(await text(page, '#lblModuleName'), 'Inserir Ocorrência');
        const temporary = await page.locator('input[name="QTV_OCCURRENCE_TEMP_DIR"]').inputValue();

        // Nothing filled in: refused, and the required captions turn red.
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), FILL_IN);
        const red = await page.locator('#grdMain td[style*="FF0000" i]').count();
        assert.ok(red >= 4, `captions in red: ${red}`);

        await page.fill('textarea[name="memOccurrence"]', 'Portão forçado à noite');
        await page.fill('textarea[name="memArrangements"]', 'Ronda chamada');
        await submit(page, () => page.click('#lnkAddFile'));
        assert.equal(await text(page, '#lblModuleName'), 'Enviar Arquivos');
        const folder = await fs.mkdtemp(path.join(server.folder, 'local-'));
        const clip = path.join(folder, 'vídeo ação.avi');
        const snapshot = path.join(folder, 'foto.jpg');
        await fs.writeFile(clip, Buffer.alloc(70000, 7));
        await fs.writeFile(snapshot, 'JPEG-foto');
        await page.setInputFiles('input[name="fl1"]', clip);
        await page.setInputFiles('input[name="fl3"]', snapshot);
        await submit(page, () => page.click('#btnSend'));
        assert.equal(await alerts.next(), SENT);
        await submit(page, () => page.click('#btnBack'));

        // Back on the form: what was typed is still there, with the two files listed.
        assert.equal(await page.inputValue('textarea[name="memOccurrence"]'), 'Portão forçado à noite');
        assert.match(await text(page, '#grdFiles'), /vídeo ação\.avi.*foto\.jpg/);
        await page.selectOption('select[name="cbOccurrenceType"]', { label: 'Intrusão — 1' });
        await page.locator('#grdCameras tr', { hasText: 'Garagem' }).locator('input[type="checkbox"]').check();
        await page.fill('[name="CONTROL1"]', 'ABC-1234');
        await page.fill('[name="CONTROL2"]', '2');
        await page.fill('[name="CONTROL3"]', 'Dois feridos leves');
        await page.selectOption('select[name="CONTROL4"]', { label: 'Noite' });
        await page.check('#CONTROL5_1');
        await page.check('#CONTROL6_0');
        await page.check('#CONTROL6_1');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), SAVED);
        assert.deepEqual(alerts.pending(), []);

        // A fresh form on a new folder.
        assert.equal(await page.inputValue('textarea[name="memOccurrence"]'), '');
        assert.notEqual(await page.locator('input[name="QTV_OCCURRENCE_TEMP_DIR"]').inputValue(), temporary);

        const [stored] = await sqlite(server, 'SELECT CODE, OCCURRENCE, OPERATOR FROM T_OCCURRENCES');
        assert.equal(stored.OCCURRENCE, 'Portão forçado à noite');
        assert.equal(stored.OPERATOR, 10);
        const cameras = await sqlite(server, `SELECT CAMERA FROM T_OCCURRENCE_CAMERAS WHERE OCCURRENCE = ${stored.CODE}`);
        assert.deepEqual(cameras.map((row) => row.CAMERA), [2]);
        const values = await sqlite(server,
          'SELECT I.CUSTOM_FIELD AS F, V.CUSTOM_FIELD_ITEM AS I, V.VALUE AS V FROM T_OCCURRENCES_CUSTOM_FIELDS V ' +
          `JOIN T_CUSTOM_FIELDS_ITEMS I ON I.CODE = V.CUSTOM_FIELD_ITEM WHERE V.OCCURRENCE = ${stored.CODE} ` +
          'ORDER BY I.CUSTOM_FIELD, V.CUSTOM_FIELD_ITEM');
        assert.deepEqual(values.map((row) => [row.F, row.I, row.V ?? '']), [
          [1, 1, 'ABC-1234'], [2, 2, '2'], [3, 3, 'Dois feridos leves'], [4, 5, ''], [5, 7, ''], [6, 8, ''], [6, 9, ''],
        ]);
        const occurrences = (await telvoraConfig(server.settingsFile, 'get', 'OccurrencePath')).trim();
        const occurrenceFolder = path.join(occurrences, String(stored.CODE));
        assert.deepEqual((await fs.readdir(occurrenceFolder)).sort(), ['foto.jpg', 'vídeo ação.avi']);
        assert.deepEqual(await fs.readFile(path.join(occurrenceFolder, 'vídeo ação.avi')), await fs.readFile(clip));
      } finally {
        await context.close();
      }
    });
  });

test('the built-in administrator has no way to the occurrence form', { timeout: ROAD_LIMIT_MS }, async (t) => {
  await withServer(t, {}, async (server) => {
    await sqlite(server, `UPDATE T_USERS SET PASSWORD = '${md5Hex('Admin-1')}', CHANGE_PASSWORD = 0 WHERE CODE_PK = 1;` +
      'INSERT OR IGNORE INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (1, 2);');
    const context = await openBrowser(server, 'built-in');
    try {
      const page = await firstPage(context);
      const alerts = watchAlerts(page);
      await open(page, server.url);
      await logIn(page, 'admin', 'Admin-1');
      const welcome = await text(page, '#lblModuleName');
      assert.match(welcome, /^Bem vindo/);
      assert.equal(await page.locator('#lnkOccurrenceInsert').count(), 0, 'no insert link');
      // A post naming the link anyway leaves him where he is.
      await submit(page, () => page.evaluate(() => {
        const form = document.forms.SubmitForm;
        form.elements.__EVENT.value = 'lnkOccurrenceInsert';
        HTMLFormElement.prototype.submit.call(form);
      }));
      assert.equal(await text(page, '#lblModuleName'), welcome);
      assert.deepEqual(alerts.pending(), []);
    } finally {
      await context.close();
    }
  });
});

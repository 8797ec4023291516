// The occurrence search in a browser: an administrator who is also an operator records twelve occurrences,
// searches them by several criteria, pages through the list, opens one, downloads its file twice in a row,
// prints a list and a detail and goes Back to the search with its criteria still there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';

import { withServer, openBrowser, addUser, sqlite, telvoraConfig, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, text, logIn } from './page-helpers.js';

const execFileAsync = promisify(execFile);
const ROAD_LIMIT_MS = 180000;
const SAVED = 'Occorrência salva com sucesso';

async function pdfText(download) {
  const { stdout } = await execFileAsync('pdftotext', ['-layout', await download.path(), '-']);
  return stdout;
}

async function prepare(server) {
  await addUser(server, {
    key: 10, userName: 'gestor', name: 'Gina Gestora', password: 'Gestor-1',
    types: [USER_TYPE.administrator, USER_TYPE.operator],
  });
  await sqlite(server, [
    'BEGIN;',
    "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (1, 1, 'Intrusão', 1);",
    "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (2, 2, 'Alarme', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (1, 'Portaria', 'Entrada', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (2, 'Garagem', 'Subsolo', 1);",
    'COMMIT;',
  ].join('\n'));
}

test('search, page through, open, download, print and come Back to the same search',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await prepare(server);
      const context = await openBrowser(server, 'search');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await logIn(page, 'gestor', 'Gestor-1');

        // Twelve occurrences through the insertion form; the first with both cameras, the twelfth without
        // the searched word.
        await submit(page, () => page.click('#lnkOccurrenceInsert'));
        for (let i = 1; i <= 12; ++i) {
          await page.selectOption('select[name="cbOccurrenceType"]', { label: i % 2 ? 'Alarme — 2' : 'Intrusão — 1' });
          await page.fill('textarea[name="memOccurrence"]', i === 12 ? 'Portão forçado' : `Ronda nº ${i}\nsem novidades`);
          await page.fill('textarea[name="memArrangements"]', `Medida ${i}`);
          if (i === 1) {
            for (const camera of ['Portaria', 'Garagem']) {
              await page.locator('#grdCameras tr', { hasText: camera }).locator('input[type="checkbox"]').check();
            }
          }
          await submit(page, () => page.click('#btnOK'));
          assert.equal(await alerts.next(), SAVED);
        }
        const occurrences = (await telvoraConfig(server.settingsFile, 'get', 'OccurrencePath')).trim();
        const clip = crypto.randomBytes(150000);
        await fs.writeFile(path.join(occurrences, '1', 'vídeo ação.avi'), clip);

        // Several criteria: the date of today, both types in the advanced part, a word without its accent
        // or case; then the advanced part closed again.
        await submit(page, () => page.click('#lnkOccurrenceSearch'));
        assert.equal(await text(page, '#lblModuleName'), 'Consultar Ocorrências');
        await page.check('#chkDate');
        await submit(page, () => page.click('#imgFilters'));
        for (const row of [0, 1]) await page.check(`input[name="grdOccurrenceType_${row}_0"]`);
        await page.fill('#edtOccurrence', 'RONDA NO');
        await submit(page, () => page.click('#imgFilters'));
        assert.equal(await page.locator('#edtOccurrence').count(), 0, 'the advanced part is closed');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await text(page, '#lblModuleName'), 'Visualização de Ocorrências');
        assert.match(await text(page, '#grdReport'), /Número da ocorrência: 11.*Ronda nº 11 sem novidades/);
        assert.doesNotMatch(await text(page, '#grdReport'), /Portão/);
        assert.equal(await page.locator('#grdReport input[name^="grdReport_"]').count(), 10);

        // The second page holds the oldest, with the file.
        await submit(page, () => page.locator('#grdReport a[data-args="page,1"]').first().click());
        assert.equal(await page.locator('#grdReport input[name^="grdReport_"]').count(), 1);
        assert.match(await text(page, '#grdReport'), /Ronda nº 1 sem novidades/);
        await submit(page, () => page.click('#grdReport [data-args="cell,10,2"]'));
        assert.equal(await text(page, '#lblModuleName'), 'Visualização da Ocorrência');
        assert.match(await text(page, '#grdFields'), /Ocorrência Ronda nº 1 sem novidades/);
        assert.match(await text(page, '#grdCameras'), /Garagem.*Portaria/);

        // The file byte for byte, and again at once.
        for (let click = 0; click < 2; ++click) {
          const [file] = await Promise.all([page.waitForEvent('download'),
            page.click('#grdFiles [data-args="cell,0,0"]')]);
          await page.waitForLoadState('load');
          assert.equal(file.suggestedFilename(), 'vídeo ação.avi');
          assert.deepEqual(await fs.readFile(await file.path()), clip);
        }

        const [detail] = await Promise.all([page.waitForEvent('download'), page.click('#lnkPrint')]);
        await page.waitForLoadState('load');
        assert.equal(detail.suggestedFilename(), 'Ocorrência 1.pdf');
        const detailText = await pdfText(detail);
        assert.match(detailText, /Ronda nº 1/);
        assert.match(detailText, /Garagem - Subsolo; Portaria - Entrada/);

        // Back on the list's second page: print it with the one row checked.
        await submit(page, () => page.click('#lnkBack'));
        assert.match(await text(page, '#grdReport'), /Ronda nº 1 sem novidades/);
        await page.check('input[name="grdReport_10_0"]');
        const [list] = await Promise.all([page.waitForEvent('download'), page.click('#lnkPrint')]);
        await page.waitForLoadState('load');
        assert.equal(list.suggestedFilename(), 'Lista de ocorrências.pdf');
        const listText = await pdfText(list);
        assert.match(listText, /Ocorrência: 1\b/);
        assert.doesNotMatch(listText, /Ocorrência: 2\b/);

        // Back to the search: the criteria are still there.
        await submit(page, () => page.click('#lnkBack'));
        assert.equal(await text(page, '#lblModuleName'), 'Consultar Ocorrências');
        assert.equal(await page.isChecked('#chkDate'), true);
        assert.equal(await page.inputValue('#edtOccurrence'), 'RONDA NO');
        assert.equal(await page.isChecked('input[name="grdOccurrenceType_0_0"]'), true);
        assert.equal(await page.isChecked('input[name="grdOccurrenceType_1_0"]'), true);
        assert.deepEqual(alerts.pending(), []);
      } finally {
        await context.close();
      }
    });
  });

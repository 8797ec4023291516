// Chart reports in a browser: an occurrence chart and a request chart from the menu in each style, the way
// back with every choice kept, and the printed chart read with pdftotext.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { withServer, openBrowser, addUser, sqlite, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, logIn, text } from './page-helpers.js';

const execFileAsync = promisify(execFile);
const ROAD_LIMIT_MS = 240000;

// Two occurrences on 1 May 2026 and five on 3 May. The word index is kept by a trigger that needs the
// server's folding function, so it is set aside while the shell writes the rows: they have no words.
async function storeOccurrences(server) {
  const [trigger] = await sqlite(server, "SELECT sql FROM sqlite_master WHERE name = 'TR_T_OCCURRENCES_WORDS_INSERT'");
  const rows = [
    ['2026-05-01 08:00:00', 11, 21], ['2026-05-01 23:59:59', 12, 22], ['2026-05-03 00:00:00', 11, 21],
    ['2026-05-03 10:00:00', 12, 22], ['2026-05-03 10:00:00', 12, null], ['2026-05-03 10:00:00', 12, null],
    ['2026-05-03 10:00:00', 12, null],
  ];
  await sqlite(server, [
    'BEGIN;',
    "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (11, 1, 'Intrusão', 1), (12, 2, 'Alarme', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (21, 'CAM-A', 'Portão', 1), (22, 'CAM-B', 'Pátio', 1);",
    'DROP TRIGGER TR_T_OCCURRENCES_WORDS_INSERT;',
    ...rows.map(([when, type], i) => 'INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, ' +
      `OWNER, OCCURRENCE, ARRANGEMENTS, DATE) VALUES (${i + 1}, '${when}', ${type}, 2, 2, 'Ocorrência', 'Nada', '${when}');`),
    ...rows.filter(([, , camera]) => camera).map(([, , camera], i) =>
      `INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (${i + 1}, ${camera});`),
    `${trigger.sql};`,
    'COMMIT;',
  ].join('\n'));
}

// Three requests of one type on 4 May 2026: two still opened, one initiated.
async function storeRequests(server) {
  await sqlite(server, [
    'BEGIN;',
    "INSERT INTO T_REQUEST_TYPES (CODE_PK, CODE, NAME, ENABLED, SOLVE_TIME) VALUES (31, 1, 'Câmera', 1, 4);",
    ...[1, 2, 3].map((code) => 'INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, PROBLEMS) ' +
      `VALUES (${code}, 31, '2026-05-04 0${code}:00:00', 2, 'Sem imagem', 'Tela preta');` +
      `INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (${code}, 1, '2026-05-04 0${code}:00:00');`),
    "INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (3, 2, '2026-05-04 09:00:00');",
    'COMMIT;',
  ].join('\n'));
}

async function chooseDate(page, selector, day, month, year) {
  await page.selectOption(`select[name="${selector}_d"]`, String(day));
  await page.selectOption(`select[name="${selector}_m"]`, String(month));
  await page.selectOption(`select[name="${selector}_y"]`, String(year));
}

async function dateShown(page, selector) {
  const parts = [];
  for (const part of ['d', 'm', 'y']) parts.push(await page.inputValue(`select[name="${selector}_${part}"]`));
  return parts.join('/');
}

// The chart page as the browser shows it: the picture's size and the total under it.
async function chartShown(page) {
  const size = await page.locator('#IWChart1').evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  return { size, count: await text(page, '#lblCount') };
}

async function printedText(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#lnkPrint')]);
  await page.waitForLoadState('load');
  const { stdout } = await execFileAsync('pdftotext', ['-layout', await download.path(), '-']);
  return { name: download.suggestedFilename(), text: stdout };
}

test('occurrence and request charts from the menu in each style, back with every choice, printed',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, { key: 2, userName: 'bruno', name: 'Bruno', types: [USER_TYPE.operator] });
      await addUser(server, { key: 3, userName: 'chefe', name: 'Chefe', password: 'Segredo-1',
        types: [USER_TYPE.administrator] });
      await storeOccurrences(server);
      await storeRequests(server);
      const context = await openBrowser(server, 'charts');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await logIn(page, 'chefe', 'Segredo-1');

        // Occurrences, per day, in each style.
        await submit(page, () => page.click('#lnkOccurrenceChart'));
        assert.equal(await text(page, '#lblModuleName'), 'Configurar Relatório de Ocorrências');
        assert.equal(await page.isChecked('#rbBar input'), true);
        assert.equal(await page.isChecked('#chkDate input'), false);
        assert.equal(await page.locator('#grdCameras').count(), 0, 'the advanced filter starts collapsed');
        for (const style of ['rbBar', 'rbPie', 'rbLine']) {
          await page.check(`#${style} input`);
          await submit(page, () => page.click('#btnOK'));
          assert.deepEqual(alerts.pending(), []);
          assert.equal(await text(page, '#lblModuleName'), 'Quantidade de ocorrências');
          assert.deepEqual(await chartShown(page), { size: [577, 505], count: 'Total de ocorrências: 7' });
          await submit(page, () => page.click('#lnkBack'));
        }

        // Per type, from 1 to 3 May, camera A only, with the advanced filter collapsed again before OK.
        await submit(page, () => page.click('#rgReports_1'));
        assert.equal(await page.isDisabled('#rbLine input'), true);
        await page.check('#chkDate input');
        await chooseDate(page, 'dsMinDate', 1, 5, 2026);
        await chooseDate(page, 'dsMaxDate', 3, 5, 2026);
        await submit(page, () => page.click('#imgFilters'));
        await page.locator('#grdCameras tbody tr:has(td:text-is("CAM-A")) input[type="checkbox"]').check();
        await submit(page, () => page.click('#imgFilters'));
        assert.equal(await page.locator('#grdCameras').count(), 0);
        await page.check('#rbPie input');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await text(page, '#lblModuleName'), 'Quantidade de ocorrências categorizadas por tipo');
        assert.deepEqual(await chartShown(page), { size: [577, 505], count: 'Total de ocorrências: 2' });
        const printed = await printedText(page);
        assert.equal(printed.name, 'Relatório gráfico de ocorrências.pdf');
        assert.match(printed.text, /Quantidade de ocorrências categorizadas por tipo/);
        assert.match(printed.text, /Total de ocorrências: 2/);

        await submit(page, () => page.click('#lnkBack'));
        assert.equal(await page.isChecked('#rgReports_1'), true);
        assert.equal(await page.isChecked('#chkDate input'), true);
        assert.equal(await dateShown(page, 'dsMinDate'), '1/5/2026');
        assert.equal(await dateShown(page, 'dsMaxDate'), '3/5/2026');
        assert.equal(await page.locator('#grdCameras tbody tr:has(td:text-is("CAM-A")) input').isChecked(), true);
        assert.equal(await page.locator('#grdCameras tbody tr:has(td:text-is("CAM-B")) input').isChecked(), false);
        assert.equal(await page.isChecked('#rbBar input'), true, 'the style starts again at bar');

        // Requests now opened, on 4 May, in each style.
        await submit(page, () => page.click('#lnkHelpDeskChart'));
        assert.equal(await text(page, '#lblModuleName'), 'Configurar Relatório de Chamados Técnicos');
        await submit(page, () => page.click('#imgInsertion'));
        await page.check('#chkInsertionDate input');
        await chooseDate(page, 'dsInsertionMinDate', 4, 5, 2026);
        await chooseDate(page, 'dsInsertionMaxDate', 4, 5, 2026);
        await page.check('#clbStatus input[value="0"]');
        for (const style of ['rbBar', 'rbPie', 'rbLine']) {
          await page.check(`#${style} input`);
          await submit(page, () => page.click('#btnOK'));
          assert.deepEqual(alerts.pending(), []);
          assert.equal(await text(page, '#lblModuleName'), 'Quantidade de chamados');
          assert.deepEqual(await chartShown(page), { size: [577, 505], count: 'Total de chamados técnicos: 2' });
          if (style === 'rbLine') {
            const request = await printedText(page);
            assert.equal(request.name, 'Relatório gráfico de chamados técnicos.pdf');
            assert.match(request.text, /Quantidade de chamados/);
            assert.match(request.text, /Total de chamados técnicos: 2/);
          }
          await submit(page, () => page.click('#lnkBack'));
          assert.equal(await page.isChecked('#chkInsertionDate input'), true);
          assert.equal(await dateShown(page, 'dsInsertionMinDate'), '4/5/2026');
          assert.equal(await page.isChecked('#clbStatus input[value="0"]'), true);
          assert.equal(await page.locator('#grdSolveDates').count(), 0, 'the resolution section stays collapsed');
        }

        // Nothing found: the page says so and keeps the choices.
        await page.check('#clbStatus input[value="4"]');
        await page.uncheck('#clbStatus input[value="0"]');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), 'Nenhum registro encontrado');
        assert.equal(await page.isChecked('#clbStatus input[value="4"]'), true);
      } finally {
        await context.close();
      }
    });
  });

// The configuration page in a browser: an administrator saves every value and finds it shown again, and
// replaces the company logo with a picture but not with another file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { withServer, openBrowser, addUser, sqlite, buildDir, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, text, logIn } from './page-helpers.js';

const ROAD_LIMIT_MS = 120000;
const SAVED = 'Configurações salvas com sucesso';
const BOXES = [
  'chkOccurrenceSelectOperator', 'chkOccurrenceSelectDateTime', 'chkHelpDeskSendEmailTimeOut',
  'chkHelpDeskSendEmailEnding', 'chkHelpDeskSendEmailAdmin',
];

const box = (page, id) => page.locator(`#${id} input`);

async function openConfigurations(page) {
  await submit(page, () => page.click('#lnkConfigurations'));
  assert.equal(await text(page, '#lblModuleName'), 'Configurações');
}

async function naturalWidth(page) {
  return page.locator('#imgCompanyLogo').evaluate((image) => (image.complete ? image.naturalWidth : 0));
}

test('an administrator saves every configuration value and replaces the logo only with a picture',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, {
        key: 10, userName: 'gestora', name: 'Gestora', password: 'Senha-Forte9', types: [USER_TYPE.administrator],
      });
      const context = await openBrowser(server, 'configurations');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await logIn(page, 'gestora', 'Senha-Forte9');
        await openConfigurations(page);
        assert.equal(await page.locator('#imgCompanyLogo').count(), 0, 'no logo yet');

        for (const id of BOXES) await box(page, id).check();
        await page.fill('#speHelpDeskEnding', '36');
        await page.fill('#edtCompanyName', 'Vigilância <Sul> & Cia');
        await page.selectOption('#cbLanguage', { label: 'English' });
        await page.setInputFiles('#flCompanyLogo', path.join(buildDir(), 'static', 'error.jpg'));
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), SAVED);

        // Shown again from what was stored, also on a page opened afresh.
        await openConfigurations(page);
        for (const id of BOXES) assert.equal(await box(page, id).isChecked(), true, `${id} is ticked`);
        assert.equal(await page.inputValue('#speHelpDeskEnding'), '36');
        assert.equal(await page.inputValue('#edtCompanyName'), 'Vigilância <Sul> & Cia');
        assert.equal(await page.locator('#cbLanguage option:checked').innerText(), 'English');
        assert.ok(await naturalWidth(page) > 0, 'the logo is shown');
        const firstLogo = await fs.readFile(path.join(server.filesFolder, 'COMPANY_LOGO.JPG'));
        assert.deepEqual(firstLogo, await fs.readFile(path.join(buildDir(), 'static', 'error.jpg')));
        assert.match(await fs.readFile(server.settingsFile, 'utf8'), /ActiveLanguage\s*=\s*2/);
        const [row] = await sqlite(server, 'SELECT HELP_DESK_SEND_EMAIL_ENDING AS HOURS FROM T_CONFIGURATIONS');
        assert.equal(Number(row.HOURS), 36);

        // The browser posts what is typed; the server refuses hours out of range and stores nothing.
        await page.fill('#speHelpDeskEnding', '1000000');
        await page.fill('#edtCompanyName', 'Outra');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(),
          'Os seguintes erros foram encontrados\n* O número de horas deve estar entre 0 e 999999\n');
        await openConfigurations(page);
        assert.equal(await page.inputValue('#edtCompanyName'), 'Vigilância <Sul> & Cia');

        // A file that is no picture, named as one, is refused and the logo stays.
        const fake = path.join(server.folder, 'logo.jpg');
        await fs.writeFile(fake, 'not a picture\n');
        await page.setInputFiles('#flCompanyLogo', fake);
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(),
          'Os seguintes erros foram encontrados\n* O logotipo deve ser uma imagem JPEG ou PNG\n');
        assert.deepEqual(await fs.readFile(path.join(server.filesFolder, 'COMPANY_LOGO.JPG')), firstLogo);

        // A PNG is taken and stored as a JPEG; the unticked warning stores 0 and shows so.
        await page.setInputFiles('#flCompanyLogo', path.join(buildDir(), 'static', 'logo.png'));
        await box(page, 'chkHelpDeskSendEmailEnding').uncheck();
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), SAVED);
        const stored = await fs.readFile(path.join(server.filesFolder, 'COMPANY_LOGO.JPG'));
        assert.deepEqual([...stored.subarray(0, 3)], [0xff, 0xd8, 0xff]);
        assert.ok(await naturalWidth(page) > 0, 'the new logo is shown');
        assert.equal(await box(page, 'chkHelpDeskSendEmailEnding').isChecked(), false);
        assert.equal(await page.inputValue('#speHelpDeskEnding'), '0');
        assert.deepEqual(alerts.pending(), []);
        await page.screenshot({ path: path.join(server.folder, 'configurations.png'), fullPage: true });
      } finally {
        await context.close();
      }
    });
  });

// The help desk in browsers, with a real SMTP sink: an operator opens a request with a custom value; two
// technicians reserve it at the same moment and only the first gets it; he resolves it naming a repaired
// camera; the operator reproves it and continues it in a new request, which goes through to approval. Every
// step's e-mail arrives with its subject, and the request prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { withServer, withSmtpSink, openBrowser, addUser, sqlite, telvoraConfig, USER_TYPE } from './server.js';
import { firstPage, watchAlerts, open, submit, text, logIn } from './page-helpers.js';

const execFileAsync = promisify(execFile);
const ROAD_LIMIT_MS = 240000;
const INSERTED = 'Chamado inserido com sucesso';
const ALREADY_RESERVED = 'Este chamado já foi reservado por outro técnico';

async function prepare(server) {
  await addUser(server, {
    key: 10, userName: 'oper', name: 'Olga Operadora', password: 'Oper-1', email: 'olga@example.com',
    types: [USER_TYPE.operator],
  });
  await addUser(server, {
    key: 11, userName: 'tiago', name: 'Tiago Técnico', password: 'Tec-1', email: 'tiago@example.com',
    types: [USER_TYPE.technician],
  });
  await addUser(server, {
    key: 12, userName: 'teresa', name: 'Teresa Técnica', password: 'Tec-2', email: 'teresa@example.com',
    types: [USER_TYPE.technician],
  });
  const statements = ['BEGIN;',
    "INSERT INTO T_REQUEST_TYPES (CODE_PK, CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 7, 'Câmera sem imagem', 1, 4);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (1, 'Portaria', 'Entrada', 1);",
    "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED) VALUES (2, 'Garagem', 'Subsolo', 1);"];
  // One required text field for each step: opening 1, resolution 2, approval 3.
  for (const step of [1, 2, 3]) {
    statements.push('INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) ' +
      `VALUES (${step}, 'Campo ${step}', ${step}, 1, 1, 0);`,
    `INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES (${step}, ${step}, 'Campo ${step}', 1);`);
  }
  statements.push('COMMIT;');
  await sqlite(server, statements.join('\n'));
}

// A logged-in browser of its own.
async function browser(server, name, userName, password) {
  const context = await openBrowser(server, name);
  const page = await firstPage(context);
  const alerts = watchAlerts(page);
  await open(page, server.url);
  await logIn(page, userName, password);
  return { context, page, alerts };
}

async function insertRequest(page, title, value) {
  await page.selectOption('select[name="cbRequestType"]', { label: 'Câmera sem imagem — 7' });
  await page.fill('[name="edtProblem"]', title);
  if (!(await page.inputValue('textarea[name="memProblems"]'))) await page.fill('textarea[name="memProblems"]', `${title}\nDesde ontem`);
  await page.fill('[name="CONTROL1"]', value);
  await submit(page, () => page.click('#btnOK'));
}

// From the main page: the notification link, then the request's state picture in the list.
async function openFromMainPage(page, linkText, code) {
  await submit(page, () => page.click('#lnkMainPage'));
  await submit(page, () => page.click(`a:has-text("${linkText}")`));
  assert.equal(await text(page, '#lblModuleName'), 'Chamados Técnicos');
  await submit(page, () => page.click(`#grdItems td[data-key="${code}"][data-col="4"] img`));
  assert.equal(await text(page, '#lblModuleName'), 'Visualização do Chamado');
}

async function resolve(page, arrangements, camera) {
  await page.fill('textarea[name="memArrangements"]', arrangements);
  await page.fill('[name="CONTROL2"]', 'Peça 12');
  if (camera) await page.locator('#grdCameras tr', { hasText: camera }).locator('input[type="checkbox"]').check();
  await submit(page, () => page.click('#btnDoneOK'));
}

async function subjects(sink, count) {
  const messages = await sink.waitForMessages(count);
  return messages.map((message) => message.fields.subject?.[0] ?? '');
}

test('a request from opening to approval, in three browsers, with its e-mails and its printout',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withSmtpSink(t, async (sink) => {
      const useSink = (file) => telvoraConfig(file, 'set', 'SMTPPort', String(sink.port));
      await withServer(t, { settings: useSink }, async (server) => {
        await prepare(server);
        const operator = await browser(server, 'operator', 'oper', 'Oper-1');
        const tiago = await browser(server, 'tiago', 'tiago', 'Tec-1');
        const teresa = await browser(server, 'teresa', 'teresa', 'Tec-2');
        try {
          // The operator opens the request with a custom value.
          await submit(operator.page, () => operator.page.click('#lnkHelpDeskInsert'));
          assert.equal(await text(operator.page, '#lblModuleName'), 'Inserir Chamado Técnico');
          await insertRequest(operator.page, 'Portaria <sem> imagem', 'Bloco A');
          assert.equal(await operator.alerts.next(), INSERTED);
          const [first] = await sqlite(server, 'SELECT CODE FROM T_REQUESTS');
          const code = first.CODE;
          assert.match((await subjects(sink, 1))[0], new RegExp(`n\\.${code} \\(em aberto\\)`));

          // Both technicians have it on the screen; the first to press gets it.
          await openFromMainPage(tiago.page, 'Existe 1 chamado técnico para ser solucionado', code);
          await openFromMainPage(teresa.page, 'Existe 1 chamado técnico para ser solucionado', code);
          assert.match(await text(tiago.page, '#grdData'), /Portaria <sem> imagem/);
          await submit(tiago.page, () => tiago.page.click('#btnReserve'));
          await submit(teresa.page, () => teresa.page.click('#btnReserve'));
          assert.equal(await teresa.alerts.next(), ALREADY_RESERVED);
          assert.match(await text(teresa.page, '#grdData'), /Reservado por 11 - Tiago Técnico/);
          assert.equal(await teresa.page.locator('#btnReserve').count(), 0);
          assert.deepEqual(tiago.alerts.pending(), []);

          // The reserving technician resolves it, naming the repaired camera.
          await resolve(tiago.page, 'Conector refeito', 'Garagem');
          assert.deepEqual(tiago.alerts.pending(), []);
          assert.match(await text(tiago.page, '#grdData'), /Câmeras reparadas Garagem/);

          // The operator reproves it and continues it in a new request with the remarks.
          await openFromMainPage(operator.page, 'Existe 1 chamado técnico para ser aprovado', code);
          assert.ok(await operator.page.locator('#chkNewRequest input').isDisabled());
          await submit(operator.page, () => operator.page.check('#rbApprovation_1'));
          await operator.page.check('#chkNewRequest input');
          await operator.page.fill('textarea[name="memRemarks"]', 'Continua falhando à noite');
          await operator.page.fill('[name="CONTROL3"]', 'Não');
          await submit(operator.page, () => operator.page.click('#btnApprovationOK'));
          assert.equal(await text(operator.page, '#lblModuleName'), 'Inserir Chamado Técnico');
          assert.equal(await operator.page.inputValue('textarea[name="memProblems"]'), 'Continua falhando à noite');
          await insertRequest(operator.page, 'Portaria ainda sem imagem', 'Bloco A');
          assert.equal(await operator.alerts.next(), INSERTED);
          const [second] = await sqlite(server, `SELECT CODE, PARENT FROM T_REQUESTS WHERE CODE <> ${code}`);
          assert.equal(second.PARENT, code);

          // The continuation goes through: reserved, resolved, approved.
          await openFromMainPage(tiago.page, 'Existe 1 chamado técnico para ser solucionado', second.CODE);
          await submit(tiago.page, () => tiago.page.click('#btnReserve'));
          await resolve(tiago.page, 'Fonte trocada', null);
          await openFromMainPage(operator.page, 'Existe 1 chamado técnico para ser aprovado', second.CODE);
          await operator.page.fill('textarea[name="memRemarks"]', 'Resolvido');
          await operator.page.fill('[name="CONTROL3"]', 'Sim');
          await submit(operator.page, () => operator.page.click('#btnApprovationOK'));
          assert.match(await text(operator.page, '#grdData'), /Aprovado Sim/);

          // Every step mailed its subject.
          const all = await subjects(sink, 8);
          for (const [number, state] of [[code, 'em aberto'], [code, 'iniciado'], [code, 'solucionado'],
            [code, 'reprovado'], [second.CODE, 'em aberto'], [second.CODE, 'iniciado'],
            [second.CODE, 'solucionado'], [second.CODE, 'aprovado']]) {
            assert.ok(all.some((subject) => subject.endsWith(`n.${number} (${state})`)), `${number} ${state}: ${all}`);
          }

          // The first request prints with the rows of its page.
          await submit(operator.page, () => operator.page.click('#lnkBack'));
          await submit(operator.page, () => operator.page.click('#lnkHelpDeskSearch'));
          await submit(operator.page, () => operator.page.click(`#grdItems td[data-key="${code}"][data-col="4"] img`));
          const [download] = await Promise.all([operator.page.waitForEvent('download'),
            operator.page.click('#lnkPrint')]);
          assert.equal(download.suggestedFilename(), `Chamado n.${code}.pdf`);
          const { stdout } = await execFileAsync('/usr/bin/pdftotext', ['-layout', await download.path(), '-']);
          for (const expected of ['Portaria <sem> imagem', 'Conector refeito', 'Garagem', 'Continua falhando à noite',
            'Tiago Técnico']) {
            assert.ok(stdout.includes(expected), `"${expected}" printed:\n${stdout}`);
          }
        } finally {
          for (const who of [operator, tiago, teresa]) await who.context.close();
        }
      });
    });
  });

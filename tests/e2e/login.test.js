// Who uses a session: log-in, the forced first password, remembering the account, password recovery by
// e-mail and the log-in of the client plug-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  withServer, withSmtpSink, openBrowser, telvoraConfig, addUser, userRow, md5Hex, USER_TYPE,
} from './server.js';
import { firstPage, watchAlerts, settle, open, submit, text, logIn } from './page-helpers.js';

const ROAD_LIMIT_MS = 180000;
const DAY_S = 24 * 60 * 60;

const INVALID_LOGIN = 'Nome de usuário ou senha inválido';

async function assertLoginPage(page) {
  assert.equal(await page.locator('#edtUserName').isVisible(), true, 'the log-in page shows');
  assert.equal(await page.locator('#txtWelcome').isVisible(), true, 'the log-in page shows its welcome text');
  assert.equal(await page.locator('#lblModuleName').count(), 0, 'no page of a logged-in user');
}

async function waitForFocus(page, id) {
  try {
    await page.waitForFunction((wanted) => document.activeElement?.id === wanted, id, { timeout: 5000 });
  } catch {
    const actual = await page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    assert.fail(`the focus is in ${actual}, not in ${id}`);
  }
}

async function cookiesOf(context, url) {
  return Object.fromEntries((await context.cookies(url)).map((cookie) => [cookie.name, cookie]));
}

test('first access: the built-in administrator sets a password on the forced page, leaves and comes back',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      const context = await openBrowser(server, 'first-access');
      try {
        const page = await firstPage(context);
        const alerts = watchAlerts(page);
        await open(page, server.url);
        await assertLoginPage(page);
        assert.equal(await page.locator('#lnkRecoveryPassword').isVisible(), true);
        assert.match(await text(page, '#txtFirstAccess'), /^Se este é o seu primeiro acesso, forneça somente o nome/);

        // No password yet: a blank one leads to the forced change, without present password and menu.
        await logIn(page, 'admin', '');
        assert.deepEqual(alerts.pending(), []);
        assert.equal(await text(page, '#lblModuleName'), 'Alterar Senha');
        assert.equal(
          await text(page, '#txtMsg'),
          'O administrador do sistema determinou que sua senha deve ser alterada. ' +
            'Preencha os campos abaixo para alterar sua senha.',
        );
        assert.equal(await page.locator('#edtOldPassword').isVisible(), false, 'no present-password field');
        assert.equal(await page.locator('#regMenu').isVisible(), false, 'no menu');
        assert.equal(await page.locator('#lnkExit').isVisible(), false, 'no menu link');
        for (const id of ['edtNewPassword', 'edtConfirmPassword', 'edtEmail', 'cbQuestion', 'edtAnswer', 'btnOK']) {
          assert.equal(await page.locator(`#${id}`).isVisible(), true, `#${id} shows`);
        }
        assert.equal(await page.inputValue('#cbQuestion'), '-1', 'no question chosen at first');

        // Without a question the form is refused and keeps what was typed.
        await page.fill('#edtNewPassword', 'Senha-Nova7');
        await page.fill('#edtConfirmPassword', 'Senha-Nova7');
        await page.fill('#edtEmail', 'admin@example.com');
        await page.fill('#edtAnswer', 'Verde');
        await submit(page, () => page.click('#btnOK'));
        assert.equal(await alerts.next(), 'Por favor, forneça a pergunta secreta');
        assert.equal(await text(page, '#lblModuleName'), 'Alterar Senha');
        assert.equal(await page.inputValue('#edtEmail'), 'admin@example.com');
        assert.equal(await page.inputValue('#edtAnswer'), 'Verde');

        // A confirmation differing only in letter case is accepted; the new password counts as typed.
        await page.fill('#edtNewPassword', 'Senha-Nova7');
        await page.fill('#edtConfirmPassword', 'sENHA-nOVA7');
        await page.selectOption('#cbQuestion', '2');
        await submit(page, () => page.click('#btnOK'));
        assert.deepEqual(alerts.pending(), []);
        assert.equal(await text(page, '#lblModuleName'), 'Bem vindo, Administrador do sistema');
        assert.equal(await page.locator('#lnkExit').isVisible(), true, 'the main page has the menu');

        const { PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER } = await userRow(server, 'admin');
        assert.deepEqual(
          { PASSWORD, EMAIL, CHANGE_PASSWORD, QUESTION, ANSWER },
          {
            PASSWORD: md5Hex('Senha-Nova7'),
            EMAIL: 'admin@example.com',
            CHANGE_PASSWORD: 0,
            QUESTION: 'Qual a sua cor preferida?',
            ANSWER: md5Hex('VERDE'),
          },
        );

        await submit(page, () => page.click('#lnkExit'));
        await assertLoginPage(page);

        // The blank password and the confirmation's spelling no longer open the session.
        await logIn(page, 'admin', '');
        assert.equal(await alerts.next(), INVALID_LOGIN);
        await logIn(page, 'admin', 'sENHA-nOVA7');
        assert.equal(await alerts.next(), INVALID_LOGIN);
        await assertLoginPage(page);

        await logIn(page, 'admin', 'Senha-Nova7');
        assert.deepEqual(alerts.pending(), []);
        assert.equal(await text(page, '#lblModuleName'), 'Bem vindo, Administrador do sistema');
      } finally {
        await context.close();
      }
    });
  });

test('remember me: the log-in page restores the user name and language only when the box was ticked',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, {
        key: 2, userName: 'marta', name: 'Marta Souza', password: 'Segredo-1', types: [USER_TYPE.operator],
      });

      // Logs marta in with English chosen; the box ticked or not.
      const logInInEnglish = async (page, alerts, remember) => {
        await open(page, server.url);
        assert.equal(await text(page, '#lblUserName'), 'Usuário');
        await submit(page, () => page.selectOption('#cbLanguage', '1'));
        assert.equal(await text(page, '#lblUserName'), 'Username');
        assert.match(await text(page, '#txtWelcome'), /^Welcome to Quorvex Telvora/);
        if (remember) await page.check('input[name=chkRememberAccount]');
        await logIn(page, 'marta', 'Segredo-1');
        assert.deepEqual(alerts.pending(), []);
        assert.equal(await text(page, '#lblModuleName'), 'Welcome, Marta Souza');
      };

      await t.test('ticked: after log-out and in a new session, user name, English and focus in the password',
        async () => {
          const context = await openBrowser(server, 'remember');
          try {
            const page = await firstPage(context);
            const alerts = watchAlerts(page);
            await logInInEnglish(page, alerts, true);

            const cookies = await cookiesOf(context, server.url);
            assert.deepEqual(
              ['RememberAccount', 'Username', 'Language'].map((name) => cookies[name]?.value),
              ['-1', 'marta', '1'],
            );
            const now = Date.now() / 1000;
            for (const name of ['RememberAccount', 'Username', 'Language']) {
              const left = cookies[name].expires - now;
              assert.ok(left > 7 * DAY_S - 3600 && left <= 7 * DAY_S + 60, `${name} lasts 7 days (${left} s left)`);
            }

            const assertRemembered = async (loginPage) => {
              await assertLoginPage(loginPage);
              assert.equal(await loginPage.inputValue('#edtUserName'), 'marta');
              assert.equal(await loginPage.inputValue('#edtPassword'), '');
              assert.equal(await loginPage.inputValue('#cbLanguage'), '1');
              assert.equal(await loginPage.isChecked('input[name=chkRememberAccount]'), true);
              assert.equal(await text(loginPage, '#lblUserName'), 'Username');
              assert.equal(await text(loginPage, '#lblPassword'), 'Password');
              assert.equal(
                await text(loginPage, '#chkRememberAccount'),
                'Remember my username and language upon the next access',
              );
              await waitForFocus(loginPage, 'edtPassword');
            };

            await submit(page, () => page.click('#lnkExit'));
            await assertRemembered(page);

            const second = await context.newPage();
            const secondAlerts = watchAlerts(second);
            await open(second, server.url);
            assert.notEqual(new URL(second.url()).pathname, new URL(page.url()).pathname, 'a new session');
            await assertRemembered(second);

            // The restored language is the session's: the main page greets in English.
            await second.fill('#edtPassword', 'Segredo-1');
            await submit(second, () => second.click('#btnOK'));
            assert.deepEqual(secondAlerts.pending(), []);
            assert.equal(await text(second, '#lblModuleName'), 'Welcome, Marta Souza');
          } finally {
            await context.close();
          }
        });

      await t.test('not ticked: a new session starts empty, in Portuguese, with the focus in the user name',
        async () => {
          const context = await openBrowser(server, 'forget');
          try {
            const page = await firstPage(context);
            const alerts = watchAlerts(page);
            await logInInEnglish(page, alerts, false);
            assert.equal((await cookiesOf(context, server.url)).RememberAccount?.value, '0');

            const second = await context.newPage();
            const secondAlerts = watchAlerts(second);
            await open(second, server.url);
            assert.deepEqual(secondAlerts.pending(), []);
            await assertLoginPage(second);
            assert.equal(await second.inputValue('#edtUserName'), '');
            assert.equal(await second.inputValue('#cbLanguage'), '0');
            assert.equal(await second.isChecked('input[name=chkRememberAccount]'), false);
            assert.equal(await text(second, '#lblUserName'), 'Usuário');
            await waitForFocus(second, 'edtUserName');
          } finally {
            await context.close();
          }
        });
    });
  });

test('password recovery: the right answer mails a new password, the page returns to the log-in page',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withSmtpSink(t, async (sink) => {
      const useSink = (file) => telvoraConfig(file, 'set', 'SMTPPort', String(sink.port));
      await withServer(t, { settings: useSink }, async (server) => {
        await addUser(server, {
          key: 2, userName: 'joana', name: 'Joana Prado', password: 'Antiga-1', email: 'joana@example.com',
          question: 'Qual a sua cor preferida?', answer: 'Azul Marinho', types: [USER_TYPE.operator],
        });
        await addUser(server, {
          key: 3, userName: 'semmail', name: 'Sem Email', password: 'Qualquer-1', types: [USER_TYPE.operator],
        });
        const context = await openBrowser(server, 'recovery');
        try {
          const page = await firstPage(context);
          const alerts = watchAlerts(page);
          await open(page, server.url);

          // Refusals leave the log-in page in place.
          await submit(page, () => page.click('#lnkRecoveryPassword'));
          assert.equal(await alerts.next(), 'Por favor, forneça o usuário');
          await page.fill('#edtUserName', 'semmail');
          await submit(page, () => page.click('#lnkRecoveryPassword'));
          assert.equal(
            await alerts.next(),
            'Não foi possível recuperar sua senha, pois não há um email cadastado. Contacte o administrador do sistema.',
          );
          await assertLoginPage(page);

          // The user name is looked up trimmed; the page asks the user's own question.
          await page.fill('#edtUserName', '  joana ');
          await submit(page, () => page.click('#lnkRecoveryPassword'));
          assert.deepEqual(alerts.pending(), []);
          assert.equal(await text(page, '#lblModuleName'), 'Recuperação de Senha');
          const header = await text(page, '#txtHeader');
          assert.match(header, /Email cadastrado: joana@example\.com/);
          assert.match(header, /Qual a sua cor preferida\?$/);

          await page.fill('#edtAnswer', 'Azul');
          await submit(page, () => page.click('#btnOK'));
          assert.equal(await alerts.next(), 'A resposta está incorreta');
          assert.equal(await text(page, '#lblModuleName'), 'Recuperação de Senha');
          assert.equal((await userRow(server, 'joana')).PASSWORD, md5Hex('Antiga-1'), 'a wrong answer changes nothing');

          // Another letter case and surrounding blanks still make the right answer.
          await page.fill('#edtAnswer', '  aZUL mARINHO  ');
          await submit(page, () => page.click('#btnOK'));
          assert.equal(await alerts.next(), 'A senha foi enviada para seu email');

          const [mail] = await sink.waitForMessages(1);
          assert.equal(mail.fields.error, undefined, 'the sink read the message');
          assert.deepEqual(mail.fields.subject, ['Recuperação de senha']);
          assert.deepEqual(mail.fields.to, ['joana@example.com']);
          assert.deepEqual(mail.fields['rcpt-to'], ['joana@example.com']);
          assert.ok(mail.html, 'the message has an HTML part');
          const cellAfter = (label) => {
            const match = new RegExp(`<td[^>]*><b>${label}</b></td><td[^>]*>([^<]*)</td>`).exec(mail.html);
            assert.ok(match, `a row "${label}" in the message`);
            return match[1];
          };
          assert.equal(cellAfter('Usuário'), 'joana');
          const password = cellAfter('Senha');
          assert.match(password, /^[a-y]{10}$/);

          const row = await userRow(server, 'joana');
          assert.equal(row.PASSWORD, md5Hex(password), 'the mailed password is the stored one');
          assert.deepEqual(
            [row.EMAIL, row.QUESTION, row.ANSWER],
            ['joana@example.com', 'Qual a sua cor preferida?', md5Hex('AZUL MARINHO')],
            'e-mail, question and answer are kept',
          );

          // Nobody clicks: the page goes back to the log-in page by itself.
          await page.waitForSelector('#edtUserName', { timeout: 20000 });
          await page.waitForLoadState('load');
          await settle(page);
          await assertLoginPage(page);
          assert.deepEqual(alerts.pending(), []);

          await logIn(page, 'joana', 'Antiga-1');
          assert.equal(await alerts.next(), INVALID_LOGIN);
          await logIn(page, 'joana', password);
          assert.deepEqual(alerts.pending(), []);
          assert.equal(await text(page, '#lblModuleName'), 'Bem vindo, Joana Prado');

          assert.equal((await sink.messages()).length, 1, 'one message in all');
        } finally {
          await context.close();
        }
      });
    });
  });

// What the client plug-in posts to the root to open a session.
const PLUGIN_FIELDS = [
  ['Redirect', 'OCCURRENCE_INSERT'],
  ['DATETIME', '12/12/2026 14:30:00'],
  ['LANGUAGE', '1'],
  ['CAMERA', 'Portaria,Garagem,'],
  ['FILE0', 'C:\\Clips\\portaria.avi'],
  ['SIZE0', '2048'],
];

function escapeHtml(value) {
  return value.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');
}

// Opens a session the way the plug-in does: a form post to the root.
async function openAsPlugin(page, url) {
  const inputs = PLUGIN_FIELDS.map(([name, value]) =>
    `<input type="hidden" name="${escapeHtml(name)}" value="${escapeHtml(value)}">`).join('');
  await page.setContent(`<form method="post" action="${escapeHtml(url)}">${inputs}</form>`);
  await page.evaluate(() => document.forms[0].submit());
  // Sent from a page of no site, the browser leaves the session's SameSite key out of the first visit; the
  // server has it load the address once more, and the page comes with that second load.
  await page.waitForSelector('#SubmitForm', { state: 'attached' });
  await page.waitForLoadState('load');
  await settle(page);
  assert.match(new URL(page.url()).pathname, /^\/s\/[0-9a-f]{32}\/$/);
}

test('plug-in mode: only operators are let through, a password to change is refused',
  { timeout: ROAD_LIMIT_MS }, async (t) => {
    await withServer(t, {}, async (server) => {
      await addUser(server, {
        key: 2, userName: 'oper', name: 'Otávio Operador', password: 'Oper-1', types: [USER_TYPE.operator],
      });
      await addUser(server, {
        key: 3, userName: 'tec', name: 'Tereza Técnica', password: 'Tec-1', types: [USER_TYPE.technician],
      });
      await addUser(server, {
        key: 4, userName: 'novo', name: 'Nilo Novo', mustChangePassword: true, types: [USER_TYPE.operator],
      });

      // Each user in a browser of its own, so that the cookies tell whose log-in succeeded.
      const asPlugin = async (name, fn) => {
        const context = await openBrowser(server, name);
        try {
          const page = await firstPage(context);
          const alerts = watchAlerts(page);
          await openAsPlugin(page, server.url);
          await assertLoginPage(page);
          assert.equal(await page.locator('#lnkRecoveryPassword').isVisible(), false, 'no recovery link');
          assert.equal(await page.locator('#txtFirstAccess').isVisible(), false, 'no first-access text');
          assert.deepEqual(alerts.pending(), []);
          await fn(page, alerts, context);
        } finally {
          await context.close();
        }
      };

      await t.test('an operator logs in and is not sent to the main page', async () => {
        await asPlugin('operator', async (page, alerts, context) => {
          await logIn(page, 'oper', 'Oper-1');
          // Straight to the occurrence form in the window's compact layout, with the fields the plug-in reads.
          await page.waitForSelector('#btnOK >> text=OK');
          assert.equal(await text(page, '#lblModuleName'), 'Inserir Ocorrência');
          assert.deepEqual(alerts.pending(), []);
          const action = await page.locator('form[name="SubmitForm"] input[name="QTV_PAGE_ACTION"]').inputValue();
          assert.equal(action, 'QTV_OCCURRENCE_INSERT');
          const temporary = await page.locator('input[name="QTV_OCCURRENCE_TEMP_DIR"]').inputValue();
          assert.match(temporary, /^[0-9A-F]{32}$/);
          assert.match(await page.locator('#grdFiles').innerText(), /portaria\.avi/);
          assert.equal(await page.locator('#grdMenu').isVisible(), false, 'no menu in the plug-in window');
          assert.equal((await cookiesOf(context, server.url)).Username?.value, 'oper', 'the log-in succeeded');
        });
      });

      await t.test('a technician is told he has no operator rights', async () => {
        await asPlugin('technician', async (page, alerts, context) => {
          await logIn(page, 'tec', 'Tec-1');
          assert.equal(await alerts.next(), 'Você não tem direitos de operador para inserir uma ocorrência');
          assert.deepEqual(alerts.pending(), []);
          await assertLoginPage(page);
          assert.equal((await cookiesOf(context, server.url)).Username?.value, 'tec', 'the log-in itself succeeded');
        });
      });

      await t.test('a user who must change the password is sent to the browser instead of the change page',
        async () => {
          await asPlugin('must-change', async (page, alerts, context) => {
            await logIn(page, 'novo', '');
            assert.equal(
              await alerts.next(),
              'O administrador do sistema determinou que sua senha deve ser alterada. Por favor, acesse o Quorvex ' +
                'Telvora manualmente pelo browser e altere sua senha',
            );
            await assertLoginPage(page);
            assert.equal(await page.locator('#edtNewPassword').count(), 0, 'no change-password page');
            assert.equal((await cookiesOf(context, server.url)).Username, undefined, 'nothing remembered');
          });
        });
    });
  });

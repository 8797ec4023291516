// What the browser tests do with a page: open it, post it and wait for the answer, read its alerts.
const ALERT_LIMIT_MS = 15000;

export async function firstPage(context) {
  return context.pages()[0] ?? (await context.newPage());
}

// Accepts every alert of the page and keeps its text; next() gives the alerts one by one, in order.
export function watchAlerts(page) {
  const messages = [];
  let taken = 0;
  let wake = () => {};
  page.on('dialog', (dialog) => {
    messages.push(dialog.message());
    wake();
    dialog.accept().catch(() => {});
  });
  return {
    async next() {
      const deadline = Date.now() + ALERT_LIMIT_MS;
      while (taken >= messages.length) {
        if (Date.now() > deadline) throw new Error(`no further alert came; alerts so far: ${JSON.stringify(messages)}`);
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 100);
        });
      }
      return messages[taken++];
    },
    // The alerts shown and not yet taken by next().
    pending() {
      return messages.slice(taken);
    },
  };
}

// Waits until the alerts of the page just loaded were shown: the page script shows them in a task queued
// at load, so a task queued now runs after them.
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

export async function open(page, url) {
  await page.goto(url, { waitUntil: 'load' });
  await settle(page);
}

// Runs an action that posts the page and waits for the page that answers it.
export async function submit(page, action) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), action()]);
  await settle(page);
}

// Fills the log-in page and posts it.
export async function logIn(page, userName, password) {
  await page.fill('#edtUserName', userName);
  await page.fill('#edtPassword', password);
  await submit(page, () => page.click('#btnOK'));
}

export async function text(page, selector) {
  return (await page.locator(selector).innerText()).replace(/\s+/g, ' ').trim();
}

// What is typed into the settings' fields survives the settings being drawn anew under the keys, in
// the built panel page in Chromium: an account's name typed while the account's state changes, and
// the repeat interval typed while the schedule is told anew, keep their text, caret and focus, and
// the whole text is stored once the field is left, whether or not a key came after the redraw.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { until } from '../support/until.js';
import { accountsState } from './fixtures/accounts.js';
import { accountViewCommands } from './fixtures/views.js';

let host;
let browser;
let settings;
let accounts;
const written = [];

before(async () => {
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...accountViewCommands(() => ({ settings, accounts })),
      settings_write: ({ text }) => written.push(JSON.parse(text)) && null,
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 700 } });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** The settings view with Codex's second account waiting for its first reading, and the repeat on. */
async function settingsPage() {
  settings = { welcomed: true, autoStart: { on: true, time: '07:00', targets: ['codex'], repeat: true, interval: '5:01' } };
  accounts = accountsState();
  accounts.installed.codex = true;
  accounts.list.find((account) => account.id === 'codex-2').signedIn = null;
  const page = await readyPanelPage(host, browser);
  await page.locator('footer [data-do="settings"]').click();
  await page.locator('[data-acct-nick="codex-2"]').waitFor();
  return page;
}

/** Has the page draw its settings anew by `redraw()`, and waits until the field `selector` finds is one drawn anew. */
async function drawnAnew(page, selector, redraw) {
  await page.locator(selector).evaluate((input) => (input.drawnBefore = true));
  redraw();
  await page.waitForFunction((drawn) => document.querySelector(drawn)?.drawnBefore === undefined, selector);
}

// The account's state changes as its first reading comes: the accounts block is drawn anew.
function firstReadingOfCodex2() {
  accounts.list.find((account) => account.id === 'codex-2').signedIn = true;
  host.emit('snapshot', { at: Date.now(), providers: [], accounts: [] });
}

// The schedule told anew, as after each run: the auto-starter block is drawn anew.
const scheduleTold = () => host.emit('autostart', null);

const nameOfCodex2 = (stored) => stored.accountNicks?.['codex-2'];
const interval = (stored) => stored.autoStart?.interval;

test('a name and an interval typed while the view is drawn anew keep their text, caret and focus, and the whole text is stored', { timeout: 90_000 }, async () => {
  const cases = [
    { what: 'a name', field: 'input[data-acct-nick="codex-2"]', before: 'Wor', after: 'k', redraw: firstReadingOfCodex2, stored: nameOfCodex2, whole: 'Work' },
    { what: 'a name, left at once', field: 'input[data-acct-nick="codex-2"]', before: 'Home', after: '', redraw: firstReadingOfCodex2, stored: nameOfCodex2, whole: 'Home' },
    { what: 'an interval', field: 'input[data-as="interval"]', before: '3:0', after: '1', redraw: scheduleTold, stored: interval, whole: '3:01' },
    { what: 'an interval, left at once', field: 'input[data-as="interval"]', before: '3:01', after: '', redraw: scheduleTold, stored: interval, whole: '3:01' },
  ];
  for (const { what, field: selector, before: typedBefore, after: typedAfter, redraw, stored, whole } of cases) {
    const page = await settingsPage();
    const storedBefore = stored(settings);
    written.length = 0;
    const field = page.locator(selector);
    await field.focus();
    await field.selectText();
    await page.keyboard.type(typedBefore);
    await drawnAnew(page, selector, redraw);

    assert.equal(await field.inputValue(), typedBefore, `${what}: the text kept`);
    assert.equal(await field.evaluate((input) => input === document.activeElement), true, `${what}: the focus kept`);
    assert.deepEqual(await field.evaluate((input) => [input.selectionStart, input.selectionEnd]), [typedBefore.length, typedBefore.length], `${what}: the caret kept`);
    assert.equal(written.length, 0, `${what}: nothing stored while typing`);

    await page.keyboard.type(typedAfter);
    await page.keyboard.press('Tab');
    await until(() => written.some((each) => stored(each) !== storedBefore), `${what} stored`);
    assert.deepEqual([...new Set(written.map(stored).filter((value) => value !== storedBefore))], [whole], `${what}: the whole text stored, and nothing else`);
    assert.equal(await field.inputValue(), whole, `${what}: the stored text drawn`);
    await page.close();
  }
});

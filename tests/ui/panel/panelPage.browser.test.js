import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { panelStartCommands, startPageHost } from '../support/pageHost.js';
import { until } from '../support/until.js';
import { fullSnapshot } from './fixtures/snapshots.js';
import { sourcesSnapshot } from './fixtures/sources.js';
import { settingsCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
let host;
let browser;
const written = [];
const stripItems = () => host.calls.filter((call) => call.name === 'set_strip_items').map((call) => call.args.items);

before(async () => {
  host = await startPageHost({
    commands: {
      ...settingsCommands(),
      settings_read: () => '{}',
      settings_write: ({ text }) => written.push(JSON.parse(text)) && null,
      ...panelStartCommands(),
      strip_resize: () => null,
      // The meter page draws what the panel page last set.
      strip_items: () => stripItems().at(-1) ?? [],
      strip_layout_get: () => false,
      // Every tool can be started, so the groups carry their start buttons; Antigravity asks first.
      start_now_state: () => ({ antigravity: 'ready', agyConsent: false, claudeCode: 'ready', codex: 'ready' }),
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 500 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** The panel page on its welcome view, once it has drawn the snapshot; `screen` is what its screen says. */
async function welcomePage(snapshot, screen) {
  const page = await browser.newPage();
  if (screen) {
    await page.addInitScript((size) => {
      window.screenSize = size;
      Object.defineProperty(Screen.prototype, 'availWidth', { get: () => window.screenSize.width });
      Object.defineProperty(Screen.prototype, 'availHeight', { get: () => window.screenSize.height });
    }, screen);
  }
  await page.goto(`${host.url}/index.html`);
  await page.getByRole('heading', { name: 'Welcome' }).waitFor();
  await host.streamsOpen(1);
  host.emit('snapshot', snapshot);
  // A click while the snapshot draws the view anew could press one button and let go of another.
  await until(() => host.calls.some((call) => call.name === 'ack' && call.args.at === snapshot.at), 'the snapshot drawn');
  return page;
}

test('the built page: welcome, a set-up button into the settings at its guide, a switch, back, and start', { timeout: 60_000 }, async () => {
  const page = await welcomePage({ ...sourcesSnapshot(), at: Date.now() });
  await page.locator('[data-tool-row="c"] [data-do="settings"]').click();

  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await page.locator('[data-src-row="c"] .guide').waitFor();
  // The view scrolls to the sources once the window has taken its new height.
  await page.waitForFunction(() => document.querySelector('.scroll').scrollTop > 0);
  await page.getByLabel('Send error reports').uncheck();
  // The page's calls reach the host a moment after the click.
  await until(() => written.at(-1)?.errorReports === false, 'error reports off stored');

  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('heading', { name: 'Welcome' }).waitFor();
  await page.getByRole('button', { name: 'Start' }).click();
  await page.getByRole('button', { name: 'Refresh' }).waitFor();
  await until(() => written.at(-1)?.welcomed === true, 'the welcome stored');
  await page.close();
});

test('keyboard only: after each redraw the focus is back on the control that had it', { timeout: 60_000 }, async () => {
  const page = await welcomePage({ ...sourcesSnapshot(), at: Date.now() });
  const focused = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      return active === document.body ? 'body' : `${active.dataset.do ?? active.tagName}${active.dataset.value ? ` ${active.dataset.value}` : ''}`;
    });
  const press = async (locator, key = 'Enter') => {
    await locator.focus();
    await page.keyboard.press(key);
  };

  await press(page.getByRole('button', { name: 'Start' }));
  await press(page.locator('footer [data-do="settings"]'));
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  // The language button opens its list; the list's option closes it and hands the focus back.
  await press(page.locator('[data-do="lang"]'));
  await page.getByRole('listbox').waitFor();
  assert.equal(await focused(), 'lang');
  await press(page.getByRole('option', { name: 'Deutsch' }));
  await page.getByRole('heading', { name: 'Einstellungen' }).waitFor();
  assert.equal(await focused(), 'lang');
  for (const [chip, value] of [['Dunkel', 'dark'], ['Uhrzeit', 'clock'], ['Restzeit', 'left']]) {
    await press(page.getByRole('button', { name: chip, exact: true }));
    await page.waitForFunction((name) => [...document.querySelectorAll('button.chip.on')].some((on) => on.textContent === name), chip);
    assert.equal(await focused(), `${value === 'dark' ? 'theme' : 'reset-as'} ${value}`, chip);
  }
  // A redraw that nobody asked for: a snapshot while the main view's History button has the focus.
  await press(page.getByRole('button', { name: 'Zurück' }));
  await page.locator('footer [data-do="history"]').focus();
  await page.evaluate(() => (window.drawnButton = document.querySelector('footer [data-do="history"]')));
  host.emit('snapshot', { ...sourcesSnapshot(), at: Date.now() + 60_000 });
  await page.waitForFunction(() => document.querySelector('footer [data-do="history"]') !== window.drawnButton);
  assert.equal(await focused(), 'history');
  await page.close();
});

/**
 * The controls that sit inside a button, or inside anything that acts as one, as "button holds
 * control": assistive technology reads a button's content as its name only, so such a control is
 * lost. Throws when the view shows no button at all, which would make the check say nothing.
 */
async function controlsInButtons(page) {
  return page.evaluate(() => {
    const buttons = [...document.querySelectorAll('button, summary, [role="button"]')];
    if (buttons.length === 0) throw new Error('no button to look into');
    const controls = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable], [role="button"], [role="option"]';
    return buttons.flatMap((button) =>
      [...button.querySelectorAll(controls)].map((inner) => `${button.outerHTML.slice(0, 80)} holds ${inner.outerHTML.slice(0, 80)}`),
    );
  });
}

test('no view puts a control inside a button: welcome, main with every group open, history, settings, consent', { timeout: 60_000 }, async () => {
  const page = await welcomePage(fullSnapshot(Date.now()));
  assert.deepEqual(await controlsInButtons(page), [], 'welcome');
  await page.getByRole('button', { name: 'Start' }).click();
  await page.locator('footer [data-do="refresh"]').waitFor();

  const groups = await page.$$eval('[role="button"][data-do="group"]', (all) => all.map((cells) => cells.dataset.id));
  assert.ok(groups.includes('c:m:Opus') && groups.includes('a:Gemini models'), `named groups among ${groups.join()}`);
  for (const id of groups) {
    await page.locator(`[role="button"][data-id="${id}"]`).click();
    await page.locator(`[role="button"][data-id="${id}"][aria-expanded="true"]`).waitFor();
  }
  assert.deepEqual(await page.$$eval('.grp:not(:has(.detail))', (all) => all.map((group) => group.dataset.id)), [], 'every group open');
  assert.deepEqual(await controlsInButtons(page), [], 'main, every group open');

  await page.locator('footer [data-do="history"]').click();
  await page.locator('footer [data-do="back"]').waitFor();
  assert.deepEqual(await controlsInButtons(page), [], 'history');
  await page.locator('footer [data-do="back"]').click();

  await page.locator('footer [data-do="settings"]').click();
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await page.locator('summary[data-do="src-more"]').click();
  await page.locator('details.srcmore[open]').waitFor();
  assert.deepEqual(await controlsInButtons(page), [], 'settings, more sources open');
  await page.getByRole('button', { name: 'Back' }).click();

  await page.locator('[data-do="start-now"][data-target="antigravityGemini"]').click();
  await page.locator('[data-do="start-consent-yes"]').waitFor();
  assert.deepEqual(await controlsInButtons(page), [], 'consent');
  await page.close();
});

test('a screen change reaches the meter while a settings switch has the focus: four items on a narrow screen', { timeout: 60_000 }, async () => {
  const page = await welcomePage(fullSnapshot(Date.now()), { width: 1600, height: 900 });
  await until(() => stripItems().at(-1)?.length >= 5, 'the meter items of the wide screen');
  await page.getByRole('button', { name: 'Start' }).click();
  await page.locator('footer [data-do="settings"]').click();
  const login = page.getByLabel('Open at login');
  await login.focus();
  await page.evaluate(() => (window.screenSize = { width: 1000, height: 700 }));
  await until(() => stripItems().at(-1)?.length === 4, 'the meter items of the narrow screen');
  assert.equal(await login.evaluate((input) => input === document.activeElement), true);
  await page.close();

  const meter = await browser.newPage();
  await meter.setViewportSize({ width: 1000, height: 80 });
  await meter.goto(`${host.url}/strip.html`);
  await meter.waitForFunction(() => document.querySelectorAll('#items .item').length === 4);
  await meter.screenshot({ path: `${ARTIFACTS}strip-four-on-narrow-screen.png` });
  await meter.close();
});

// The auto-starter's daily time in browsers of two locales: the field shows the whole time in the
// locale's own form, AM/PM included where it has one, and stores the time as HH:MM once it is typed.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { countSentCalls, sentAfterTwoFrames } from '../support/sentCalls.js';
import { until } from '../support/until.js';
import { settingsCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const SETTINGS = { welcomed: true, autoStart: { on: true, time: '07:00', targets: ['claudeCode'] } };
let host;
const written = [];

before(async () => {
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...settingsCommands(),
      settings_read: () => JSON.stringify(SETTINGS),
      settings_write: ({ text }) => written.push(JSON.parse(text)) && null,
      start_now_state: () => ({ claudeCode: 'ready', codex: 'no', antigravity: 'no', agyConsent: false }),
      autostart_state: () => ({ offers: { claudeCode: true }, now: Date.now(), next: null, perDay: 1, last: null }),
    },
  });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await host?.close();
});

/** Tabs out of the time field: the browser may stop first at a part of the field itself. */
async function leaveTimeField(page) {
  for (let i = 0; i < 4 && (await page.evaluate(() => document.activeElement?.dataset.as === 'time')); i += 1) await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.dataset.as), 'time', 'the time field left');
}

/**
 * The time field of the settings in a browser of the locale (its time fields follow the language
 * the browser runs in): its width, the width the browser gives such a field of itself, and what a
 * user typing 19:00 the locale's way stores.
 */
async function timeField(locale, language, keys) {
  const browser = await launchChromium({ viewport: { width: 380, height: 700 }, locale, env: { ...process.env, LANGUAGE: language } });
  try {
    const page = await readyPanelPage(host, browser);
    await page.locator('footer [data-do="settings"]').click();
    const field = page.locator('input[data-as="time"]');
    await field.waitFor();
    const widths = await field.evaluate((input) => {
      const own = input.cloneNode();
      own.style.width = 'auto';
      own.style.minWidth = '0';
      input.after(own);
      const measured = { field: input.getBoundingClientRect().width, own: own.getBoundingClientRect().width };
      own.remove();
      return measured;
    });
    await field.screenshot({ path: `${ARTIFACTS}autostart-time-${locale}.png` });
    written.length = 0;
    await field.click({ position: { x: 8, y: 8 } });
    await page.keyboard.type(keys);
    await leaveTimeField(page);
    // The field is drawn again once it has lost the focus: what it shows then is what was stored.
    await until(async () => (await field.inputValue()) === written.at(-1)?.autoStart?.time, 'the time stored and drawn');
    const stored = written.at(-1).autoStart.time;
    return { ...widths, stored };
  } finally {
    await browser.close();
  }
}

test('the daily time shows its whole time in en-US and de-DE and is stored as HH:MM', { timeout: 90_000 }, async () => {
  const american = await timeField('en-US', 'en_US', '0700P');
  const german = await timeField('de-DE', 'de', '1900');
  assert.ok(american.own > german.own, `the American field has an AM/PM part the German one has not (${american.own} vs ${german.own})`);
  for (const [locale, shown] of Object.entries({ 'en-US': american, 'de-DE': german })) {
    assert.ok(shown.field >= shown.own, `${locale}: ${shown.field} px wide, the browser's own field ${shown.own} px`);
    assert.equal(shown.stored, '19:00', locale);
  }
});

test('a time typed digit by digit is stored once, when the field is left or Enter is pressed, whatever is drawn meanwhile', { timeout: 90_000 }, async () => {
  const browser = await launchChromium({ viewport: { width: 380, height: 700 }, locale: 'de-DE', env: { ...process.env, LANGUAGE: 'de' } });
  try {
    const page = await readyPanelPage(host, browser, { before: (opening) => countSentCalls(opening, 'settings_write') });
    await page.locator('footer [data-do="settings"]').click();
    const field = page.locator('input[data-as="time"]');
    await field.waitFor();
    const sent = await sentAfterTwoFrames(page);
    written.length = 0;

    await field.click({ position: { x: 8, y: 8 } });
    await page.keyboard.type('1930');
    assert.equal(await sentAfterTwoFrames(page), sent, 'nothing is stored while the time is typed');
    assert.equal(await field.inputValue(), '19:30');
    // A redraw while the field still has the focus (the schedule told anew) draws the typed time.
    await field.evaluate((input) => (input.beforeRedraw = true));
    host.emit('autostart', null);
    await page.waitForFunction(() => document.querySelector('input[data-as="time"]')?.beforeRedraw === undefined);
    assert.equal(await field.inputValue(), '19:30');
    assert.equal(await sentAfterTwoFrames(page), sent, 'a redraw stores nothing');
    await leaveTimeField(page);
    await until(() => written.length > 0, 'the time stored');
    assert.equal(await sentAfterTwoFrames(page), sent + 1, 'stored once');
    assert.equal(written[0].autoStart.time, '19:30');

    await field.click({ position: { x: 8, y: 8 } });
    await page.keyboard.type('0645');
    assert.equal(await sentAfterTwoFrames(page), sent + 1);
    await page.keyboard.press('Enter');
    await until(() => written.length > 1, 'the time stored by Enter');
    assert.equal(await sentAfterTwoFrames(page), sent + 2);
    assert.equal(written[1].autoStart.time, '06:45');
    await page.waitForFunction(() => document.activeElement?.dataset.as === 'time');
  } finally {
    await browser.close();
  }
});

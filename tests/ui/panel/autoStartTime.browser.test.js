// The auto-starter's daily time in browsers of two locales: what is typed as HH:MM (the colon may be
// left out) is what is stored, once the field is left or Enter is pressed in it, whatever is drawn
// meanwhile; a time that is not whole is never stored, and stays in the field with a note; a click
// into the field selects its time.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { countSentCalls, sentAfterTwoFrames } from '../support/sentCalls.js';
import { until } from '../support/until.js';
import { settingsCommands } from './fixtures/views.js';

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
});

after(async () => {
  await host?.close();
});

/** The settings view of a panel page in a browser of `locale`, its time field, and its count of settings writes so far. */
async function timeFieldIn(browser) {
  const page = await readyPanelPage(host, browser, { before: (opening) => countSentCalls(opening, 'settings_write') });
  await page.locator('footer [data-do="settings"]').click();
  const field = page.locator('input[data-as="time"]');
  await field.waitFor();
  return { page, field, sent: await sentAfterTwoFrames(page) };
}

for (const [locale, language] of [['en-US', 'en_US'], ['de-DE', 'de']]) {
  test(`${locale}: 1, 9, 3, 0 and Tab store 19:30; 7, :, 5 and Tab store nothing and say so; a click selects the time`, { timeout: 90_000 }, async () => {
    const browser = await launchChromium({ viewport: { width: 380, height: 700 }, locale, env: { ...process.env, LANGUAGE: language } });
    try {
      const { page, field, sent } = await timeFieldIn(browser);
      written.length = 0;
      await field.focus();
      await field.selectText();
      await page.keyboard.type('1930');
      await page.keyboard.press('Tab');
      await until(() => written.length > 0, 'the time stored');
      assert.equal(written[0].autoStart.time, '19:30');
      await until(async () => (await field.inputValue()) === '19:30', 'the stored time drawn');

      await field.focus();
      await field.selectText();
      await page.keyboard.type('7:5');
      await page.keyboard.press('Tab');
      const note = page.locator('input[data-as="time"] ~ .warnline, label:has(input[data-as="time"]) + .warnline');
      await note.waitFor();
      assert.match(await note.textContent(), /\(19:30\)/, 'the note names the time that stays in use');
      assert.equal(await field.inputValue(), '7:5', 'what was typed stays');
      assert.equal(await sentAfterTwoFrames(page), sent + 1, 'nothing more stored');

      // A click into the field, at its end, selects the time: what is typed replaces it.
      const box = await field.boundingBox();
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
      await page.keyboard.type('0645');
      await page.keyboard.press('Tab');
      await until(() => written.length > 1, 'the clicked time stored');
      assert.equal(written[1].autoStart.time, '06:45');
      await note.waitFor({ state: 'detached' });
    } finally {
      await browser.close();
    }
  });
}

test('a time typed digit by digit is stored once, when the field is left or Enter is pressed, whatever is drawn meanwhile', { timeout: 90_000 }, async () => {
  const browser = await launchChromium({ viewport: { width: 380, height: 700 }, locale: 'de-DE', env: { ...process.env, LANGUAGE: 'de' } });
  try {
    const { page, field, sent } = await timeFieldIn(browser);
    written.length = 0;

    await field.focus();
    await field.selectText();
    await page.keyboard.type('19:30');
    assert.equal(await sentAfterTwoFrames(page), sent, 'nothing is stored while the time is typed');
    // A redraw while the field still has the focus (the schedule told anew) keeps what is typed.
    await field.evaluate((input) => (input.beforeRedraw = true));
    host.emit('autostart', null);
    await page.waitForFunction(() => document.querySelector('input[data-as="time"]')?.beforeRedraw === undefined);
    assert.equal(await field.inputValue(), '19:30');
    assert.equal(await sentAfterTwoFrames(page), sent, 'a redraw stores nothing');
    await page.keyboard.press('Tab');
    await until(() => written.length > 0, 'the time stored');
    assert.equal(await sentAfterTwoFrames(page), sent + 1, 'stored once');
    assert.equal(written[0].autoStart.time, '19:30');

    await field.focus();
    await field.selectText();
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

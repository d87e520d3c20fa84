import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { EN, TABLES } from '../../../ui/locales/index.js';
import { fullSnapshot } from '../panel/fixtures/snapshots.js';
import { launchChromium } from '../support/browser.js';
import { readyPanelPage, startPageHost } from '../support/pageHost.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
// Ninety minutes into a five-hour slot, so that no window of the fixture has just reset.
const NOW = Math.floor(Date.UTC(2026, 11, 16, 12) / 18_000_000) * 18_000_000 + 5_400_000;

let host;
let browser;
let settings;

before(async () => {
  const answer = (value) => () => value;
  host = await startPageHost({
    commands: {
      settings_read: () => JSON.stringify(settings),
      settings_write: answer(null),
      error_report_lang: answer(null),
      app_version: answer('1.0.37'),
      is_store: answer(false),
      error_reports_available: answer({ reports: true, missingLinks: [] }),
      strip_layout: answer(null),
      tray_visible: answer(null),
      set_tray_items: answer(null),
      set_strip_items: answer(null),
      is_pinned: answer(false),
      history_read: answer(''),
      history_append: answer(null),
      ready: answer(null),
      ack: answer(null),
      resize_popover: answer(null),
      check_update: answer({ current: '1.0.37', newer: false }),
      report_js_error: answer(null),
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** The longest run of a text between its placeholders. */
function longestRun(text) {
  const runs = text.split(/\{[A-Za-z]+\}/).map((run) => run.trim());
  return runs.reduce((best, run) => (run.length > best.length ? run : best), '');
}

/** The words of an English text that a translation must not keep, when it has a phrase of its own. */
function englishWords(text) {
  const run = longestRun(text);
  return /[a-z]+ [a-z]+/i.test(run) && run.length >= 8 ? run : null;
}

async function renderPanel(lang, on = browser) {
  settings = { welcomed: true, lang };
  const page = await readyPanelPage(host, on, { now: NOW });
  host.emit('snapshot', fullSnapshot(NOW));
  const updated = longestRun(TABLES[lang]?.updated ?? EN.updated);
  await page.waitForFunction((word) => document.querySelector('footer')?.textContent.includes(word), updated);
  return page;
}

for (const lang of Object.keys(TABLES).filter((code) => code !== 'en')) {
  test(`the panel in ${lang} shows its own words, no key names and no English leftovers`, async () => {
    const page = await renderPanel(lang);
    await page.screenshot({ path: `${ARTIFACTS}panel-main-${lang}.png`, fullPage: true });
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
    const shown = await page.evaluate(() => {
      const labels = [...document.querySelectorAll('[title], [aria-label]')].flatMap((element) => [
        element.getAttribute('title') ?? '',
        element.getAttribute('aria-label') ?? '',
      ]);
      return [document.body.innerText, ...labels].join('\n');
    });
    const table = TABLES[lang];
    assert.ok(shown.includes(table.refresh), `${lang}: the refresh button is translated`);
    const keyNames = Object.keys(EN).filter((key) => /[A-Z]/.test(key) && new RegExp(`\\b${key}\\b`).test(shown));
    assert.deepEqual(keyNames, [], 'key names shown');
    const leftovers = Object.keys(EN)
      .filter((key) => table[key] !== EN[key])
      .map((key) => englishWords(EN[key]))
      .filter((words) => words && shown.includes(words));
    assert.deepEqual(leftovers, [], 'English texts shown');
    await page.close();
  });
}

test('the About block names its makers in the words of each language', async () => {
  for (const lang of Object.keys(TABLES)) {
    const page = await renderPanel(lang);
    await page.locator('footer [data-do="settings"]').click();
    const about = await page.locator('[data-block="about"]').innerText();
    const maker = about.split('\n').find((line) => line.includes('Gaugewatch') && !line.includes('·'));
    assert.equal(maker, (TABLES[lang].madeBy ?? EN.madeBy).replace('{name}', 'Gaugewatch'), lang);
    if (lang === 'en') assert.equal(maker, 'Made by the Gaugewatch team');
    else assert.doesNotMatch(maker, /\bthe\b/i, `${lang}: no English words`);
    await page.close();
  }
});

test('on Automatic in a browser language without a table, numbers and times are English like the words', async () => {
  const arabic = await launchChromium({ viewport: { width: 380, height: 900 }, locale: 'ar-EG' });
  const page = await renderPanel('auto', arabic);
  assert.equal(await page.evaluate(() => navigator.language), 'ar-EG');
  const updated = await page.locator('footer .sub').textContent();
  assert.match(updated, /^Updated [0-9]{1,2}:[0-9]{2}( [AP]M)?$/, updated);
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /[\u0660-\u0669\u06F0-\u06F9]/, 'no Arabic digits');
  await page.screenshot({ path: `${ARTIFACTS}panel-main-auto-ar-EG.png`, fullPage: true });
  await arabic.close();
});

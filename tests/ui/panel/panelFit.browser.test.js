// The panel's layout as a new user meets it in Chromium: the scroll area follows the window's
// height, long tokens and narrow cells break where they should, the footer stays on one line in
// every language, the welcome rows line up, and a card drag outlived by a forced render.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { startPageHost } from '../support/pageHost.js';
import { countSentCalls, sentAfterTwoFrames } from '../support/sentCalls.js';
import { until } from '../support/until.js';
import { sampleSnapshot } from './fixtures/snapshots.js';

const CSS = fileURLToPath(new URL('../../../ui/app.css', import.meta.url));
const NOW = Math.floor(Date.UTC(2026, 11, 16, 12) / 18_000_000) * 18_000_000 + 5_400_000;
let host;
let browser;
let settings;

before(async () => {
  const answers = {
    settings_read: () => JSON.stringify(settings),
    settings_write: ({ text }) => {
      settings = JSON.parse(text);
      return null;
    },
    app_version: () => '1.0.37',
    is_store: () => false,
    is_pinned: () => false,
    history_read: () => '',
    check_update: () => ({ current: '1.0.37', newer: false }),
    autostart_get: () => true,
    accounts_state: () => ({ accounts: [] }),
    providers_detect: () => [],
    manus_key_state: () => ({ set: false }),
    provider_key_state: () => ({ set: false }),
    github_device_state: () => ({ available: false }),
  };
  host = await startPageHost({ commands: new Proxy({}, { get: (_, name) => answers[name] ?? (() => null) }) });
  browser = await launchChromium({ viewport: { width: 380, height: 300 } });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

async function openPanel(snapshot, stored = { welcomed: true, lang: 'en' }, height = 300) {
  settings = stored;
  host.calls.length = 0;
  const page = await browser.newPage();
  await page.setViewportSize({ width: 380, height });
  // The screen stays as it is while the window changes size, as on a desktop.
  await page.addInitScript(() => {
    Object.defineProperty(Screen.prototype, 'availWidth', { get: () => 1440 });
    Object.defineProperty(Screen.prototype, 'availHeight', { get: () => 900 });
  });
  await countSentCalls(page, 'resize_popover');
  await page.clock.install({ time: NOW });
  await page.goto(`${host.url}/index.html`);
  await host.streamsOpen(1);
  await until(() => host.calls.some((call) => call.name === 'ready'), 'ready');
  if (snapshot) {
    host.emit('snapshot', snapshot);
    await until(() => host.calls.some((call) => call.name === 'ack'), 'the snapshot to be drawn');
  }
  return page;
}

const resizes = () => host.calls.filter((call) => call.name === 'resize_popover').map((call) => call.args.height);

test('after the window takes the height the settings asked for, the scroll area fills it without a band under the footer', async () => {
  const page = await openPanel(sampleSnapshot(NOW));
  await page.locator('button[data-do="settings"]').click();
  // The view is drawn again once launch at login answers; take the height it asks for after that.
  await page.locator('input[data-set="login"]:checked').waitFor();
  const asked = await sentAfterTwoFrames(page);
  const height = await until(() => resizes()[asked - 1], 'the settings to ask for a height');
  assert.ok(height > 300, `the settings want more room than the main view had: ${height}`);
  // The native side sizes the window; nothing else calls refit. The next frame must already fit.
  await page.setViewportSize({ width: 380, height: Math.round(height) });
  await page.waitForFunction((h) => window.innerHeight === h, Math.round(height));
  const band = await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => resolve(window.innerHeight - document.querySelector('footer').getBoundingClientRect().bottom)),
      ),
  );
  assert.ok(Math.abs(band) <= 2, `the band under the footer: ${band} px`);
  await page.close();
});

test('an error with a long unbroken path keeps its card within the window', async () => {
  const token = `/Users/someone/Library/ApplicationSupport/${'verylongfoldername_'.repeat(8)}config.toml`;
  const snapshot = { ...sampleSnapshot(NOW), codex: null, codexError: `Codex: cannot read ${token}` };
  const page = await openPanel(snapshot);
  const widths = await page.evaluate(() => {
    const card = document.querySelector('[data-card="x"]');
    const text = document.createRange();
    text.selectNodeContents(card.querySelector('.err'));
    return { card: card.getBoundingClientRect().right, text: text.getBoundingClientRect().right, window: window.innerWidth };
  });
  assert.ok(widths.card <= widths.window, JSON.stringify(widths));
  assert.ok(widths.text <= widths.card, `the error text stays inside its card: ${JSON.stringify(widths)}`);
  await page.close();
});

test('reset times break between words, never inside one, and Korean keeps its words whole', async () => {
  const page = await browser.newPage();
  const css = await readFile(CSS, 'utf8');
  const line = (lang, text) => `<div lang="${lang}"><div class="rt" style="width: 90px">${text}</div></div>`;
  await page.setContent(
    `<!doctype html><html><head><style>${css}</style></head><body>` +
      line('en', 'Has reset, waiting for a new reading') +
      line('de', 'Zurückgesetzt, warte auf neue Werte') +
      line('ko', '초기화됨, 새 값을 기다리는 중') +
      `</body></html>`,
  );
  const split = await page.evaluate(() =>
    [...document.querySelectorAll('.rt')].flatMap((element) => {
      const text = element.firstChild;
      const words = [];
      let at = 0;
      for (const word of text.data.split(' ')) {
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + word.length);
        const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
        if (lines.size > 1) words.push(word);
        at += word.length + 1;
      }
      return words;
    }),
  );
  assert.deepEqual(split, [], 'no word is split across lines');
  assert.equal(await page.$eval('[lang="ko"] .rt', (element) => getComputedStyle(element).wordBreak), 'keep-all');
  await page.close();
});

test('the footer\'s "Updated" stays on one line in German, Spanish, Swedish and Latvian', async () => {
  for (const lang of ['de', 'es', 'sv', 'lv']) {
    const page = await openPanel(sampleSnapshot(NOW), { welcomed: true, lang });
    const lines = await page.$eval('footer .sub', (sub) => {
      const range = document.createRange();
      range.selectNodeContents(sub);
      return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    });
    assert.equal(lines, 1, lang);
    assert.ok((await page.$eval('footer .sub', (sub) => sub.title)).length > 0, `${lang}: the whole text stays in the tooltip`);
    await page.close();
  }
});

test('welcome rows: the state word, the name and the set-up chip share one line', async () => {
  const page = await openPanel(sampleSnapshot(NOW), { lang: 'en' });
  await page.locator('[data-tool-row] .chip').first().waitFor();
  const rows = await page.$$eval('[data-tool-row]', (all) =>
    all
      .filter((row) => row.querySelector('.chip'))
      .map((row) => {
        // The middle of what is drawn: the text's own box, not a stretched element's.
        const middle = (element) => {
          const range = document.createRange();
          range.selectNodeContents(element);
          const box = element.matches('.chip') ? element.getBoundingClientRect() : range.getBoundingClientRect();
          return box.top + box.height / 2;
        };
        return { name: middle(row.firstElementChild), word: middle(row.querySelector('.ready')), chip: middle(row.querySelector('.chip')) };
      }),
  );
  assert.ok(rows.length > 0);
  for (const row of rows) {
    assert.ok(Math.abs(row.word - row.chip) <= 2, JSON.stringify(row));
    assert.ok(Math.abs(row.name - row.chip) <= 2, JSON.stringify(row));
  }
  await page.close();
});

test('a card drag held past the forced render never puts the old card back or stores a key twice', async () => {
  const page = await openPanel(sampleSnapshot(NOW), undefined, 900);
  const head = async (key) => {
    const box = await page.locator(`[data-card-head="${key}"]`).boundingBox();
    return { x: box.x + 20, y: box.y + 5 };
  };
  const from = await head('c');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y - 30, { steps: 3 });
  await page.locator('.tool.dragging').waitFor();
  // Ten seconds on, a snapshot forces a render that replaces the cards under the held pointer.
  await page.clock.runFor(10_500);
  host.emit('snapshot', sampleSnapshot(NOW + 10_500));
  await page.waitForFunction(() => !document.querySelector('.tool.dragging'));
  const to = await head('a');
  await page.mouse.move(to.x, to.y - 10, { steps: 4 });
  await page.mouse.up();
  const keys = await page.$$eval('[data-card]', (all) => all.map((card) => card.dataset.card));
  assert.equal(new Set(keys).size, keys.length, `no card twice: ${keys}`);
  const order = settings.cardOrder ?? [];
  assert.equal(new Set(order).size, order.length, `no key stored twice: ${order}`);
  await page.close();
});

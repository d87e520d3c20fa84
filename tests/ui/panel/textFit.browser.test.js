// Every text of the main view and of the settings (the accounts and the Auto-Starter included) fits
// the panel's width in all ten languages: the page is drawn in Chromium at that width and every text
// is measured against the boxes that clip it, so a word cut off, ended by an ellipsis or pushed past
// the window's edge fails, whichever text it is.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { TABLES } from '../../../ui/locales/index.js';
import { launchChromium } from '../support/browser.js';
import { noTerminalAnswer } from '../support/nativeAnswers.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { fullSnapshot } from './fixtures/snapshots.js';
import { settingsCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const PANEL_WIDTH = 380;
// Ninety minutes into a five-hour slot, so that no window of the fixture has just reset.
const NOW = Math.floor(Date.UTC(2026, 11, 16, 12) / 18_000_000) * 18_000_000 + 5_400_000;
const NO_TERMINAL = noTerminalAnswer('noTerminal', "'/home/someone/.local/bin/codex' login");

let host;
let browser;
let lang;
let welcomed;

before(async () => {
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...settingsCommands(),
      // The Auto-Starter on with all its parts: targets of every kind, the repeat, the Antigravity mode.
      settings_read: () =>
        JSON.stringify({
          welcomed,
          lang,
          // The meter on, so that the drag bar has its layout button too.
          strip: true,
          autoStart: { on: true, time: '07:00', repeat: true, interval: '5:01', targets: ['claudeCode', 'claudeCode@claude-2', 'codex', 'antigravityGemini'] },
        }),
      settings_write: () => null,
      strip_set: () => null,
      set_pinned: () => null,
      start_now_state: () => ({ claudeCode: 'ready', codex: 'ready', antigravity: 'ready', accounts: { 'claude-2': 'ready' }, agyConsent: false }),
      // Claude Code starts; Codex ends with an error, so its card also has an explanation line.
      start_now: ({ target }) => (target === 'claudeCode' ? { outcome: 'ok' } : { outcome: 'exit', code: 1 }),
      autostart_state: () => ({
        offers: { claudeCode: true, codex: true, antigravity: true, accounts: { 'claude-2': true } },
        now: NOW,
        next: NOW + 20 * 3_600_000,
        perDay: 4,
        last: { at: NOW - 3_600_000, results: [{ target: 'claudeCode', outcome: 'ok' }, { target: 'codex', outcome: 'timeout' }], retry: true },
      }),
      account_add: () => {
        throw NO_TERMINAL;
      },
    },
  });
  browser = await launchChromium({ viewport: { width: PANEL_WIDTH, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/**
 * The texts of the page that do not fit: each text is measured against the window and every box
 * around it that clips what overflows it sideways (an ellipsis, a hidden overflow, a scroll area),
 * and a number parted from its % sign by a space where a line may break is named too.
 */
function unfitTexts() {
  const describe = (element) => element.tagName.toLowerCase() + [...element.classList].map((name) => `.${name}`).join('');
  const found = [];
  const walker = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    if (!text || getComputedStyle(node.parentElement).visibility === 'hidden') continue;
    if (/\d[^\S\u00a0\u202f]%/.test(node.data)) found.push(`a line may break before % in "${text}"`);
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0);
    if (rects.length === 0) continue;
    const left = Math.min(...rects.map((rect) => rect.left));
    const right = Math.max(...rects.map((rect) => rect.right));
    const rooms = [{ left: 0, right: document.documentElement.clientWidth, by: 'the window' }];
    for (let box = node.parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (style.overflowX === 'visible') continue;
      // The box's inside to the fraction of a pixel (clientWidth is rounded): inside its borders and
      // left of a scroll bar.
      const outer = box.getBoundingClientRect();
      const [borderLeft, borderRight] = [parseFloat(style.borderLeftWidth), parseFloat(style.borderRightWidth)];
      const scrollBar = Math.max(0, box.offsetWidth - box.clientWidth - Math.round(borderLeft + borderRight));
      rooms.push({ left: outer.left + borderLeft, right: outer.right - borderRight - scrollBar, by: describe(box) });
    }
    const cut = rooms.find((room) => right > room.right + 0.01 || left < room.left - 0.01);
    if (cut) found.push(`"${text}" in ${describe(node.parentElement)}: ${(right - left).toFixed(2)} px, cut by ${cut.by} (${(cut.right - cut.left).toFixed(2)} px)`);
  }
  return found;
}

async function openPanel({ welcome = false } = {}) {
  welcomed = !welcome;
  const page = await readyPanelPage(host, browser, { now: NOW });
  host.emit('snapshot', fullSnapshot(NOW));
  await page.locator(welcome ? '[data-tool-row]' : '[data-card="x"]').first().waitFor();
  return page;
}

for (const code of Object.keys(TABLES)) {
  test(`every text of the panel's views fits the panel in ${code}`, { timeout: 120_000 }, async () => {
    lang = code;
    const page = await openPanel();
    // The outcome of a start beside each tool's title, and the explanation line of a failed one.
    await page.locator('[data-card="c"] h2 .go[data-target="claudeCode"]').click();
    await page.locator('[data-card="x"] h2 .go[data-target="codex"]').click();
    await page.locator('[data-card="c"] h2 .go.st-ok').waitFor();
    await page.locator('[data-why-for="codex"]').waitFor();
    const main = await page.evaluate(unfitTexts);
    await page.screenshot({ path: `${ARTIFACTS}fit-main-${code}.png`, fullPage: true });

    await page.locator('footer [data-do="history"]').click();
    await page.locator('footer [data-do="back"]').waitFor();
    const history = await page.evaluate(unfitTexts);
    await page.locator('footer [data-do="back"]').click();
    // Antigravity started for the first time: the question before anything is sent.
    await page.locator('[data-card="a"] .go[data-target="antigravityGemini"]').click();
    await page.locator('[data-do="start-consent-yes"]').waitFor();
    const consent = await page.evaluate(unfitTexts);
    await page.locator('footer [data-do="back"]').click();

    // Pinned by a press on the drag bar: its other hint and the unpin button.
    await page.locator('.grab .dots').dispatchEvent('mousedown');
    await page.locator('.grab [data-do="unpin"]').waitFor();
    await page.locator('footer [data-do="settings"]').click();
    // An add whose sign-in cannot open, an account's removal asked, the Antigravity consent box
    // open and a rejected interval: the settings with their longest texts.
    await page.locator('[data-do="acct-add"][data-tool="codex"]').click();
    await page.locator('[data-block="accounts"] .err').waitFor();
    await page.locator('[data-do="acct-remove"][data-id="claude-2"]').click();
    await page.locator('[data-do="as-mode"][data-value="auto"]').click();
    await page.locator('[data-do="as-consent-yes"]').waitFor();
    await page.locator('input[data-as="interval"]').fill('9:99');
    await page.locator('input[data-as="interval"]').press('Tab');
    await page.locator('[data-block="autostart"] .warnline').waitFor();
    const settings = await page.evaluate(unfitTexts);
    await page.screenshot({ path: `${ARTIFACTS}fit-settings-${code}.png`, fullPage: true });
    await page.close();

    const welcomePage = await openPanel({ welcome: true });
    const welcome = await welcomePage.evaluate(unfitTexts);
    await welcomePage.close();

    assert.deepEqual({ main, history, consent, settings, welcome }, { main: [], history: [], consent: [], settings: [], welcome: [] });
  });
}

test('an outcome word beside a start button is shown whole or not at all, however little room it lacks', { timeout: 60_000 }, async () => {
  lang = 'de';
  const page = await openPanel();
  await page.locator('[data-card="c"] h2 .go[data-target="claudeCode"]').click();
  const word = page.locator('[data-card="c"] h2 .stmsg');
  await word.waitFor();
  // The room the title line needs for the word, to the fraction of a pixel.
  const needed = await word.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const line = element.closest('.ctitle');
    return range.getBoundingClientRect().right - line.getBoundingClientRect().left;
  });
  for (const short of [-0.5, 0.25, 0.75, 3]) {
    // The title line narrowed until the word lacks `short` pixels (a negative one leaves room), then
    // the view drawn again, which fits the words anew.
    await page.evaluate((width) => {
      document.getElementById('squeeze')?.remove();
      const style = Object.assign(document.createElement('style'), { id: 'squeeze' });
      style.textContent = `[data-card="c"] h2 .ctitle { flex: none; width: ${width}px; }`;
      document.head.append(style);
    }, needed - short);
    await page.locator('[data-card="c"] [data-do="mode"][data-mode="used"]').click();
    await page.locator('[data-card="c"] [data-do="mode"][data-mode="used"][aria-pressed="true"]').waitFor();
    await page.locator('[data-card="c"] [data-do="mode"][data-mode="left"]').click();
    await page.locator('[data-card="c"] [data-do="mode"][data-mode="left"][aria-pressed="true"]').waitFor();
    const shown = await page.locator('[data-card="c"] h2 .stmsg').evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return { hidden: element.hidden, text: range.getBoundingClientRect().width, box: element.getBoundingClientRect().width };
    });
    if (short <= 0) assert.ok(!shown.hidden, 'a word that fits is kept');
    else assert.ok(shown.hidden, `a word ${short} px short of room is moved (${shown.text} px in ${shown.box} px)`);
  }
  await page.close();
});

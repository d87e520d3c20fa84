// The panel page in a browser of its own, as on a machine without a desktop: the program can open
// neither a terminal nor a link, so the page shows the command to run and opens links itself.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { fullSnapshot } from './fixtures/snapshots.js';
import { settingsCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
// The command as the program quotes it, long enough to be wider than the panel on one line.
const COMMAND = "/usr/bin/env CODEX_HOME='/home/someone/.local/share/com.gaugewatch.meterlacing/accounts/codex-3' '/home/someone/.local/bin/codex' login";
const NO_TERMINAL = `No terminal window can be opened without a desktop session. Run \`${COMMAND}\` in a terminal.`;
const NO_OPENER = 'the link could not be opened (xdg-open exit 3)';

let host;
let browser;
let website;

before(async () => {
  const refuse = (words) => () => {
    throw words;
  };
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...settingsCommands(),
      settings_read: () => '{"welcomed":true}',
      settings_write: () => null,
      start_now_state: () => ({ claudeCode: 'no', codex: 'no', antigravity: 'no', agyConsent: false }),
      autostart_state: () => ({ offers: {}, now: Date.now(), next: null, perDay: 4, last: null }),
      error_reports_available: () => ({ reports: true, missingLinks: [], links: { website } }),
      claude_login: refuse(NO_TERMINAL),
      account_add: refuse(NO_TERMINAL),
      open_link: refuse(NO_OPENER),
    },
    extraFiles: { '/website.html': '<!doctype html><title>The website</title><p>The website</p>' },
  });
  website = `${host.url}/website.html`;
  browser = await launchChromium({ viewport: { width: 380, height: 700 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** The panel page with the full snapshot drawn, Claude Code signed out; `refuseTabs` makes the browser refuse new tabs. */
async function panelPage({ refuseTabs = false } = {}) {
  const refuse = (page) => page.addInitScript(() => (window.open = () => null));
  const page = await readyPanelPage(host, browser, { before: refuseTabs ? refuse : undefined });
  host.emit('snapshot', { ...fullSnapshot(Date.now()), at: Date.now(), claude: null, claudeError: 'Claude Code is not signed in' });
  await page.getByRole('button', { name: 'Sign in to Claude Code' }).waitFor();
  return page;
}

/**
 * Where a code element inside a note lies: its text, whether it and every box around it fit inside
 * the panel's width, and the text selected after a click on its first line.
 */
async function commandShown(page, selector) {
  const code = page.locator(selector);
  await code.waitFor();
  const fit = await code.evaluate((element) => {
    const overflowing = [];
    for (let box = element; box && box !== document.documentElement; box = box.parentElement) {
      if (box.scrollWidth > box.clientWidth && getComputedStyle(box).display !== 'inline') overflowing.push(box.className || box.tagName);
    }
    const rects = [...element.getClientRects()];
    return {
      text: element.textContent,
      lines: rects.length,
      right: Math.max(...rects.map((rect) => rect.right)),
      width: document.documentElement.clientWidth,
      overflowing,
    };
  });
  const first = await code.evaluate((element) => {
    const rect = element.getClientRects()[0];
    return { x: rect.left + 4, y: rect.top + rect.height / 2 };
  });
  await page.mouse.click(first.x, first.y);
  const selected = await page.evaluate(() => window.getSelection().toString());
  return { ...fit, selected };
}

test('a sign-in that cannot open a terminal shows its command wrapped inside the panel, selected whole by a click', { timeout: 60_000 }, async () => {
  const page = await panelPage();
  // The Claude Code card of the main view, and the add button of the accounts in the settings.
  await page.getByRole('button', { name: 'Sign in to Claude Code' }).click();
  const onCard = await commandShown(page, '[data-card="c"] code.cmd');
  await page.screenshot({ path: `${ARTIFACTS}panel-signin-command.png`, fullPage: true });

  await page.locator('footer [data-do="settings"]').click();
  await page.locator('[data-do="acct-add"][data-tool="codex"]').click();
  const inAccounts = await commandShown(page, '[data-block="accounts"] code.cmd');
  await page.locator('[data-block="accounts"]').screenshot({ path: `${ARTIFACTS}panel-accounts-command.png` });

  for (const [where, shown] of Object.entries({ onCard, inAccounts })) {
    assert.equal(shown.text, COMMAND, where);
    assert.ok(shown.lines > 1, `${where}: the command wraps`);
    assert.ok(shown.right <= shown.width, `${where}: the command ends inside the panel (${shown.right} > ${shown.width})`);
    assert.deepEqual(shown.overflowing, [], `${where}: no box is wider than its room`);
    assert.equal(shown.selected, COMMAND, `${where}: a click selects the command whole`);
  }
  await page.close();
});

test('a link the program cannot open opens in a new tab, cut off from the panel', { timeout: 60_000 }, async () => {
  const page = await panelPage();
  await page.locator('footer [data-do="settings"]').click();
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.locator('[data-do="link"][data-link="website"]').click()]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), website);
  assert.equal(await tab.evaluate(() => window.opener), null, 'the new tab cannot reach the panel');
  assert.deepEqual(host.calls.filter((call) => call.name === 'open_link').at(-1).args, { what: 'website' });
  assert.equal(await page.locator('.linknote').count(), 0, 'no note when the tab opened');
  await tab.close();
  await page.close();
});

test('a link neither the program nor the browser opens leaves its address in a note, selected whole by a click', { timeout: 60_000 }, async () => {
  const page = await panelPage({ refuseTabs: true });
  await page.locator('footer [data-do="settings"]').click();
  await page.locator('[data-do="link"][data-link="website"]').click();
  const shown = await commandShown(page, '.linknote code.cmd');
  assert.equal(shown.text, website);
  assert.deepEqual(shown.overflowing, []);
  assert.equal(shown.selected, website);
  assert.match(await page.locator('.linknote').innerText(), /^The link could not be opened\. Copy its address:/);
  await page.close();
});

// The panel page in a browser of its own, as on a machine without a desktop: the program can open
// neither a terminal nor a link, so the page shows the command to run and opens links itself.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { EN, LANGUAGES, TABLES } from '../../../ui/locales/index.js';
import { launchChromium } from '../support/browser.js';
import { noTerminalAnswer } from '../support/nativeAnswers.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { accountsState } from './fixtures/accounts.js';
import { fullSnapshot } from './fixtures/snapshots.js';
import { accountViewCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
// The command as the program quotes it, long enough to be wider than the panel on one line.
const COMMAND = "/usr/bin/env CODEX_HOME='/home/someone/.local/share/com.gaugewatch.meterlacing/accounts/codex-3' '/home/someone/.local/bin/codex' login";
const NO_TERMINAL = noTerminalAnswer('noDesktop', COMMAND);
const NO_OPENER = 'the link could not be opened (xdg-open exit 3)';

let host;
let browser;
let website;
let settings;
// The accounts as the native side keeps them: an add stores the account before its sign-in fails.
let accounts;

before(async () => {
  const refuse = (words) => () => {
    throw words;
  };
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...accountViewCommands(() => ({ settings, accounts })),
      error_reports_available: () => ({ reports: true, missingLinks: [], links: { website } }),
      claude_login: refuse(NO_TERMINAL),
      account_add: ({ tool }) => {
        accounts.list.push({ id: `${tool}-3`, tool, email: null, plan: null, signedIn: null });
        throw NO_TERMINAL;
      },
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

/**
 * The panel page in the language `lang` with the full snapshot drawn, Claude Code signed out;
 * `refuseTabs` makes the browser refuse new tabs.
 */
async function panelPage({ refuseTabs = false, lang = 'en' } = {}) {
  settings = { welcomed: true, lang };
  accounts = { ...accountsState(), installed: { claude: true, codex: true } };
  const refuse = (page) => page.addInitScript(() => (window.open = () => null));
  const page = await readyPanelPage(host, browser, { before: refuseTabs ? refuse : undefined });
  const snapshot = fullSnapshot(Date.now());
  const providers = snapshot.providers.map((card) => (card.id === 'c' ? { ...card, state: 'auth_needed', error: 'Claude Code is not signed in', reading: null } : card));
  host.emit('snapshot', { ...snapshot, at: Date.now(), claude: null, claudeError: 'Claude Code is not signed in', providers });
  await page.locator('[data-card="c"] [data-do="claude-login"]').waitFor();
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
  const inAccounts = await commandShown(page, '[data-acct="codex-3"] code.cmd');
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

test('where no terminal can open, every sign-in tells so in the view\'s language, naming an added account as its row does', { timeout: 180_000 }, async () => {
  for (const { code } of LANGUAGES) {
    const page = await panelPage({ lang: code });
    const table = { ...EN, ...TABLES[code] };
    const noDesktop = table.signInNoDesktop.replace('{cmd}', COMMAND);
    const noteOf = async (selector) => {
      const note = page.locator(selector);
      await note.waitFor();
      return { text: (await note.textContent()).trim(), command: await note.locator('code.cmd').textContent() };
    };
    // The main view's Claude Code sign-in, an account added in the settings, and the Claude Code guide in Sources.
    await page.locator('[data-card="c"] [data-do="claude-login"]').click();
    const onCard = await noteOf('[data-card="c"] .info.err:has(code.cmd)');
    await page.locator('footer [data-do="settings"]').click();
    await page.locator('[data-do="acct-add"][data-tool="codex"]').click();
    const added = await noteOf('[data-acct="codex-3"] .info.err');
    await page.locator('[data-do="src-how"][data-src="c"]').click();
    await page.locator('[data-do="src-terminal"][data-src="c"]').click();
    const inGuide = await noteOf('[data-src-row="c"] .info.err');
    const account = table.acctNumber.replace('{n}', '3');
    assert.deepEqual(
      { onCard, added, inGuide },
      {
        onCard: { text: noDesktop, command: COMMAND },
        added: { text: `${table.acctAddedNoSignIn.replace('{name}', account)} ${noDesktop}`, command: COMMAND },
        inGuide: { text: noDesktop, command: COMMAND },
      },
      code,
    );
    if (code !== 'en') {
      for (const note of [onCard, added, inGuide]) assert.doesNotMatch(note.text.replace(COMMAND, ''), /terminal window|desktop session|was added|codex-3/, code);
    }
    await page.close();
  }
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

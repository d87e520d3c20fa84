// Extra accounts whose sign-in or add fails, in the panel page in a browser: the main view's Sign in
// tells why under the button that was pressed, an add refused for a reason of its own shows that
// reason, worded in the view's language where it knows it, instead of blaming the tool; a double
// click on "Add another account" adds one account, and one on an account's Sign in opens one terminal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { EN, TABLES } from '../../../ui/locales/index.js';
import { launchChromium } from '../support/browser.js';
import { addRefusal, nativeAnswer, noTerminalAnswer } from '../support/nativeAnswers.js';
import { panelStartCommands, readyPanelPage, startPageHost } from '../support/pageHost.js';
import { countSentCalls, sentAfterTwoFrames } from '../support/sentCalls.js';
import { until } from '../support/until.js';
import { accountsState } from './fixtures/accounts.js';
import { fullSnapshot } from './fixtures/snapshots.js';
import { accountViewCommands } from './fixtures/views.js';

const COMMAND = "/usr/bin/env CLAUDE_CONFIG_DIR='/home/someone/.local/share/g/accounts/claude-3' '/home/someone/.local/bin/claude' auth login --claudeai";
const NO_DESKTOP = noTerminalAnswer('noDesktop', COMMAND);
const NOT_STARTED = nativeAnswer('notStarted', '{why}', '/usr/bin/xterm: Exec format error (os error 8)');

let host;
let browser;
let settings;
let accounts;
// What the next account_login and account_add answer: a text is thrown as the command's refusal.
let loginAnswer;
let addAnswer;

const answered = async (answer) => {
  const value = await answer();
  if (typeof value === 'string') throw value;
  return value;
};

before(async () => {
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      ...accountViewCommands(() => ({ settings, accounts })),
      account_login: () => answered(loginAnswer),
      account_add: () => answered(addAnswer),
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 700 } });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/**
 * The panel page in `lang` with the full snapshot drawn and an extra Claude Code account, claude-3,
 * signed out; the page counts the calls of `counted` it sends.
 */
async function panelPage(lang = 'en', counted = 'account_add') {
  settings = { welcomed: true, lang };
  accounts = { ...accountsState(), installed: { claude: true, codex: true } };
  const page = await readyPanelPage(host, browser, { before: (opening) => countSentCalls(opening, counted) });
  const snapshot = fullSnapshot(Date.now());
  const signedOut = { id: 'claude-3', tool: 'claude', email: null, data: null, error: 'Claude Code is not signed in', ageS: 0 };
  host.emit('snapshot', { ...snapshot, at: Date.now(), accounts: [...snapshot.accounts, signedOut] });
  await page.locator('[data-card="c@claude-3"] [data-do="acct-login"]').waitFor();
  return page;
}

const noteText = async (note) => {
  await note.waitFor();
  return (await note.textContent()).trim();
};

test('a Sign in on an account card of the main view that cannot open tells why under the button, in the view\'s language', { timeout: 90_000 }, async () => {
  for (const lang of ['en', 'de']) {
    const table = { ...EN, ...TABLES[lang] };
    const page = await panelPage(lang);
    const card = page.locator('[data-card="c@claude-3"]');
    const note = card.locator('[data-do="acct-login"] + .info.err');

    loginAnswer = () => NO_DESKTOP;
    await card.locator('[data-do="acct-login"]').click();
    assert.equal(await noteText(note), table.signInNoDesktop.replace('{cmd}', COMMAND), lang);
    assert.equal(await note.locator('code.cmd').textContent(), COMMAND, `${lang}: the command set apart`);

    loginAnswer = () => NOT_STARTED;
    await card.locator('[data-do="acct-login"]').click();
    await until(async () => !(await note.textContent()).includes(COMMAND), 'the new outcome drawn');
    assert.equal(await noteText(note), table.acctFailed.replaceAll('{name}', table.claude), `${lang}: a terminal that did not start`);

    loginAnswer = () => null;
    await card.locator('[data-do="acct-login"]').click();
    assert.equal(await noteText(card.locator('[data-do="acct-login"] + .info')), table.acctOpened.replace('{name}', table.claude), lang);
    await page.close();
  }
});

test('an add refused for a reason of its own shows that reason, worded in the view\'s language where it knows it, and neither blames the tool nor tells of an account added', { timeout: 90_000 }, async () => {
  for (const lang of ['en', 'de']) {
    const table = { ...EN, ...TABLES[lang] };
    const page = await panelPage(lang);
    await page.locator('footer [data-do="settings"]').click();
    const addButton = page.locator('[data-do="acct-add"][data-tool="codex"]');
    const note = page.locator('[data-do="acct-add"][data-tool="codex"] + .info.err');
    const cases = [
      // The program has an account more than the page knew of: none the less, none was added.
      [addRefusal('tooMany'), table.acctMax.replace('{n}', '3'), () => accounts.list.push({ id: 'codex-3', tool: 'codex', email: null, plan: null, signedIn: null })],
      [addRefusal('unreadable'), table.acctFileUnreadable.replace('{file}', 'accounts.json').replace('{why}', 'Permission denied (os error 13)')],
      [addRefusal('masked'), table.acctFileNotPlain.replace('{file}', 'accounts.json → /dev/null')],
      [addRefusal('folderNotMade'), table.acctNotSaved.replace('{why}', 'Not a directory (os error 20)')],
      ['unknown tool', 'unknown tool'],
      ['Codex is not installed', table.acctFailed.replaceAll('{name}', 'ChatGPT')],
    ];
    for (const [refusal, shown, meanwhile] of cases) {
      addAnswer = () => {
        meanwhile?.();
        return refusal;
      };
      const adds = host.calls.filter((call) => call.name === 'account_add').length;
      await addButton.click();
      await until(() => host.calls.filter((call) => call.name === 'account_add').length > adds, 'the add sent');
      await until(async () => (await note.count()) > 0 && (await note.textContent()).trim() === shown, `${lang}: "${shown}" under the add button`);
      assert.equal(await page.locator('[data-acct="codex-3"] .info.err').count(), 0, `${lang}, ${refusal}: no account told as added`);
    }
    await page.close();
  }
});

test('a double click on "Add another account" adds one account', { timeout: 60_000 }, async () => {
  const page = await panelPage();
  await page.locator('footer [data-do="settings"]').click();
  // The add answers once the test lets it, so that the second press comes while it is under way.
  let answer;
  const gate = new Promise((resolve) => (answer = resolve));
  addAnswer = async () => {
    await gate;
    accounts.list.push({ id: 'codex-3', tool: 'codex', email: null, plan: null, signedIn: null });
    return { id: 'codex-3' };
  };
  await page.locator('[data-do="acct-add"][data-tool="codex"]').dblclick();
  // Both presses have been handled, and their calls sent, once the page has drawn two frames.
  assert.equal(await sentAfterTwoFrames(page), 1, 'one add sent');
  answer();
  await page.locator('[data-acct="codex-3"] .info').getByText('A terminal window has opened', { exact: false }).waitFor();
  addAnswer = () => 'too many accounts';
  await page.locator('[data-do="acct-add"][data-tool="codex"]').click();
  await until(async () => (await sentAfterTwoFrames(page)) === 2, 'a later press adds again');
  await page.close();
});

test('a double click on an account\'s Sign in opens one terminal, on the main view and in the settings', { timeout: 60_000 }, async () => {
  const page = await panelPage('en', 'account_login');
  const places = [
    { signIn: '[data-card="c@claude-3"] [data-do="acct-login"]', note: '[data-card="c@claude-3"] [data-do="acct-login"] + .info', answer: null, told: 'A terminal window has opened' },
    { signIn: '[data-acct="claude-3"] [data-do="acct-login"]', note: '[data-acct="claude-3"] > .info', answer: NO_DESKTOP, told: COMMAND },
  ];
  let sent = 0;
  for (const { signIn, note, answer, told } of places) {
    if (signIn.startsWith('[data-acct')) await page.locator('footer [data-do="settings"]').click();
    // The sign-in answers once the test lets it, so that the second press comes while it is starting.
    let letAnswer;
    const gate = new Promise((resolve) => (letAnswer = resolve));
    loginAnswer = async () => {
      await gate;
      return answer;
    };
    await page.locator(signIn).dblclick();
    assert.equal(await sentAfterTwoFrames(page), (sent += 1), `${signIn}: one sign-in sent`);
    letAnswer();
    await page.locator(note).getByText(told, { exact: false }).waitFor();
    loginAnswer = () => null;
    await page.locator(signIn).click();
    await until(async () => (await sentAfterTwoFrames(page)) === sent + 1, `${signIn}: a later press signs in again`);
    sent += 1;
  }
  await page.close();
});

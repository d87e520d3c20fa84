import assert from 'node:assert/strict';
import { test } from 'node:test';
import { accountsView, forgetAccount } from '../../../ui/main/accounts.js';
import { accountLabel, rememberAccounts } from '../../../ui/main/accountLabels.js';
import { EN, LANGUAGES, TABLES } from '../../../ui/locales/index.js';
import { esc, setLanguage } from '../../../ui/strings.js';
import { noTerminalAnswer } from '../support/nativeAnswers.js';
import { HOSTILE, accountsCtx, accountsState } from './fixtures/accounts.js';

setLanguage('en');

const button = (action, data = {}) => ({ dataset: { do: action, ...data } });
const settle = () => new Promise((resolve) => setImmediate(resolve));
const ENTITIES = { '&#39;': "'", '&quot;': '"', '&lt;': '<', '&gt;': '>', '&amp;': '&' };
const textOf = (html) =>
  html
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .replace(/&(#39|quot|lt|gt|amp);/g, (entity) => ENTITIES[entity]);

async function loaded(handlers = {}, options) {
  const view = accountsView();
  const env = accountsCtx({ accounts_state: () => accountsState(), ...handlers }, options);
  await view.refreshAccounts(env.ctx);
  env.events.length = 0;
  return { view, ...env };
}

test('the block lists each shown tool with its usual sign-in and extra accounts, escaped', async () => {
  const { view, ctx } = await loaded({}, { settings: { accountNicks: { 'claude-2': 'Work "team"' } } });
  const html = view.accountsBlock(ctx);
  const text = textOf(html);
  assert.match(html, /<h3 id="sb-accounts">Accounts<\/h3>/);
  assert.ok(text.includes('Show the limits of more than one account'));
  // Claude Code is installed and has three extra accounts: the add button gives way to the limit.
  assert.ok(text.includes('At most 3 extra accounts.'));
  assert.doesNotMatch(html, /data-do="acct-add" data-tool="claude"/);
  // Codex is not installed but still has an account: it is shown, with its add button.
  assert.match(html, /data-do="acct-add" data-tool="codex"/);
  assert.ok(text.includes('Usual sign-in me@example.com · Plan: pro'));
  assert.ok(text.includes('Account 2 second.person.with.long.name@example.com · Plan: max'));
  assert.ok(text.includes('Account 3 Not signed in'), 'signed out');
  assert.ok(text.includes('Account 4 Waiting for the first reading'), 'no e-mail, sign-in unknown');
  // Sign in only for accounts not signed in; every extra account can be removed.
  assert.deepEqual([...html.matchAll(/data-do="acct-login" data-id="([^"]+)"/g)].map((m) => m[1]), ['claude-3', 'claude-4']);
  assert.equal([...html.matchAll(/data-do="acct-remove"/g)].length, 4);
  // Nickname fields: stored value, accessible name from the row's head, no spell check.
  assert.match(html, /data-acct-nick="claude-2" value="Work &quot;team&quot;" maxlength="40" placeholder="Name \(optional\)" aria-label="Account 2: Name \(optional\)" spellcheck="false" autocomplete="off"/);
  // An e-mail from outside injects no markup.
  assert.ok(!html.includes(HOSTILE));
  assert.ok(html.includes('&lt;img src=x onerror=&quot;window.__pwned=1&quot;&gt;&quot;&#39;&amp;@example.com'));
});

test('no block before the first accounts state, nor when neither tool is installed or has accounts', async () => {
  const view = accountsView();
  const { ctx } = accountsCtx({ accounts_state: () => ({ list: [], defaults: {}, installed: { claude: false, codex: false }, max: 3 }) });
  assert.equal(view.accountsBlock(ctx), '');
  await view.refreshAccounts(ctx);
  assert.equal(view.accountsBlock(ctx), '');
});

test('refreshAccounts redraws only on a changed answer and keeps the state when the read fails', async () => {
  let answer = accountsState();
  const view = accountsView();
  const env = accountsCtx({ accounts_state: () => (answer instanceof Error ? Promise.reject(answer) : structuredClone(answer)) });
  await view.refreshAccounts(env.ctx);
  await view.refreshAccounts(env.ctx);
  assert.deepEqual(env.events, ['render'], 'the same answer twice draws once');
  answer = new Error('down');
  await view.refreshAccounts(env.ctx);
  answer = { list: 'not a list' };
  await view.refreshAccounts(env.ctx);
  assert.deepEqual(env.events, ['render']);
  assert.ok(textOf(view.accountsBlock(env.ctx)).includes('Account 4'), 'the earlier state is still drawn');
});

const CODEX_LOGIN = "'/usr/bin/codex' login";
const NO_TERMINAL = noTerminalAnswer('noTerminal', CODEX_LOGIN);
// The words as the row shows them: the page's own, the command set apart.
const NO_TERMINAL_SHOWN = EN.signInNoTerminal.replace('{cmd}', CODEX_LOGIN);
const COMMAND = "/usr/bin/env CODEX_HOME='/home/me/.local/share/g/accounts/codex-3' '/usr/bin/codex' login";
const NO_DESKTOP = noTerminalAnswer('noDesktop', COMMAND);

// accounts_state as the native side keeps it, with the accounts that account_add stores.
function storedAccounts() {
  const stored = accountsState();
  return {
    answer: () => structuredClone(stored),
    store: (id) => stored.list.push({ id, tool: 'codex', email: null, plan: null, signedIn: null }),
    drop: (id) => (stored.list = stored.list.filter((account) => account.id !== id)),
  };
}

/** The markup of one account's row in the block. */
const rowOf = (html, id) =>
  new RegExp(`<div class="acct" data-acct="${id}">.*?</div></div>(?=<div class="acct"|<button data-do="acct-add"|<div class="info">At most)`).exec(html)?.[0] ?? '';

/** A loaded block whose account_add stores the next Codex account and answers `answer` (thrown when a text). */
async function adding(answer) {
  const stored = storedAccounts();
  const env = await loaded({
    accounts_state: stored.answer,
    account_add: () => {
      const id = `codex-${stored.answer().list.filter((a) => a.tool === 'codex').length + 2}`;
      stored.store(id);
      if (typeof answer === 'string') throw answer;
      return { id };
    },
  });
  return { ...env, stored };
}

test('adding an account: the new row tells where to sign in, or that it was added and why its sign-in did not open', async () => {
  const { view, ctx, bridge, events, stored } = await adding(null);
  view.accountsClick(button('acct-add', { tool: 'codex' }), ctx);
  await settle();
  assert.deepEqual(bridge.calls.filter((c) => c.name === 'account_add').map((c) => c.args), [{ tool: 'codex' }]);
  assert.deepEqual(events, ['render']);
  assert.match(textOf(view.accountsBlock(ctx)), /Account 3 Waiting for the first reading .*A terminal window has opened to sign in to ChatGPT\./);

  const failing = await adding(NO_TERMINAL);
  failing.view.accountsClick(button('acct-add', { tool: 'codex' }), failing.ctx);
  await settle();
  const html = failing.view.accountsBlock(failing.ctx);
  // The answer stands on the row of the account that was stored, beside its Sign in, naming it as the row does.
  const row = rowOf(html, 'codex-3');
  assert.match(row, /data-do="acct-login" data-id="codex-3"/);
  assert.ok(textOf(row).includes(`Account 3 was added, but its sign-in could not open. ${NO_TERMINAL_SHOWN}`), row);
  assert.ok(row.includes(`<code class="cmd">&#39;/usr/bin/codex&#39; login</code>`), row);
  assert.ok(!textOf(html).includes('codex-3'), 'the account is not named by its id');

  // Trying again signs in the account already added.
  failing.view.accountsClick(button('acct-login', { id: 'codex-3' }), failing.ctx);
  await settle();
  assert.deepEqual(failing.bridge.calls.at(-1), { kind: 'invoke', name: 'account_login', args: { id: 'codex-3' } });
  assert.equal(failing.bridge.names().filter((name) => name === 'account_add').length, 1);
  assert.equal(stored.answer().list.length, 5);
});

test('an account added where no terminal can open is told in the view\'s language, the command kept whole', async () => {
  try {
    for (const { code } of LANGUAGES) {
      setLanguage(code);
      const { view, ctx } = await adding(NO_DESKTOP);
      view.accountsClick(button('acct-add', { tool: 'codex' }), ctx);
      await settle();
      const row = rowOf(view.accountsBlock(ctx), 'codex-3');
      const note = /<div class="info err">(.*?)<\/div>/.exec(row)?.[1] ?? '';
      const table = { ...EN, ...TABLES[code] };
      const [before, after] = table.signInNoDesktop.split('{cmd}');
      const lead = table.acctAddedNoSignIn.replace('{name}', table.acctNumber.replace('{n}', '3'));
      assert.equal(textOf(note.replace(/<\/?code[^>]*>/g, '')).trim(), `${lead} ${before}${COMMAND}${after}`, code);
      assert.equal(/<code class="cmd">(.*?)<\/code>/.exec(note)?.[1], esc(COMMAND), `${code}: the command set apart`);
      const words = textOf(note.replace(/<code.*<\/code>/, ''));
      if (code !== 'en') assert.doesNotMatch(words, /No terminal|was added|sign-in|codex-3/, code);
    }
  } finally {
    setLanguage('en');
  }
});

test('an add that stores nothing says on the add row that the sign-in could not start, until an account of the tool is removed', async () => {
  const stored = storedAccounts();
  const { view, ctx } = await loaded({
    accounts_state: stored.answer,
    account_add: () => {
      throw 'Codex is not installed';
    },
    account_remove: ({ id }) => stored.drop(id),
  });
  view.accountsClick(button('acct-add', { tool: 'codex' }), ctx);
  await settle();
  const failed = 'The ChatGPT sign-in could not be started. Try again, or check that ChatGPT is installed.';
  assert.ok(view.accountsBlock(ctx).includes(`data-do="acct-add" data-tool="codex">Add another account</button><div class="info err">${failed}</div>`));
  view.accountsClick(button('acct-remove-yes', { id: 'codex-2' }), ctx);
  await settle();
  assert.ok(!textOf(view.accountsBlock(ctx)).includes(failed));
});

test('signing an account in again tells why it did not open; a removal shows what the command answered', async () => {
  let fail = false;
  const { view, ctx, bridge } = await loaded({
    account_login: () => {
      if (fail) throw NO_TERMINAL;
      return null;
    },
    account_remove: () => {
      throw "account folder is not Gaugewatch's";
    },
  });
  view.accountsClick(button('acct-login', { id: 'claude-3' }), ctx);
  await settle();
  assert.deepEqual(bridge.calls.at(-1), { kind: 'invoke', name: 'account_login', args: { id: 'claude-3' } });
  assert.ok(textOf(view.accountsBlock(ctx)).includes('A terminal window has opened to sign in to Claude Code.'));
  fail = true;
  view.accountsClick(button('acct-login', { id: 'claude-3' }), ctx);
  await settle();
  let text = textOf(view.accountsBlock(ctx));
  assert.ok(text.includes(`Not signed in Sign in Remove ${NO_TERMINAL_SHOWN}`), text);
  assert.ok(!text.includes('A terminal window has opened'));
  assert.ok(!text.includes('was added'), 'an account signed in again was not just added');

  view.accountsClick(button('acct-remove-yes', { id: 'claude-4' }), ctx);
  await settle();
  text = textOf(view.accountsBlock(ctx));
  assert.ok(text.includes("Waiting for the first reading Sign in Remove account folder is not Gaugewatch's"), text);
});

test('removing asks first; Keep ends the question; Yes removes, forgets the nickname and saves', async () => {
  let removeFails = true;
  const settings = { accountNicks: { 'claude-2': 'Work', claude: 'Me' } };
  const { view, ctx, bridge, events } = await loaded(
    {
      account_remove: () => {
        if (removeFails) throw 'busy';
        return null;
      },
    },
    { settings },
  );
  view.accountsClick(button('acct-remove', { id: 'claude-2' }), ctx);
  assert.ok(textOf(view.accountsBlock(ctx)).includes('Remove this account from Gaugewatch?'));
  assert.equal(bridge.names().includes('account_remove'), false, 'the first press only asks');
  view.accountsClick(button('acct-keep', { id: 'claude-2' }), ctx);
  assert.ok(!textOf(view.accountsBlock(ctx)).includes('Remove this account'));

  view.accountsClick(button('acct-remove', { id: 'claude-2' }), ctx);
  view.accountsClick(button('acct-remove-yes', { id: 'claude-2' }), ctx);
  await settle();
  assert.match(view.accountsBlock(ctx), /<div class="info err">busy<\/div>/, 'failure on the row');
  assert.deepEqual(settings.accountNicks, { 'claude-2': 'Work', claude: 'Me' }, 'nothing forgotten on failure');

  removeFails = false;
  events.length = 0;
  view.accountsClick(button('acct-remove-yes', { id: 'claude-2' }), ctx);
  await settle();
  assert.deepEqual(bridge.calls.filter((c) => c.name === 'account_remove').at(-1).args, { id: 'claude-2' });
  assert.deepEqual(settings.accountNicks, { claude: 'Me' });
  assert.deepEqual(events, ['removed claude-2', 'save', 'render']);
  assert.ok(!textOf(view.accountsBlock(ctx)).includes('busy'), 'the row message is cleared');
});

test('nicknames are trimmed and cut to 40 characters; blanks delete the nickname and the label falls back', async () => {
  const settings = {};
  const { view, ctx, events } = await loaded({}, { settings });
  const field = (key, value) => ({ dataset: { acctNick: key }, value });
  assert.equal(view.accountsChange(field('claude-2', `  ${'n'.repeat(45)}  `), ctx), true);
  assert.equal(settings.accountNicks['claude-2'], 'n'.repeat(40));
  assert.deepEqual(events, ['save', 'render']);
  assert.equal(accountLabel(settings, ctx.snapshot(), 'claude', 'claude-2'), 'n'.repeat(40));
  view.accountsChange(field('claude-2', '   '), ctx);
  assert.equal('claude-2' in settings.accountNicks, false);
  assert.equal(accountLabel(settings, ctx.snapshot(), 'claude', 'claude-2'), 'second.person…@…');
  assert.equal(view.accountsChange({ dataset: {}, value: 'x' }, ctx), false, 'other inputs are not the block\'s');
  assert.equal(view.accountsClick(button('refresh'), ctx), false);
});

test('labels: nickname, short e-mail from the snapshot or the accounts state, else the account number', () => {
  rememberAccounts(accountsState());
  const snapshot = { accounts: [{ id: 'claude-2', tool: 'claude', email: 'abcdefghijklmnopqrst@x.io' }] };
  const cases = [
    [{}, snapshot, 'claude-2', 'abcdefghijklm…@…'],
    [{}, {}, 'codex-2', `${HOSTILE}`.slice(0, 13) + '…@…'],
    [{}, {}, 'claude-3', 'Account 3'],
    [{}, {}, undefined, 'me@…'],
    [{}, {}, 'claude-x', 'Account 2'],
    [{ accountNicks: { claude: ' Home ' } }, {}, undefined, 'Home'],
  ];
  for (const [settings, snap, id, label] of cases) {
    const tool = String(id).startsWith('codex') ? 'codex' : 'claude';
    assert.equal(accountLabel(settings, snap, tool, id), label, String(id));
  }
  rememberAccounts(undefined);
  assert.equal(accountLabel({}, {}, 'codex', undefined), 'Account 1');
});

test('a removed account leaves no group, card, meter entry or auto-start target behind', () => {
  const settings = {
    hidden: ['c:5h@claude-2', 'c:5h', 'c:5h@claude-3'],
    bar: ['c:main@claude-2', 'x:main'],
    stripBar: ['c:main@claude-2'],
    stripOrder: ['c:main@claude-2', 'c:main'],
    cardOrder: ['c@claude-2', 'x'],
    autoStart: { on: true, targets: ['claudeCode', 'claudeCode@claude-2'] },
    accountNicks: {},
  };
  const snapshot = { accounts: [{ id: 'claude-2' }, { id: 'codex-2' }] };
  forgetAccount(settings, snapshot, 'claude-2');
  assert.deepEqual(settings, {
    hidden: ['c:5h', 'c:5h@claude-3'],
    bar: ['x:main'],
    stripBar: [],
    stripOrder: ['c:main'],
    cardOrder: ['x'],
    autoStart: { on: true, targets: ['claudeCode'] },
    accountNicks: {},
  });
  assert.equal('stripKnown' in settings, false, 'lists that were absent stay absent');
  assert.deepEqual(snapshot.accounts, [{ id: 'codex-2' }]);
});

// The accounts block of the settings view: the usual sign-in and the extra accounts of Claude Code and
// Codex, adding one (its sign-in opens in a terminal), signing one in again, removing it, nicknames.
// The accounts are the native side's; the page keeps only the nicknames.
import { esc, t } from '../strings.js';
import { blockHead } from '../settingsBlocks.js';
import { failureWords, openSignIn, signInNote, terminalFailed } from '../signIn.js';
import { accountEmail, accountNumber, rememberAccounts, toolOfAccount } from './accountLabels.js';
import { codexToolName } from './groups.js';

const TOOLS = ['claude', 'codex'];
const NICK_MAX = 40;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The reasons the program gives for refusing to add an account, by its words, each with the
// view's own wording: the number of accounts, the accounts file (unreadable, or not a plain file,
// as a link to /dev/null makes it), and the account's folder or the file that could not be
// written, where the system's own words say why. The program's words do not change with the page.
const REFUSALS = [
  [/^too many accounts$/, (_, max) => t('acctMax', { n: max })],
  [/^(\S+) cannot be read: (.+)$/, ([, file, why]) => t('acctFileUnreadable', { file, why })],
  [/^(\S+)(?: leads to (.+), which)? is not a plain file; it is left as it is$/, ([, file, target]) => t('acctFileNotPlain', { file: target ? `${file} → ${target}` : file })],
  [/^[^()]+ \(os error \d+\)$/, ([why]) => t('acctNotSaved', { why })],
];

/** The view's words for a refusal it knows, with `max` accounts a tool may have; none for another. */
function refusalWords(words, max) {
  for (const [said, worded] of REFUSALS) {
    const match = said.exec(words);
    if (match) return worded(match, max);
  }
  return undefined;
}

/** Drops the limit groups, cards, meter entries and auto-start targets tied to a removed account. */
export function forgetAccount(settings, snapshot, id) {
  const tied = (item) => item === id || (typeof item === 'string' && item.endsWith(`@${id}`));
  for (const key of ['hidden', 'bar', 'stripBar', 'stripOrder', 'stripKnown', 'cardOrder']) {
    if (Array.isArray(settings[key])) settings[key] = settings[key].filter((item) => !tied(item));
  }
  if (isObject(settings.autoStart) && Array.isArray(settings.autoStart.targets)) {
    settings.autoStart.targets = settings.autoStart.targets.filter((target) => !tied(target));
  }
  if (isObject(snapshot) && Array.isArray(snapshot.accounts)) {
    snapshot.accounts = snapshot.accounts.filter((account) => account?.id !== id);
  }
}

/** The accounts context over the panel's state. */
export function accountsContext(panel) {
  const { state } = panel;
  return {
    invoke: panel.invoke,
    settings: () => state.settings,
    save: () => panel.saveSettings(),
    render() {
      if (state.view === 'settings' || state.view === 'main') panel.render();
    },
    snapshot: () => state.last,
    toolName: (tool) => (tool === 'claude' ? t('claude') : codexToolName(state.settings)),
    removed(id) {
      forgetAccount(state.settings, state.last, id);
      panel.updateTray();
    },
  };
}

/**
 * The accounts view with its page-wide state: the accounts state, the account whose removal is being
 * asked, a message per row (an account id, or "add:" and the tool): the outcome of the row's
 * last sign-in or removal, shown in the settings and on the account's card, and the adds (by
 * "add:" and the tool) and sign-ins (by the account id) under way.
 * ctx: { invoke, settings(), save(), render(), snapshot(), toolName(tool), removed(id) }.
 */
export function accountsView() {
  let accounts;
  let asking;
  const messages = new Map();
  const starting = new Set();

  /** Reads `accounts_state`; true when the answer differs from the state kept. */
  async function reload(ctx) {
    let answer;
    try {
      answer = await ctx.invoke('accounts_state');
    } catch {
      return false;
    }
    if (!isObject(answer) || !Array.isArray(answer.list)) return false;
    const changed = JSON.stringify(answer) !== JSON.stringify(accounts);
    accounts = answer;
    rememberAccounts(answer);
    return changed;
  }

  async function refreshAccounts(ctx) {
    if (await reload(ctx)) ctx.render();
  }

  const toolAccounts = (tool) => (accounts?.list ?? []).filter((account) => isObject(account) && account.tool === tool);

  function messageLine(row, ctx) {
    const message = messages.get(row);
    if (typeof message?.removeFailed === 'string') return `<div class="info err">${esc(message.removeFailed)}</div>`;
    const name = ctx.toolName(row.startsWith('add:') ? row.slice(4) : toolOfAccount(row));
    // An account stored although its sign-in did not open is named as its row names it.
    const lead = message?.added ? t('acctAddedNoSignIn', { name: t('acctNumber', { n: accountNumber(row) }) }) : '';
    const known = (words) => refusalWords(words, maxAccounts());
    return signInNote(message, { opened: t('acctOpened', { name }), name, lead, openedClass: 'info', known });
  }

  function nickField(key, head, ctx) {
    const nick = ctx.settings().accountNicks?.[key];
    const value = typeof nick === 'string' ? nick.slice(0, NICK_MAX) : '';
    return (
      `<input class="nick" type="text" data-acct-nick="${esc(key)}" value="${esc(value)}" maxlength="${NICK_MAX}"` +
      ` placeholder="${esc(t('acctNick'))}" aria-label="${esc(`${head}: ${t('acctNick')}`)}" spellcheck="false" autocomplete="off">`
    );
  }

  function extraButtons(account) {
    const id = esc(account.id);
    const signIn = account.signedIn === true ? '' : `<button data-do="acct-login" data-id="${id}">${esc(t('acctSignIn'))}</button>`;
    if (asking !== account.id) return `${signIn}<button data-do="acct-remove" data-id="${id}">${esc(t('acctRemove'))}</button>`;
    return (
      `${signIn}<div class="note">${esc(t('acctRemoveAsk'))}</div>` +
      `<button class="primary" data-do="acct-remove-yes" data-id="${id}">${esc(t('acctRemoveYes'))}</button>` +
      `<button data-do="acct-keep" data-id="${id}">${esc(t('acctKeep'))}</button>`
    );
  }

  function row(ctx, tool, account) {
    const head = account ? t('acctNumber', { n: accountNumber(account.id) }) : t('acctDefault');
    const email = accountEmail(ctx.snapshot(), tool, account?.id);
    const plan = account ? account.plan : ctx.snapshot()?.accountDefault?.[tool]?.plan;
    let status = '';
    if (account) {
      if (account.signedIn === false) status = t('acctSignedOut');
      else if (!email && account.signedIn !== true) status = t('acctWaiting');
    }
    const facts = [email, typeof plan === 'string' && plan !== '' ? t('plan', { plan }) : '', status].filter(Boolean);
    const key = account ? account.id : tool;
    return (
      `<div class="acct" data-acct="${esc(key)}"><div class="acctmain"><b>${esc(head)}</b>` +
      (facts.length > 0 ? `<div class="sub">${esc(facts.join(' · '))}</div>` : '') +
      `</div>${nickField(key, head, ctx)}` +
      (account ? `<div class="acctbtns">${extraButtons(account)}</div>${messageLine(account.id, ctx)}` : '') +
      `</div>`
    );
  }

  const maxAccounts = () => (typeof accounts?.max === 'number' ? accounts.max : 3);

  function toolSection(ctx, tool) {
    const extras = toolAccounts(tool);
    const max = maxAccounts();
    const more =
      extras.length >= max
        ? `<div class="info">${esc(t('acctMax', { n: max }))}</div>`
        : `<button data-do="acct-add" data-tool="${tool}">${esc(t('acctAdd'))}</button>`;
    return (
      `<div class="seth">${esc(ctx.toolName(tool))}</div>` +
      row(ctx, tool) +
      extras.map((account) => row(ctx, tool, account)).join('') +
      more +
      messageLine(`add:${tool}`, ctx)
    );
  }

  /** The block's inner markup; empty before the first accounts state or when no tool is shown. */
  function accountsBlock(ctx) {
    if (!accounts) return '';
    const tools = TOOLS.filter((tool) => accounts.installed?.[tool] === true || toolAccounts(tool).length > 0);
    if (tools.length === 0) return '';
    return (
      blockHead('accounts', t('acctTitle')) +
      `<p class="sbdesc">${esc(t('acctHelp'))}</p>` +
      tools.map((tool) => toolSection(ctx, tool)).join('')
    );
  }

  /**
   * Runs `start` for the row unless one is under way for it: a second press (a double click) would
   * add a second account, or open a second terminal for the same one.
   */
  async function once(row, start) {
    if (starting.has(row)) return;
    starting.add(row);
    try {
      await start();
    } finally {
      starting.delete(row);
    }
  }

  async function add(ctx, tool) {
    messages.delete(`add:${tool}`);
    const before = new Set(toolAccounts(tool).map((account) => account.id));
    const outcome = await openSignIn(ctx.invoke, 'account_add', { tool });
    await reload(ctx);
    // An account is stored before its sign-in opens, so one whose terminal could not open stays:
    // the message goes on its own row, whose Sign in tries again; adding once more would make yet
    // another account. Any other refusal added nothing.
    const stored = outcome.opened || terminalFailed(outcome.failed);
    const added = stored ? (outcome.answer?.id ?? toolAccounts(tool).find((account) => !before.has(account.id))?.id) : undefined;
    if (typeof added !== 'string') messages.set(`add:${tool}`, outcome);
    else messages.set(added, outcome.opened ? outcome : { ...outcome, added: true });
    ctx.render();
  }

  async function signIn(ctx, id) {
    messages.set(id, await openSignIn(ctx.invoke, 'account_login', { id }));
    ctx.render();
  }

  async function remove(ctx, id) {
    asking = undefined;
    try {
      await ctx.invoke('account_remove', { id });
    } catch (error) {
      messages.set(id, { removeFailed: failureWords(error) });
      ctx.render();
      return;
    }
    messages.delete(id);
    messages.delete(`add:${toolOfAccount(id)}`);
    const settings = ctx.settings();
    if (isObject(settings.accountNicks)) delete settings.accountNicks[id];
    ctx.removed(id);
    await ctx.save();
    await reload(ctx);
    ctx.render();
  }

  const ACTIONS = {
    'acct-add'(el, ctx) {
      const tool = el.dataset.tool === 'codex' ? 'codex' : 'claude';
      return once(`add:${tool}`, () => add(ctx, tool));
    },
    'acct-login': (el, ctx) => once(el.dataset.id, () => signIn(ctx, el.dataset.id)),
    'acct-remove'(el, ctx) {
      asking = el.dataset.id;
      ctx.render();
    },
    'acct-keep'(el, ctx) {
      asking = undefined;
      ctx.render();
    },
    'acct-remove-yes': (el, ctx) => remove(ctx, el.dataset.id),
  };

  /** Handles a press on one of the block's buttons; true when it was one. */
  function accountsClick(button, ctx) {
    const action = ACTIONS[button?.dataset?.do];
    if (!action) return false;
    action(button, ctx);
    return true;
  }

  /** Stores a nickname field's value; true when the input was one. */
  function accountsChange(input, ctx) {
    const key = input?.dataset?.acctNick;
    if (!key) return false;
    const settings = ctx.settings();
    const nick = String(input.value).trim().slice(0, NICK_MAX);
    if (nick !== '') settings.accountNicks = { ...(isObject(settings.accountNicks) ? settings.accountNicks : {}), [key]: nick };
    else if (isObject(settings.accountNicks)) delete settings.accountNicks[key];
    ctx.save();
    ctx.render();
    return true;
  }

  return { refreshAccounts, accountsBlock, accountsClick, accountsChange, accountNote: messageLine };
}

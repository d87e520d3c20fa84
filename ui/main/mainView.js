// The main view: one card per tool or source with its limit groups, the use-now line, the card order
// of the user, and the footer with the time of the last snapshot and the Refresh button.
import { signInNote } from '../signIn.js';
import { esc, t } from '../strings.js';
import { count, hostView, money, onMain, sourceViews, visibilityOf } from '../providers/cards.js';
import { SOURCES, toolKeyOf } from '../providers/registry.js';
import { accountEmail, accountLabel, extraAccounts, shortEmail } from './accountLabels.js';
import { dragBar, footer } from './frame.js';
import { clockOrDay, fmtRemaining, fullKind } from './formats.js';
import { errorText, grokErrorText, hostErrorText } from './errorTexts.js';
import { groupHtml, modeSwitch } from './groupView.js';
import { codexToolName, grokKind, startName, visible } from './groups.js';
import { cardRank, defaultCardKeys } from './limits.js';
import { useNowLine } from './useNow.js';

const OLD_CLAUDE_S = 1800;
const STALE_CODEX_S = 600;
const CLAUDE_ACCOUNT_ERRORS = ['not signed in'];
const CODEX_ACCOUNT_ERRORS = ['authentication required', 'not logged in', 'log in required', 'login required', 'not signed in'];

const SET_UP_STATES = ['auth_needed', 'not_running', 'not_detected'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const says = (text, phrase) => typeof text === 'string' && text.toLowerCase().includes(phrase);
const line = (cls, text) => `<div class="${cls}">${esc(text)}</div>`;
const ago = (seconds) => t('ago', { age: fmtRemaining(seconds * 1000) });

function card(key, title, { extra = '', body = '', toolKey, panel, start = '' }) {
  const right = `${extra}${toolKey ? modeSwitch(toolKey, panel.state.settings) : ''}`;
  const hint = esc(t('cardMoveHint', { keys: 'Alt+↑ Alt+↓' }));
  return (
    `<section class="tool" data-card="${esc(key)}"><h2 tabindex="0" title="${hint}" data-card-head="${esc(key)}">` +
    `<span class="ctitle"><span>${esc(title)}</span>${start}</span><span class="hr">${right}</span></h2>${body}</section>`
  );
}

/** The start button and the explanation line of a card's main group (the one without a name that can be started). */
function mainStart(panel, groups) {
  const main = groups.find((group) => !group.name && group.wake);
  if (!main) return { button: '', why: '' };
  return { button: panel.startNow.startButton(main.wake, startName(main)), why: panel.startNow.startWhyLine(main.wake) };
}

/** A source's set-up button, for the states in which setting it up is what helps. */
function setUpRow(panel, id) {
  const view = panel.sources.viewOf(panel.sourcesCtx, id);
  return panel.hasView('settings') && SET_UP_STATES.includes(view?.state) ? panel.sources.setUpChip(id) : '';
}

const badge = (plan) => (plan ? `<span class="sub">${esc(t('plan', { plan }))}</span>` : '');
const groupsHtml = (groups, panel) => groups.map((group) => groupHtml(group, panel)).join('');

function accountLine(panel, tool, id, plan) {
  const { settings, last } = panel.state;
  const label = accountLabel(settings, last, tool, id);
  const text = [label, plan ? t('plan', { plan }) : ''].filter(Boolean).join(' · ');
  const email = accountEmail(last, tool, id);
  const tip = email && shortEmail(email) !== label ? [email, plan ? t('plan', { plan }) : ''].filter(Boolean).join(' · ') : text;
  return `<div class="acctline" title="${esc(tip)}">${esc(text)}</div>`;
}

function manusCard(panel, groups) {
  const manus = panel.state.last.manus;
  let body = groupsHtml(groups, panel);
  if (isObject(manus) && typeof manus.total_credits === 'number') {
    const refresh = manus.refresh_credits;
    const n = typeof refresh === 'number' && refresh <= manus.total_credits ? manus.total_credits - refresh : manus.total_credits;
    body += line('info', t('manusCredits', { n: count(n) }));
  }
  if (panel.state.last.manusError) {
    body += line('info err', errorText(panel.state.last.manusError));
    if (groups.length === 0) body += setUpRow(panel, 'm');
  }
  return card('m', 'Manus', { body, toolKey: groups.length > 0 ? 'm' : undefined, panel });
}

function antigravityCard(panel, groups) {
  const { last } = panel.state;
  const body =
    groups.length > 0
      ? groupsHtml(groups, panel) + (typeof last.antigravityAge === 'number' ? line('info', t('agClosed', { age: fmtRemaining(last.antigravityAge * 1000) })) : '')
      : line('info err', errorText(last.antigravityError)) + (panel.sources.openChip(panel.sourcesCtx, 'a') || setUpRow(panel, 'a'));
  return card('a', t('antigravity'), { body, toolKey: groups.length > 0 ? 'a' : undefined, panel });
}

function codexCard(panel, groups) {
  const { last } = panel.state;
  const multi = extraAccounts(last, 'codex').length > 0;
  const plan = isObject(last.codex?.rateLimits) && typeof last.codex.rateLimits.planType === 'string' ? last.codex.rateLimits.planType : undefined;
  const start = mainStart(panel, groups);
  const knownPlan = plan ?? (typeof last.accountDefault?.codex?.plan === 'string' ? last.accountDefault.codex.plan : undefined);
  let body = (multi ? accountLine(panel, 'codex', undefined, knownPlan) : '') + start.why;
  if (groups.length > 0) {
    body += groupsHtml(groups, panel);
    if ((last.codexAge ?? 0) >= STALE_CODEX_S) {
      body += line('info', t('cxStale', { tool: codexToolName(panel.state.settings), age: fmtRemaining(last.codexAge * 1000) }));
    }
  } else {
    body += line('info err', errorText(last.codexError)) + setUpRow(panel, 'x');
  }
  const resets = last.codex?.rateLimitResetCredits?.availableCount;
  if (typeof resets === 'number' && resets > 0) body += line('info', t('resets', { n: resets }));
  return card('x', t('codex'), { extra: multi ? '' : badge(plan), body, toolKey: groups.length > 0 ? 'x' : undefined, panel, start: start.button });
}

function claudeSignIn(panel, setUp = '') {
  const opened = signInNote(panel.state.claudeLogin, { opened: t('claudeSignInOpened'), name: t('claude') });
  return `${line('note', t('claudeAppNote'))}<button class="primary" data-do="claude-login">${esc(t('claudeSignInBtn'))}</button>${setUp}${opened}`;
}

function claudeCard(panel, groups) {
  const { last } = panel.state;
  const error = (last.providers ?? []).find((c) => c?.id === 'c')?.error ?? last.claudeError;
  const start = mainStart(panel, groups);
  let body = (extraAccounts(last, 'claude').length > 0 ? accountLine(panel, 'claude', undefined) : '') + start.why;
  if (groups.length > 0) {
    body += groupsHtml(groups, panel);
    const age = last.claude?.ageSeconds ?? 0;
    if (says(error, 'not signed in')) body += line('info', t('agoSignedOut', { age: fmtRemaining(age * 1000) })) + claudeSignIn(panel);
    else if (age > OLD_CLAUDE_S) body += line('info', ago(age));
  } else {
    body += line('info err', errorText(last.claudeError ?? error));
    body += says(error, 'not signed in') ? claudeSignIn(panel, setUpRow(panel, 'c')) : setUpRow(panel, 'c');
  }
  return card('c', t('claude'), { body, toolKey: groups.length > 0 ? 'c' : undefined, panel, start: start.button });
}

function grokCard(panel, groups) {
  const { last } = panel.state;
  const grok = last.grok;
  const now = panel.now();
  let body = '';
  if (isObject(grok)) {
    if (groups.length > 0) {
      body += groupsHtml(groups, panel);
    } else {
      body += line('info', t(String(grok.tier).toLowerCase() === 'free' ? 'grokFreeNoPct' : 'grokNoPct'));
      if (typeof grok.periodEnd === 'number') {
        const end = grok.periodEnd * 1000;
        const kind = fullKind(grokKind(grok));
        body += line('info', end > now ? `${kind}: ${t('resetsIn', { time: fmtRemaining(end - now), clock: clockOrDay(end, now) })}` : t('renewedWaiting'));
      }
    }
    if ((grok.ageSeconds ?? 0) > OLD_CLAUDE_S) {
      body += line('info', ago(grok.ageSeconds));
      if (last.grokError) body += line('info err', grokErrorText(last.grokError));
    }
  } else {
    body += line('info err', grokErrorText(last.grokError)) + setUpRow(panel, 'g');
  }
  const tier = typeof grok?.tier === 'string' && grok.tier !== '' ? grok.tier : undefined;
  return card('g', 'Grok', { extra: badge(tier), body, toolKey: groups.length > 0 ? 'g' : undefined, panel });
}

function hostLineText(hostLine) {
  return hostLine.currency
    ? t(hostLine.key, { amount: money(hostLine.amount, hostLine.currency) })
    : t(hostLine.key, { n: count(hostLine.amount) });
}

function hostCard(panel, row, groups, view) {
  const host = hostView(panel.state.last, row.id);
  let body = groupsHtml(groups, panel);
  if (host) {
    body += host.lines.map((hostLine) => line('info', hostLineText(hostLine))).join('');
    if (host.depleted) body += line('info warnline', t('srcEmpty'));
    if (host.empty) body += line('info', t('srcNoNumbers'));
    if (host.hasReading && (host.ageS ?? 0) > OLD_CLAUDE_S) body += line('info', ago(host.ageS));
  }
  if (view.state === 'managed_by_org') body += line('info', t(row.org?.note ?? 'srcOrgNote'));
  else if (view.error) {
    body += line('info err', hostErrorText(view.error, row.id));
    if (says(view.error, 'app sign-in expired') && panel.hasView('settings')) {
      body += `<button data-do="settings" data-src-open-guides="${esc(row.id)}">${esc(t('srcGhAppAgainBtn'))}</button>`;
    }
  }
  else if (!view.hasReading) {
    const waiting = ['not_detected', 'detected_not_configured'].includes(view.state);
    body += line('info', waiting ? t(row.action.kind === 'key' ? 'srcNeedsKey' : 'srcWaiting') : t('checking'));
  }
  return card(row.id, row.label(), { extra: badge(host?.plan), body, toolKey: groups.length > 0 ? row.id : undefined, panel });
}

function accountCard(panel, account, groups) {
  const tool = account.tool === 'codex' ? 'codex' : 'claude';
  const key = `${tool === 'codex' ? 'x' : 'c'}@${account.id}`;
  const phrases = tool === 'codex' ? CODEX_ACCOUNT_ERRORS : CLAUDE_ACCOUNT_ERRORS;
  const signedOut = phrases.some((phrase) => says(account.error, phrase));
  const plan = tool === 'codex' && typeof account.data?.rateLimits?.planType === 'string' ? account.data.rateLimits.planType : undefined;
  const age = account.ageS ?? 0;
  // The outcome of a press is told under the button, as in the settings' accounts.
  const signIn =
    `<button data-do="acct-login" data-id="${esc(account.id)}">${esc(t('acctSignIn'))}</button>` +
    panel.accounts.accountNote(account.id, panel.accountsCtx);
  const start = mainStart(panel, groups);
  let body = accountLine(panel, tool, account.id, plan) + start.why;
  if (groups.length > 0) {
    body += groupsHtml(groups, panel);
    const old = tool === 'codex' ? age >= STALE_CODEX_S : age > OLD_CLAUDE_S;
    if (signedOut) body += line('info', t('agoSignedOut', { age: fmtRemaining(age * 1000) })) + signIn;
    else if (old) body += line('info', ago(age));
  } else {
    const hasReading = isObject(account.data);
    if (hasReading) body += line('info', ago(age));
    else body += account.error ? line('info err', errorText(account.error)) : line('info', t('acctWaiting'));
    if (signedOut || !hasReading) body += signIn;
  }
  return card(key, t(tool), { body, toolKey: groups.length > 0 ? toolKeyOf(groups[0].id) : undefined, panel, start: start.button });
}

const MISSING = { a: 'panelAgMissing', x: 'panelCxMissing', c: 'panelClMissing', g: 'panelGkMissing' };

function missingCard(panel, key, title) {
  const body = line('info', t(MISSING[key])) + setUpRow(panel, key);
  return `<section class="tool" data-card="${esc(key)}"><h2><span>${esc(title)}</span></h2>${body}</section>`;
}

/** Whether a tool was used before: shown on purpose, or named in history, the bar, the meter or the card order. */
function toolUsed(panel, key, view) {
  const { settings, history } = panel.state;
  if (view.visibility === 'show') return true;
  const named = (ids) => Array.isArray(ids) && ids.some((id) => toolKeyOf(id) === key);
  return history.ids().some((id) => toolKeyOf(id) === key) || named(settings.bar) || named(settings.stripBar) || (settings.cardOrder ?? []).includes(key);
}

/** The cards of the last snapshot, by card key, in default order. */
function buildCards(panel, shownGroups) {
  const { last, settings } = panel.state;
  const views = Object.fromEntries(sourceViews(last, settings).map((view) => [view.src.id, view]));
  const own = (key) => shownGroups.filter((group) => group.toolKey === key && !group.acct);
  const notInstalled = (error) => says(error, 'not installed');
  const cards = new Map();
  const add = (key, html) => cards.set(key, html);
  const missing = (key, title) => {
    const view = views[key];
    if (view.visibility !== 'hide' && view.state === 'not_detected' && toolUsed(panel, key, view)) add(key, missingCard(panel, key, title));
  };

  if (onMain(views.m) && (isObject(last.manus) || last.manusError)) add('m', manusCard(panel, own('m')));
  const tool = (key, reading, error, build, title) => {
    const groups = own(key);
    const shown = onMain(views[key]) && !(groups.length === 0 && isObject(reading)) && !(groups.length === 0 && notInstalled(error));
    if (shown) add(key, build(panel, groups));
    else if (groups.length === 0) missing(key, title);
    return shown;
  };
  tool('a', last.antigravity, last.antigravityError, antigravityCard, t('antigravity'));
  const codexShown = tool('x', last.codex, last.codexError, codexCard, t('codex'));
  if (codexShown) {
    for (const account of extraAccounts(last, 'codex')) add(`x@${account.id}`, accountCard(panel, account, shownGroups.filter((g) => g.acct === account.id)));
  }
  const claudeGroupsShown = own('c');
  if (onMain(views.c) && !(claudeGroupsShown.length === 0 && notInstalled(last.claudeError))) add('c', claudeCard(panel, claudeGroupsShown));
  else if (claudeGroupsShown.length === 0) missing('c', t('claude'));
  if (onMain(views.c)) {
    for (const account of extraAccounts(last, 'claude')) add(`c@${account.id}`, accountCard(panel, account, shownGroups.filter((g) => g.acct === account.id)));
  }
  // A reading whose percentage the user hid has nothing else to show: the card goes with its group.
  const grokHiddenByUser = own('g').length === 0 && panel.groups().some((group) => group.toolKey === 'g' && !group.acct);
  const grokShown =
    onMain(views.g) &&
    visibilityOf('grok', settings) !== 'hide' &&
    !grokHiddenByUser &&
    (isObject(last.grok) || (last.grokError && !notInstalled(last.grokError)));
  if (grokShown) add('g', grokCard(panel, own('g')));
  else if (own('g').length === 0 && !grokHiddenByUser) missing('g', 'Grok');
  for (const row of SOURCES.slice(5)) {
    const view = views[row.id];
    if (view && onMain(view)) add(row.id, hostCard(panel, row, own(row.id), view));
  }
  return cards;
}

function emptyNote(panel) {
  const views = sourceViews(panel.state.last, panel.state.settings);
  if (views.some((view) => view.visibility === 'hide' && view.detected)) {
    const open = panel.hasView('settings') ? `<button data-do="settings" data-src-open-guides="">${esc(t('settings'))}</button>` : '';
    return `<section class="tool">${line('note', t('allSourcesOff'))}${open}</section>`;
  }
  return `<section class="tool">${line('note', t('noToolsFound'))}</section>`;
}

/** The markup of the whole main view. */
export function renderMain(panel) {
  const { last, settings } = panel.state;
  panel.startNow.startWhyReset();
  let scroll = '';
  if (last) {
    const shownGroups = visible(panel.groups(), settings);
    const useNow = useNowLine(shownGroups, last, panel.isOld);
    if (useNow) scroll += line('usenow', useNow);
    const cards = buildCards(panel, shownGroups);
    const order = cardRank(defaultCardKeys(last).filter((key) => cards.has(key)), settings.cardOrder);
    scroll += cards.size === 0 ? emptyNote(panel) : order.map((key) => cards.get(key)).join('');
    scroll += panel.sources.alsoLine(panel.sourcesCtx);
  }
  return `${dragBar(panel)}<div class="scroll">${scroll}</div>${footer(panel)}`;
}

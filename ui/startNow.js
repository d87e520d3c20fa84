// Start-now buttons: starting a tool's 5-hour window by hand, the outcome shown beside the button
// for a while, the explanation line under the group, and the Antigravity consent card. The start
// words (whether a target can be started now) come from the native side; the messages live in the page.
import { linkChip } from './settingsBlocks.js';
import { esc, t } from './strings.js';
import { whyText } from './startWhy.js';

export const AUTO_TARGETS = Object.freeze(['claudeCode', 'codex', 'antigravityGemini', 'antigravityClaude']);
export const SHOW_MS = 30_000;
export const FAIL_SHOW_MS = 300_000;
// A message is drawn once more just after it expires, so that it disappears without another event.
const EXPIRY_REDRAW_MS = 50;

const FIXED_NAMES = {
  claudeCode: 'Claude Code',
  codex: 'Codex',
  antigravityGemini: 'Antigravity: Gemini',
  antigravityClaude: 'Antigravity: Claude',
};
const ACCOUNT_TARGET = /^(?:claudeCode@claude|codex@codex)-[2-4]$/;
// Outcomes after which the command's answer has a reason worth showing.
const REASONED = ['ok', 'exit', 'timeout', 'notReady', 'noStart'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Whether a text is a start target: a plain one, or a tool, "@" and one of its extra accounts. */
export function isStartTarget(text) {
  return typeof text === 'string' && (AUTO_TARGETS.includes(text) || ACCOUNT_TARGET.test(text));
}

export const isAntigravityTarget = (target) => target === 'antigravityGemini' || target === 'antigravityClaude';

/** The fixed name of a target; an account target takes its tool's. */
export function fixedName(target) {
  return FIXED_NAMES[String(target).split('@')[0]] ?? String(target);
}

/** A target's start word in a `start_now_state` answer; "no" when the answer has none. */
export function wordOf(states, target) {
  if (!isObject(states)) return 'no';
  let word;
  if (target.includes('@')) word = isObject(states.accounts) ? states.accounts[target.split('@')[1]] : undefined;
  else word = states[isAntigravityTarget(target) ? 'antigravity' : target];
  return typeof word === 'string' ? word : 'no';
}

const capitalised = (text) => (text ? text[0].toLocaleUpperCase() + text.slice(1) : text);

const svg = (body) =>
  `<svg viewBox="0 0 9 9" width="9" height="9" aria-hidden="true" fill="currentColor" stroke="currentColor">${body}</svg>`;
const ICONS = {
  play: svg('<path d="M2 1l6 3.5L2 8z" stroke="none"/>'),
  busy: svg('<circle cx="1.5" cy="4.5" r="1" stroke="none"/><circle cx="4.5" cy="4.5" r="1" stroke="none"/><circle cx="7.5" cy="4.5" r="1" stroke="none"/>'),
  ok: svg('<path d="M1.5 4.8l2 2 4-4.6" fill="none" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>'),
  warn: svg('<path d="M4.5 1v4.4" fill="none" stroke-width="1.5" stroke-linecap="round"/><circle cx="4.5" cy="7.7" r="0.9" stroke="none"/>'),
};
const iconOf = (kind) => ({ busy: ICONS.busy, ok: ICONS.ok, fail: ICONS.warn, out: ICONS.warn })[kind] ?? ICONS.play;

function buttonMarkup(button, title, meter) {
  const classes = ['go'];
  if (button.out) classes.push('out');
  if (button.kind) classes.push(`st-${button.kind}`);
  const explains = meter && (button.kind === 'fail' || button.kind === 'out');
  const tip = explains ? `${title}\n${t('startNowShow')}` : title;
  const busy = button.kind === 'busy' ? ' disabled aria-busy="true"' : '';
  return (
    `<button type="button" class="${classes.join(' ')}" data-do="start-now" data-target="${esc(button.target)}"` +
    `${explains ? ` data-why="${esc(button.why ?? '')}"` : ''} title="${esc(tip)}" aria-label="${esc(tip)}"${busy}>` +
    `${iconOf(button.kind)}</button>`
  );
}

/** A start button from its StartButton state; the meter's also tells where to see a failure's reason. */
export function startButtonHtml(button, meter = false) {
  return buttonMarkup(button, button.kind ? button.full : button.label, meter);
}

/**
 * The start-now block with its page-wide state: the messages per target, the last start words and the
 * names the buttons were drawn with. deps: { now(), timers: {setTimeout} }.
 * ctx: { invoke, settings(), save(), render(), consent(target or none) }.
 */
export function createStartNow({ now, timers = globalThis }) {
  const messages = new Map();
  const names = new Map();
  let words;
  let whyShown = new Set();

  const word = (target) => wordOf(words, target);
  const nameOf = (target) => names.get(target) ?? fixedName(target);

  /** The target's message while it is shown; an expired one, or one hidden by a sign-out, is dropped. */
  function liveMessage(target) {
    const message = messages.get(target);
    if (!message) return undefined;
    if (message.kind !== 'busy' && now() >= message.until) {
      messages.delete(target);
      return undefined;
    }
    if (word(target) === 'signedOut' && message.kind !== 'out') {
      if (message.kind !== 'busy') messages.delete(target);
      return undefined;
    }
    return message;
  }

  function setMessage(target, message, ctx) {
    messages.set(target, message);
    ctx.render();
    if (message.kind === 'busy') return;
    timers.setTimeout(() => {
      if (messages.get(target) === message && now() >= message.until) ctx.render();
    }, message.until - now() + EXPIRY_REDRAW_MS);
  }

  function signedOutMessage(target, ctx) {
    const full = t('startNowOutFull', { name: nameOf(target) });
    setMessage(target, { kind: 'out', short: t('startNowOut'), full, why: full, until: now() + FAIL_SHOW_MS }, ctx);
  }

  /** The StartButton of a target, or none when it cannot be started; remembers the name for presses. */
  function startInfo(target, name) {
    if (!target || word(target) === 'no') return undefined;
    names.set(target, name);
    const out = word(target) === 'signedOut';
    const button = { target, label: t(out ? 'startNowOutFull' : 'startNow', { name }) };
    if (out) button.out = true;
    const message = liveMessage(target);
    if (message) {
      Object.assign(button, { kind: message.kind, short: message.short, full: message.full });
      if (message.why) button.why = message.why;
    }
    return button;
  }

  /** The panel's button with its outcome word beside it while a message is live. */
  function startButton(target, name) {
    const button = startInfo(target, name);
    if (!button) return '';
    const word = button.kind
      ? `<span class="stmsg st-${button.kind}" role="status" data-start-msg="${esc(target)}" title="${esc(button.full)}">${esc(button.short)}</span>`
      : '';
    return buttonMarkup(button, button.label, false) + word;
  }

  /** Forgets which explanation lines were drawn; called at the start of every render. */
  function startWhyReset() {
    whyShown = new Set();
  }

  /** The explanation line of a target's outcome, once per render. */
  function startWhyLine(target) {
    if (!target || whyShown.has(target)) return '';
    const message = liveMessage(target);
    if (!message || message.kind === 'busy' || !message.why) return '';
    whyShown.add(target);
    return (
      `<div class="startwhy st-${message.kind}" data-why-for="${esc(target)}">` +
      `<b hidden>${esc(message.short)}</b>${esc(capitalised(message.why))}</div>`
    );
  }

  /**
   * Hides every outcome word that does not fit beside its button and shows it in the explanation
   * line. A word short of room by any fraction of a pixel would end in an ellipsis, so the word is
   * measured to the fraction (scrollWidth and clientWidth are rounded).
   */
  function fitStartMsgs(root) {
    for (const word of root.querySelectorAll('.stmsg')) {
      const text = word.ownerDocument.createRange();
      text.selectNodeContents(word);
      if (text.getBoundingClientRect().width <= word.getBoundingClientRect().width) continue;
      word.hidden = true;
      const bold = root.querySelector(`[data-why-for="${word.dataset.startMsg}"] b`);
      if (bold) bold.hidden = false;
    }
  }

  /** Reads the start words; drops messages whose word (or Antigravity's consent) changed. */
  async function refreshStartStates(ctx) {
    let answer;
    try {
      answer = await ctx.invoke('start_now_state');
    } catch {
      return;
    }
    if (!isObject(answer)) return;
    for (const [target, message] of messages) {
      if (message.kind === 'busy') continue;
      const consentChanged = isAntigravityTarget(target) && answer.agyConsent !== words?.agyConsent;
      if (wordOf(answer, target) !== word(target) || consentChanged) messages.delete(target);
    }
    const changed = JSON.stringify(answer) !== JSON.stringify(words);
    words = answer;
    if (changed) ctx.render();
  }

  /** A press of a target's start button. */
  async function startNow(target, ctx) {
    if (messages.get(target)?.kind === 'busy') return;
    if (word(target) === 'signedOut') {
      signedOutMessage(target, ctx);
      return;
    }
    if (isAntigravityTarget(target) && ctx.settings().autoStart?.agyConsent !== true) {
      ctx.consent(target);
      return;
    }
    const name = nameOf(target);
    const busyText = t('startNowBusy');
    setMessage(target, { kind: 'busy', short: busyText, full: `${name}: ${busyText}`, why: '', until: Infinity }, ctx);
    let answer;
    try {
      answer = await ctx.invoke('start_now', { target });
    } catch {
      const full = `${name}: ${t('startNowFail')}`;
      setMessage(target, { kind: 'fail', short: t('startNowFail'), full, why: '', until: now() + FAIL_SHOW_MS }, ctx);
      return;
    }
    showAnswer(target, name, isObject(answer) ? answer : {}, ctx);
    await refreshStartStates(ctx);
  }

  function showAnswer(target, name, answer, ctx) {
    const why = REASONED.includes(answer.outcome) ? whyText(answer, name) : '';
    const because = why ? ` (${why})` : '';
    switch (answer.outcome) {
      case 'ok':
        setMessage(target, { kind: 'ok', short: t('startNowOk'), full: `${name}: ${t('startNowOk')}${because}`, why, until: now() + SHOW_MS }, ctx);
        return;
      case 'signedOut':
        signedOutMessage(target, ctx);
        return;
      case 'needsConsent':
        messages.delete(target);
        ctx.consent(target);
        return;
      case 'busy':
        // Another start of the same target is running; its own answer will be shown.
        messages.delete(target);
        ctx.render();
        return;
      default:
        setMessage(target, { kind: 'fail', short: t('startNowFail'), full: `${name}: ${t('startNowFail')}${because}`, why, until: now() + FAIL_SHOW_MS }, ctx);
    }
  }

  /** The consent card shown before the first start of Antigravity. */
  function consentHtml(ctx) {
    return (
      `<section class="tool consent"><h2><span>${esc(t('startNowConsent'))}</span></h2>` +
      `<p class="note">${esc(t('asAgyDesc'))}</p><p class="note">${esc(t('asAgyTerms'))}</p>` +
      `<div class="chips"><button class="primary" data-do="start-consent-yes">${esc(t('asConsentAccept'))}</button>` +
      `${linkChip(ctx.canOpen, 'antigravity-terms', t('asConsentTerms'))}</div></section>`
    );
  }

  /** The user agreed: store the consent, go back to the main view and start the target. */
  async function consentGiven(target, ctx) {
    const settings = ctx.settings();
    settings.autoStart = { ...(isObject(settings.autoStart) ? settings.autoStart : {}), agyConsent: true };
    await ctx.save();
    ctx.consent();
    words = { ...(isObject(words) ? words : {}), agyConsent: true };
    await startNow(target, ctx);
  }

  return { startInfo, startButton, startWhyLine, startWhyReset, fitStartMsgs, refreshStartStates, startNow, consentHtml, consentGiven };
}

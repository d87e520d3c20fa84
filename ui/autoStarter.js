// The auto-starter block of the settings: the daily start time, the targets, the repeat interval and
// the Antigravity mode, with the next and the last run as the native side sees them. The settings
// are the page's (`autoStart`), the view of the schedule is the native side's (`autostart_state`).
import { clock, dayClock } from './main/formats.js';
import { blockHead, linkChip } from './settingsBlocks.js';
import { AUTO_TARGETS, fixedName, isAntigravityTarget, isStartTarget } from './startNow.js';
import { whyText } from './startWhy.js';
import { esc, t } from './strings.js';

export const DEFAULT_TIME = '07:00';
export const DEFAULT_INTERVAL = '5:01';
const DEFAULT_INTERVAL_MINS = 301;
const MIN_INTERVAL = 60;
const DAY_MINS = 1440;
const RETRY_MINUTES = 30;
const RETRY_TIMES = 3;
const AG_TARGETS = ['antigravityGemini', 'antigravityClaude'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** A daily time "H:MM" or "HH:MM" (blanks around it allowed) as minutes of the day; none when invalid. */
export function parseTime(text) {
  const match = typeof text === 'string' ? /^\s*(\d{1,2}):(\d{2})\s*$/.exec(text) : null;
  if (!match) return undefined;
  const [hours, minutes] = [Number(match[1]), Number(match[2])];
  return hours <= 23 && minutes <= 59 ? hours * 60 + minutes : undefined;
}

// The separators the views write a time of day with (the Finnish view writes 19.30). Full-width
// digits, colon and full stop, as an input method for Japanese, Chinese or Korean types them by
// default, read as their plain forms.
const TYPED_TIME = /^(\d{1,2})[:.](\d{2})$|^(\d{2})(\d{2})$/;

/**
 * A time typed into the time field as the text to store, "H:MM" or "HH:MM": the hours and minutes
 * as typed with any of the separators, or four digits without one; none when it is not a whole,
 * valid time.
 */
export function typedTime(text) {
  const match = typeof text === 'string' ? TYPED_TIME.exec(text.normalize('NFKC').trim()) : null;
  if (!match) return undefined;
  const time = match[1] === undefined ? `${match[3]}:${match[4]}` : `${match[1]}:${match[2]}`;
  return parseTime(time) === undefined ? undefined : time;
}

/** A stored time as the field shows it, HH:MM. */
const shownTime = (time) => time.padStart(5, '0');

/** A repeat interval "H:MM" as minutes, 60 to 1440; none when invalid. */
export function parseInterval(text) {
  const match = typeof text === 'string' ? /^(\d{1,2}):(\d{2})$/.exec(text) : null;
  if (!match) return undefined;
  const [hours, minutes] = [Number(match[1]), Number(match[2])];
  const total = hours * 60 + minutes;
  return minutes <= 59 && total >= MIN_INTERVAL && total <= DAY_MINS ? total : undefined;
}

const intervalText = (mins) => `${Math.trunc(mins / 60)}:${String(mins % 60).padStart(2, '0')}`;

/** The stored targets in their stored form: the plain ones in fixed order, then the account targets. */
function orderedTargets(list) {
  const texts = Array.isArray(list) ? list.filter(isStartTarget) : [];
  const accounts = texts.filter((target) => target.includes('@'));
  return [...AUTO_TARGETS.filter((target) => texts.includes(target)), ...accounts.filter((target, i) => accounts.indexOf(target) === i)];
}

/** The `autoStart` settings in their normal form, defaults in place of anything unusable. */
export function normalizeAutoStart(raw) {
  const stored = isObject(raw) ? raw : {};
  return {
    on: stored.on === true,
    time: parseTime(stored.time) === undefined ? DEFAULT_TIME : stored.time.trim(),
    repeat: stored.repeat === true,
    interval: parseInterval(stored.interval) === undefined ? DEFAULT_INTERVAL : stored.interval,
    targets: orderedTargets(stored.targets),
    agyMode: stored.agyMode === 'auto' ? 'auto' : 'remind',
    agyConsent: stored.agyConsent === true,
  };
}

/** How many starts a day an interval allows when the native side has not said. */
export function perDayOf(interval) {
  return Math.max(1, Math.floor(DAY_MINS / (parseInterval(interval) ?? DEFAULT_INTERVAL_MINS)));
}

const sameDay = (a, b) => {
  const [x, y] = [new Date(a), new Date(b)];
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
};

/** A time of day as today's clock time in the page's locale. */
function clockOfTime(time) {
  const minutes = parseTime(time) ?? 0;
  const today = new Date();
  today.setHours(Math.trunc(minutes / 60), minutes % 60, 0, 0);
  return clock(today.getTime());
}

const accountTargetOf = (id) => `${String(id).startsWith('codex-') ? 'codex' : 'claudeCode'}@${id}`;

/** Whether the view offers a target now. */
function offered(view, target) {
  const offers = isObject(view?.offers) ? view.offers : {};
  if (target.includes('@')) return isObject(offers.accounts) && offers.accounts[target.split('@')[1]] === true;
  return offers[isAntigravityTarget(target) ? 'antigravity' : target] === true;
}

/** The target lines of the block, in their order: each tool followed by its extra accounts. */
export function targetLines(settings, view) {
  const offeredIds = isObject(view?.offers?.accounts) ? Object.keys(view.offers.accounts) : [];
  const accountTargets = [...offeredIds.map(accountTargetOf), ...settings.targets.filter((target) => target.includes('@'))].filter(
    (target, i, all) => isStartTarget(target) && all.indexOf(target) === i,
  );
  const ofTool = (tool) => accountTargets.filter((target) => target.startsWith(`${tool}@`));
  return ['claudeCode', ...ofTool('claudeCode'), 'codex', ...ofTool('codex'), ...AG_TARGETS].filter(
    (target) => offered(view, target) || settings.targets.includes(target),
  );
}

/** The targets ticked when auto-start is switched on with none: the offered tools, else Antigravity. */
export function defaultTargets(view) {
  const tools = ['claudeCode', 'codex'].filter((target) => offered(view, target));
  return tools.length > 0 ? tools : AG_TARGETS.filter((target) => offered(view, target));
}

/** The last line of the block from the view's `last` run. */
export function lastLine(view, name) {
  const last = view?.last;
  if (!isObject(last) || !Array.isArray(last.results) || last.results.length === 0) return '';
  const results = last.results.filter(isObject);
  const resultName = (result) => name(result.account ? `${result.target}@${result.account}` : result.target);
  const time = dayClock(last.at);
  const ok = results.filter((result) => result.outcome === 'ok');
  const failed = results.filter((result) => result.outcome !== 'ok');
  const okNames = ok.map(resultName);
  if (failed.length === 0) {
    const reasons = ok
      .map((result) => [resultName(result), whyText(result, resultName(result))])
      .filter(([, why]) => why)
      .map(([who, why]) => `${who}: ${why}`)
      .join('; ');
    return t('asLastOk', { time, targets: okNames.join(' + ') }) + (reasons ? ` (${reasons})` : '');
  }
  const failedNames = failed.map(resultName);
  const reason = whyText(failed[0], failedNames[0]);
  const what =
    ok.length > 0
      ? t('asPartial', { okModels: okNames.join(', '), failedModels: failedNames.join(', '), reason })
      : t('asFailed', { models: failedNames.join(', '), reason });
  const then =
    last.retry === true
      ? t('asRetry', { minutes: RETRY_MINUTES, times: RETRY_TIMES })
      : t('asGiveUp', { time: typeof view.next === 'number' ? clock(view.next) : '' });
  return `${time}: ${what} ${then}`;
}

/** The next line of the block: today or tomorrow at the clock time of the next start. */
export function nextLine(view) {
  if (typeof view?.next !== 'number') return '';
  const now = typeof view.now === 'number' ? view.now : view.next;
  const time = clock(Math.max(view.next, now));
  return t('asNext', { when: t(sameDay(view.next, now) ? 'asToday' : 'asTomorrow', { time }) });
}

const info = (text) => `<div class="info">${esc(text)}</div>`;

function switchLine(label, on, attributes, disabled = false) {
  return (
    `<label class="line"><span>${esc(label)}</span>` +
    `<input type="checkbox" ${attributes}${on ? ' checked' : ''}${disabled ? ' disabled' : ''}></label>`
  );
}

function chip(value, label, on) {
  return `<button class="chip${on ? ' on' : ''}" data-do="as-mode" data-value="${value}" aria-pressed="${on}">${esc(label)}</button>`;
}

/**
 * The auto-starter with its page-wide state: the last `autostart_state` answer, whether the consent
 * box is open, and a rejected interval and time as they were typed.
 * ctx: { invoke, settings(), save(), render(), label(target) }.
 */
export function createAutoStarter() {
  let view;
  let consentOpen = false;
  let rejected;
  let rejectedTime;

  const current = (ctx) => normalizeAutoStart(ctx.settings().autoStart);
  const nameOf = (ctx) => (target) => ctx.label(target) || fixedName(target);

  function antigravityPart(auto, ctx) {
    const chosenAuto = auto.agyMode === 'auto' && auto.agyConsent;
    const chips = `<div class="chips" role="group">${chip('remind', t('asAgyRemind'), !chosenAuto)}${chip('auto', t('asAgyAuto'), chosenAuto)}</div>`;
    if (chosenAuto) return chips + info(t('asAgyDesc'));
    if (!consentOpen) return chips + info(t('asRemindNote'));
    return (
      chips +
      `<div class="asconsent"><b>${esc(t('asConsentTitle'))}</b>${info(t('asAgyDesc'))}${info(t('asAgyTerms'))}` +
      `<div class="chips"><button class="primary" data-do="as-consent-yes">${esc(t('asConsentAccept'))}</button>` +
      `${linkChip(ctx.canOpen, 'antigravity-terms', t('asConsentTerms'))}</div></div>`
    );
  }

  function repeatPart(auto) {
    const shown = rejected ?? auto.interval;
    const perDay = Number.isInteger(view?.perDay) ? view.perDay : perDayOf(auto.interval);
    return (
      `<label class="line"><span>${esc(t('asInterval'))}</span>` +
      `<input class="astime" type="text" data-as="interval" value="${esc(shown)}" inputmode="numeric" spellcheck="false"></label>` +
      (rejected === undefined ? '' : `<div class="info warnline">${esc(t('asInvalid', { interval: auto.interval }))}</div>`) +
      info(t('asRecommended', { interval: DEFAULT_INTERVAL })) +
      info(t('asRepeatDesc', { time: clockOfTime(auto.time), interval: auto.interval })) +
      info(t('asPerDay', { count: perDay }))
    );
  }

  /** The block's markup. */
  function autoStartBlock(ctx) {
    const auto = current(ctx);
    const name = nameOf(ctx);
    const lines = targetLines(auto, view);
    const anyOffered = lines.some((target) => offered(view, target));
    const hint = !view || !offered(view, 'claudeCode') || !offered(view, 'codex') ? info(t('asToolsHint')) : '';
    let html =
      blockHead('autostart', t('sbAutoStart')) +
      `<div class="info">${esc(t('asTitle'))}</div>` +
      switchLine(t('asEnable'), auto.on, 'data-as="on"', !auto.on && !anyOffered);
    if (!auto.on) return html + (anyOffered ? '' : hint);
    const ticked = (tool) => auto.targets.some((target) => target === tool || target.startsWith(`${tool}@`));
    html +=
      `<label class="line"><span>${esc(t('asTime'))}</span>` +
      `<input class="astime" type="text" data-as="time" value="${esc(rejectedTime ?? shownTime(auto.time))}" inputmode="numeric" spellcheck="false" autocomplete="off" data-whole></label>` +
      (rejectedTime === undefined ? '' : `<div class="info warnline">${esc(t('asTimeInvalid', { time: shownTime(auto.time) }))}</div>`) +
      info(t('asTimeDesc')) +
      `<div class="ilist">${lines.map((target) => switchLine(name(target), auto.targets.includes(target), `data-as="target" data-target="${esc(target)}"`)).join('')}</div>` +
      (ticked('claudeCode') ? info(t('asClaudeCodeDesc')) : '') +
      (ticked('codex') ? info(t('asCodexDesc')) : '') +
      (auto.targets.some(isAntigravityTarget) ? antigravityPart(auto, ctx) : '') +
      hint +
      (view && !offered(view, 'antigravityGemini') && !auto.targets.some(isAntigravityTarget) ? info(t('asAgyMissing')) : '') +
      switchLine(t('asRepeat'), auto.repeat, 'data-as="repeat"') +
      (auto.repeat ? repeatPart(auto) : '');
    const next = nextLine(view);
    const last = lastLine(view, name);
    return html + (next ? info(next) : '') + (last ? `<div class="info aslast">${esc(last)}</div>` : '');
  }

  /** Reads the native side's view of the schedule and redraws; a failure keeps the previous view. */
  async function refresh(ctx) {
    try {
      view = await ctx.invoke('autostart_state');
    } catch {
      // the previous view stays
    }
    ctx.render();
  }

  async function store(ctx, change) {
    const settings = ctx.settings();
    settings.autoStart = { ...normalizeAutoStart(settings.autoStart), ...change };
    await ctx.save();
    await refresh(ctx);
  }

  /**
   * A time typed and done with (the field left, or Enter pressed in it): a whole time is stored, one
   * that cannot be read stays in the field with a note, and the stored time stays in use.
   */
  function timeDone(field, ctx) {
    const stored = current(ctx).time;
    const time = typedTime(field.value);
    const wasRejected = rejectedTime !== undefined;
    rejectedTime = time === undefined ? field.value : undefined;
    if (time !== undefined && parseTime(time) !== parseTime(stored)) {
      store(ctx, { time });
      return;
    }
    if (time !== undefined) field.value = shownTime(stored);
    if (time === undefined || wasRejected) ctx.render();
  }

  /** The settings view left: a time that could not be read goes, and the field shows the stored one again. */
  function settingsClosed() {
    rejectedTime = undefined;
  }

  function changeTarget(input, ctx) {
    const auto = current(ctx);
    const target = input.dataset.target;
    if (!isStartTarget(target)) return;
    const rest = auto.targets.filter((item) => item !== target);
    if (!input.checked && rest.length === 0) {
      // The last ticked target stays ticked: auto-start needs one.
      input.checked = true;
      return;
    }
    store(ctx, { targets: orderedTargets(input.checked ? [...auto.targets, target] : rest) });
  }

  /** A change of one of the block's fields or switches; true when it was one. */
  function autoStartChange(input, ctx) {
    const auto = current(ctx);
    switch (input?.dataset?.as) {
      case 'on': {
        const change = { on: input.checked };
        if (input.checked && auto.targets.length === 0) change.targets = defaultTargets(view);
        store(ctx, change);
        return true;
      }
      case 'time':
        timeDone(input, ctx);
        return true;
      case 'repeat':
        rejected = undefined;
        store(ctx, { repeat: input.checked });
        return true;
      case 'interval': {
        const mins = parseInterval(input.value);
        if (mins === undefined) {
          rejected = input.value;
          ctx.render();
        } else {
          rejected = undefined;
          store(ctx, { interval: intervalText(mins) });
        }
        return true;
      }
      case 'target':
        changeTarget(input, ctx);
        return true;
      default:
        return false;
    }
  }

  /** A press inside the block (the Antigravity mode chips and the consent button); true when handled. */
  function autoStartClick(button, ctx) {
    switch (button?.dataset?.do) {
      case 'as-mode':
        if (button.dataset.value === 'auto') {
          if (current(ctx).agyConsent) store(ctx, { agyMode: 'auto' });
          else {
            consentOpen = true;
            ctx.render();
          }
        } else {
          consentOpen = false;
          store(ctx, { agyMode: 'remind', agyConsent: false });
        }
        return true;
      case 'as-consent-yes':
        consentOpen = false;
        store(ctx, { agyMode: 'auto', agyConsent: true });
        return true;
      default:
        return false;
    }
  }

  return { autoStartBlock, autoStartChange, autoStartClick, refresh, settingsClosed };
}

// The status-bar and strip items: which groups they show, each item's fields, and the wording of
// "left" and "used". The native side draws what is built here.
import { t } from '../strings.js';
import { fmtRemaining, fullKind, pctNumber, pctText, resetText, showsUsed } from './formats.js';
import { live, visible } from './groups.js';
import { cellPace, counts, groupAgeS, groupLeft, groupOld, groupPace, groupSignedOut, markPos, windowMs } from './limits.js';

const DAY = 86_400_000;
const NO_INDEX = 1_000_000;
export const STRIP_MAX_NARROW = 4;
const WIDE_SCREEN = 1240;

/** Ids of the status-bar choice whose groups exist now, in `bar` order. */
export function barShown(groups, settings) {
  const ids = new Set(groups.map((group) => group.id));
  return (Array.isArray(settings.bar) ? settings.bar : []).filter((id) => ids.has(id));
}

/** How many groups the meter takes: unlimited when stacked or on a wide (or unknown) screen. */
export function stripMax(settings, screenWidth) {
  if (settings.stripVertical === true || screenWidth === undefined || screenWidth >= WIDE_SCREEN) return Infinity;
  return STRIP_MAX_NARROW;
}

/** The groups of the meter, in the strip's order, at most `stripMax`. */
export function stripShown(groups, settings, screenWidth) {
  const candidates = Array.isArray(settings.stripBar)
    ? groups.filter((group) => settings.stripBar.includes(group.id))
    : visible(groups, settings);
  const order = Array.isArray(settings.stripOrder) ? settings.stripOrder : [];
  const rank = (group) => (order.includes(group.id) ? order.indexOf(group.id) : NO_INDEX);
  return candidates
    .map((group, index) => ({ group, index }))
    .sort((a, b) => rank(a.group) - rank(b.group) || a.index - b.index)
    .map(({ group }) => group)
    .slice(0, stripMax(settings, screenWidth));
}

/** Records groups new to the meter choice; answers true when the settings changed. */
export function addNewToStrip(groups, settings) {
  const known = Array.isArray(settings.stripKnown)
    ? settings.stripKnown
    : groups.filter((group) => group.toolKey !== 'm').map((group) => group.id);
  const fresh = groups.map((group) => group.id).filter((id) => !known.includes(id));
  if (fresh.length === 0 && Array.isArray(settings.stripKnown)) return false;
  settings.stripKnown = [...known, ...fresh];
  if (Array.isArray(settings.stripBar)) {
    settings.stripBar = [...settings.stripBar, ...fresh.filter((id) => !settings.stripBar.includes(id))];
  }
  return true;
}

const LETTERS = { w: 'W', d: 'D', mo: 'M' };
const byLength = (a, b) => (windowMs(a.kind) ?? Infinity) - (windowMs(b.kind) ?? Infinity);

function groupName(group) {
  return [group.tool, group.name].filter(Boolean).join(' · ');
}

function tooltip(group, ctx) {
  const cells = group.cells
    .map((cell) =>
      cell.pending
        ? `${fullKind(cell.kind)}: ${t('renewedWaiting')}`
        : t('tipCell', { kind: fullKind(cell.kind), left: cell.left, used: 100 - cell.left }),
    )
    .join(t('tipJoin'));
  const head = t('tipHead', { name: groupName(group), cells });
  if (!groupOld(group, ctx.snapshot)) return head;
  const age = fmtRemaining((groupAgeS(group, ctx.snapshot) ?? 0) * 1000);
  return `${t(groupSignedOut(group, ctx.snapshot) ? 'agoSignedOut' : 'ago', { age })} — ${head}`;
}

function signInAge(group, snapshot) {
  const reading = group.acct ? snapshot.accounts?.find((account) => account?.id === group.acct)?.data : snapshot.claude;
  return typeof reading?.ageSeconds === 'number' ? reading.ageSeconds : 0;
}

function gauge(cell, group, used, ctx) {
  const showReset = counts(cell, ctx.now) && (cell.resetsAt - ctx.now < DAY || ctx.settings.stripWeekReset !== false);
  const built = {
    letter: LETTERS[cell.kind] ?? 'S',
    level: cell.left,
    pace: cellPace(cell, ctx.now),
    mark: markPos(cell, group.toolKey, ctx.settings, ctx.now) ?? null,
    text: pctNumber(cell.left, used),
  };
  if (showReset) built.reset = resetText(cell.resetsAt, ctx.settings, ctx.now);
  return built;
}

/** The item of one group. ctx: { snapshot, settings, now }. */
export function trayItem(group, ctx) {
  const cells = live(group).sort(byLength);
  if (cells.length === 0) {
    return { title: `${group.short} …`, level: null, pace: null, tip: `${group.short} — ${t('renewedWaiting')}` };
  }
  const used = showsUsed(group.toolKey, ctx.settings);
  const old = groupOld(group, ctx.snapshot);
  if (old && groupSignedOut(group, ctx.snapshot)) {
    return {
      title: `${group.short} ${t('signInShort')}`,
      level: null,
      pace: null,
      tip: `${group.short} — ${t('agoSignedOut', { age: fmtRemaining(signInAge(group, ctx.snapshot) * 1000) })}`,
      used,
      grey: true,
      gauges: [{ letter: LETTERS[cells[0].kind] ?? 'S', level: 0, pace: null, mark: null, text: t('signInShort') }],
      name: group.short,
      key: group.toolKey,
    };
  }
  const left = groupLeft(group);
  return {
    title: `${group.short} ${pctNumber(left, used)}`,
    level: left,
    pace: groupPace(group, ctx.now) ?? null,
    tip: tooltip(group, ctx),
    used,
    grey: old,
    gauges: cells.slice(0, 2).map((cell) => gauge(cell, group, used, ctx)),
    name: group.short,
    left,
    key: group.toolKey,
  };
}

/** The meter item of one group: its item with the group id (and the start button, when given). */
export function stripItem(group, ctx, startButton) {
  const item = { ...trayItem(group, ctx), id: group.id };
  const start = startButton?.(group);
  if (start) item.start = start;
  if (item.level !== null && item.gauges) item.name = group.short;
  return item;
}

/** Places "left" or "used" on a list of items, in the page's language. */
export function saysLeft(items, settings) {
  if (items.length === 0 || items.every((item) => item.level === null)) return items;
  const usedOf = (item) => typeof item.key === 'string' && showsUsed(item.key, settings);
  const modes = new Set(items.map(usedOf));
  if (modes.size > 1) {
    return items.map((item) => {
      if (typeof item.key !== 'string') return item;
      const used = usedOf(item);
      const worded = { ...item };
      if (item.name !== undefined && typeof item.left === 'number') worded.title = `${item.name} ${pctText(item.left, used)}`;
      if (item.gauges) worded.gauges = item.gauges.map((g) => ({ ...g, text: pctText(g.level, used) }));
      return worded;
    });
  }
  const used = usedOf(items[0]);
  const lead = t(used ? 'barLeadUsed' : 'barLead');
  const tail = t(used ? 'barTailUsed' : 'barTail');
  const worded = items.map((item) => ({ ...item }));
  if (lead) worded[0].lead = lead;
  if (tail) {
    const last = worded[worded.length - 1];
    last.title = `${last.title} ${tail}`;
    last.tail = tail;
  }
  return worded;
}

const DASH_ITEM = Object.freeze({ title: '–', level: null, pace: null, tip: 'Gaugewatch' });

/**
 * Both lists as they are sent: { tray, strip }. ctx: { snapshot, settings, now, groups, screenWidth,
 * startButton }.
 */
export function buildItems(ctx) {
  const { groups, settings } = ctx;
  const itemOf = (group) => trayItem(group, ctx);
  let bar = barShown(groups, settings).map((id) => itemOf(groups.find((group) => group.id === id)));
  if (bar.length === 0) {
    const shown = visible(groups, settings);
    const lowest = shown.reduce((best, group) => (best && groupLeft(best) <= groupLeft(group) ? best : group), undefined);
    bar = [lowest ? itemOf(lowest) : { ...DASH_ITEM }];
  }
  const meter = stripShown(groups, settings, ctx.screenWidth).map((group) => stripItem(group, ctx, ctx.startButton));
  return { tray: saysLeft(bar, settings), strip: saysLeft(meter.length > 0 ? meter : bar, settings) };
}

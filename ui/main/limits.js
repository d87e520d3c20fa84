// Values derived from groups and cells: the age of a reading, old and signed-out groups, what is
// left, the pace of use against an even allowance, the time mark, and the order of the cards.
import { SOURCES } from '../providers/registry.js';
import { extraAccounts } from './accountLabels.js';
import { showsUsed } from './formats.js';
import { live } from './groups.js';

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** Window lengths in milliseconds; a minutes kind is that many minutes. */
export function windowMs(kind) {
  const fixed = { w: 7 * DAY, '5h': 5 * HOUR, d: DAY, mo: 30 * DAY }[kind];
  if (fixed) return fixed;
  const mins = Number(kind);
  return kind !== '' && Number.isFinite(mins) && mins > 0 ? mins * 60_000 : undefined;
}

function accountOf(group, snapshot) {
  return group.acct ? (snapshot?.accounts ?? []).find((account) => account?.id === group.acct) : undefined;
}

/** The age in seconds of the reading behind a group, or undefined. */
export function groupAgeS(group, snapshot) {
  const account = accountOf(group, snapshot);
  switch (group.toolKey) {
    case 'c': {
      const age = (account ? account.data : snapshot?.claude)?.ageSeconds;
      return isNumber(age) ? age : 0;
    }
    case 'a':
      return isNumber(snapshot?.antigravityAge) ? snapshot.antigravityAge : undefined;
    case 'x': {
      const age = account ? account.ageS : snapshot?.codexAge;
      return isNumber(age) ? age : undefined;
    }
    case 'g':
      return isNumber(snapshot?.grok?.ageSeconds) ? snapshot.grok.ageSeconds : undefined;
    default:
      return undefined;
  }
}

const OLD_AFTER_S = { c: 2700, g: 1800 };

/** Whether the group's reading is old enough to be drawn greyed. */
export function groupOld(group, snapshot) {
  const age = groupAgeS(group, snapshot);
  return age !== undefined && age > (OLD_AFTER_S[group.toolKey] ?? 600);
}

const saysSignedOut = (error) => typeof error === 'string' && error.toLowerCase().includes('not signed in');

/** Whether Claude Code's usual sign-in is signed out, by its provider card's error. */
export function claudeSignedOut(snapshot) {
  const card = (Array.isArray(snapshot?.providers) ? snapshot.providers : []).find((c) => c?.id === 'c');
  return saysSignedOut(card?.error);
}

export function groupSignedOut(group, snapshot) {
  const account = accountOf(group, snapshot);
  if (group.acct) return saysSignedOut(account?.error);
  return group.toolKey === 'c' && claudeSignedOut(snapshot);
}

/** The lowest left of the live cells; 100 when none. */
export function groupLeft(group) {
  const cells = live(group);
  return cells.length === 0 ? 100 : Math.min(...cells.map((cell) => cell.left));
}

/** Whether a cell has a reset ahead (an Antigravity cell that is full never counts). */
export function counts(cell, now) {
  if (cell.id.startsWith('a:') && cell.left >= 100) return false;
  return isNumber(cell.resetsAt) && cell.resetsAt > now;
}

function paceOverNorm(cell, now) {
  const length = windowMs(cell.kind);
  if (!length || !counts(cell, now)) return undefined;
  const parts = cell.kind === 'w' ? 7 : 5;
  const allowance = 100 / parts;
  const partLength = length / parts;
  const begun = Math.min(parts, Math.max(1, Math.trunc((length - (cell.resetsAt - now)) / partLength) + 1));
  return (100 - cell.left - begun * allowance) / allowance;
}

function levelFloor(left) {
  if (left <= 15) return 1;
  if (left >= 30) return -1;
  return (30 - left) / 15;
}

/** How fast a cell is used against an even allowance: -1 (far under) to 1 (running out). */
export function cellPace(cell, now) {
  if (cell.left <= 0) return 1;
  const pace = Math.max(paceOverNorm(cell, now) ?? -1, levelFloor(cell.left));
  return Math.min(1, Math.max(-1, pace));
}

/** The highest pace of the live cells, or undefined. */
export function groupPace(group, now) {
  const cells = live(group);
  return cells.length === 0 ? undefined : Math.max(...cells.map((cell) => cellPace(cell, now)));
}

/** The share of the window's time that is left, in whole percent. */
export function timeLeft(cell, now) {
  const length = windowMs(cell.kind);
  if (!isNumber(cell.resetsAt) || !length) return undefined;
  return Math.min(100, Math.max(0, Math.round(((cell.resetsAt - now) / length) * 100)));
}

/** Where the time mark stands on a counting cell's bar (time passed in used mode). */
export function markPos(cell, toolKey, settings, now) {
  if (!counts(cell, now)) return undefined;
  const left = timeLeft(cell, now);
  if (left === undefined) return undefined;
  return showsUsed(toolKey, settings) ? 100 - left : left;
}

/** The card keys in their default order: Manus first, then the tools with their accounts. */
export function defaultCardKeys(snapshot) {
  const accounts = (tool, key) => extraAccounts(snapshot, tool).map((account) => `${key}@${account.id}`);
  return ['m', 'a', 'x', ...accounts('codex', 'x'), 'c', ...accounts('claude', 'c'), 'g', ...SOURCES.slice(5).map((row) => row.id)];
}

/** The given card keys (in default order) sorted by the user's card order. */
export function cardRank(keys, cardOrder) {
  const order = Array.isArray(cardOrder) ? cardOrder : [];
  const rank = (key, index) => (order.includes(key) ? order.indexOf(key) : order.length + index);
  return keys.map((key, index) => [key, rank(key, index)]).sort((a, b) => a[1] - b[1]).map(([key]) => key);
}

/** The stored order after the user moved cards: the shown keys, then the earlier entries not shown. */
export function newCardOrder(shownKeys, cardOrder) {
  const earlier = Array.isArray(cardOrder) ? cardOrder.filter((key) => !shownKeys.includes(key)) : [];
  return [...shownKeys, ...earlier];
}

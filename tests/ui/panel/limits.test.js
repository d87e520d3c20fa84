import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { clamp, clockOrDay, fmtRemaining, fullKind, kindLabel, minsToKind, pctText, resetText } from '../../../ui/main/formats.js';
import {
  cardRank, cellPace, counts, defaultCardKeys, groupAgeS, groupLeft, groupOld, groupPace, groupSignedOut, markPos, newCardOrder, timeLeft,
} from '../../../ui/main/limits.js';

process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

test('clamp and minsToKind', () => {
  for (const [value, expected] of [[99.9999999999, 100], [42.7, 42], [-3, 0], [180, 100], [0, 0]]) assert.equal(clamp(value), expected, String(value));
  for (const [mins, kind] of [[300, '5h'], [10080, 'w'], [60, '60'], [undefined, '?']]) assert.equal(minsToKind(mins), kind);
});

test('pace of a cell', () => {
  const cases = [
    ['nothing left', { id: 'c:5h', kind: '5h', left: 0 }, 1],
    ['30 left, no reset', { id: 'c:5h', kind: '5h', left: 30 }, -1],
    ['15 left, any time', { id: 'c:w', kind: 'w', left: 15, resetsAt: NOW + 6.9 * DAY }, 1],
    ['first day of a week, 10 used', { id: 'c:w', kind: 'w', left: 90, resetsAt: NOW + 6.5 * DAY }, (10 - 100 / 7) / (100 / 7)],
    ['last day of a week, 50 used', { id: 'c:w', kind: 'w', left: 50, resetsAt: NOW + 0.5 * DAY }, -1],
    ['first hour of 5, 40 used', { id: 'c:5h', kind: '5h', left: 60, resetsAt: NOW + 4.5 * HOUR }, 1],
    ['second hour of 5, 30 used', { id: 'c:5h', kind: '5h', left: 70, resetsAt: NOW + 3.5 * HOUR }, -0.5],
    ['full Antigravity cell never counts', { id: 'a:x', kind: '5h', left: 100, resetsAt: NOW + HOUR }, -1],
    ['reset passed', { id: 'c:5h', kind: '5h', left: 70, resetsAt: NOW - 1 }, -1],
  ];
  for (const [name, cell, pace] of cases) assert.ok(Math.abs(cellPace(cell, NOW) - pace) < 1e-9, `${name}: ${cellPace(cell, NOW)}`);
  assert.ok(cellPace({ id: 'c:5h', kind: '5h', left: 20 }, NOW) >= 0.66);
});

test('time left, time mark and counting cells', () => {
  const week = { id: 'c:w', kind: 'w', left: 50, resetsAt: NOW + 3.5 * DAY };
  assert.equal(timeLeft(week, NOW), 50);
  assert.equal(markPos(week, 'c', {}, NOW), 50);
  assert.equal(markPos({ ...week, resetsAt: NOW + DAY }, 'c', { used: ['c'] }, NOW), 86);
  assert.equal(markPos({ id: 'x:codex:?', kind: '?', left: 5, resetsAt: NOW + HOUR }, 'x', {}, NOW), undefined, 'unknown length');
  assert.equal(markPos({ id: 'c:5h', kind: '5h', left: 5 }, 'c', {}, NOW), undefined);
  assert.equal(timeLeft({ id: 'c:5h', kind: '5h', left: 5, resetsAt: NOW + 6 * HOUR }, NOW), 100);
  assert.equal(counts({ id: 'a:b', kind: 'w', left: 99, resetsAt: NOW + 1 }, NOW), true);
  assert.equal(counts({ id: 'a:b', kind: 'w', left: 100, resetsAt: NOW + 1 }, NOW), false);
});

test('group left, pace, age, old and signed out', () => {
  const group = {
    id: 'c:main', toolKey: 'c',
    cells: [{ id: 'c:5h', kind: '5h', left: 60, pending: true, passed: NOW - MIN }, { id: 'c:w', kind: 'w', left: 80 }],
  };
  assert.equal(groupLeft(group), 80, 'a pending cell counts for nothing');
  assert.equal(groupLeft({ ...group, cells: [group.cells[0]] }), 100);
  assert.equal(groupPace({ ...group, cells: [group.cells[0]] }, NOW), undefined);
  assert.equal(groupPace(group, NOW), -1);

  const snapshot = {
    claude: { ageSeconds: 2701 }, antigravityAge: 601, codexAge: 600, grok: { ageSeconds: 1801 },
    providers: [{ id: 'c', error: 'Not Signed In' }],
    accounts: [{ id: 'codex-2', ageS: 700, error: 'login required' }, { id: 'claude-2', data: {}, error: 'not signed in' }],
  };
  const cases = [
    [{ toolKey: 'c' }, 2701, true, true],
    [{ toolKey: 'c', acct: 'claude-2' }, 0, false, true],
    [{ toolKey: 'a' }, 601, true, false],
    [{ toolKey: 'x' }, 600, false, false],
    [{ toolKey: 'x', acct: 'codex-2' }, 700, true, false],
    [{ toolKey: 'g' }, 1801, true, false],
    [{ toolKey: 'm' }, undefined, false, false],
  ];
  for (const [g, age, old, out] of cases) {
    const label = JSON.stringify(g);
    assert.equal(groupAgeS(g, snapshot), age, label);
    assert.equal(groupOld(g, snapshot), old, label);
    assert.equal(groupSignedOut(g, snapshot), out, label);
  }
  assert.equal(groupAgeS({ toolKey: 'a' }, {}), undefined);
  assert.equal(groupAgeS({ toolKey: 'c' }, {}), 0);
});

test('durations, clocks, reset texts and labels', () => {
  for (const [ms, text] of [[0, '0m'], [-5000, '0m'], [89_000, '1m'], [3 * HOUR + 5 * MIN, '3h 5m'], [2 * DAY + 3 * HOUR + 40 * MIN, '2d 3h']]) {
    assert.equal(fmtRemaining(ms), text);
  }
  assert.equal(clockOrDay(NOW + 2 * HOUR + 5 * MIN, NOW), '02:05 PM');
  assert.equal(clockOrDay(NOW + 21 * HOUR, NOW), 'Dec 17 09:00 AM');
  assert.equal(resetText(NOW + 90 * MIN, { resetAs: 'left' }, NOW), '1h 30m');
  assert.equal(resetText(NOW + 90 * MIN, {}, NOW), '01:30 PM');
  assert.deepEqual(['5h', 'w', 'd', 'mo', '60'].map(kindLabel), ['5h', 'Week', 'Day', 'Month', '60 min']);
  assert.deepEqual(['5h', 'w', '60'].map(fullKind), ['5-hour limit', 'Weekly limit', '60-minute limit']);
  assert.deepEqual([pctText(42, false), pctText(42, true)], ['42% left', '58% used']);
});

test('card order', () => {
  const snapshot = { accounts: [{ id: 'codex-2', tool: 'codex' }, { id: 'claude-2', tool: 'claude' }] };
  const keys = defaultCardKeys(snapshot);
  assert.deepEqual(keys.slice(0, 8), ['m', 'a', 'x', 'x@codex-2', 'c', 'c@claude-2', 'g', 'openrouter']);
  assert.deepEqual(cardRank(['m', 'a', 'x', 'c', 'g'], ['c']), ['c', 'm', 'a', 'x', 'g']);
  assert.deepEqual(cardRank(['a', 'x', 'c'], ['gone', 'x', 'a']), ['x', 'a', 'c']);
  assert.deepEqual(newCardOrder(['c', 'a'], ['gone', 'a', 'c', 'm']), ['c', 'a', 'gone', 'm']);
});

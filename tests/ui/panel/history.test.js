import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { History, forecastLine, futureCut, historyText, loadHistory, parseHistory, runsOut, snapshotPoints, sparkPath, chartPath } from '../../../ui/main/history.js';
import { createFakeBridge } from '../support/fakeBridge.js';

process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const MIN = 60_000;
const DAY = 86_400_000;
const line = (at, id = 'c:5h', left = 50) => JSON.stringify({ at, id, left });

test('loading keeps well-formed recent points and rewrites only when something was dropped', () => {
  const good = [line(NOW - 89 * DAY), line(NOW)].join('\n');
  for (const text of [good, `${good}\n`]) assert.equal(parseHistory(text, NOW).rewrite, undefined, JSON.stringify(text));
  const cases = [
    ['{}', 0],
    ['not json', 0],
    [line(NOW - 91 * DAY), 0],
    [line(NOW + 6 * MIN), 0],
    [line(NOW + 5 * MIN), 1],
    ['{"at":"1","id":"c:5h","left":5}', 0],
    ['{"at":1,"id":5,"left":5}', 0],
    ['{"at":1,"id":"x","left":null}', 0],
    ['[1,2]', 0],
    ['null', 0],
  ];
  for (const [bad, kept] of cases) {
    const { points, rewrite } = parseHistory(`${line(NOW - MIN)}\n${bad}\n${line(NOW)}\n`, NOW);
    assert.equal(points.length, 2 + kept, bad);
    assert.equal(rewrite === undefined, kept === 1, bad);
    if (rewrite !== undefined) assert.equal(rewrite, `${line(NOW - MIN)}\n${line(NOW)}\n`);
  }
  assert.equal(parseHistory('garbage\n', NOW).rewrite, '');
});

test('loadHistory replaces the file and waits for it', async () => {
  const bridge = createFakeBridge({ history_read: () => `x\n${line(NOW)}\n`, history_replace: () => null });
  const points = await loadHistory(bridge, NOW);
  assert.deepEqual(points, [{ at: NOW, id: 'c:5h', left: 50 }]);
  assert.deepEqual(bridge.calls.map((c) => [c.name, c.args]), [['history_read', {}], ['history_replace', { text: `${line(NOW)}\n` }]]);
});

test('snapshot points and the future cut', () => {
  const groups = [
    { id: 'c:main', cells: [{ id: 'c:5h', left: 60, pending: true }, { id: 'c:w', left: 80 }] },
    { id: 'g:main', cells: [{ id: 'g:w', left: 5 }] },
  ];
  assert.deepEqual(snapshotPoints(groups, NOW, (group) => group.id === 'g:main'), [{ at: NOW, id: 'c:w', left: 80 }]);
  const points = [{ at: NOW + 5 * MIN, id: 'a', left: 1 }, { at: NOW + 6 * MIN, id: 'b', left: 2 }];
  assert.deepEqual(futureCut(points, NOW), [points[0]]);
  assert.equal(futureCut([points[0]], NOW), undefined);
  assert.equal(historyText([]), '');
  assert.equal(historyText([points[0]]), `${line(NOW + 5 * MIN, 'a', 1)}\n`);
});

const cell5h = (left, resetIn) => ({ id: 'c:5h', kind: '5h', left, resetsAt: NOW + resetIn });
const pts = (id, pairs) => new History(pairs.map(([ago, left]) => ({ at: NOW - ago * MIN, id, left })));
const both = (a, b) => new History([...a.points, ...b.points]);

test('run-out time of a cell', () => {
  const falling = pts('c:5h', [[20, 40], [10, 35], [0, 30]]);
  assert.equal(runsOut(cell5h(30, 3 * 60 * MIN), falling, NOW), NOW + 60 * MIN);
  assert.equal(runsOut(cell5h(30, 50 * MIN), falling, NOW), 'lasts');
  assert.equal(runsOut(cell5h(99, 3 * 60 * MIN), pts('c:5h', [[30, 20], [20, 18], [10, 100], [0, 99]]), NOW), undefined);
  assert.equal(runsOut(cell5h(60, 3 * 60 * MIN), pts('c:5h', [[15, 60], [8, 60], [0, 60]]), NOW), 'lasts');
  assert.equal(runsOut(cell5h(30, 3 * 60 * MIN), pts('c:5h', [[9, 40], [5, 35], [0, 30]]), NOW), undefined, 'under 10 minutes');
  assert.equal(runsOut(cell5h(30, 3 * 60 * MIN), pts('c:5h', [[60, 40], [50, 35], [0, 30]]), NOW), undefined, '45-minute span');
  const week = { id: 'c:w', kind: 'w', left: 50, resetsAt: NOW + 3 * DAY };
  assert.equal(typeof runsOut(week, pts('c:w', [[20 * 60, 80], [10 * 60, 65], [0, 50]]), NOW), 'number', 'a week looks back 24 hours');
  assert.equal(runsOut({ ...week, resetsAt: undefined }, new History(), NOW), undefined);
});

test('forecast line of a group', () => {
  const falling = pts('c:5h', [[20, 40], [10, 35], [0, 30]]);
  const flat = pts('c:w', [[15, 60], [8, 60], [0, 60]]);
  const group = { cells: [cell5h(30, 3 * 60 * MIN), { id: 'c:w', kind: 'w', left: 60, resetsAt: NOW + DAY }] };
  assert.deepEqual(forecastLine(group, both(falling, flat), NOW, false), { warn: true, text: 'At this pace, a limit runs out around 01:00 PM' });
  assert.deepEqual(forecastLine(group, both(pts('c:5h', [[15, 30], [8, 30], [0, 30]]), flat), NOW, false), {
    warn: false, text: 'At this pace, no limit runs out before it resets.',
  });
  assert.equal(forecastLine(group, flat, NOW, false), undefined, 'one cell lacks points');
  assert.equal(forecastLine(group, both(falling, flat), NOW, true), undefined, 'old group');
});

test('small history lines and charts', () => {
  assert.equal(sparkPath(pts('c:5h', [[60, 50], [0, 40]]), 'c:5h', DAY, NOW, false), undefined, 'two points');
  assert.equal(sparkPath(pts('c:5h', [[14, 50], [7, 45], [0, 40]]), 'c:5h', DAY, NOW, false), undefined, 'under 15 minutes');
  assert.equal(sparkPath(pts('c:5h', [[20, 100], [10, 50], [0, 0]]), 'c:5h', DAY, NOW, false), 'M0.0 2.0 L50.0 14.0 L100.0 26.0');
  assert.equal(sparkPath(pts('c:5h', [[20, 100], [10, 50], [0, 0]]), 'c:5h', DAY, NOW, true), 'M0.0 26.0 L50.0 14.0 L100.0 2.0');
  assert.equal(chartPath(pts('c:5h', [[0, 50]]), 'c:5h', 7, NOW, false), undefined);
  assert.equal(chartPath(pts('c:5h', [[7 * 24 * 60, 100], [0, 0]]), 'c:5h', 7, NOW, false), 'M0.0 8.0 L300.0 92.0');
});

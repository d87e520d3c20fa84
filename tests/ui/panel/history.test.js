import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { setLanguage } from '../../../ui/strings.js';
import { History, forecastLine, futureCut, historyPieces, loadHistory, parseHistory, runsOut, snapshotPoints, sparkPath, chartPath } from '../../../ui/main/history.js';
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
    const { history, rewrite } = parseHistory(`${line(NOW - MIN)}\n${bad}\n${line(NOW)}\n`, NOW);
    assert.equal(history.size, 2 + kept, bad);
    assert.equal(rewrite === undefined, kept === 1, bad);
    if (rewrite !== undefined) assert.equal(rewrite, `${line(NOW - MIN)}\n${line(NOW)}\n`);
  }
  assert.equal(parseHistory('garbage\n', NOW).rewrite, '');
});

// The plain reading of a history file: every line through JSON.parse, kept points written again.
function plainReading(text, now) {
  const kept = [];
  for (const raw of text.split('\n')) {
    if (raw === '') continue;
    let point;
    try {
      point = JSON.parse(raw);
    } catch {
      continue;
    }
    const wellFormed = point !== null && typeof point === 'object' && typeof point.at === 'number' &&
      typeof point.id === 'string' && typeof point.left === 'number' && Number.isFinite(point.left);
    if (wellFormed && point.at >= now - 90 * DAY && point.at <= now + 5 * MIN) kept.push(point);
  }
  const joined = kept.map((point) => JSON.stringify(point)).join('\n');
  const rewrite = joined.length + 1 < text.length ? (kept.length === 0 ? '' : `${joined}\n`) : undefined;
  return { points: kept.map(({ at, id, left }) => ({ at, id, left })), rewrite };
}

test('the fast reading of written lines keeps and rewrites exactly what a plain reading does', () => {
  const at = NOW - 10 * MIN;
  const lines = [
    line(at, 'c:5h', 40),
    line(at, 'x:limit:300', 0),
    `{"at":0${at},"id":"c:5h","left":40}`,
    `{"at":${at},"id":"c:5h","left":040}`,
    `{"at":${at},"id":"c:5h","left":40} `,
    `{"at":${at},"id":"c:5h","left":40}\r`,
    `{"left":41,"id":"c:5h","at":${at}}`,
    `{"at":${at},"id":"c:5h","left":40,"more":true}`,
    `{"at":${at},"id":"c:5h","left":42.5}`,
    `{"at":${at},"id":"c:5h","left":-3}`,
    `{"at":${at},"id":"c:5h","left":300}`,
    `{"at":${at},"id":"c:5h","left":255}`,
    `{"at":${at},"id":"c:5h","left":1e2}`,
    `{"at":${at}.5,"id":"c:5h","left":1}`,
    `{"at":${at},"id":"c\\u0041","left":7}`,
    `{"at":${at},"id":"c\\"q","left":7}`,
    `{"at":${at},"id":"c\\ud800","left":7}`,
    `{"at":${at},"id":"é:5h","left":7}`,
    `{"at":${at},"id":"c:5hx","left":7}`,
    `{"at":${at},"id":"c:5","left":7}`,
    `{"at":${at},"id":"c:5h","left":7`,
    `{"at":${at},"id":"c:5h"}`,
    `{"at":${at}}`,
    `{"at":${NOW - 91 * DAY},"id":"c:5h","left":7}`,
    `{"at":${NOW + 6 * MIN},"id":"c:5h","left":7}`,
    `{"at":12345678901234567,"id":"c:5h","left":7}`,
    '',
  ];
  for (const odd of lines.slice(2)) {
    const text = `${lines[0]}\n${odd}\n${lines[1]}\n`;
    const { history, rewrite } = parseHistory(text, NOW);
    const plain = plainReading(text, NOW);
    assert.deepEqual([...history], plain.points, odd);
    assert.equal(rewrite, plain.rewrite, odd);
  }
  // The cell expected next holds a quote: a line with that id unescaped is not JSON.
  const quoted = `${line(at, 'c"q', 1)}\n{"at":${at},"id":"c"q","left":7}\n${line(at, 'c"q', 2)}\n`;
  assert.deepEqual([...parseHistory(quoted, NOW).history], plainReading(quoted, NOW).points);
  const all = lines.join('\n');
  const { history, rewrite } = parseHistory(all, NOW);
  assert.deepEqual([...history], plainReading(all, NOW).points);
  assert.equal(rewrite, plainReading(all, NOW).rewrite);
});

test('a cell\'s points since a time come in list order, also from lines out of order', () => {
  const history = new History();
  const stamps = [30, 10, 20, 5, 25];
  for (const ago of stamps) history.add([{ at: NOW - ago * MIN, id: 'c:5h', left: ago }, { at: NOW - ago * MIN, id: 'c:w', left: 1 }]);
  assert.deepEqual(history.of('c:5h', NOW - 20 * MIN).map((point) => point.left), [10, 20, 5]);
  const ordered = new History([20, 15, 15, 5].map((ago) => ({ at: NOW - ago * MIN, id: 'c:5h', left: ago })));
  assert.deepEqual(ordered.of('c:5h', NOW - 15 * MIN).map((point) => point.left), [15, 15, 5]);
  assert.deepEqual(ordered.of('c:5h', NOW + 1), []);
  assert.deepEqual(ordered.of('c:w', 0), []);
});

test('a history of more cells than fit in 16 bits keeps every point in its place', () => {
  const points = Array.from({ length: 70_000 }, (_, i) => ({ at: NOW - i, id: `c${i}`, left: i % 100 }));
  const history = new History(points);
  history.add([{ at: NOW, id: 'c0', left: 1 }]);
  assert.deepEqual([...history], [...points, { at: NOW, id: 'c0', left: 1 }]);
  assert.deepEqual(history.of('c69999', 0), [points[69_999]]);
});

/** The text that rewrite pieces make. */
const rewritten = (pieces) => Array.from(pieces, (piece) => new TextDecoder().decode(piece)).join('');

test('loadHistory reads the file and answers its new text when lines were dropped', async () => {
  const bridge = createFakeBridge({ history_read: () => `x\n${line(NOW)}\n{"at":${NOW},"left":1,"id":"\\u00e9"}\n` });
  const { history, rewrite } = await loadHistory(bridge, NOW);
  assert.deepEqual([...history], [{ at: NOW, id: 'c:5h', left: 50 }, { at: NOW, id: '\u00e9', left: 1 }]);
  assert.deepEqual(bridge.names(), ['history_read']);
  const text = rewritten(rewrite());
  assert.equal(text, `${line(NOW)}\n{"at":${NOW},"left":1,"id":"\u00e9"}\n`, 'kept lines keep their keys as parsed');
  // Points added after the load are not part of the rewrite: they are appended on their own.
  history.add([{ at: NOW, id: 'c:w', left: 3 }]);
  assert.equal(rewritten(rewrite()), text);
  assert.equal((await loadHistory(createFakeBridge({ history_read: () => `${line(NOW)}\n` }), NOW)).rewrite, undefined);
});

test('snapshot points and the future cut', () => {
  const groups = [
    { id: 'c:main', cells: [{ id: 'c:5h', left: 60, pending: true }, { id: 'c:w', left: 80 }] },
    { id: 'g:main', cells: [{ id: 'g:w', left: 5 }] },
  ];
  assert.deepEqual(snapshotPoints(groups, NOW, (group) => group.id === 'g:main'), [{ at: NOW, id: 'c:w', left: 80 }]);
  const points = [{ at: NOW + 5 * MIN, id: 'a', left: 1 }, { at: NOW + 6 * MIN, id: 'b', left: 2 }];
  assert.deepEqual([...futureCut(new History(points), NOW)], [points[0]]);
  assert.equal(futureCut(new History([points[0]]), NOW), undefined);
  const texts = (history) => Array.from(historyPieces(history), (piece) => new TextDecoder().decode(piece));
  assert.deepEqual(texts(new History()), []);
  assert.deepEqual(texts(new History([points[0]])), [`${line(NOW + 5 * MIN, 'a', 1)}\n`]);
  // A long history goes in several pieces of whole lines that join into the file's text; every
  // point is written as JSON.stringify writes it, odd values and ids included.
  const long = Array.from({ length: 450_000 }, (_, i) => ({ at: NOW - i, id: `c${i % 7}`, left: i % 101 }));
  long.push(
    { at: 0, id: 'q"\\\u0001\u00e9\ud800', left: 42.5 },
    { at: 1.5, id: 'c1', left: -3 },
    { at: -1, id: 'c1', left: 1e21 },
    { at: 2 ** 53, id: 'c1', left: 255 },
  );
  const pieces = texts(new History(long));
  assert.ok(pieces.length > 1 && pieces.every((piece) => piece.endsWith('\n')));
  assert.equal(pieces.join(''), `${long.map((point) => line(point.at, point.id, point.left)).join('\n')}\n`);
});

const cell5h = (left, resetIn) => ({ id: 'c:5h', kind: '5h', left, resetsAt: NOW + resetIn });
const pts = (id, pairs) => new History(pairs.map(([ago, left]) => ({ at: NOW - ago * MIN, id, left })));
const both = (a, b) => new History([...a, ...b]);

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

test('the forecast reads right with a date as with a clock alone, in Spanish, Estonian and Finnish', () => {
  const soon = { cells: [cell5h(30, 3 * 60 * MIN)] };
  const falling = pts('c:5h', [[20, 40], [10, 35], [0, 30]]);
  // A week falling 1.5% an hour from 50% runs out more than 20 hours ahead: its day is told too.
  const later = { cells: [{ id: 'c:w', kind: 'w', left: 50, resetsAt: NOW + 5 * DAY }] };
  const fallingWeek = pts('c:w', [[20 * 60, 80], [10 * 60, 65], [0, 50]]);
  const cases = {
    es: ['A este ritmo, un límite se agotará (previsto: 13:00)', 'A este ritmo, un límite se agotará (previsto: 17 dic 21:20)'],
    et: ['Selle tempoga saab limiit otsa umbes 13:00', 'Selle tempoga saab limiit otsa umbes 17. dets 21:20'],
    fi: ['Tällä tahdilla raja täyttyy noin 13.00', 'Tällä tahdilla raja täyttyy noin 17.12. 21.20'],
  };
  try {
    for (const [code, texts] of Object.entries(cases)) {
      setLanguage(code);
      assert.deepEqual([forecastLine(soon, falling, NOW, false)?.text, forecastLine(later, fallingWeek, NOW, false)?.text], texts, code);
    }
  } finally {
    setLanguage('en');
  }
});

test('small history lines and charts', () => {
  assert.equal(sparkPath(pts('c:5h', [[60, 50], [0, 40]]), 'c:5h', DAY, NOW, false), undefined, 'two points');
  assert.equal(sparkPath(pts('c:5h', [[14, 50], [7, 45], [0, 40]]), 'c:5h', DAY, NOW, false), undefined, 'under 15 minutes');
  assert.equal(sparkPath(pts('c:5h', [[20, 100], [10, 50], [0, 0]]), 'c:5h', DAY, NOW, false), 'M0.0 2.0 L50.0 14.0 L100.0 26.0');
  assert.equal(sparkPath(pts('c:5h', [[20, 100], [10, 50], [0, 0]]), 'c:5h', DAY, NOW, true), 'M0.0 26.0 L50.0 14.0 L100.0 2.0');
  assert.equal(chartPath(pts('c:5h', [[0, 50]]), 'c:5h', 7, NOW, false), undefined);
  assert.equal(chartPath(pts('c:5h', [[7 * 24 * 60, 100], [0, 0]]), 'c:5h', 7, NOW, false), 'M0.0 8.0 L300.0 92.0');
});

test('long lines write every coordinate as toFixed(1) would, ties of the rounding included', () => {
  let seed = 7;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  const points = [];
  for (let at = NOW - 7 * DAY; at <= NOW; at += Math.ceil(next() * 40 * MIN)) points.push({ at, id: 'c:5h', left: Math.floor(next() * 101) });
  // x = 12.25 exactly, 1.45 (a double just under the tie) and left values that give y ties.
  points.push({ at: NOW - 7 * DAY + 0.0408333333 * 7 * DAY, id: 'c:5h', left: 25 }, { at: NOW - 1, id: 'c:5h', left: 75 });
  points.sort((a, b) => a.at - b.at);
  const history = new History(points);
  const reference = (start, end, x, y) =>
    points
      .filter((point) => point.at >= start)
      .map((point, i) => `${i === 0 ? 'M' : 'L'}${x(point, end).toFixed(1)} ${y(point).toFixed(1)}`)
      .join(' ');
  const first = points[0].at;
  const last = points[points.length - 1].at;
  assert.equal(
    sparkPath(history, 'c:5h', 7 * DAY, NOW, false),
    reference(NOW - 7 * DAY, last, (point) => ((point.at - first) / (last - first)) * 100, (point) => 26 - (point.left / 100) * 24),
  );
  const start = NOW - 7 * DAY;
  assert.equal(
    chartPath(history, 'c:5h', 7, NOW, true),
    reference(start, NOW, (point) => ((point.at - start) / (NOW - start)) * 300, (point) => 92 - (100 - point.left) * 0.84),
  );
  for (const value of [0, 0.05, 0.15, 0.25, 1.45, 2.675, 12.25, 99.95, 299.95, 1e21]) {
    const one = new History([{ at: NOW - 2 * DAY, id: 'a', left: 0 }, { at: NOW - 2 * DAY + (value / 300) * 2 * DAY, id: 'a', left: 0 }]);
    const x = (((NOW - 2 * DAY + (value / 300) * 2 * DAY) - (NOW - 2 * DAY)) / (2 * DAY)) * 300;
    assert.equal(chartPath(one, 'a', 2, NOW, false), `M0.0 92.0 L${x.toFixed(1)} 92.0`, String(value));
  }
  const above = new History([{ at: NOW - DAY, id: 'a', left: 150.5 }, { at: NOW, id: 'a', left: 100 }]);
  assert.equal(chartPath(above, 'a', 2, NOW, false), `M150.0 ${(92 - 150.5 * 0.84).toFixed(1)} L300.0 8.0`);
});

test('a loaded history holds none of the file\'s text', () => {
  setFlagsFromString('--expose-gc');
  const collect = runInNewContext('gc');
  const heap = () => {
    collect();
    collect();
    return process.memoryUsage().heapUsed;
  };
  const before = heap();
  // Ids long enough for a slice of the text to share its memory instead of copying it.
  let text = Array.from({ length: 400_000 }, (_, i) => line(NOW - i * 1000, `x:limit${i % 20}:300`, i % 100)).join('\n');
  const { history } = parseHistory(text, NOW);
  const textBytes = text.length;
  text = undefined;
  assert.equal(history.size, 400_000);
  assert.ok(heap() - before < textBytes / 4, `${heap() - before} bytes kept after reading ${textBytes}`);
});

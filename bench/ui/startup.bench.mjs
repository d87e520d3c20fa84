// Page start-up (the main view drawn as markup) with 90 days of history for 20 cells (one point a minute, about 2.6 million lines)
// and one snapshot handled, through a bridge that answers at once; then the page's work from a snapshot to the drawn main view
// (one group opened, so its small history lines are drawn too), and the heap the page keeps. Prints medians; asserts nothing.
// RUNS and SNAPSHOTS set the counts, CELLS the number of cells (37 for the largest real set).
import { performance } from 'node:perf_hooks';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { renderMain } from '../../ui/main/mainView.js';
import { createPanel } from '../../ui/main/panel.js';

// The theme and language land on the document's root element; a bare one is enough here.
globalThis.document = { documentElement: { lang: '', setAttribute: () => {}, removeAttribute: () => {}, getAttribute: () => null } };

const RUNS = Number(process.env.RUNS ?? 5);
const NOW = Date.UTC(2026, 11, 16, 12);
const MIN = 60_000;
const DAYS = 90;
const CELLS = Number(process.env.CELLS ?? 20);
const SNAPSHOTS = Number(process.env.SNAPSHOTS ?? 30);

// Twenty Codex limits with one 5-hour window each: twenty groups, twenty cells.
const limits = Object.fromEntries(
  Array.from({ length: CELLS }, (_, i) => [
    `limit${i}`,
    { limitName: `Limit ${i}`, primary: { usedPercent: i * 4, windowDurationMins: 300, resetsAt: NOW / 1000 + 3600 } },
  ]),
);
const snapshotAt = (at) => ({ at, codex: { rateLimitsByLimitId: limits }, providers: [], demo: false });

function historyFile() {
  const lines = [];
  for (let at = NOW - DAYS * 24 * 60 * MIN + MIN; at <= NOW; at += MIN) {
    for (let i = 0; i < CELLS; i++) lines.push(`{"at":${at},"id":"x:limit${i}:300","left":${(at / MIN + i) % 101}}`);
  }
  return `${lines.join('\n')}\n`;
}

const history = historyFile();
// The history as the bridge hands it over: UTF-8 in pieces of whole lines, about as long as the
// browser's pieces of an answer.
const PIECE = 64 << 10;
const historyBytes = new TextEncoder().encode(history);
const historyPieces = [];
for (let start = 0; start < historyBytes.length; ) {
  const lastBreak = historyBytes.lastIndexOf(10, start + PIECE);
  const end = lastBreak >= start ? lastBreak + 1 : historyBytes.length;
  historyPieces.push(historyBytes.subarray(start, end));
  start = end;
}
const noop = () => null;
const answers = {
  settings_read: () => '{"welcomed":true}',
  app_version: () => '1.0.37',
  is_store: () => false,
  error_reports_available: () => true,
  is_pinned: () => false,
  check_update: () => ({ newer: false }),
};
const bridge = {
  invoke: async (name) => (answers[name] ?? noop)(),
  readBytes: async (name, args, onBytes) => {
    for (const piece of historyPieces) onBytes(piece);
  },
  writeBytes: async (name, pieces) => bridge.invoke(name, { pieces: [...pieces] }),
  listen: noop,
  emit: async () => {},
};
const surface = {
  draw: noop,
  languageTag: () => 'en',
  scrollOffset: () => 0,
  setScrollOffset: noop,
  capScrollArea: noop,
  measure: () => ({ content: 400, chrome: 80, screenHeight: 900 }),
  nextFrame: noop,
  screen: () => ({ width: 1440, height: 900 }),
  typing: () => false,
  typingText: () => false,
  onScreenChange: noop,
  endDrag: noop,
  fitMessages: noop,
  revealStart: noop,
  showsSources: () => false,
  scrollToSources: noop,
};
const timers = { setInterval: noop, setTimeout: noop };
const views = { main: { render: renderMain } };

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
const lines = history.split('\n').length - 1;

let clock = NOW;
const startWall = [];
const startCpu = [];
let panel;
for (let run = 0; run < RUNS; run++) {
  const cpu = process.cpuUsage();
  const started = performance.now();
  clock = NOW;
  panel = createPanel({ bridge, now: () => clock, timers, surface, views });
  await panel.start();
  await panel.onSnapshot(snapshotAt(NOW));
  startWall.push(performance.now() - started);
  const used = process.cpuUsage(cpu);
  startCpu.push((used.user + used.system) / 1000);
}
console.log(
  `panel start-up with ${lines} history lines and one snapshot: median ${median(startWall).toFixed(0)} ms wall, ` +
    `${median(startCpu).toFixed(0)} ms CPU over ${RUNS} runs`,
);

// Later snapshots, a minute apart, on the last panel: the page's work until the main view is drawn.
panel.state.opened.add(panel.groups()[0].id);
const snapshotWall = [];
for (let i = 0; i < SNAPSHOTS; i++) {
  clock += MIN;
  const started = performance.now();
  await panel.onSnapshot(snapshotAt(clock));
  snapshotWall.push(performance.now() - started);
}
console.log(`snapshot to drawn main view with ${panel.state.history.size} points held: median ${median(snapshotWall).toFixed(2)} ms over ${SNAPSHOTS} snapshots`);

setFlagsFromString('--expose-gc');
runInNewContext('gc')();
const memory = process.memoryUsage();
console.log(
  `page memory after start-up (history text and bytes still held by the benchmark): JS heap ${(memory.heapUsed / 2 ** 20).toFixed(0)} MiB, ` +
    `typed arrays ${(memory.arrayBuffers / 2 ** 20).toFixed(0)} MiB, history ${(history.length / 2 ** 20).toFixed(0)} MiB`,
);

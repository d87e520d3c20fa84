// Page start-up (the main view drawn as markup) with 90 days of history for 20 cells (one point a minute, about 2.6 million lines)
// and one snapshot handled, through a bridge that answers at once. Prints the median of the runs.
import { performance } from 'node:perf_hooks';
import { renderMain } from '../../ui/main/mainView.js';
import { createPanel } from '../../ui/main/panel.js';

// The theme and language land on the document's root element; a bare one is enough here.
globalThis.document = { documentElement: { lang: '', setAttribute: () => {}, removeAttribute: () => {}, getAttribute: () => null } };

const RUNS = Number(process.env.RUNS ?? 5);
const NOW = Date.UTC(2026, 11, 16, 12);
const MIN = 60_000;
const DAYS = 90;
const CELLS = 20;

// Twenty Codex limits with one 5-hour window each: twenty groups, twenty cells.
const limits = Object.fromEntries(
  Array.from({ length: CELLS }, (_, i) => [
    `limit${i}`,
    { limitName: `Limit ${i}`, primary: { usedPercent: i * 4, windowDurationMins: 300, resetsAt: NOW / 1000 + 3600 } },
  ]),
);
const snapshot = { at: NOW, codex: { rateLimitsByLimitId: limits }, providers: [], demo: false };

function historyFile() {
  const lines = [];
  for (let at = NOW - DAYS * 24 * 60 * MIN + MIN; at <= NOW; at += MIN) {
    for (let i = 0; i < CELLS; i++) lines.push(`{"at":${at},"id":"x:limit${i}:300","left":${(at / MIN + i) % 101}}`);
  }
  return `${lines.join('\n')}\n`;
}

const history = historyFile();
const noop = () => null;
const answers = {
  settings_read: () => '{"welcomed":true}',
  app_version: () => '1.0.37',
  is_store: () => false,
  error_reports_available: () => true,
  is_pinned: () => false,
  history_read: () => history,
  check_update: () => ({ newer: false }),
};
const bridge = {
  invoke: async (name) => (answers[name] ?? noop)(),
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
  onScreenChange: noop,
  endDrag: noop,
};
const timers = { setInterval: noop, setTimeout: noop };
const views = { main: { render: renderMain } };

const times = [];
for (let run = 0; run < RUNS; run++) {
  const started = performance.now();
  const panel = createPanel({ bridge, now: () => NOW, timers, surface, views });
  await panel.start();
  await panel.onSnapshot(snapshot);
  times.push(performance.now() - started);
}
times.sort((a, b) => a - b);
const lines = history.split('\n').length - 1;
console.log(`panel start-up with ${lines} history lines and one snapshot: median ${times[times.length >> 1].toFixed(0)} ms over ${RUNS} runs`);

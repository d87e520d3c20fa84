// The program's start on a desktop session (Xvfb, a private session bus with a tray host), to the
// tray's first figures, side by side without history and with DAYS days of history for CELLS cells
// (one point a minute), in the program's own windows: the time from the program's start until the
// tray's title shows a percentage, and the processor time the program and its processes (its web
// and network processes among them) used by then. Medians over RUNS starts of each. A start whose
// history the program did not read would look fast: each start with history ends its file with a
// point too old to keep, and counts only once the program has rewritten the file without it, which
// it does only after reading the file to its end; a start that never does fails the benchmark.
//   node bench/desktop_start.bench.mjs    (RUNS=3; DAYS=90; CELLS=20)
import { appendFile, open } from 'node:fs/promises';
import { join } from 'node:path';
import { dataDir, startDesktop, startDesktopProgram, waitUntil } from '../tests/e2e/desktop_session.js';
import { installCodex, writeHomeFile } from '../tests/e2e/home_tools.js';
import { requireTestBuild } from './desktop_program.js';
import { writeHistory } from './history_file.js';
import { processTree, ticksPerSecond } from './process_tree.js';

const RUNS = Number(process.env.RUNS ?? 3);
const DAYS = Number(process.env.DAYS ?? 90);
const CELLS = Number(process.env.CELLS ?? 20);

requireTestBuild('desktop start benchmark');

const NOW_S = Math.floor(Date.now() / 1000);
const LIMITS = {
  rateLimits: { limitId: 'codex', primary: { usedPercent: 30, windowDurationMins: 300, resetsAt: NOW_S + 3600 }, planType: 'plus' },
};

// The history's last line: a point from long before the 90 days the program keeps.
const TOO_OLD = '{"at":0,"id":"x:read-check:300","left":0}';

/** The last `bytes` bytes of the file at `path`. */
async function tail(path, bytes = 4096) {
  const file = await open(path);
  try {
    const { size } = await file.stat();
    const { buffer, bytesRead } = await file.read(Buffer.alloc(bytes), 0, bytes, Math.max(0, size - bytes));
    return buffer.subarray(0, bytesRead).toString();
  } finally {
    await file.close();
  }
}

/** One start to the tray's first figures: { ms, cpuSeconds }. */
async function startToFigures(desktop, withHistory) {
  let started;
  let history;
  const program = await startDesktopProgram(desktop, {
    prepareHome: async (home) => {
      await installCodex(home, LIMITS);
      await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify({ welcomed: true, lang: 'en' }));
      if (withHistory) {
        history = join(dataDir(home), 'history.jsonl');
        await writeHistory(history, { days: DAYS, cells: CELLS });
        await appendFile(history, `${TOO_OLD}\n`);
      }
      started = performance.now();
    },
  });
  try {
    await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), "the tray's first figures", 10 * 60_000);
    const ms = performance.now() - started;
    const ticks = (await processTree(program.pid)).reduce((sum, p) => sum + p.ticks, 0);
    if (history) {
      await waitUntil(async () => !(await tail(history)).includes(TOO_OLD), 'the history read and rewritten', 3 * 60_000).catch(() => {
        throw new Error('the program did not read the history it was given: a start without it is no start with history');
      });
    }
    return { ms, cpuSeconds: ticks / ticksPerSecond };
  } finally {
    await program.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

const desktop = await startDesktop();
try {
  await desktop.probe.seen('ready');
  const runs = { without: [], with: [] };
  // Alternated, so that the machine's load falls on both alike.
  for (let run = 0; run < RUNS; run++) {
    runs.without.push(await startToFigures(desktop, false));
    runs.with.push(await startToFigures(desktop, true));
  }
  const line = (what, measured) =>
    `  ${what}: median ${median(measured.map((m) => m.ms)).toFixed(0)} ms ` +
    `(${measured.map((m) => m.ms.toFixed(0)).join(', ')}), processor time ${median(measured.map((m) => m.cpuSeconds)).toFixed(2)} s`;
  console.log(`start to the tray's first figures in the program's own windows, over ${RUNS} starts each:`);
  console.log(line('without history', runs.without));
  console.log(line(`with ${DAYS} days x ${CELLS} cells of history`, runs.with));
  const share = median(runs.with.map((m) => m.ms)) - median(runs.without.map((m) => m.ms));
  const cpuShare = median(runs.with.map((m) => m.cpuSeconds)) - median(runs.without.map((m) => m.cpuSeconds));
  console.log(`  the history's share: ${share.toFixed(0)} ms, ${cpuShare.toFixed(2)} s of processor time`);
} finally {
  await desktop.stop();
}

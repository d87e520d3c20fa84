// The program on a desktop session (Xvfb, a private session bus with a tray host), as it sits all day:
// the panel loaded hidden and the strip shown, with 90 days of history. Prints the proportional set
// size (PSS) of the program and of each process it started (its web processes among them), with what
// each holds on its own, after IDLE_SECONDS of idling; the CPU they used meanwhile, children that
// ended during the idle included; and the time from a click in the tray to the panel's window mapped
// (median, 95th percentile, slowest). A click whose panel never maps fails the run.
//   node bench/desktop.bench.mjs    (IDLE_SECONDS=300 by default; CLICKS=9; DAYS=90; CELLS=2)
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dataDir, startDesktop, startDesktopProgram, waitUntil } from '../tests/e2e/desktop_session.js';
import { installCodex, writeHomeFile } from '../tests/e2e/home_tools.js';
import { connectAsGuest } from '../tests/e2e/page_client.js';
import { writeHistory } from './history_file.js';
import { processTree, ticksPerSecond } from './process_tree.js';

const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 300);
const CLICKS = Number(process.env.CLICKS ?? 9);
const DAYS = Number(process.env.DAYS ?? 90);
const CELLS = Number(process.env.CELLS ?? 2);
const GOALS = { pssMb: 220, cpuPercent: 0.5, clickMs: 100 };

const built = (path) => fileURLToPath(new URL(`../build/${path}`, import.meta.url));
process.env.GAUGEWATCH_BIN ??= built('src/app/gaugewatch');
process.env.GAUGEWATCH_DESKTOP_PROBE ??= built('tests/e2e/desktop_probe');
for (const path of [process.env.GAUGEWATCH_BIN, process.env.GAUGEWATCH_DESKTOP_PROBE]) {
  if (!existsSync(path)) {
    console.log(`desktop benchmark: ${path} is missing; build the test configuration first`);
    process.exit(0);
  }
}

const NOW_S = Math.floor(Date.now() / 1000);
const window = (mins, used) => ({ usedPercent: used, windowDurationMins: mins, resetsAt: NOW_S + 3600 });
const LIMITS = { rateLimits: { limitId: 'codex', primary: window(300, 30), secondary: window(10080, 12), planType: 'plus' } };
const CELL_IDS = ['x:codex:300', 'x:codex:10080'];

async function prepareHome(home) {
  await installCodex(home, LIMITS);
  await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify({ welcomed: true, lang: 'en', strip: true }));
  await writeHistory(join(dataDir(home), 'history.jsonl'), { days: DAYS, cells: CELLS, cellIds: CELL_IDS });
}

/** The value at `fraction` of the sorted values (nearest rank). */
const percentile = (values, fraction) => [...values].sort((a, b) => a - b)[Math.max(0, Math.ceil(fraction * values.length) - 1)];

const desktop = await startDesktop();
const program = await startDesktopProgram(desktop, { prepareHome });
try {
  await desktop.probe.seen('registered ');
  await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), 'the tray drawn from the first snapshot', 10 * 60_000);
  await waitUntil(async () => (await desktop.probe.window('Limits meter'))?.mapped, 'the strip shown');

  const page = await connectAsGuest(program);
  const clicks = [];
  let unmapped = 0;
  for (let i = 0; i < CLICKS; i++) {
    const [, took] = (await desktop.probe.ask('activate-timed 1270 5')).split(' ');
    // "never": not mapped within 30 s of the click.
    if (Number.isFinite(Number(took))) clicks.push(Number(took));
    else unmapped++;
    await page.invoke('close_panel');
    await waitUntil(async () => !(await desktop.probe.window('Limits'))?.mapped, 'the panel closed');
  }

  const before = await processTree(program.pid);
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, IDLE_SECONDS * 1000));
  const seconds = (Date.now() - started) / 1000;
  const after = await processTree(program.pid);

  // What ended during the idle has its time in its parent's count; what ran before it began is
  // taken off with the count it had then.
  const ticksOf = (tree) => tree.reduce((sum, p) => sum + p.ticks, 0);
  const cpuPercent = ((ticksOf(after) - ticksOf(before)) / ticksPerSecond / seconds) * 100;
  const living = after.filter((p) => p.name);
  const totalMb = living.reduce((sum, p) => sum + p.pssKb, 0) / 1024;
  console.log(`desktop memory after ${seconds.toFixed(0)} s idle, panel loaded hidden and strip shown, ${DAYS} days of history for ${CELLS} cells:`);
  const mb = (kb) => (kb / 1024).toFixed(1);
  for (const p of living.sort((a, b) => b.pssKb - a.pssKb)) {
    console.log(`  ${p.name} (${p.pid}): ${mb(p.pssKb)} MB PSS, ${mb(p.privateKb)} MB its own`);
  }
  const privateMb = mb(living.reduce((sum, p) => sum + p.privateKb, 0));
  console.log(
    `  total: ${totalMb.toFixed(1)} MB PSS, ${privateMb} MB their own, over ${living.length} processes ` +
      `(goal: at most ${GOALS.pssMb} MB PSS)`,
  );
  console.log(
    `idle CPU over ${seconds.toFixed(0)} s, children that ended meanwhile included: ${cpuPercent.toFixed(2)}% of one core ` +
      `(goal: under ${GOALS.cpuPercent}%)`,
  );
  const times = clicks.length
    ? `median ${percentile(clicks, 0.5).toFixed(1)} ms, p95 ${percentile(clicks, 0.95).toFixed(1)} ms, ` +
      `slowest ${Math.max(...clicks).toFixed(1)} ms`
    : 'no panel mapped';
  const failed = unmapped ? `; FAILED: ${unmapped} of ${CLICKS} clicks never mapped the panel` : '';
  console.log(`tray click to panel mapped: ${times} over ${CLICKS} clicks (goal: under ${GOALS.clickMs} ms)${failed}`);
  if (unmapped) process.exitCode = 1;
} finally {
  await program.stop();
  await desktop.stop();
}

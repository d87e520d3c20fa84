// The program on a desktop session (Xvfb, a private session bus with a tray host), as it sits all day:
// the panel loaded hidden and the strip shown, with 90 days of history. Prints the proportional set
// size (PSS) of the program and of each process it started (its web processes among them), with what
// each holds on its own, after IDLE_SECONDS of idling; the CPU they used meanwhile, children that
// ended during the idle included; and the time from a click in the tray to the panel's window mapped
// (median, 95th percentile, slowest). A click whose panel never maps fails the run.
//   node bench/desktop.bench.mjs    (IDLE_SECONDS=300 by default; CLICKS=9; DAYS=90; CELLS=2)
import { waitUntil } from '../tests/e2e/desktop_session.js';
import { connectAsGuest } from '../tests/e2e/page_client.js';
import { codexHomeWithHistory, requireTestBuild, withDrawnProgram } from './desktop_program.js';
import { processTree, ticksPerSecond } from './process_tree.js';

const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 300);
const CLICKS = Number(process.env.CLICKS ?? 9);
const DAYS = Number(process.env.DAYS ?? 90);
const CELLS = Number(process.env.CELLS ?? 2);
const GOALS = { pssMb: 220, cpuPercent: 0.5, clickMs: 100 };

requireTestBuild('desktop benchmark');

const prepareHome = codexHomeWithHistory({ days: DAYS, cells: CELLS });

/** The value at `fraction` of the sorted values (nearest rank). */
const percentile = (values, fraction) => [...values].sort((a, b) => a - b)[Math.max(0, Math.ceil(fraction * values.length) - 1)];

await withDrawnProgram(prepareHome, async ({ desktop, program }) => {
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
});

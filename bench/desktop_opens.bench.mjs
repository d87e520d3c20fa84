// A burst of tray clicks on a desktop session (Xvfb, a private session bus with a tray host), each
// opening or hiding the panel before the next comes, with DAYS days of history for CELLS cells and the strip shown: the
// web processes' processor use and memory (PSS) before the burst, during it and every 5 s for
// AFTER_SECONDS after it. Prints the figures; asserts nothing.
//   node bench/desktop_opens.bench.mjs    (CLICKS=300; AFTER_SECONDS=30; DAYS=90; CELLS=2)
import { waitUntil } from '../tests/e2e/desktop_session.js';
import { codexHomeWithHistory, requireTestBuild, withDrawnProgram } from './desktop_program.js';
import { processTree, ticksPerSecond } from './process_tree.js';

const CLICKS = Number(process.env.CLICKS ?? 300);
const AFTER_SECONDS = Number(process.env.AFTER_SECONDS ?? 30);
const DAYS = Number(process.env.DAYS ?? 90);
const CELLS = Number(process.env.CELLS ?? 2);
const SAMPLE_MS = 5000;

requireTestBuild('desktop opens benchmark');

const prepareHome = codexHomeWithHistory({ days: DAYS, cells: CELLS });

/** The web processes' memory and processor ticks now: { pssMb, ticks, count }. */
async function webProcesses(program) {
  const web = (await processTree(program.pid)).filter((p) => p.name === 'WebKitWebProcess');
  return {
    pssMb: web.reduce((sum, p) => sum + p.pssKb, 0) / 1024,
    ticks: web.reduce((sum, p) => sum + p.ticks, 0),
    count: web.length,
  };
}

/** What the web processes used from `from` to now: { cpuPercent, pssMb }. */
async function since(program, from) {
  const now = await webProcesses(program);
  const seconds = (performance.now() - from.at) / 1000;
  return { now: { ...now, at: performance.now() }, cpuPercent: ((now.ticks - from.ticks) / ticksPerSecond / seconds) * 100, pssMb: now.pssMb };
}

const figures = ({ cpuPercent, pssMb }) => `${cpuPercent.toFixed(1)}% of one core, ${pssMb.toFixed(1)} MB PSS`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

await withDrawnProgram(prepareHome, async ({ desktop, program }) => {
  let mark = { ...(await webProcesses(program)), at: performance.now() };
  await pause(SAMPLE_MS);
  const before = await since(program, mark);
  console.log(`web processes (${before.now.count}) with the panel hidden and the strip shown, ${DAYS} days of history for ${CELLS} cells:`);
  console.log(`  before the clicks, over ${SAMPLE_MS / 1000} s: ${figures(before)}`);

  mark = before.now;
  const burstStart = performance.now();
  // Each click is taken before the next comes: it opens the panel or hides it.
  for (let i = 0; i < CLICKS; i++) {
    const opens = !(await desktop.probe.window('Limits'))?.mapped;
    await desktop.probe.ask('activate 1270 5');
    await waitUntil(async () => Boolean((await desktop.probe.window('Limits'))?.mapped) === opens, `click ${i + 1} taken`);
  }
  const burst = await since(program, mark);
  console.log(`  during ${CLICKS} clicks in ${((performance.now() - burstStart) / 1000).toFixed(1)} s: ${figures(burst)}`);

  mark = burst.now;
  for (let after = SAMPLE_MS; after <= AFTER_SECONDS * 1000; after += SAMPLE_MS) {
    await pause(SAMPLE_MS);
    const sample = await since(program, mark);
    console.log(`  ${(after / 1000).toFixed(0)} s after: ${figures(sample)} (over the last ${SAMPLE_MS / 1000} s)`);
    mark = sample.now;
  }
});

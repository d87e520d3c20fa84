// What the desktop benchmarks share: the test build's program and probe, and a home with Codex
// reading two limits, the strip shown and a history of generated points.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dataDir, startDesktop, startDesktopProgram, waitUntil } from '../tests/e2e/desktop_session.js';
import { installCodex, writeHomeFile } from '../tests/e2e/home_tools.js';
import { writeHistory } from './history_file.js';

const built = (path) => fileURLToPath(new URL(`../build/${path}`, import.meta.url));

/** Points the desktop session at the test build, or ends the benchmark named `name` when it is not built. */
export function requireTestBuild(name) {
  process.env.GAUGEWATCH_BIN ??= built('src/app/gaugewatch');
  process.env.GAUGEWATCH_DESKTOP_PROBE ??= built('tests/e2e/desktop_probe');
  for (const path of [process.env.GAUGEWATCH_BIN, process.env.GAUGEWATCH_DESKTOP_PROBE]) {
    if (!existsSync(path)) {
      console.log(`${name}: ${path} is missing; build the test configuration first`);
      process.exit(0);
    }
  }
}

const NOW_S = Math.floor(Date.now() / 1000);
const window = (mins, used) => ({ usedPercent: used, windowDurationMins: mins, resetsAt: NOW_S + 3600 });
const LIMITS = { rateLimits: { limitId: 'codex', primary: window(300, 30), secondary: window(10080, 12), planType: 'plus' } };
const CELL_IDS = ['x:codex:300', 'x:codex:10080'];

/** A home preparer: Codex reading its two limits, the strip shown, and `days` days of history for `cells` cells. */
export const codexHomeWithHistory = ({ days, cells }) => async (home) => {
  await installCodex(home, LIMITS);
  await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify({ welcomed: true, lang: 'en', strip: true }));
  await writeHistory(join(dataDir(home), 'history.jsonl'), { days, cells, cellIds: CELL_IDS });
};

/**
 * Runs `measure({ desktop, program })` on a desktop session with the program started on the home
 * `prepareHome` makes, once its tray shows the first reading and its strip is shown; ends both after.
 */
export async function withDrawnProgram(prepareHome, measure) {
  const desktop = await startDesktop();
  const program = await startDesktopProgram(desktop, { prepareHome });
  try {
    await desktop.probe.seen('registered ');
    await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), 'the tray drawn from the first snapshot', 10 * 60_000);
    await waitUntil(async () => (await desktop.probe.window('Limits meter'))?.mapped, 'the strip shown');
    await measure({ desktop, program });
  } finally {
    await program.stop();
    await desktop.stop();
  }
}

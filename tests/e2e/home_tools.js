// Fake tools and their answers put into the program's temporary home folder, where its finders
// look first.
import { chmod, copyFile, mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// No folder of the machine's own tools: only the home folder's candidates can be found.
export const TOOL_PATH = '/usr/bin:/bin';

const fixture = (path) => fileURLToPath(new URL(`../fixtures/${path}`, import.meta.url));

/** Copies the fixture `fake` to `relative` under the home folder as a program. */
export async function installTool(home, fake, relative) {
  const path = join(home, relative);
  await mkdir(dirname(path), { recursive: true });
  await copyFile(fixture(fake), path);
  await chmod(path, 0o755);
}

export async function writeHomeFile(home, relative, text) {
  await mkdir(dirname(join(home, relative)), { recursive: true });
  await writeFile(join(home, relative), text);
}

/** Sets the rate limits that the fake Codex answers from now on. */
export function setCodexLimits(home, limits) {
  return writeHomeFile(home, 'codex-rate-limits.json', JSON.stringify(limits));
}

/** A Codex in the home folder whose app-server answers `limits` as its rate limits. */
export async function installCodex(home, limits) {
  await installTool(home, 'cli/fake-codex-given-limits', '.local/bin/codex');
  await setCodexLimits(home, limits);
}

/** A Codex in the home folder that takes start prompts (logged to codex-exec.log) and answers `limits`. */
export async function installStartingCodex(home, limits) {
  await installTool(home, 'cli/fake-codex-starts', '.local/bin/codex');
  await setCodexLimits(home, limits);
}

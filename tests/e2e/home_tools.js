// Fake tools and their answers put into the program's temporary home folder, where its finders
// look first.
import { mkdtempSync, readdirSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import { chmod, copyFile, mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The commands the program looks for by name on PATH.
const READ_TOOLS = new Set(['agy', 'claude', 'codex', 'gh', 'grok', 'kiro-cli']);

// The machine's commands of /usr/bin and /bin, as links in one folder, without the tools the
// program reads: a tool installed on this machine (npm puts Codex and Claude Code in /usr/bin) is
// never found, and only the home folder's candidates can be. Removed when the test process ends.
function toolFreePath() {
  const folder = mkdtempSync(join(tmpdir(), 'gw-tool-free-path-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  const linked = new Set();
  for (const system of new Set(['/usr/bin', '/bin'].map((path) => realpathSync(path)))) {
    for (const name of readdirSync(system)) {
      if (READ_TOOLS.has(name) || linked.has(name)) continue;
      symlinkSync(join(system, name), join(folder, name));
      linked.add(name);
    }
  }
  return folder;
}

export const TOOL_PATH = toolFreePath();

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

// The real program finding the tools only on PATH, where npm's and the system's package installs
// put them: first fakes there, then, where the machine has them, the real Codex, Claude Code and
// GitHub CLIs, signed out in a fresh home.
import assert from 'node:assert/strict';
import { accessSync, constants, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { installTool } from './home_tools.js';
import { startProgram } from './program.js';
import { card, settledSnapshot } from './settled_snapshot.js';

const PATH_TOOLS = ['codex', 'claude', 'copilot'];

describe('tools found on PATH only', () => {
  test('detection and the readers find the same programs', async () => {
    const program = await startProgram({
      // npm's global folder under a user prefix, and a system folder as Debian's gh uses.
      env: (home) => ({ PATH: `${join(home, '.npm-global/bin')}:${join(home, 'system/bin')}:/usr/bin:/bin` }),
      prepareHome: async (home) => {
        await installTool(home, 'cli/fake-codex-app-server', '.npm-global/bin/codex');
        await installTool(home, 'claude/fake-claude', '.npm-global/bin/claude');
        await installTool(home, 'copilot/fake-gh', 'system/bin/gh');
      },
    });
    try {
      const snapshot = await settledSnapshot(program, PATH_TOOLS);
      for (const name of PATH_TOOLS) {
        const shown = card(snapshot, name);
        assert.deepEqual([shown.detected, shown.state, shown.error], [true, 'ok', null], name);
        assert.ok(shown.reading, name);
      }
    } finally {
      await program.stop();
    }
  });
});

// The directories searched for the real CLIs: REAL_CLIS_PATH when set, else PATH.
const SEARCHED = (process.env.REAL_CLIS_PATH ?? process.env.PATH ?? '').split(':').filter(Boolean);

function findProgram(name) {
  for (const dir of SEARCHED) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {
      // not in this directory
    }
  }
  return undefined;
}

const missing = ['codex', 'claude', 'gh'].filter((name) => !findProgram(name));
const skipReal = missing.length > 0 && `no real ${missing.join(', ')} found (searched REAL_CLIS_PATH, else PATH)`;
if (skipReal) console.log(`Skipping the test against the real CLIs: ${skipReal}`);

/** The processes whose environment names `home` as HOME: the program's children and theirs. */
function processesOfHome(home) {
  const wanted = `HOME=${home}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(wanted);
    } catch {
      return false;  // ended meanwhile, or not ours to read
    }
  });
}

async function noneLeft(home, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const left = processesOfHome(home);
    if (left.length === 0 || Date.now() > deadline) return left;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('the real CLIs, signed out', { skip: skipReal }, () => {
  test('each card says its sign-in text and no child outlives the program', async () => {
    const dirs = [...new Set(['codex', 'claude', 'gh'].map((name) => findProgram(name).replace(/\/[^/]+$/, '')))];
    const program = await startProgram({ env: { PATH: [...dirs, '/usr/bin', '/bin'].join(':') } });
    const { home } = program;
    try {
      const snapshot = await settledSnapshot(program, PATH_TOOLS, 120_000);
      const shown = Object.fromEntries(PATH_TOOLS.map((name) => [name, [card(snapshot, name).state, card(snapshot, name).error]]));
      assert.deepEqual(shown, {
        codex: ['auth_needed', 'codex: codex account authentication required to read rate limits'],
        claude: ['auth_needed', 'not signed in'],
        copilot: ['auth_needed', 'copilot: gh is not logged in'],
      });
    } finally {
      await program.stop();
    }
    assert.deepEqual(await noneLeft(home, 5_000), []);
  });
});

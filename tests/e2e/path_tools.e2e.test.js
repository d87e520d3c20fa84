// The real program finding the tools only on PATH, where npm's and the system's package installs
// put them (fakes there; the real CLIs are tried in realClis.e2e.test.js).
import assert from 'node:assert/strict';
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

// A Claude Code on PATH that is a wrapper script with the common `trap 'kill 0' EXIT` signals its
// whole process group each time it ends. The program, started in a group of its own as a shell
// starts it, reads it three times: each reading arrives, and the program is still running.
import assert from 'node:assert/strict';
import { chmod, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installTool, writeHomeFile } from './home_tools.js';
import { connectAsPage } from './page_client.js';
import { startProgram } from './program.js';

const WRAPPER = '#!/bin/sh\ntrap \'kill 0\' EXIT\n"$(dirname "$0")/claude-cli" "$@"\n';

/** The usage report of the fake Claude Code, with `percent` used in the session. */
function usageReport(percent) {
  return JSON.stringify({ type: 'result', result: `Current session: ${percent}% used · resets 11:59pm (UTC)\n` });
}

test('a claude wrapper that signals its process group as it ends reaches its own run alone', async () => {
  const program = await startProgram({
    // As a shell starts it: the leader of a group of its own, which a stray signal would end.
    command: ['/usr/bin/setsid'],
    prepareHome: async (home) => {
      await installTool(home, 'claude/fake-claude', '.local/bin/claude-cli');
      await writeHomeFile(home, '.local/bin/claude', WRAPPER);
      await chmod(join(home, '.local/bin/claude'), 0o755);
      await writeHomeFile(home, 'fake-claude/usage', usageReport(11));
    },
  });
  try {
    const page = await connectAsPage(program);
    const events = await page.openEvents('main');
    try {
      assert.deepEqual(await page.invoke('ready'), { ok: null });
      for (const percent of [11, 22, 33]) {
        await writeHomeFile(program.home, 'fake-claude/usage', usageReport(percent));
        assert.deepEqual(await page.invoke('refresh'), { ok: null });
        for (;;) {
          const snapshot = JSON.parse((await events.next('snapshot')).data);
          if (snapshot.claude?.fiveHour?.used_percentage === percent) break;
        }
      }
    } finally {
      events.close();
    }
    const calls = await readFile(join(program.home, 'claude-calls.log'), 'utf8');
    assert.ok(calls.split('\n').filter((line) => line.startsWith('-p /usage')).length >= 3, calls);
    const log = await readFile(join(program.home, '.local/state/Gaugewatch/poll.log'), 'utf8');
    assert.doesNotMatch(log, /stopping on/);
    assert.equal(await Promise.race([program.ended(), 'running']), 'running');
  } finally {
    await program.stop();
  }
});

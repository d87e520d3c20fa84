// Nothing the tools' runs start outlives the program: the real program with a Claude Code whose
// usage run leaves processes behind (one in a session of its own, ones that ignore SIGTERM, one
// that holds the output open) and then hangs, and a Kiro CLI that hangs.
import assert from 'node:assert/strict';
import { chmod, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installTool, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { connectAsPage } from './page_client.js';
import { startProgram } from './program.js';

const LEAVING_CLAUDE = `#!/bin/sh
if [ "$1" = auth ]; then
  printf '%s\\n' '{"loggedIn":true,"authMethod":"claude.ai","email":"dev@example.com","subscriptionType":"max"}'
  exit 0
fi
setsid sh -c 'trap "" TERM; echo $$ > "$HOME/detached.tmp"; mv "$HOME/detached.tmp" "$HOME/detached.pid"; exec sleep 600' </dev/null >/dev/null 2>&1 &
sh -c 'trap "" TERM; echo $$ > "$HOME/stubborn.tmp"; mv "$HOME/stubborn.tmp" "$HOME/stubborn.pid"; exec sleep 600' </dev/null >/dev/null 2>&1 &
sh -c 'echo $$ > "$HOME/holder.tmp"; mv "$HOME/holder.tmp" "$HOME/holder.pid"; exec sleep 600' &
echo $$ > "$HOME/claude.tmp" && mv "$HOME/claude.tmp" "$HOME/claude.pid"
exec sleep 600
`;
const PID_FILES = ['claude.pid', 'detached.pid', 'stubborn.pid', 'holder.pid', 'kiro.pid'];

async function eventually(probe, what) {
  for (let tries = 0; tries < 600; tries++) {
    const value = await probe();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`never: ${what}`);
}

// Whether the process is gone: no longer there, or ended and only waiting to be reaped.
async function gone(pid) {
  const status = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => null);
  return status === null || status.slice(status.lastIndexOf(')') + 2).startsWith('Z');
}

test('SIGTERM ends every process the tools left behind, and the reads still hanging', async () => {
  const program = await startProgram({
    env: { PATH: TOOL_PATH, FAKE_KIRO: 'hang' },
    prepareHome: async (home) => {
      await writeHomeFile(home, '.local/bin/claude', LEAVING_CLAUDE);
      await chmod(join(home, '.local/bin/claude'), 0o755);
      await installTool(home, 'kiro/fake-kiro-cli', '.local/bin/kiro-cli');
    },
  });
  try {
    const page = await connectAsPage(program);
    // The refresh waits for the hanging reads; the test does not.
    page.invoke('ready').catch(() => {});
    const read = (name) => readFile(join(program.home, name), 'utf8').then(Number, () => 0);
    const pids = await eventually(async () => {
      const found = await Promise.all(PID_FILES.map(read));
      return found.every((pid) => pid > 0) && found;
    }, `every process started (${PID_FILES.join(', ')})`);
    assert.equal(await program.end('SIGTERM'), 0);
    const left = async () => (await Promise.all(pids.map(gone))).every(Boolean);
    await eventually(left, `every process gone: ${pids.join(', ')}`);
  } finally {
    await program.stop();
  }
});

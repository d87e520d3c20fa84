// The real program against the real Codex, Claude Code and GitHub CLIs, signed out in a fresh
// home: each card says its sign-in text, start-now refuses the tool as signed out, and no child
// outlives the program. The CLIs are looked for in REAL_CLIS_PATH, else PATH; each one missing
// skips its own test, so the run's summary counts what was not tried.
import assert from 'node:assert/strict';
import { accessSync, constants } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectAsPage } from './page_client.js';
import { processesOfHome, startProgram } from './program.js';
import { card, settledSnapshot } from './settled_snapshot.js';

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

// Each CLI with the source it feeds, what its card says signed out, and the start-now target it
// offers (none for the GitHub CLI).
const CLIS = [
  {
    cli: 'codex',
    source: 'codex',
    error: 'codex: codex account authentication required to read rate limits',
    target: 'codex',
  },
  { cli: 'claude', source: 'claude', error: 'not signed in', target: 'claudeCode' },
  { cli: 'gh', source: 'copilot', error: 'copilot: gh is not logged in' },
].map((each) => ({ ...each, path: findProgram(each.cli) }));

const found = CLIS.filter((each) => each.path);
const missing = (cli) => `no real ${cli} found (searched REAL_CLIS_PATH, else PATH)`;

async function noneLeft(home, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const left = processesOfHome(home);
    if (left.length === 0 || Date.now() > deadline) return left;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('the real CLIs, signed out', () => {
  let program;
  let snapshot;
  let page;

  before(async () => {
    if (found.length === 0) return;
    const dirs = [...new Set(found.map((each) => dirname(each.path)))];
    program = await startProgram({ env: { PATH: [...dirs, '/usr/bin', '/bin'].join(':') } });
    snapshot = await settledSnapshot(program, found.map((each) => each.source), 120_000);
    page = await connectAsPage(program);
  });

  after(async () => {
    await program?.stop();
  });

  for (const { cli, source, error, target } of CLIS) {
    const does = target ? 'its card asks for a sign-in and start-now refuses it' : 'its card asks for a sign-in';
    test(`${cli}: ${does}`, async (t) => {
      if (!found.some((each) => each.cli === cli)) return t.skip(missing(cli));
      const shown = card(snapshot, source);
      assert.deepEqual([shown.state, shown.error], ['auth_needed', error]);
      if (!target) return;
      // Signed out is refused before anything runs, and the refusal is logged.
      assert.deepEqual(await page.invoke('start_now', { target }), { ok: { outcome: 'signedOut' } });
      const log = await readFile(join(program.home, '.local/state/Gaugewatch/poll.log'), 'utf8');
      assert.match(log, new RegExp(` start-now ${target} refused=signedOut\n`));
    });
  }

  test('no child outlives the program', async (t) => {
    if (!program) return t.skip('no real CLI found (searched REAL_CLIS_PATH, else PATH)');
    await program.end('SIGTERM');
    assert.deepEqual(await noneLeft(program.home, 5_000), []);
  });
});

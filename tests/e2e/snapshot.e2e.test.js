// The real program's snapshot as a page receives it: under a temporary home folder, with and
// without a (fake) Codex where the program looks for it, and with sample data switched on.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { installCodex, TOOL_PATH } from './home_tools.js';
import { connectAsPage } from './page_client.js';
import { startProgram } from './program.js';

const run = promisify(execFile);

const SNAPSHOT_KEYS = [
  'at', 'antigravity', 'antigravityError', 'antigravityAge', 'codex', 'codexError', 'codexAge',
  'claude', 'claudeError', 'manus', 'manusError', 'grok', 'grokError', 'demo', 'providers',
];
const CARD_KEYS = ['id', 'name', 'kind', 'state', 'visibility', 'detected', 'reading', 'ageS', 'error'];
const SOURCES = [
  'manus', 'antigravity', 'codex', 'claude', 'grok', 'openrouter', 'deepseek', 'kimi', 'minimax',
  'openai', 'anthropic', 'copilot', 'kiro', 'jetbrains',
];

/** Checks the key order of the snapshot text itself (JSON.parse keeps the order of the text). */
function assertSnapshotKeyOrder(snapshot) {
  assert.deepEqual(Object.keys(snapshot), SNAPSHOT_KEYS);
  assert.deepEqual(snapshot.providers.map((card) => card.name), SOURCES);
  for (const card of snapshot.providers) {
    assert.deepEqual(Object.keys(card), CARD_KEYS, card.name);
    if (card.reading) {
      const readingKeys = ['plan', 'windows', 'balances', 'spend', 'used', 'renewsAt', 'detail'];
      assert.deepEqual(Object.keys(card.reading), readingKeys.filter((key) => key in card.reading), card.name);
      for (const window of card.reading.windows) {
        assert.deepEqual(Object.keys(window), ['id', 'kind', 'leftPct', 'resetsAt', 'group', 'mins', 'groupId']);
      }
    }
  }
}

/** Starts the program, opens the main page's events and answers the snapshot that `ready` brings. */
async function firstSnapshot(program) {
  const page = await connectAsPage(program);
  const events = await page.openEvents('main');
  try {
    const [frame, answer] = await Promise.all([events.next('snapshot'), page.invoke('ready')]);
    assert.deepEqual(answer, { ok: null });
    return { page, frame, snapshot: JSON.parse(frame.data) };
  } finally {
    events.close();
  }
}

function codexCard(snapshot) {
  return snapshot.providers.find((card) => card.name === 'codex');
}

describe('with Codex installed in the home folder', () => {
  const nowS = Math.floor(Date.now() / 1000);
  const limits = {
    rateLimits: {
      limitId: 'codex',
      primary: { usedPercent: 25, windowDurationMins: 300, resetsAt: nowS + 3600 },
      secondary: { usedPercent: 60.5, windowDurationMins: 10080, resetsAt: nowS + 3 * 86400 },
      planType: 'plus',
    },
  };
  let program;
  let startedAt;

  before(async () => {
    startedAt = Date.now();
    program = await startProgram({
      env: { PATH: TOOL_PATH },
      prepareHome: (home) => installCodex(home, limits),
    });
  });

  after(async () => {
    await program?.stop();
  });

  test('the first snapshot carries the normalised Codex reading, its keys in their fixed order', async () => {
    const { snapshot } = await firstSnapshot(program);
    assertSnapshotKeyOrder(snapshot);
    assert.ok(snapshot.at >= startedAt && snapshot.at <= Date.now(), `at ${snapshot.at}`);
    assert.equal(snapshot.demo, false);
    // The raw reading travels unchanged beside the card.
    assert.deepEqual(snapshot.codex, limits);
    assert.equal(snapshot.codexError, null);
    assert.equal(snapshot.codexAge, null);
    assert.deepEqual(codexCard(snapshot), {
      id: 'x',
      name: 'codex',
      kind: 'local_cli',
      state: 'ok',
      visibility: 'auto',
      detected: true,
      reading: {
        plan: 'plus',
        windows: [
          {
            id: 'x:codex:300',
            kind: 's',
            leftPct: 75,
            resetsAt: (nowS + 3600) * 1000,
            group: null,
            mins: 300,
            groupId: 'x:codex',
          },
          {
            id: 'x:codex:10080',
            kind: 'w',
            leftPct: 39,
            resetsAt: (nowS + 3 * 86400) * 1000,
            group: null,
            mins: 10080,
            groupId: 'x:codex',
          },
        ],
        balances: [],
        spend: [],
        renewsAt: null,
        detail: [],
      },
      ageS: null,
      error: null,
    });
  });
});

describe('without Codex', () => {
  let program;

  before(async () => {
    program = await startProgram({ env: { PATH: TOOL_PATH } });
  });

  after(async () => {
    await program?.stop();
  });

  const machineCodex = ['/opt/homebrew/bin/codex', '/usr/local/bin/codex'].find((path) => existsSync(path));
  test('the Codex card says not detected', { skip: machineCodex && `this machine has ${machineCodex}` }, async () => {
    const { snapshot } = await firstSnapshot(program);
    assertSnapshotKeyOrder(snapshot);
    assert.equal(snapshot.codex, null);
    assert.equal(snapshot.codexError, 'Codex is not installed');
    const card = codexCard(snapshot);
    assert.equal(card.state, 'not_detected');
    assert.equal(card.detected, false);
    assert.equal(card.reading, null);
    assert.equal(card.ageS, null);
    assert.equal(card.error, 'Codex is not installed');
  });

  test('with sample data on, the snapshot is exactly the sample snapshot of its time', async () => {
    const page = await connectAsPage(program);
    const events = await page.openEvents('main');
    try {
      assert.deepEqual(await page.invoke('demo_set', { on: true }), { ok: null });
      // A refresh that was already running when sample data was switched on sends its own
      // snapshot first; the sample one follows it.
      let frame;
      do frame = await events.next('snapshot');
      while (JSON.parse(frame.data).demo !== true);
      const snapshot = JSON.parse(frame.data);
      assertSnapshotKeyOrder(snapshot);
      const sampleTool = process.env.GAUGEWATCH_SAMPLE_SNAPSHOT;
      assert.ok(sampleTool, 'GAUGEWATCH_SAMPLE_SNAPSHOT is not set; run this test through ctest');
      const { stdout } = await run(sampleTool, [String(snapshot.at)]);
      assert.equal(frame.data, stdout);
    } finally {
      events.close();
    }
  });
});

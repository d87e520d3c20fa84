// The real program with every local tool it reads faked where its finders look (Claude Code,
// Codex, Grok and Kiro in the home folder, the Antigravity CLI and a running Antigravity language
// server): once with every tool answering, once with each failing in its own way. The snapshot a
// page receives must carry the cards the tools' answers make.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { installCodex, installTool, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { inPrivateProcessList, privateProcessListMissing } from './process_list.js';
import { startProgram } from './program.js';
import { card, settledSnapshot } from './settled_snapshot.js';

// A zone other than UTC, so that Claude Code's local reset times are read in the user's zone.
const ZONE = 'Europe/Berlin';
const LANGUAGE_SERVER_TOKEN = '6f1d3c2a-0b9e-4e57-8a41-d2c7f0e9b1a3';
const LOCAL_TOOLS = ['antigravity', 'codex', 'claude', 'grok', 'kiro'];
const NO_PRIVATE_PROCESS_LIST = privateProcessListMissing();

/** Every local tool's fake where the program looks first, its answers chosen by `furnish(home)`. */
function startWithTools({ env = {}, languageServer, furnish }) {
  return startProgram({
    env: { PATH: TOOL_PATH, TZ: ZONE, ...env },
    ...inPrivateProcessList(languageServer && LANGUAGE_SERVER_TOKEN),
    prepareHome: async (home) => {
      await installTool(home, 'claude/fake-claude', '.local/bin/claude');
      await installTool(home, 'kiro/fake-kiro-cli', '.local/bin/kiro-cli');
      // Where Grok's own installer puts its CLI; Grok is shown as soon as its CLI is found.
      await installTool(home, 'grok/fake-grok', '.grok/bin/grok');
      await installTool(home, 'antigravity/fake-agy', '.gemini/bin/agy');
      await furnish(home);
    },
  });
}

/** The card without its age, which grows with the time between the read and the refresh. */
function ageless(shown) {
  const { ageS, ...rest } = shown;
  return rest;
}

function assertAgeWithin(shown, seconds) {
  const { name, ageS } = shown;
  assert.ok(Number.isInteger(ageS) && ageS >= 0 && ageS <= seconds, `${name} ageS ${ageS}`);
}

/** A limit window of a card's reading, as the normaliser writes it. */
function limitWindow({ id, kind, leftPct, resetsAt, mins, groupId, group = null }) {
  return { id, kind, leftPct, resetsAt, group, mins, groupId };
}

const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');

/** How Claude Code writes a reset moment: "Dec 17, 2026 at 3pm", in the user's zone. */
function claudeResetText(ms) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-US', {
      timeZone: ZONE, month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', hour12: true,
    }).formatToParts(ms).map((part) => [part.type, part.value]),
  );
  return `${parts.month} ${parts.day}, ${parts.year} at ${parts.hour}${parts.dayPeriod.toLowerCase()}`;
}

/** Midnight UTC of the next 1 July after `ms`: the Kiro fake's report resets on 07/01. */
function nextFirstOfJuly(ms) {
  const year = new Date(ms).getUTCFullYear();
  const thisYear = Date.UTC(year, 6, 1);
  return thisYear > ms ? thisYear : Date.UTC(year + 1, 6, 1);
}

describe('every local tool answering', { skip: NO_PRIVATE_PROCESS_LIST }, () => {
  const startedAt = Date.now();
  const hour = 3_600_000;
  // Whole hours, which Berlin's clock shows as whole hours too.
  const sessionReset = Math.ceil(startedAt / hour) * hour + 26 * hour;
  const weekReset = sessionReset + 4 * 24 * hour;
  const antigravitySessionReset = Math.ceil(startedAt / 1000) * 1000 + 2 * hour;
  const antigravityWeekReset = antigravitySessionReset + 3 * 24 * hour;
  const userStatus = { userStatus: { name: 'Dev', userTier: { name: 'Pro' } } };
  const quotaSummary = {
    response: {
      groups: [
        {
          displayName: 'Gemini',
          buckets: [
            { window: '5h', remainingFraction: 0.75, resetTime: iso(antigravitySessionReset) },
            { window: 'weekly', remainingFraction: 0.4, resetTime: iso(antigravityWeekReset) },
          ],
        },
      ],
    },
  };
  const codexLimits = {
    rateLimits: {
      limitId: 'codex',
      primary: { usedPercent: 25, windowDurationMins: 300, resetsAt: Math.floor(startedAt / 1000) + 3600 },
      planType: 'plus',
    },
  };
  // Grok's billing: a weekly period two days old, its start as a date-time text and its end in
  // milliseconds, the share used as a text and the on-demand cap wrapped in an object.
  const grokStartS = Math.floor(startedAt / 1000) - 2 * 86_400;
  const grokEndS = grokStartS + 7 * 86_400;
  const grokBilling = {
    subscriptionTier: 'SuperGrok Heavy',
    config: {
      creditUsagePercent: '42.5',
      currentPeriod: { type: 'USAGE_PERIOD_TYPE_WEEKLY', start: iso(grokStartS * 1000), end: grokEndS * 1000 },
      onDemandCap: { val: '50' },
      onDemandUsed: 12.25,
      prepaidBalance: 3,
      isUnifiedBillingUser: true,
    },
  };
  const claudeReport = {
    type: 'result',
    result:
      `Current session: 12% used · resets ${claudeResetText(sessionReset)} (${ZONE})\n` +
      `Current week (all models): 40% used · resets ${claudeResetText(weekReset)} (${ZONE})\n`,
  };
  let program;

  before(async () => {
    program = await startWithTools({
      env: { FAKE_GROK: 'given-billing' },
      languageServer: true,
      furnish: async (home) => {
        await writeHomeFile(home, 'grok-billing.json', JSON.stringify(grokBilling));
        await installCodex(home, codexLimits);
        await writeHomeFile(home, 'fake-claude/usage', JSON.stringify(claudeReport));
        await writeHomeFile(home, 'language-server/user-status.json', JSON.stringify(userStatus));
        await writeHomeFile(home, 'language-server/quota-summary.json', JSON.stringify(quotaSummary));
      },
    });
  });

  after(async () => {
    await program?.stop();
  });

  test('every card is ok and carries the reading its tool answered', async () => {
    const snapshot = await settledSnapshot(program, LOCAL_TOOLS);
    const elapsedS = Math.ceil((Date.now() - startedAt) / 1000);
    const okCard = (id, name, kind, reading) => ({
      id, name, kind, state: 'ok', visibility: 'auto', detected: true, reading, error: null,
    });
    const reading = (fields) => ({
      plan: null, windows: [], balances: [], spend: [], renewsAt: null, detail: [], ...fields,
    });

    // Antigravity: the server's user status with its quota summary, read fresh.
    assert.deepEqual(snapshot.antigravity, { ...userStatus, quotaSummary: quotaSummary.response });
    assert.equal(snapshot.antigravityError, null);
    assert.equal(snapshot.antigravityAge, null);
    assert.deepEqual(card(snapshot, 'antigravity'), {
      ...okCard('a', 'antigravity', 'local_process', reading({
        plan: 'Pro',
        windows: [
          limitWindow({
            id: 'a:Gemini:5h', kind: 's', leftPct: 75, resetsAt: antigravitySessionReset, mins: 300,
            group: 'Gemini', groupId: 'a:Gemini',
          }),
          limitWindow({
            id: 'a:Gemini:w', kind: 'w', leftPct: 40, resetsAt: antigravityWeekReset, mins: 10080,
            group: 'Gemini', groupId: 'a:Gemini',
          }),
        ],
      })),
      ageS: null,
    });

    // Codex: the app-server's rate limits as they came.
    assert.deepEqual(snapshot.codex, codexLimits);
    assert.equal(snapshot.codexError, null);
    assert.deepEqual(card(snapshot, 'codex'), {
      ...okCard('x', 'codex', 'local_cli', reading({
        plan: 'plus',
        windows: [
          limitWindow({
            id: 'x:codex:300', kind: 's', leftPct: 75, resetsAt: codexLimits.rateLimits.primary.resetsAt * 1000,
            mins: 300, groupId: 'x:codex',
          }),
        ],
      })),
      ageS: null,
    });

    // Claude Code: the usage report's lines with their local reset times, and the reading's age.
    const claude = card(snapshot, 'claude');
    assert.deepEqual(snapshot.claude, {
      fiveHour: { resets_at: sessionReset / 1000, used_percentage: 12 },
      sevenDay: { resets_at: weekReset / 1000, used_percentage: 40 },
      ageSeconds: claude.ageS,
    });
    assert.equal(snapshot.claudeError, null);
    assertAgeWithin(claude, elapsedS);
    assert.deepEqual(ageless(claude), okCard('c', 'claude', 'local_cli', reading({
      windows: [
        limitWindow({ id: 'c:5h', kind: 's', leftPct: 88, resetsAt: sessionReset, mins: 300, groupId: 'c:main' }),
        limitWindow({ id: 'c:w', kind: 'w', leftPct: 60, resetsAt: weekReset, mins: 10080, groupId: 'c:main' }),
      ],
    })));

    // Grok: the CLI's billing as the raw reading, with the reading's age, which the card shows
    // too; one weekly window.
    const grok = card(snapshot, 'grok');
    assertAgeWithin(grok, elapsedS);
    assert.deepEqual(snapshot.grok, {
      onDemandCap: 50,
      onDemandUsed: 12.25,
      period: 'weekly',
      periodEnd: grokEndS,
      periodStart: grokStartS,
      prepaidBalance: 3,
      tier: 'SuperGrok Heavy',
      unified: true,
      usedPercent: 42.5,
      ageSeconds: grok.ageS,
    });
    assert.equal(snapshot.grokError, null);
    assert.deepEqual(ageless(grok), okCard('g', 'grok', 'local_cli', reading({
      plan: 'SuperGrok Heavy',
      windows: [
        limitWindow({ id: 'g:w', kind: 'w', leftPct: 57, resetsAt: grokEndS * 1000, mins: 10080, groupId: 'g:main' }),
      ],
      renewsAt: grokEndS * 1000,
    })));

    // Kiro: the fake's coloured report, used credits, bonus and overage.
    const kiroReset = nextFirstOfJuly(snapshot.at);
    const kiro = card(snapshot, 'kiro');
    assertAgeWithin(kiro, elapsedS);
    assert.deepEqual(ageless(kiro), okCard('kiro', 'kiro', 'local_cli', reading({
      plan: 'KIRO PRO',
      windows: [
        limitWindow({ id: 'kiro:credits', kind: 'mo', leftPct: 38, resetsAt: kiroReset, mins: null, groupId: 'kiro:main' }),
      ],
      balances: [{ id: 'kiro:bonus', amount: 37.5, unit: 'credits' }],
      used: [{ id: 'kiro:overage', amount: 3.2, unit: 'credits', period: 'mo' }],
      renewsAt: kiroReset,
    })));
  });
});

describe('every local tool failing in its own way', { skip: NO_PRIVATE_PROCESS_LIST }, () => {
  // Each source's card: its id, kind, state and error text.
  const FAILURES = [
    ['antigravity', 'a', 'local_process', 'not_running', 'Antigravity is not running'],
    ['codex', 'x', 'local_cli', 'error', 'codex timed out'],
    ['claude', 'c', 'local_cli', 'auth_needed', 'not signed in'],
    ['grok', 'g', 'local_cli', 'error', 'grok closed before answering'],
    ['kiro', 'kiro', 'local_cli', 'format_changed', 'kiro: unexpected answer, fields none'],
  ];
  let program;

  before(async () => {
    program = await startWithTools({
      // Codex hangs after the initialize answer; Grok exits after its first request with a
      // complaint on standard error; Kiro's report breaks off mid-line.
      env: { FAKE_CODEX: 'hang', FAKE_GROK: 'exit', FAKE_KIRO: 'truncated' },
      // No language server runs, though Antigravity is installed.
      languageServer: false,
      furnish: async (home) => {
        await installTool(home, 'cli/fake-codex-app-server', '.local/bin/codex');
        // Claude Code is signed out, and a usage report would say so too.
        await writeHomeFile(home, 'fake-claude/auth', '{"loggedIn":false}\n');
        const loginReport = { type: 'result', result: 'Please run /login' };
        await writeHomeFile(home, 'fake-claude/usage', JSON.stringify(loginReport));
      },
    });
  });

  after(async () => {
    await program?.stop();
  });

  test('each card carries its error text and the state that text calls for; the run logs them', async () => {
    const snapshot = await settledSnapshot(program, LOCAL_TOOLS);
    for (const [name, id, kind, state, error] of FAILURES) {
      assert.deepEqual(card(snapshot, name), {
        id, name, kind, state, visibility: 'auto', detected: true, reading: null, ageS: null, error,
      });
      // Kiro has no keys of its own in the snapshot.
      if (name === 'kiro') continue;
      assert.equal(snapshot[name], null, name);
      assert.equal(snapshot[`${name}Error`], error);
    }

    const log = await readFile(join(program.home, '.local/state/Gaugewatch/poll.log'), 'utf8');
    const pollLine = 'poll antigravity=false codex=false last_ack_age_s=\\d+ ae=Antigravity is not running ce=codex timed out';
    assert.match(log, new RegExp(`^\\d+ ${pollLine}$`, 'm'));
    // The sign-in check at start has 3 s of real time: on a loaded machine it can get no answer,
    // and then says nothing; the read itself still finds the CLI signed out.
    if (!/claude auth: signed out/.test(log)) {
      assert.match(log, /^\d+ claude=err fails=\d+ not signed in$/m);
    } else {
      assert.match(log, /^\d+ claude auth: signed out \(start or wake\)$/m);
    }
    // Grok's read logs its failure with the end of the CLI's standard error, and the run its count.
    assert.match(log, /^\d+ grok-read failed: grok closed before answering; stderr="fatal: the configuration file is broken"$/m);
    assert.match(log, /^\d+ grok=err fails=1 grok closed before answering$/m);
  });
});

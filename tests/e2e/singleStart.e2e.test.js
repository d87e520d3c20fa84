// One running program per data folder, and a clean end on a signal: the real program under a
// temporary home folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installStartingCodex, installTool, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { until } from './main_view.js';
import { connectAsPage } from './page_client.js';
import { processesOfHome, programPath, startProgram } from './program.js';

const PANEL_LINE = /^Gaugewatch panel: http:\/\/127\.0\.0\.1:(\d+)\/session\?token=([0-9a-f]+)$/m;

/** Runs the program once more with the same home folder; answers { code, output } once it ends. */
function startAgain(program, { untilPanelLine = false } = {}) {
  const env = { ...process.env, HOME: program.home, PATH: TOOL_PATH };
  for (const name of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CONFIG_HOME', 'GAUGEWATCH_PORT', 'DISPLAY', 'WAYLAND_DISPLAY']) {
    delete env[name];
  }
  const child = spawn(programPath(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const collect = (chunk) => (output += chunk);
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  return new Promise((resolve) => {
    child.once('exit', (code) => resolve({ code, output, child }));
    if (untilPanelLine) {
      child.stdout.on('data', () => {
        if (PANEL_LINE.test(output)) resolve({ code: null, output, child });
      });
    }
  });
}

async function pollLog(program) {
  return readFile(join(program.home, '.local/state/Gaugewatch/poll.log'), 'utf8').catch(() => '');
}

test('a second start reopens the running program, prints its fresh address and ends', async () => {
  const program = await startProgram();
  try {
    const second = await startAgain(program);
    assert.equal(second.code, 0, second.output);
    const [, port, token] = second.output.match(PANEL_LINE) ?? [];
    assert.equal(Number(port), program.port, 'the address of the running program');
    assert.notEqual(token, program.token, 'a fresh token');
    // The refresh loop logs its start on a thread of its own, which may come after the address.
    const log = await until('the reopen and the refresh loop logged', async () => {
      const text = await pollLog(program);
      return / reopened by a later start\n/.test(text) && / started\n/.test(text) && text;
    });
    assert.equal(log.match(/ started\n/g).length, 1, 'one refresh loop');
    // The fresh token opens a session; the first one was used up by nobody but is replaced.
    const session = await fetch(`${program.origin}/session?token=${token}`, { redirect: 'manual' });
    assert.equal(session.status, 303);
  } finally {
    await program.stop();
  }
});

test('a start after the running program was killed takes its place', async () => {
  const program = await startProgram();
  try {
    assert.equal(await program.end('SIGKILL'), 'SIGKILL');
    const again = await startAgain(program, { untilPanelLine: true });
    assert.equal(again.code, null, `it keeps running:\n${again.output}`);
    // It ends before its home folder is removed, which it would otherwise still be writing to.
    const ended = new Promise((resolve) => again.child.once('exit', resolve));
    again.child.kill('SIGTERM');
    await ended;
  } finally {
    await program.stop();
  }
});

// Whether the process is gone: no longer there, or ended and only waiting to be reaped.
async function gone(pid) {
  const status = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => null);
  return status === null || status.slice(status.lastIndexOf(')') + 2).startsWith('Z');
}

test('SIGTERM during a Claude Code usage run ends the program with 0 and the run with it', async () => {
  const program = await startProgram({
    env: { PATH: TOOL_PATH },
    prepareHome: (home) => installTool(home, 'claude/fake-claude-usage-in-flight', '.local/bin/claude'),
  });
  try {
    const page = await connectAsPage(program);
    await page.invoke('ready');
    const read = (name) => readFile(join(program.home, name), 'utf8').then(Number, () => 0);
    const claude = await until('the usage run started', () => read('claude.pid'));
    const child = await until('its child started', () => read('child.pid'));
    assert.equal(await program.end('SIGTERM'), 0);
    assert.match(await pollLog(program), / stopping on TERM signal\n/);
    await until('the run and its child gone', async () => (await gone(claude)) && (await gone(child)));
  } finally {
    await program.stop();
  }
});

test('quit is answered every time, and then the program ends with 0', async () => {
  for (let run = 1; run <= 6; run++) {
    const program = await startProgram();
    try {
      const page = await connectAsPage(program);
      assert.deepEqual(await page.invoke('quit'), { ok: null }, `quit of run ${run}`);
      assert.equal(await program.ended(), 0, `run ${run}`);
    } finally {
      await program.stop();
    }
  }
});

// A Claude Code whose usage run leaves processes behind (one in a session of its own, ones that
// ignore SIGTERM, one that holds the output open) and then hangs; each writes its pid to a file.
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

/**
 * Starts the program with the tools `prepareHome` installs, has it read them, and once every
 * process named in `pidFiles` runs, ends the program with SIGTERM: not one of them may be left.
 */
async function endWhileToolsRun({ env = {}, prepareHome, pidFiles }) {
  const program = await startProgram({ env: { PATH: TOOL_PATH, ...env }, prepareHome });
  try {
    const page = await connectAsPage(program);
    // The refresh waits for the hanging reads; the test does not.
    page.invoke('ready').catch(() => {});
    const read = (name) => readFile(join(program.home, name), 'utf8').then(Number, () => 0);
    const pids = await until(`every process started (${pidFiles.join(', ')})`, async () => {
      const found = await Promise.all(pidFiles.map(read));
      return found.every((pid) => pid > 0) && found;
    });
    assert.equal(await program.end('SIGTERM'), 0);
    const allGone = async () => (await Promise.all(pids.map(gone))).every(Boolean);
    await until(`every process gone: ${pids.join(', ')}`, allGone);
  } finally {
    await program.stop();
  }
}

test('SIGTERM ends what a Claude Code run left behind: detached, deaf to SIGTERM or holding its output', () =>
  endWhileToolsRun({
    prepareHome: async (home) => {
      await writeHomeFile(home, '.local/bin/claude', LEAVING_CLAUDE);
      await chmod(join(home, '.local/bin/claude'), 0o755);
    },
    pidFiles: ['claude.pid', 'detached.pid', 'stubborn.pid', 'holder.pid'],
  }));

test('SIGTERM ends a Kiro CLI read that hangs', () =>
  endWhileToolsRun({
    env: { FAKE_KIRO: 'hang' },
    prepareHome: (home) => installTool(home, 'kiro/fake-kiro-cli', '.local/bin/kiro-cli'),
    pidFiles: ['kiro.pid'],
  }));

// Tools that hang and ignore SIGTERM, each as the refresh runs it: `claude` (its sign-in check and
// usage), `codex app-server` and `gh api`, found in the home folder and on PATH.
async function installDeafTools(home) {
  for (const name of ['claude', 'codex', 'gh']) {
    await writeHomeFile(home, `.local/bin/${name}`, "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n");
    await chmod(join(home, `.local/bin/${name}`), 0o755);
  }
}

test('a refresh racing SIGTERM leaves no process: none starts once the end has begun', async () => {
  for (let trial = 1; trial <= 5; trial++) {
    const program = await startProgram({
      env: (home) => ({ PATH: `${join(home, '.local/bin')}:${TOOL_PATH}` }),
      prepareHome: installDeafTools,
    });
    try {
      const page = await connectAsPage(program);
      page.invoke('ready').catch(() => {});
      // SIGTERM as the refresh's first tool starts, while it is starting the others.
      await until('a tool running', () => processesOfHome(program.home).length > 1);
      assert.equal(await program.end('SIGTERM'), 0);
      await until(`trial ${trial}: no process left`, () => processesOfHome(program.home).length === 0);
    } finally {
      for (const pid of processesOfHome(program.home)) process.kill(Number(pid), 'SIGKILL');
      await program.stop();
    }
  }
});

const CODEX_LIMITS = {
  rateLimits: {
    limitId: 'codex',
    primary: { usedPercent: 0, windowDurationMins: 300, resetsAt: Math.floor(Date.now() / 1000) + 5 * 3600 },
    planType: 'plus',
  },
};

// After the quit the start still writes (more than a pipe holds) and finishes, and the child it
// leaves running ends with it.
test('quit during a start-now leaves the run to finish', async () => {
  const program = await startProgram({
    env: { PATH: TOOL_PATH },
    prepareHome: async (home) => {
      await installStartingCodex(home, CODEX_LIMITS);
      await writeHomeFile(home, 'codex-exec-hold', '');
    },
  });
  try {
    const page = await connectAsPage(program);
    await page.invoke('ready');
    // A start needs the 5-hour window of a Codex reading.
    await until('the Codex reading kept', () =>
      readFile(join(program.home, '.local/share/com.gaugewatch.meterlacing/last-codex.json'), 'utf8').catch(() => false),
    );
    page.invoke('start_now', { target: 'codex' }).catch(() => {});
    const read = (name) => readFile(join(program.home, name), 'utf8').then(Number, () => 0);
    const run = await until('the start running', () => read('codex-exec.pid'));
    assert.deepEqual(await page.invoke('quit'), { ok: null });
    assert.equal(await program.ended(), 0);
    assert.equal(await gone(run), false, 'the start outlives the program');
    await writeHomeFile(program.home, 'release', '');
    await until('the start finished', () =>
      readFile(join(program.home, 'codex-exec.finished'), 'utf8').catch(() => false),
    );
    await until('the start gone', () => gone(run));
    const child = await read('codex-exec-child.pid');
    assert.ok(child > 0, 'the start left a child');
    await until('the child the start left gone', () => gone(child));
  } finally {
    await writeHomeFile(program.home, 'release', '');
    await program.stop();
  }
});

// A Claude Code whose usage run hangs, beside a child of its own that is deaf to SIGTERM and holds
// none of its output: the program's end ends the run at once and waits a moment for the child.
const CUT_CLAUDE = `#!/bin/sh
if [ "$1" = auth ]; then
  printf '%s\\n' '{"loggedIn":true,"authMethod":"claude.ai","email":"dev@example.com","subscriptionType":"max"}'
  exit 0
fi
sh -c 'trap "" TERM; exec sleep 600' </dev/null >/dev/null 2>&1 &
echo $$ > "$HOME/claude.tmp" && mv "$HOME/claude.tmp" "$HOME/claude.pid"
exec sleep 600
`;

// Reads that the program's end cuts short (their tools ended by it, or refused a start once it
// has begun) are no failures of their sources: none of them is logged as one.
test('quit while Claude Code and Codex are read logs neither as failing', async () => {
  const program = await startProgram({
    env: { PATH: TOOL_PATH, FAKE_CODEX: 'hang' },
    prepareHome: async (home) => {
      await writeHomeFile(home, '.local/bin/claude', CUT_CLAUDE);
      await chmod(join(home, '.local/bin/claude'), 0o755);
      await installTool(home, 'cli/fake-codex-app-server', '.local/bin/codex');
    },
  });
  try {
    const page = await connectAsPage(program);
    // The refresh waits for the hanging Codex read; the test does not.
    page.invoke('ready').catch(() => {});
    const read = (name) => readFile(join(program.home, name), 'utf8').then(Number, () => 0);
    await until('both reads running', async () => (await read('claude.pid')) && (await read('codex.pid')));
    assert.deepEqual(await page.invoke('quit'), { ok: null });
    assert.equal(await program.ended(), 0);
    const log = await pollLog(program);
    assert.doesNotMatch(log, / claude=err /);
    assert.doesNotMatch(log, / ce=(?!None)/);
  } finally {
    await program.stop();
  }
});

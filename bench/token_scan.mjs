// The token history scan beside ccusage (from npm) on the same generated Claude Code logs: wall
// time, CPU time and peak memory of each, their ratios, and whether both count the same tokens
// per day. Prints figures; asserts nothing.
//   node bench/token_scan.mjs                 # 100 MB of logs
//   SIZES=100,400,1600 node bench/token_scan.mjs
// Needs build/bench/token_scan_main (scripts/build.sh build) and GNU time (/usr/bin/time);
// ccusage is run only when it is on PATH (npm install -g ccusage).
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const OURS = join(ROOT, 'build/bench/token_scan_main');
const SIZES_MB = (process.env.SIZES ?? '100').split(',').map(Number);
const RUNS = Number(process.env.RUNS ?? 3);
const FILE_MB = 4;
const DAY_MS = 86_400_000;

function onPath(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;
}

// A small deterministic random source, so that every run writes the same logs.
function randomSource(seed) {
  let state = seed;
  return (below) => {
    state = (state * 48271) % 2147483647;
    return state % below;
  };
}

const FILLER = 'The quick brown fox jumps over the lazy dog while the build runs its tests. '.repeat(40);

// Session logs as Claude Code writes them: user lines without usage, assistant lines with it, and
// a message's usage repeated on a second line (same message and request id), as streaming does.
function writeLogs(home, megabytes) {
  const random = randomSource(megabytes + 1);
  const now = Date.now();
  const target = megabytes * 1_000_000;
  let written = 0;
  for (let file = 0; written < target; file++) {
    const folder = join(home, '.claude/projects', `-home-me-project${file % 12}`);
    mkdirSync(folder, { recursive: true });
    const fd = openSync(join(folder, `session-${file}.jsonl`), 'w');
    const parts = [];
    let size = 0;
    for (let line = 0; size < FILE_MB * 1_000_000; line++) {
      const at = new Date(now - random(7 * DAY_MS)).toISOString();
      const text = FILLER.slice(0, 200 + random(2800));
      const user = `{"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/me/project","sessionId":"s${file}","version":"1.0.80","type":"user","message":{"role":"user","content":"${text}"},"uuid":"u${file}-${line}","timestamp":"${at}"}`;
      const usage = `{"input_tokens":${random(5000)},"cache_creation_input_tokens":${random(20000)},"cache_read_input_tokens":${random(90000)},"output_tokens":${random(3000)},"service_tier":"standard"}`;
      const assistant = `{"parentUuid":"u${file}-${line}","isSidechain":false,"userType":"external","cwd":"/home/me/project","sessionId":"s${file}","version":"1.0.80","message":{"id":"msg_${file}_${line}","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":"${text.slice(0, 600)}"}],"stop_reason":null,"stop_sequence":null,"usage":${usage}},"requestId":"req_${file}_${line}","type":"assistant","uuid":"a${file}-${line}","timestamp":"${at}"}`;
      const repeat = random(4) === 0 ? `\n${assistant}` : '';
      const chunk = `${user}\n${assistant}${repeat}\n`;
      parts.push(chunk);
      size += chunk.length;
    }
    writeSync(fd, parts.join(''));
    closeSync(fd);
    written += size;
  }
  return written;
}

// Runs a command under GNU time: wall seconds, CPU seconds, peak resident MiB and its output.
function timed(command, args, env) {
  const result = spawnSync('/usr/bin/time', ['-f', '%e %U %S %M', command, ...args], {
    env: { ...process.env, ...env },
    maxBuffer: 64 * 2 ** 20,
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  const [wall, user, system, kib] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, cpu: user + system, mib: kib / 1024, out: result.stdout };
}

function median(runs, key) {
  return runs.map((run) => run[key]).sort((a, b) => a - b)[runs.length >> 1];
}

function measure(command, args, env) {
  const runs = Array.from({ length: RUNS }, () => timed(command, args, env));
  return { wall: median(runs, 'wall'), cpu: median(runs, 'cpu'), mib: median(runs, 'mib'), out: runs[0].out };
}

const oursPerDay = (out) => Object.fromEntries(JSON.parse(out).map((day) => [day.date, day.tokens]));

// ccusage's daily totals as the scan counts them: input, output and cache creation. Its day is
// `date` up to version 19 and `period` from version 20 on.
function peerPerDay(out) {
  const daily = JSON.parse(out).daily ?? [];
  return Object.fromEntries(
    daily.map((day) => [day.date ?? day.period, day.inputTokens + day.outputTokens + day.cacheCreationTokens]),
  );
}

const show = (figures) => `${figures.wall.toFixed(2)} s wall, ${figures.cpu.toFixed(2)} s CPU, ${figures.mib.toFixed(0)} MiB`;

if (!existsSync(OURS)) {
  console.log(`token scan benchmark: ${OURS} is missing; build it first (scripts/build.sh build)`);
  process.exit(0);
}
if (!existsSync('/usr/bin/time')) {
  console.log('token scan benchmark: GNU time (/usr/bin/time) is missing; apt-get install time');
  process.exit(0);
}
const peer = onPath('ccusage');
if (!peer) console.log('token scan benchmark: ccusage is not installed (npm install -g ccusage); timing ours alone');
const env = { TZ: 'UTC' };
for (const megabytes of SIZES_MB) {
  const home = mkdtempSync(join(tmpdir(), 'gw-token-scan-'));
  try {
    const bytes = writeLogs(home, megabytes);
    // One scan first, so that both read the logs from the page cache.
    timed(OURS, [home], env);
    const ours = measure(OURS, [home], env);
    const label = `${(bytes / 1e6).toFixed(0)} MB of logs`;
    console.log(`${label}: ours ${show(ours)}`);
    if (!peer) continue;
    let theirs;
    try {
      theirs = measure('ccusage', ['daily', '--json', '--offline'], { ...env, CLAUDE_CONFIG_DIR: join(home, '.claude') });
    } catch (error) {
      // The peer is someone else's program: its failure is reported, not ours.
      console.log(`${label}: ccusage did not run: ${String(error.message ?? error).split('\n')[0]}`);
      continue;
    }
    const same = JSON.stringify(oursPerDay(ours.out)) === JSON.stringify(peerPerDay(theirs.out));
    console.log(`${label}: ccusage ${show(theirs)}`);
    console.log(
      `${label}: ccusage/ours wall ${(theirs.wall / ours.wall).toFixed(1)}x, CPU ${(theirs.cpu / ours.cpu).toFixed(1)}x, ` +
        `memory ${(theirs.mib / ours.mib).toFixed(1)}x; per-day totals ${same ? 'the same' : 'DIFFER'}`,
    );
    if (!same) console.log(`  ours ${JSON.stringify(oursPerDay(ours.out))}\n  ccusage ${JSON.stringify(peerPerDay(theirs.out))}`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

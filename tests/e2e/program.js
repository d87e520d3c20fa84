// Starts the real program under a temporary home folder and reads the panel's address from the
// line it prints at start.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TOOL_PATH } from './home_tools.js';

const PANEL_LINE = /^Gaugewatch panel: (http:\/\/127\.0\.0\.1:(\d+)\/session\?token=([0-9a-f]+))$/m;

/** The program under test: GAUGEWATCH_BIN, set by the build's test registration. */
export function programPath() {
  const path = process.env.GAUGEWATCH_BIN;
  if (!path) throw new Error('GAUGEWATCH_BIN is not set; run this test through ctest');
  return path;
}

// Where a sanitizer build of the program writes its reports (the sanitizers add the pid), so that a
// fault met while the program ends fails the test even when the exit code does not show it.
const SANITIZER_REPORT = 'sanitizer-report';

function withSanitizerReports(options, home) {
  const path = join(home, SANITIZER_REPORT);
  return options ? `${options}:log_path=${path}` : `log_path=${path}`;
}

/** The sanitizer reports the program left in `home`, as one text ('' when there are none). */
async function sanitizerReports(home) {
  const names = (await readdir(home)).filter((name) => name.startsWith(`${SANITIZER_REPORT}.`));
  const texts = await Promise.all(names.map((name) => readFile(join(home, name), 'utf8')));
  return texts.join('\n');
}

/**
 * Answers { home, pid, sessionUrl, origin, port, token, output(), ended(), end(signal), stop() } once the program has
 * printed its panel address; fails when it exits or stays silent first. `env` is added to the
 * program's environment (a function makes it from the home folder's path); `prepareHome(home)`
 * furnishes the home folder before the program starts;
 * `program` is the program to start (the one under test by default); `command`, when given, is
 * the launcher (program and arguments) that runs it, and `stopSignal` the signal that ends it.
 * `stop()` fails when a sanitizer build reported a fault.
 */
export async function startProgram({
  env: extra = {},
  prepareHome = async () => {},
  program = programPath(),
  command = [],
  stopSignal = 'SIGTERM',
  timeoutMs = 30_000,
} = {}) {
  const home = await mkdtemp(join(tmpdir(), 'gw-e2e-home-'));
  // The machine's own tools stay out of sight unless a test puts them on PATH itself.
  const env = { ...process.env, HOME: home, PATH: TOOL_PATH };
  // Without a display the program serves its pages to a browser; a test that wants its windows
  // names a display of its own.
  for (const name of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CONFIG_HOME', 'GAUGEWATCH_PORT', 'DISPLAY', 'WAYLAND_DISPLAY']) {
    delete env[name];
  }
  env.ASAN_OPTIONS = withSanitizerReports(env.ASAN_OPTIONS, home);
  env.UBSAN_OPTIONS = withSanitizerReports(env.UBSAN_OPTIONS, home);
  Object.assign(env, typeof extra === 'function' ? extra(home) : extra);
  try {
    await prepareHome(home);
  } catch (error) {
    await rm(home, { recursive: true, force: true });
    throw error;
  }
  const [executable, ...args] = [...command, program];
  const child = spawn(executable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));

  /** Answers the exit code (or the signal that ended it) once the program ends, sending nothing. */
  const ended = () => exited;

  /** Sends `signal` and answers the exit code (or the signal that ended it); the home stays. */
  async function end(signal) {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    return exited;
  }

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) child.kill(stopSignal);
    await exited;
    const reports = await sanitizerReports(home);
    await rm(home, { recursive: true, force: true });
    if (reports) throw new Error(`the program's sanitizers reported:\n${reports}`);
  }

  try {
    const match = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no panel address within ${timeoutMs} ms`)), timeoutMs);
      const look = () => {
        const found = output.match(PANEL_LINE);
        if (found) {
          clearTimeout(timer);
          resolve(found);
        }
      };
      child.stdout.on('data', look);
      exited.then((code) => reject(new Error(`the program exited (${code}) before printing its address`)));
      look();
    });
    const [, sessionUrl, port, token] = match;
    return {
      home,
      pid: child.pid,
      sessionUrl,
      origin: `http://127.0.0.1:${port}`,
      port: Number(port),
      token,
      output: () => output,
      ended,
      end,
      stop,
    };
  } catch (error) {
    await stop().catch((fault) => (error.message += `\n${fault.message}`));
    error.output = output;
    error.message += `\n--- program output ---\n${output}`;
    throw error;
  }
}

/** The processes whose environment names `home` as HOME: the program's children and theirs. */
export function processesOfHome(home) {
  const wanted = `HOME=${home}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(wanted);
    } catch {
      return false; // ended meanwhile, or not ours to read
    }
  });
}

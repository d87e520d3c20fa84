// The desktop that the program's own windows need in a test: a private X server (Xvfb), a private
// session bus, and the probe on both, which is the tray host's watcher and the notification server
// and reads what the X server shows; on request a window manager (openbox, or xfwm4 without its
// compositor), a task bar along the bottom edge, as on an ordinary Linux desktop, or Debian's
// indicator service as the tray host. Each is ended by the test that made it.
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { TOOL_PATH } from './home_tools.js';
import { startProgram } from './program.js';

export const SCREEN = { width: 1280, height: 800 };
/** The windows' titles. */
export const PANEL = 'Limits';
export const STRIP = 'Limits meter';

/** What the fake Codex answers: `usedPercent` of its 5-hour window used, resetting in 3 hours. */
export function fiveHourLimits(usedPercent) {
  const resetsAt = Math.floor(Date.now() / 1000) + 3 * 3600;
  return { rateLimits: { limitId: 'codex', primary: { usedPercent, windowDurationMins: 300, resetsAt }, planType: 'plus' } };
}

/** The data folder and the log under a program's home folder. */
export const dataDir = (home) => join(home, '.local/share/com.gaugewatch.meterlacing');
export const pollLog = (home) => readFile(join(home, '.local/state/Gaugewatch/poll.log'), 'utf8').catch(() => '');

/** Waits until `check()` answers something truthy, and answers it; fails after a generous deadline. */
export async function waitUntil(check, what, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    stream.once('end', () => reject(new Error('ended before its first line')));
  });
}

async function startXvfb(own) {
  const server = own(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  }));
  const number = await firstLine(server.stdio[3]);
  return { server, display: `:${number}` };
}

/**
 * A session bus; the services it starts on demand (xfwm4's settings store, the accessibility bus)
 * read their settings from `config` and keep their sockets there: the accessibility bus otherwise
 * takes one fixed place in the home folder, where the buses of two desktops at once take each
 * other's.
 */
async function startBus(own, config) {
  const bus = own(spawn('/usr/bin/dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: { ...process.env, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: config },
    stdio: ['ignore', 'pipe', 'ignore'],
  }));
  return { bus, address: await firstLine(bus.stdout) };
}

const PROBE_WATCHER = { true: [], false: ['--no-watcher'], refuses: ['--watcher-refuses'], 'no-host': ['--watcher-no-host'], ayatana: ['--no-watcher'] };

/** The probe: `ask(command)` answers its reply line; `seen(prefix)` waits for an event line. */
function startProbe(own, env, { watcher }) {
  const path = process.env.GAUGEWATCH_DESKTOP_PROBE;
  if (!path) throw new Error('GAUGEWATCH_DESKTOP_PROBE is not set; run this test through ctest');
  const probe = own(spawn(path, PROBE_WATCHER[watcher], { env, stdio: ['pipe', 'pipe', 'inherit'] }));
  const events = [];
  const waiting = [];
  let ended = null;
  probe.once('exit', (code, signal) => {
    ended = new Error(`the desktop probe ended (${code ?? signal})`);
    for (const [, reject] of waiting.splice(0)) reject(ended);
  });
  createInterface({ input: probe.stdout }).on('line', (line) => {
    if (/^(registered|notify|ready) /.test(`${line} `)) {
      events.push(line);
    } else {
      waiting.shift()?.[0](line);
    }
  });
  let queue = Promise.resolve();
  function ask(command) {
    const answered = queue.then(
      () =>
        new Promise((resolve, reject) => {
          if (ended) throw ended;
          waiting.push([resolve, reject]);
          probe.stdin.write(`${command}\n`);
        }),
    );
    queue = answered.catch(() => {});
    return answered;
  }
  const seen = (prefix) => waitUntil(() => events.find((line) => line.startsWith(prefix)), `the probe to see "${prefix}"`);
  /** Where the window named `name` is, or null: { x, y, width, height, mapped, above }. */
  async function window(name) {
    const words = (await ask(`window ${name}`)).split(' ');
    if (words[1] === 'none') return null;
    const [x, y, width, height] = words.slice(1, 5).map(Number);
    return { x, y, width, height, mapped: words[5] === 'mapped', above: words[6] === 'above' };
  }
  return { probe, ask, seen, window, events };
}

/**
 * The window manager on the display with its stock settings, none of the user's (`config` is an
 * empty settings folder): openbox, or xfwm4 with its compositor off. Answers once it manages the
 * screen.
 */
async function startWindowManager(own, kind, env, probe, config) {
  const [command, args, name] =
    kind === 'xfwm4'
      ? ['xfwm4', ['--compositor=off', '--sm-client-disable'], 'Xfwm4']
      : ['openbox', ['--sm-disable', '--config-file', '/etc/xdg/openbox/rc.xml'], 'Openbox'];
  own(spawn(command, args, { env: { ...env, XDG_CONFIG_HOME: config }, stdio: 'ignore' }));
  await waitUntil(async () => (await probe.ask('wm')) === `wm ${name}`, `${command} to manage the screen`);
}

/** The program that Debian's indicator service starts with, as its user unit names it. */
async function indicatorService() {
  const unit = await readFile('/usr/lib/systemd/user/ayatana-indicator-application.service', 'utf8');
  const command = unit.match(/^ExecStart=(\S+)/m)?.[1];
  if (!command) throw new Error('the indicator service\'s unit names no program');
  return command;
}

/** The indicator service on the session bus, once it is the tray host's watcher there. */
async function startIndicatorService(own, env, probe) {
  own(spawn(await indicatorService(), [], { env, stdio: 'ignore' }));
  await waitUntil(async () => (await probe.ask('named org.kde.StatusNotifierWatcher')) === 'named yes', 'the indicator service on the bus');
}

/** The work area the window manager announces: { x, y, width, height }, or null when there is none. */
async function workArea(probe) {
  const [, ...numbers] = (await probe.ask('workarea')).split(' ');
  if (numbers[0] === 'none') return null;
  const [x, y, width, height] = numbers.map(Number);
  return { x, y, width, height };
}

/**
 * Starts an X server, a session bus and the probe. `watcher` is the tray host: the probe's own
 * (true), none (false), the probe's that lists no item it is given ('refuses'), the probe's that
 * lists them with no host registered ('no-host'), or Debian's indicator service ('ayatana'). `windowManager` adds one: true or 'openbox', or 'xfwm4' (its
 * compositor off); and `taskBar` (a height in pixels, with the window manager) a task bar along
 * the bottom edge that the work area leaves out. Answers { display, busAddress, probe, env,
 * workArea, stop() }, `env` being what a program needs to run on it and `workArea` the screen
 * without the task bar ({ x, y, width, height }).
 */
export async function startDesktop({ watcher = true, windowManager = false, taskBar = 0 } = {}) {
  if (taskBar && !windowManager) throw new Error('a task bar takes its room through a window manager');
  const config = await mkdtemp(join(tmpdir(), 'gaugewatch-desktop-'));
  // Everything the desktop starts, ended with it, also when a later step of its start fails.
  const children = [];
  const own = (child) => {
    children.push(child);
    return child;
  };
  // The settings folder goes once what may write to it has ended: the window manager, and the
  // services the bus started, which end with it (a moment later: they are not ours to wait for).
  async function stop() {
    await Promise.all(children.map((child) => ended(child)));
    await rm(config, { recursive: true, force: true, maxRetries: 10 });
  }
  try {
    const { server, display } = await startXvfb(own);
    const { address } = await startBus(own, config);
    // The accessibility bus is the desktop's, not the program's: left out of the private session.
    const env = { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' };
    const probe = startProbe(own, { ...process.env, ...env }, { watcher });
    await probe.seen('ready');
    if (watcher === 'ayatana') await startIndicatorService(own, { ...process.env, ...env, HOME: config }, probe);
    if (windowManager) await startWindowManager(own, windowManager === true ? 'openbox' : windowManager, { ...process.env, ...env }, probe, config);
    const area = { x: 0, y: 0, width: SCREEN.width, height: SCREEN.height - taskBar };
    if (taskBar) {
      const areaIsSet = async () => JSON.stringify(await workArea(probe)) === JSON.stringify(area);
      // A window manager that has just started may miss the bar: it is shown again until it is not.
      await waitUntil(async () => {
        await probe.ask(`taskbar ${taskBar}`);
        return waitUntil(areaIsSet, 'the work area', 2000).catch(() => false);
      }, 'the work area without the task bar');
    }
    return { display, busAddress: address, probe, server, env, workArea: area, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// How long a child of the desktop has to end once asked before it is killed.
const END_GRACE_MS = 10_000;

/** Ends `child` and answers once it has exited (at once for one that never started). */
function ended(child) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const stubborn = setTimeout(() => child.kill('SIGKILL'), END_GRACE_MS);
  return exited.finally(() => clearTimeout(stubborn));
}

/**
 * The program on `desktop`, with only the home folder's tools and `prepareHome` run first; `env`
 * is added to its environment (a function makes it from the home folder's path).
 */
export function startDesktopProgram(desktop, { prepareHome, env = {} } = {}) {
  const extra = (home) => (typeof env === 'function' ? env(home) : env);
  return startProgram({ env: (home) => ({ PATH: TOOL_PATH, ...desktop.env, ...extra(home) }), prepareHome });
}

/** Copies a file a program kept in its data folder into another home folder's. */
export async function copyDataFile(fromHome, toHome, name) {
  await mkdir(dataDir(toHome), { recursive: true });
  await copyFile(join(dataDir(fromHome), name), join(dataDir(toHome), name));
}

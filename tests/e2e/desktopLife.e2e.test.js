// The program's windows through its life on a desktop session: what opens the panel besides the
// tray (a notification's click, a later start), how it ends (Quit, SIGTERM), and what it survives
// (no tray host or one that comes and goes, its web process dying, the display going away).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { installCodex, setCodexLimits, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { programPath } from './program.js';
import { fiveHourLimits, PANEL, pollLog, startDesktop, startDesktopProgram, STRIP, waitUntil } from './desktop_session.js';

// Crossing half used raises an alert, which the panel page sends as a notification.
const SETTINGS = { welcomed: true, lang: 'en', alerts: [50] };

async function prepareHome(home) {
  await installCodex(home, fiveHourLimits(40));
  await writeHomeFile(home, '.local/share/com.gaugewatch.meterlacing/settings.json', JSON.stringify(SETTINGS));
}

/** A desktop and the program on it, with `env` added to its environment, for one test, ended after it. */
async function withProgram({ env, ...options }, body) {
  const desktop = await startDesktop(options);
  let program;
  try {
    program = await startDesktopProgram(desktop, { prepareHome, env });
    await body({ desktop, program, page: await connectAsGuest(program) });
  } finally {
    await program?.stop();
    await desktop.stop();
  }
}

const isMapped = async (desktop, name) => (await desktop.probe.window(name))?.mapped === true;
const logged = (program, line) => waitUntil(async () => (await pollLog(program.home)).includes(line), `"${line}" in poll.log`);

/** Starts the program once more on the same home folder and desktop; answers its exit code. */
function startAgain(desktop, program) {
  const env = { ...process.env, ...desktop.env, HOME: program.home, PATH: TOOL_PATH };
  for (const name of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CONFIG_HOME']) delete env[name];
  const later = spawn(programPath(), [], { env, stdio: 'ignore' });
  return new Promise((resolve) => later.once('exit', (code) => resolve(code)));
}

/** The pids of the program's descendants that run the program file `what`. */
async function descendants(pid, what) {
  const parents = new Map();
  const commands = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    const command = await readFile(`/proc/${name}/cmdline`, 'utf8').catch(() => '');
    if (!stat) continue;
    parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    commands.set(Number(name), command);
  }
  const under = (child) => {
    for (let at = parents.get(child); at; at = parents.get(at)) if (at === pid) return true;
    return false;
  };
  return [...commands]
    .filter(([child, command]) => command.split('\0')[0].endsWith(what) && under(child))
    .map(([child]) => child);
}

test('a notification\'s click and a later start show the panel; Quit ends the program with 0', async () => {
  await withProgram({}, async ({ desktop, program, page }) => {
    await desktop.probe.seen('registered ');
    await waitUntil(async () => /60%/.test(await desktop.probe.ask('title')), 'the first reading drawn');
    // The next reading is past the alert's threshold: the panel page, hidden, notifies.
    await setCodexLimits(program.home, fiveHourLimits(60));
    assert.deepEqual(await page.invoke('refresh'), { ok: null });
    const id = (await desktop.probe.seen('notify ')).split(' ')[1];
    await desktop.probe.ask(`click ${id}`);
    await waitUntil(() => isMapped(desktop, PANEL), 'the panel shown by the click');

    await page.invoke('close_panel');
    await waitUntil(async () => !(await isMapped(desktop, PANEL)), 'the panel closed');
    assert.equal(await startAgain(desktop, program), 0, 'the later start hands over and ends');
    await waitUntil(() => isMapped(desktop, PANEL), 'the panel shown by the later start');

    assert.deepEqual(await page.invoke('quit'), { ok: null });
    assert.equal(await program.ended(), 0);
    await waitUntil(async () => !(await desktop.probe.window(PANEL)), 'the windows gone');
  });
});

test('SIGTERM closes the windows and ends the program with 0', async () => {
  await withProgram({}, async ({ desktop, program }) => {
    await waitUntil(() => desktop.probe.window(PANEL), 'the panel window made');
    assert.equal(await program.end('SIGTERM'), 0);
    await waitUntil(async () => !(await desktop.probe.window(PANEL)), 'the windows gone');
  });
});

test('without a tray host the meter is shown; a tray host that comes and goes is logged', async () => {
  await withProgram({ watcher: false }, async ({ desktop, program }) => {
    await waitUntil(() => isMapped(desktop, STRIP), 'the meter shown');
    await logged(program, 'no tray host shows the status item (no watcher on the session bus); the meter is shown instead');
    await desktop.probe.ask('watcher on');
    await desktop.probe.seen('registered ');
    await logged(program, 'a tray host shows the status item');
    // The meter stood in for the item; the user never switched it on, so it goes with the tray's coming.
    await waitUntil(async () => !(await isMapped(desktop, STRIP)), 'the meter gone once the tray shows the item');
    await desktop.probe.ask('watcher off');
    await waitUntil(
      async () => (await pollLog(program.home)).split('the meter is shown instead').length === 3,
      'the tray host\'s leaving logged',
    );
    await waitUntil(() => isMapped(desktop, STRIP), 'the meter shown again');
  });
});

test('a start from the application menu shows the panel, also where no tray host shows the item', async () => {
  await withProgram({ watcher: false, env: { GAUGEWATCH_FROM_MENU: '1' } }, async ({ desktop, program }) => {
    await waitUntil(() => isMapped(desktop, STRIP), 'the meter shown');
    await waitUntil(() => isMapped(desktop, PANEL), 'the panel shown');
    // Unlike a later start, it leaves the address the program printed as it is.
    assert.equal(program.output().match(/Gaugewatch panel: /g).length, 1);
  });
});

test('a web process that dies is logged and its page loaded again, which goes on drawing the tray', async () => {
  await withProgram({}, async ({ desktop, program }) => {
    await desktop.probe.seen('registered ');
    const title = () => desktop.probe.ask('title');
    await waitUntil(async () => /60%/.test(await title()), 'the tray showing the reading');
    const runs = async () => (await pollLog(program.home)).split('\n').filter((line) => / poll /.test(line)).length;
    const before = await runs();
    const ended = 'the web process of index.html crashed; the page is loaded again';
    const endsLogged = async () => (await pollLog(program.home)).split(ended).length - 1;
    let seen = before;
    // A second end soon after the first is not logged again, and the page comes back after a wait.
    for (let end = 1; end <= 2; end++) {
      const [web] = await waitUntil(async () => {
        const found = await descendants(program.pid, 'WebKitWebProcess');
        return found.length > 0 && found;
      }, 'the web process');
      process.kill(web, 'SIGKILL');
      await logged(program, ended);
      // The page, loaded again, says it is ready once more, which runs a refresh.
      await waitUntil(async () => (await runs()) > seen, `a refresh asked for by the page loaded again (end ${end})`);
      seen = await runs();
    }
    assert.equal(await endsLogged(), 1);
    await waitUntil(async () => /60%/.test(await title()), 'the tray drawn again by the page');
  });
});

test('a panel page that has not said it is ready in its time is logged once, and the tray follows once it has', async () => {
  // No page can be ready a millisecond after it began to load.
  await withProgram({ env: { GAUGEWATCH_READY_WAIT_MS: '1' } }, async ({ desktop, program }) => {
    const late = 'index.html has not said it is ready 0 s after it began to load';
    await logged(program, late);
    await desktop.probe.seen('registered ');
    await waitUntil(async () => /60%/.test(await desktop.probe.ask('title')), 'the tray showing the reading');
    assert.equal((await pollLog(program.home)).split(late).length - 1, 1);
  });
});

test('the display going away starts the program again without windows, serving its pages', async () => {
  await withProgram({}, async ({ desktop, program, page }) => {
    await waitUntil(() => desktop.probe.window(PANEL), 'the panel window made');
    assert.deepEqual(await page.invoke('settings_write', { text: '{"welcomed":true}' }), { ok: null });
    desktop.server.kill('SIGKILL');
    await logged(program, 'the display went away: the program starts again without its windows');
    await logged(program, 'no display (DISPLAY and WAYLAND_DISPLAY are not set): the panel is served to a browser only');
    const addresses = () => [...program.output().matchAll(/Gaugewatch panel: ((http:\/\/127\.0\.0\.1:\d+)\S+)/g)];
    await waitUntil(() => addresses().length === 2, 'a new panel address printed');
    const [, sessionUrl, origin] = addresses()[1];
    assert.equal(process.kill(program.pid, 0), true, 'the same process runs on');
    const again = await connectAsGuest({ sessionUrl, origin });
    assert.deepEqual(await again.invoke('settings_read'), { ok: '{"welcomed":true}' });
  });
});

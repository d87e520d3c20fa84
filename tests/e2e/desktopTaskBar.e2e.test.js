// The program as a new Linux user meets it: openbox manages the screen and a 32-pixel task bar at
// the bottom holds the tray, so the work area ends 32 pixels above the screen's bottom. The panel
// stands on the task bar through every change of its height, windows come back where they were
// left (the window manager does not place them anew, and only the user's drag is saved), and the
// meter, without a compositor, is cut to its shape instead of showing black corners.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { ARTIFACTS } from './program_session.js';
import { dataDir, fiveHourLimits, PANEL, startDesktop, startDesktopProgram, STRIP, waitUntil } from './desktop_session.js';

const run = promisify(execFile);
const SETTINGS = { welcomed: true, lang: 'en', strip: true, theme: 'light' };
// A click on the tray, in the task bar at the bottom right.
const TRAY = { x: 1200, y: 784 };

/** A home folder with the fake Codex, the settings and the data files given ({ name: text }). */
const homeWith = (files) => async (home) => {
  await installCodex(home, fiveHourLimits(25));
  await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify(SETTINGS));
  for (const [name, text] of Object.entries(files)) await writeHomeFile(home, join(dataDir(''), name), text);
};

/** The desktop, the program on it with `files` in its data folder, and a page to speak to it as. */
async function startOn(files) {
  const desktop = await startDesktop({ windowManager: true, taskBar: 32 });
  const program = await startDesktopProgram(desktop, { prepareHome: homeWith(files) });
  const page = await connectAsGuest(program);
  await desktop.probe.seen('registered ');
  return { desktop, program, page };
}

const shown = async (desktop, name) => {
  const found = await desktop.probe.window(name);
  return found?.mapped ? found : null;
};
const waitShown = (desktop, name) => waitUntil(() => shown(desktop, name), `"${name}" shown`);
const pixel = async (desktop, x, y) => (await desktop.probe.ask(`pixel ${x} ${y}`)).slice('pixel '.length);

/** Clicks the tray until the panel is shown (a click just after a hide is taken as that hide's). */
async function openFromTray(desktop) {
  return waitUntil(async () => {
    await desktop.probe.ask(`activate ${TRAY.x} ${TRAY.y}`);
    return waitUntil(() => shown(desktop, PANEL), 'the panel', 5000).catch(() => null);
  }, 'the panel opened from the tray');
}

/** A left click at the screen point, as the user's. */
const clickAt = (desktop, x, y) =>
  run('xdotool', ['mousemove', String(x), String(y), 'click', '1'], { env: { ...process.env, DISPLAY: desktop.display } });

describe('on the task bar', () => {
  let desktop;
  let program;
  let page;
  // The meter's saved place lies where the panel opens, so that one can cover the other.
  const STRIP_PLACE = { x: 800, y: 620 };

  before(async () => {
    ({ desktop, program, page } = await startOn({ 'strip-position.json': `{"lx":${STRIP_PLACE.x}.0,"ly":${STRIP_PLACE.y}.0}` }));
    await mkdir(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await program?.stop();
    await desktop?.stop();
  });

  test('the panel stands on the task bar after its first fit and through a view change and back', async () => {
    const bottom = desktop.workArea.y + desktop.workArea.height;
    let last;
    const standing = (height, timeoutMs) =>
      waitUntil(async () => {
        last = await shown(desktop, PANEL);
        return last && height(last.height) && last.y + last.height === bottom && last;
      }, 'the panel standing on the task bar', timeoutMs).catch((error) => {
        throw new Error(`${error.message}; it is at ${JSON.stringify(last)}`);
      });
    // Opened at the height it had, 400 points, then fitted to its page, which has its reading.
    await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), 'the reading in the tray');
    await desktop.probe.ask(`activate ${TRAY.x} ${TRAY.y}`);
    const fitted = await standing((height) => height < 400);
    await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-panel-bottom-tray.png')} ${PANEL}`);
    // Settings, in the footer's right corner, is taller; Back, in its left corner, returns. The
    // taller page may not be laid out for its new height yet: Back is clicked until it is taken
    // (where Back is, the main view has no button).
    await clickAt(desktop, fitted.x + fitted.width - 44, bottom - 22);
    await standing((height) => height > fitted.height);
    await waitUntil(async () => {
      await clickAt(desktop, fitted.x + 33, bottom - 22);
      return standing((height) => height === fitted.height, 2000).catch(() => null);
    }, 'Back taken');
    await page.invoke('close_panel');
  });

  test('the meter switched on from the open panel stays under it', async () => {
    await waitShown(desktop, STRIP);
    const panel = await openFromTray(desktop);
    await waitUntil(async () => (await desktop.probe.ask('focus')) === `focus ${PANEL}`, 'the panel focused');
    // A point of the panel where the meter lies too.
    const at = { x: panel.x + 10, y: STRIP_PLACE.y + 18 };
    assert.ok(at.y > panel.y && at.y < panel.y + panel.height, 'the meter lies under the panel');
    const seen = await pixel(desktop, at.x, at.y);
    assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
    assert.deepEqual(await page.invoke('strip_set', { on: true }), { ok: null });
    await waitShown(desktop, STRIP);
    // The server has drawn both once the probe sees the meter's page in it.
    await waitUntil(async () => (await pixel(desktop, STRIP_PLACE.x + 20, STRIP_PLACE.y + 18)) !== (await pixel(desktop, STRIP_PLACE.x - 5, STRIP_PLACE.y + 18)), 'the meter drawn');
    assert.equal(await pixel(desktop, at.x, at.y), seen);
    await page.invoke('close_panel');
  });

  test('without a compositor the meter is cut to its rounded shape: its corners show the desktop, not black', async () => {
    const strip = await waitShown(desktop, STRIP);
    await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-strip-no-compositor.png')} ${STRIP}`);
    const desktopColour = await pixel(desktop, strip.x - 3, strip.y);
    assert.notEqual(desktopColour, '0 0 0');
    for (const [x, y] of [
      [strip.x, strip.y],
      [strip.x, strip.y + strip.height - 1],
    ]) {
      assert.equal(await pixel(desktop, x, y), desktopColour, `the corner at ${x},${y}`);
    }
    // Its middle is the meter's own.
    assert.notEqual(await pixel(desktop, strip.x + 18, strip.y + 18), desktopColour);
  });

  test('the windows carry the class the application menu\'s entry names', async () => {
    const entry = await readFile(new URL('../../data/gaugewatch.desktop.in', import.meta.url), 'utf8');
    const named = entry.match(/^StartupWMClass=(.+)$/m)?.[1];
    assert.ok(named, 'the entry names the windows\' class');
    for (const name of [PANEL, STRIP]) {
      const [, , windowClass] = (await desktop.probe.ask(`class ${name}`)).split(' ');
      assert.equal(windowClass, named, name);
    }
  });
});

test('a pinned panel and the meter come back at their saved places, which only the user\'s drag changes', async () => {
  const PANEL_PLACE = { x: 200, y: 150 };
  const STRIP_PLACE = { x: 300, y: 100 };
  const { desktop, program, page } = await startOn({
    'panel-position.json': `{"lx":${PANEL_PLACE.x}.0,"ly":${PANEL_PLACE.y}.0}`,
    'strip-position.json': `{"lx":${STRIP_PLACE.x}.0,"ly":${STRIP_PLACE.y}.0}`,
  });
  try {
    const file = (name) => join(dataDir(program.home), name);
    const saved = async (name) => ({ text: await readFile(file(name), 'utf8'), changed: (await stat(file(name))).mtimeMs });
    const before = { panel: await saved('panel-position.json'), strip: await saved('strip-position.json') };
    const at = (place) => (window) => window.x === place.x && window.y === place.y;
    const cameBack = async (name, place) => assert.ok(at(place)(await waitShown(desktop, name)), `"${name}" at its saved place`);

    await cameBack(STRIP, STRIP_PLACE);
    // Each shown again beside the other, where a window manager that placed them would look for
    // free room.
    for (let round = 0; round < 3; round++) {
      await openFromTray(desktop);
      await cameBack(PANEL, PANEL_PLACE);
      assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
      await waitUntil(async () => !(await shown(desktop, STRIP)), 'the meter hidden');
      assert.deepEqual(await page.invoke('strip_set', { on: true }), { ok: null });
      await cameBack(STRIP, STRIP_PLACE);
      await page.invoke('close_panel');
      await waitUntil(async () => !(await shown(desktop, PANEL)), 'the panel closed');
    }
    // Windows the window manager had its say on, a while later: still where they were.
    assert.ok(at(STRIP_PLACE)(await shown(desktop, STRIP)));
    assert.deepEqual(await saved('panel-position.json'), before.panel);
    assert.deepEqual(await saved('strip-position.json'), before.strip);

    // The user's drag of the meter by its left end, through the window manager, is saved.
    const to = { x: STRIP_PLACE.x + 200, y: STRIP_PLACE.y + 300 };
    const from = { x: STRIP_PLACE.x + 5, y: STRIP_PLACE.y + 18 };
    const xdotool = (...args) => run('xdotool', args.map(String), { env: { ...process.env, DISPLAY: desktop.display } });
    await xdotool('mousemove', from.x, from.y, 'mousedown', 1);
    let nudge = 0;
    await waitUntil(async () => {
      nudge = 1 - nudge;
      await xdotool('mousemove', from.x + 10 + nudge, from.y + 10);
      return (await shown(desktop, STRIP)).x > STRIP_PLACE.x;
    }, 'the meter following the pointer');
    await xdotool('mousemove', from.x + 200, from.y + 300, 'mouseup', 1);
    await waitUntil(async () => at(to)(await shown(desktop, STRIP)), 'the meter at its new place');
    await waitUntil(
      async () => (await saved('strip-position.json')).text === `{"lx":${to.x}.0,"ly":${to.y}.0}`,
      'the new place saved',
    );
  } finally {
    await program.stop();
    await desktop.stop();
  }
});

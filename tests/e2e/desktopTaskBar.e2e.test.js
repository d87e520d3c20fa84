// The program as a new Linux user meets it: a window manager (openbox, or xfwm4 without its
// compositor) manages the screen and a 32-pixel task bar at the bottom holds the tray, so the work
// area ends 32 pixels above the screen's bottom. The panel stands on the task bar through every
// change of its height, a pinned one stays inside the work area, windows come back where they were
// left (the window manager does not place them anew, and only the user's drag is saved), a meter
// switched on goes under the open panel, and the meter, without a compositor, is cut to the bar its
// page draws instead of showing black corners or ends.
//
// Each test opens and closes what it needs itself, and clicks a view only once the panel page has
// said that it has laid that view out at the window's height, and a button once the page shows it
// lit under the pointer, so that each click, made once, is taken.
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
const TASK_BAR = 32;

/** A home folder with the fake Codex, the settings and the data files given ({ name: text }). */
const homeWith = (files) => async (home) => {
  await installCodex(home, fiveHourLimits(25));
  await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify(SETTINGS));
  for (const [name, text] of Object.entries(files)) await writeHomeFile(home, join(dataDir(''), name), text);
};

/**
 * The panel page's latest word on what it has drawn ({ view, height }) and how many times it has
 * said it, read from its events as they come (on a stream that holds no page's role); `close()`
 * stops reading.
 */
async function followDrawn(page) {
  const events = await page.openEvents('strip');
  let latest = null;
  let count = 0;
  (async () => {
    for (;;) {
      const frame = await events.next('panel-drawn', 3_600_000).catch(() => null);
      if (!frame) return;
      latest = JSON.parse(frame.data);
      count += 1;
    }
  })();
  return { latest: () => latest, count: () => count, close: () => events.close() };
}

/**
 * The desktop (`windowManager` managing it, the task bar at the bottom), the program on it with
 * `files` in its data folder, a page to speak to it as, and what the panel page says it drew.
 */
async function startOn(files, { windowManager = 'openbox' } = {}) {
  const desktop = await startDesktop({ windowManager, taskBar: TASK_BAR });
  let program;
  let drawn;
  async function stop() {
    drawn?.close();
    await program?.stop();
    await desktop.stop();
  }
  try {
    program = await startDesktopProgram(desktop, { prepareHome: homeWith(files) });
    const page = await connectAsGuest(program);
    drawn = await followDrawn(page);
    await desktop.probe.seen('registered ');
    // The panel page has its first reading: it draws its views anew only as readings come.
    await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), 'the reading in the tray');
    return { desktop, program, page, drawn, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

const shown = async (desktop, name) => {
  const found = await desktop.probe.window(name);
  return found?.mapped ? found : null;
};
const waitShown = (desktop, name) => waitUntil(() => shown(desktop, name), `"${name}" shown`);
const waitHidden = (desktop, name) => waitUntil(async () => !(await shown(desktop, name)), `"${name}" hidden`);
const pixel = async (desktop, x, y) => (await desktop.probe.ask(`pixel ${x} ${y}`)).slice('pixel '.length);
const xdotool = (desktop, ...args) =>
  run('xdotool', args.map(String), { env: { ...process.env, DISPLAY: desktop.display } });
/**
 * A left click on the panel's button that `buttonOf(panel)` places on screen, as a person makes it:
 * the pointer goes onto the button, and presses it once the page shows it lit under the pointer
 * (the button's colour below its label is no longer its colour at rest), that is once the page has
 * taken the pointer's coming. A page that draws its view anew, or a panel that moves, before the
 * button is lit may leave the pointer on a new button the page never saw it come to, or on another
 * place: the pointer comes again, to where the button is then. The colour at rest is read once,
 * before the pointer first comes: read again while the pointer is on the button, it may still be
 * the lit one, as the page takes the pointer's going as late as its coming. The pointer leaves
 * after the click, so the next button's colour at rest is not read under it.
 */
async function clickButton({ desktop, drawn }, buttonOf) {
  const colourBelow = (button) => pixel(desktop, button.x, button.y + 9);
  let panel = await waitShown(desktop, PANEL);
  const atRest = await colourBelow(buttonOf(panel));
  for (;;) {
    const button = buttonOf(panel);
    const draws = drawn.count();
    await xdotool(desktop, 'mousemove', button.x, button.y);
    const lit = await waitUntil(async () => {
      if ((await colourBelow(button)) !== atRest) return 'lit';
      const now = await shown(desktop, PANEL);
      const moved = !now || now.x !== panel.x || now.y !== panel.y || now.height !== panel.height;
      return (moved || drawn.count() !== draws) && 'again';
    }, 'the button lit under the pointer');
    if (lit === 'lit') break;
    panel = await waitShown(desktop, PANEL);
  }
  await xdotool(desktop, 'click', 1);
  await xdotool(desktop, 'mousemove', 1, 1);
}

/**
 * Waits until the panel is on screen with `view` laid out at its height and standing as `placed`
 * says, and answers where it is: a click on its buttons lands then.
 */
async function viewReady({ desktop, drawn }, view, placed, what) {
  let last;
  return waitUntil(
    async () => {
      last = await shown(desktop, PANEL);
      const page = drawn.latest();
      return last && page?.view === view && page.height === last.height && placed(last) && last;
    },
    what,
  ).catch(async (error) => {
    const shot = join(ARTIFACTS, `desktop-panel-not-${view}.png`);
    await desktop.probe.ask(`shot ${shot} ${PANEL}`);
    throw new Error(`${error.message}; the panel is at ${JSON.stringify(last)}, its page drew ${JSON.stringify(drawn.latest())} (${shot})`);
  });
}

// The footer's buttons, from the panel's bottom corners: Settings in the main view's right one,
// Back in the settings' left one.
const settingsButton = (panel) => ({ x: panel.x + panel.width - 44, y: panel.y + panel.height - 22 });
const backButton = (panel) => ({ x: panel.x + 33, y: panel.y + panel.height - 22 });

/** Opens the panel from the tray with one click; it must be closed. */
async function openFromTray(session) {
  assert.equal(await shown(session.desktop, PANEL), null, 'the panel is closed before the click');
  await session.desktop.probe.ask(`activate ${TRAY.x} ${TRAY.y}`);
}

/** Closes the panel, whatever it shows, and waits until it is off screen. */
async function closePanel({ desktop, page }) {
  assert.deepEqual(await page.invoke('close_panel'), { ok: null });
  await waitHidden(desktop, PANEL);
}

/** Switches the meter on and waits until it is on screen. */
async function meterOn({ desktop, page }) {
  assert.deepEqual(await page.invoke('strip_set', { on: true }), { ok: null });
  return waitShown(desktop, STRIP);
}

/** The shown windows' titles from the bottom of the screen's stack to its top. */
const stacking = async (desktop) => (await desktop.probe.ask('stacking')).slice('stacking '.length).split('|');
const panelOverMeter = async (desktop) => {
  const stack = await stacking(desktop);
  return stack.includes(STRIP) && stack.indexOf(PANEL) > stack.indexOf(STRIP);
};

/**
 * With the panel open and focused over the meter's place, the meter switched off and on again
 * goes under the panel. A window manager may map the meter on top first; the panel is stacked
 * over it again then. What covers what is read from the screen's stack of windows, not from its
 * pixels: without a compositor a part of a window not yet painted shows whatever lay there before,
 * the meter's bar included.
 */
async function meterStaysUnderThePanel(session) {
  const { desktop, page } = session;
  await meterOn(session);
  await openFromTray(session);
  const bottom = desktop.workArea.y + desktop.workArea.height;
  const panel = await viewReady(session, 'main', (shown) => shown.y + shown.height === bottom, 'the panel on the task bar');
  await waitUntil(async () => (await desktop.probe.ask('focus')) === `focus ${PANEL}`, 'the panel focused');
  const meter = await shown(desktop, STRIP);
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  assert.ok(overlap(panel, meter), `the meter lies under the panel: ${JSON.stringify({ panel, meter })}`);
  await waitUntil(() => panelOverMeter(desktop), 'the panel opened over the meter');
  assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
  await waitHidden(desktop, STRIP);
  await meterOn(session);
  await waitUntil(() => panelOverMeter(desktop), 'the panel over the meter').catch(async (error) => {
    throw new Error(`${error.message}: the screen stacks ${(await stacking(desktop)).join(' < ')}`);
  });
}

describe('on the task bar', () => {
  let session;
  // The meter's saved place lies where the panel opens, so that one can cover the other.
  const STRIP_PLACE = { x: 800, y: 620 };

  before(async () => {
    session = await startOn({ 'strip-position.json': `{"lx":${STRIP_PLACE.x}.0,"ly":${STRIP_PLACE.y}.0}` });
    await mkdir(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await session?.stop();
  });

  test('the panel stands on the task bar after its first fit and through a view change and back', async () => {
    const { desktop } = session;
    const bottom = desktop.workArea.y + desktop.workArea.height;
    const standing = (panel) => panel.y + panel.height === bottom;
    await openFromTray(session);
    try {
      // Opened at the height it had, 400 points, then fitted to its page, which has its reading.
      const fitted = await viewReady(session, 'main', (panel) => standing(panel) && panel.height < 400, 'the main view on the task bar');
      await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-panel-bottom-tray.png')} ${PANEL}`);
      // Settings is taller; Back returns to the main view, shorter again.
      await clickButton(session, settingsButton);
      const tall = await viewReady(session, 'settings', (panel) => standing(panel) && panel.height > fitted.height, 'the settings on the task bar');
      await clickButton(session, backButton);
      await viewReady(session, 'main', (panel) => standing(panel) && panel.height < tall.height, 'the main view on the task bar again');
    } finally {
      await closePanel(session);
    }
  });

  test('the meter switched on from the open panel stays under it', async () => {
    try {
      await meterStaysUnderThePanel(session);
    } finally {
      await closePanel(session);
    }
  });

  test('without a compositor the meter, in a row and stacked, is cut to the bar its page draws: its corners and its ends show the desktop, not black', async () => {
    const { desktop, page } = session;
    const shownFirst = await meterOn(session);
    const desktopColour = await pixel(desktop, shownFirst.x - 3, shownFirst.y);
    assert.notEqual(desktopColour, '0 0 0');
    for (const stacked of [false, true]) {
      assert.deepEqual(await page.invoke('strip_layout', { vertical: stacked }), { ok: null });
      // The meter's page sizes its window to its bar once it has drawn it, and the window is cut
      // to that bar then: the screen is read until it shows the meter so, at the meter's size then.
      let seen;
      await waitUntil(async () => {
        const strip = await shown(desktop, STRIP);
        if ((strip.height > 36) !== stacked) return false;
        const middle = strip.y + Math.floor(strip.height / 2);
        const right = strip.x + strip.width - 1;
        const bottom = strip.y + strip.height - 1;
        const desktopThere = {
          'top left': [strip.x, strip.y],
          'bottom left': [strip.x, bottom],
          'top right': [right, strip.y],
          'bottom right': [right, bottom],
          // The room the page leaves right of its bar.
          'right end': [right, middle],
          'right end, inner pixel': [right - 1, middle],
        };
        // Stacked, the room below the bar too.
        if (stacked) desktopThere['bottom end'] = [strip.x + 40, bottom];
        seen = {};
        for (const [where, [x, y]] of Object.entries(desktopThere)) seen[where] = await pixel(desktop, x, y);
        // Its bar reaches up to that room, painted to the last column the window is cut to.
        seen['bar by the right end'] = await pixel(desktop, right - 2, middle);
        seen['bar above its bottom end'] = await pixel(desktop, strip.x + 40, stacked ? bottom - 2 : bottom - 1);
        return (
          Object.keys(desktopThere).every((where) => seen[where] === desktopColour) &&
          ['bar by the right end', 'bar above its bottom end'].every((where) => ![desktopColour, '0 0 0'].includes(seen[where]))
        );
      }, `the meter ${stacked ? 'stacked' : 'in a row'} cut to its bar`).catch((error) => {
        throw new Error(`${error.message}: the screen shows ${JSON.stringify(seen)}, the desktop ${desktopColour}`);
      });
      await desktop.probe.ask(`shot ${join(ARTIFACTS, `desktop-strip-no-compositor${stacked ? '-stacked' : ''}.png`)} ${STRIP}`);
    }
    assert.deepEqual(await page.invoke('strip_layout', { vertical: false }), { ok: null });
  });

  test('the windows carry the class the application menu\'s entry names', async () => {
    const { desktop } = session;
    const entry = await readFile(new URL('../../data/gaugewatch.desktop.in', import.meta.url), 'utf8');
    const named = entry.match(/^StartupWMClass=(.+)$/m)?.[1];
    assert.ok(named, 'the entry names the windows\' class');
    await meterOn(session);
    await waitUntil(() => desktop.probe.window(PANEL), 'the panel window made');
    for (const name of [PANEL, STRIP]) {
      const [, , windowClass] = (await desktop.probe.ask(`class ${name}`)).split(' ');
      assert.equal(windowClass, named, name);
    }
  });
});

test('under xfwm4 without its compositor, the meter switched on from the open panel stays under it', async () => {
  const STRIP_PLACE = { x: 800, y: 620 };
  const session = await startOn({ 'strip-position.json': `{"lx":${STRIP_PLACE.x}.0,"ly":${STRIP_PLACE.y}.0}` }, { windowManager: 'xfwm4' });
  try {
    await meterStaysUnderThePanel(session);
  } finally {
    await session.stop();
  }
});

test('a pinned panel that grows stays inside the work area above the task bar, and Back returns it to its saved place', async () => {
  const PANEL_PLACE = { x: 200, y: 300 };
  const session = await startOn({ 'panel-position.json': `{"lx":${PANEL_PLACE.x}.0,"ly":${PANEL_PLACE.y}.0}` });
  const { desktop } = session;
  const area = desktop.workArea;
  const inWorkArea = (panel) => panel.y >= area.y && panel.y + panel.height <= area.y + area.height;
  try {
    await openFromTray(session);
    const atPlace = (panel) => panel.x === PANEL_PLACE.x && panel.y === PANEL_PLACE.y;
    await viewReady(session, 'main', atPlace, 'the main view at the saved place');
    await clickButton(session, settingsButton);
    // Taller than the room below the saved place: moved up, its footer above the task bar.
    await viewReady(session, 'settings', (panel) => panel.height > area.height - PANEL_PLACE.y && inWorkArea(panel), 'the settings inside the work area');
    await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-pinned-settings.png')} ${PANEL}`);
    await clickButton(session, backButton);
    await viewReady(session, 'main', atPlace, 'the main view back at the saved place');
  } finally {
    await session.stop();
  }
});

test('a pinned panel and the meter come back at their saved places, which only the user\'s drag changes', async () => {
  const PANEL_PLACE = { x: 200, y: 150 };
  const STRIP_PLACE = { x: 300, y: 100 };
  const session = await startOn({
    'panel-position.json': `{"lx":${PANEL_PLACE.x}.0,"ly":${PANEL_PLACE.y}.0}`,
    'strip-position.json': `{"lx":${STRIP_PLACE.x}.0,"ly":${STRIP_PLACE.y}.0}`,
  });
  const { desktop, program, page } = session;
  try {
    const file = (name) => join(dataDir(program.home), name);
    const saved = async (name) => ({ text: await readFile(file(name), 'utf8'), changed: (await stat(file(name))).mtimeMs });
    const before = { panel: await saved('panel-position.json'), strip: await saved('strip-position.json') };
    const at = (place) => (window) => window.x === place.x && window.y === place.y;
    const cameBack = async (name, place) => {
      const window = await waitShown(desktop, name);
      assert.ok(at(place)(window), `"${name}" at its saved place ${JSON.stringify(place)}, not at ${JSON.stringify(window)}`);
    };

    await cameBack(STRIP, STRIP_PLACE);
    // Each shown again beside the other, where a window manager that placed them would look for
    // free room.
    for (let round = 0; round < 3; round++) {
      await openFromTray(session);
      await cameBack(PANEL, PANEL_PLACE);
      assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
      await waitHidden(desktop, STRIP);
      await meterOn(session);
      await cameBack(STRIP, STRIP_PLACE);
      await closePanel(session);
    }
    // Windows the window manager had its say on, a while later: still where they were.
    assert.ok(at(STRIP_PLACE)(await shown(desktop, STRIP)));
    assert.deepEqual(await saved('panel-position.json'), before.panel);
    assert.deepEqual(await saved('strip-position.json'), before.strip);

    // The window manager places the meter while the user holds the button down elsewhere (on
    // the desktop): the program sees the move, and keeps the user's place. Placed back, it is
    // where it was.
    const scenes = await page.openEvents('desk');
    const modelAt = async (place) => {
      for (;;) {
        const scene = JSON.parse((await scenes.next('desk-scene', 60_000)).data);
        if (at(place)(scene.windows.find((window) => window.label === 'strip') ?? {})) return;
      }
    };
    const [meter] = (await xdotool(desktop, 'search', '--name', `^${STRIP}$`)).stdout.trim().split('\n');
    await xdotool(desktop, 'mousemove', 1000, 300, 'mousedown', 1);
    try {
      await xdotool(desktop, 'windowmove', meter, 40, 60);
      await modelAt({ x: 40, y: 60 });
    } finally {
      await xdotool(desktop, 'mouseup', 1);
    }
    await xdotool(desktop, 'windowmove', meter, STRIP_PLACE.x, STRIP_PLACE.y);
    await modelAt(STRIP_PLACE);
    scenes.close();
    assert.deepEqual(await saved('strip-position.json'), before.strip);

    // The user's drag of the meter by its left end, through the window manager, is saved.
    const to = { x: STRIP_PLACE.x + 200, y: STRIP_PLACE.y + 300 };
    const from = { x: STRIP_PLACE.x + 5, y: STRIP_PLACE.y + 18 };
    await xdotool(desktop, 'mousemove', from.x, from.y, 'mousedown', 1);
    let nudge = 0;
    await waitUntil(async () => {
      nudge = 1 - nudge;
      await xdotool(desktop, 'mousemove', from.x + 10 + nudge, from.y + 10);
      return (await shown(desktop, STRIP)).x > STRIP_PLACE.x;
    }, 'the meter following the pointer');
    await xdotool(desktop, 'mousemove', from.x + 200, from.y + 300, 'mouseup', 1);
    await waitUntil(async () => at(to)(await shown(desktop, STRIP)), 'the meter at its new place');
    await waitUntil(
      async () => (await saved('strip-position.json')).text === `{"lx":${to.x}.0,"ly":${to.y}.0}`,
      'the new place saved',
    );
  } finally {
    await session.stop();
  }
});

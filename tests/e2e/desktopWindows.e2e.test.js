// The program on a desktop session, as a user meets it with no browser anywhere: a private X server
// with a tray host on a private session bus. The panel page runs hidden in the program's own web
// view from the start, the tray shows its figures, a click in the tray maps the panel where the
// placement rules put it, and the strip is a floating window that keeps where it was dragged.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { ARTIFACTS } from './program_session.js';
import {
  copyDataFile,
  dataDir,
  fiveHourLimits,
  PANEL,
  SCREEN,
  startDesktop,
  startDesktopProgram,
  STRIP,
  waitUntil,
} from './desktop_session.js';

const run = promisify(execFile);
const SETTINGS = { welcomed: true, lang: 'en', strip: true, theme: 'light' };

let desktop;
let program;
let page;

async function prepareHome(home) {
  // A quarter of the 5-hour window used.
  await installCodex(home, fiveHourLimits(25));
  await writeHomeFile(home, '.local/share/com.gaugewatch.meterlacing/settings.json', JSON.stringify(SETTINGS));
}

before(async () => {
  desktop = await startDesktop();
  program = await startDesktopProgram(desktop, { prepareHome });
  page = await connectAsGuest(program);
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await program?.stop();
  await desktop?.stop();
});

const window = (name) => desktop.probe.window(name);
const mapped = (name) => waitUntil(async () => (await window(name))?.mapped, `"${name}" mapped`);
const unmapped = (name) => waitUntil(async () => (await window(name))?.mapped === false, `"${name}" unmapped`);

/** Clicks the tray item at (x, y) until the panel is mapped (a click just after a hide is ignored). */
async function openFromTray(x, y) {
  await waitUntil(async () => {
    await desktop.probe.ask(`activate ${x} ${y}`);
    return waitUntil(async () => (await window(PANEL)).mapped, 'the panel', 5000).catch(() => false);
  }, 'the panel opened from the tray');
}

const focusOn = (name) => waitUntil(async () => (await desktop.probe.ask('focus')) === `focus ${name}`, `the focus on "${name}"`);

/**
 * Another window takes the focus from the panel, once the panel has it (the focus it asks for as it
 * maps can come after the probe's answer); answers once the program has had the focus change.
 */
async function focusAwayFromPanel() {
  await focusOn(PANEL);
  await desktop.probe.ask('focus-away');
  await focusOn('Another application');
  // The server sent the program its focus event before it answered the probe; two round trips
  // through the program's main thread let the program handle it and the check that follows.
  for (let i = 0; i < 2; i++) assert.deepEqual(await page.invoke('app_version'), { ok: '1.0.37' });
}

test('the panel page runs hidden in its web view: the tray shows the fake Codex with no browser open', async () => {
  await desktop.probe.seen('registered ');
  const title = await waitUntil(async () => {
    const text = (await desktop.probe.ask('title')).slice('title '.length);
    return /\d+%/.test(text) && text;
  }, 'the tray title with a figure');
  assert.match(title, /75%/);
  const [, size, opaque, coloured] = (await desktop.probe.ask('icon')).split(' ');
  // One ring is square; more stand side by side in one icon.
  const [width, height] = size.split('x').map(Number);
  assert.ok(height > 0 && width >= height && width % height === 0, `the icon's size ${size}`);
  assert.ok(Number(opaque) > 0 && Number(coloured) > 0, 'the ring is drawn in colour, no longer the empty grey one');
  assert.equal((await window(PANEL)).mapped, false, 'no window was shown for it');
});

test('a tray click maps the panel at its place under the point, inside the work area; focus elsewhere hides it', async () => {
  const mappedAfter = async (x, y) => {
    const [, , ...frame] = (await desktop.probe.ask(`activate-timed ${x} ${y}`)).split(' ').map(Number);
    const [left, top, width, height] = frame;
    return { left, top, width, height };
  };
  // A click at the top right: under the point, kept 4 points inside the display's edge.
  assert.deepEqual(await mappedAfter(1270, 5), { left: SCREEN.width - 384, top: 5, width: 380, height: 400 });
  await page.invoke('close_panel');
  await unmapped(PANEL);
  // A click low on the screen, as in a panel at the bottom: the panel opens above the point.
  const low = await mappedAfter(700, 790);
  assert.equal(low.left, 700 - 190);
  assert.equal(low.top + low.height, 790);
  await focusAwayFromPanel();
  await unmapped(PANEL);
});

test('a pinned panel stays when the focus goes elsewhere', async () => {
  assert.deepEqual(await page.invoke('set_pinned', { on: true }), { ok: null });
  try {
    await openFromTray(700, 300);
    await focusAwayFromPanel();
    assert.equal((await window(PANEL)).mapped, true);
    await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-panel-light.png')} ${PANEL}`);
    await desktop.probe.ask(`shot ${join(ARTIFACTS, 'desktop-strip-light.png')} ${STRIP}`);
    // The strip's theme button flips both pages to dark.
    await page.emit('theme-flip');
    for (const [name, file] of [
      [PANEL, 'desktop-panel-dark.png'],
      [STRIP, 'desktop-strip-dark.png'],
    ]) {
      await waitUntil(async () => {
        const lightness = Number((await desktop.probe.ask(`shot ${join(ARTIFACTS, file)} ${name}`)).split(' ')[1]);
        return lightness < 0.5;
      }, `"${name}" drawn dark`);
    }
  } finally {
    await page.invoke('set_pinned', { on: false });
    await page.invoke('close_panel');
  }
});

test('the strip floats above other windows, and where it is dragged is kept across a restart', async () => {
  const strip = await waitUntil(async () => {
    const found = await window(STRIP);
    return found?.mapped && found;
  }, 'the strip shown');
  assert.equal(strip.above, true, 'the strip asks to stay above other windows');
  // Its left padding is a drag region: the window follows the pointer while the button is held.
  const from = { x: strip.x + 5, y: strip.y + 18 };
  const to = { x: strip.x - 300, y: strip.y - 400 };
  const xdotool = (...args) => run('xdotool', args.map(String), { env: { ...process.env, DISPLAY: desktop.display } });
  await xdotool('mousemove', from.x, from.y, 'mousedown', 1);
  // The move starts once the page has seen the press; small moves go on until the window follows.
  let nudge = 0;
  await waitUntil(async () => {
    nudge = 1 - nudge;
    await xdotool('mousemove', from.x - 10 - nudge, from.y - 10);
    return (await window(STRIP)).x < strip.x;
  }, 'the strip following the pointer');
  await xdotool('mousemove', from.x - 150, from.y - 200, 'mousemove', from.x - 300, from.y - 400, 'mouseup', 1);
  await waitUntil(async () => {
    const moved = await window(STRIP);
    return moved.x === to.x && moved.y === to.y;
  }, 'the strip at its new place');
  const saved = await waitUntil(async () => {
    const text = await readFile(join(dataDir(program.home), 'strip-position.json'), 'utf8').catch(() => '');
    return text.includes(`"lx":${to.x}.0,"ly":${to.y}.0`) && text;
  }, 'the place saved');
  assert.equal(saved, `{"lx":${to.x}.0,"ly":${to.y}.0}`);

  assert.equal(await program.end('SIGTERM'), 0);
  const first = program;
  program = await startDesktopProgram(desktop, {
    prepareHome: async (home) => {
      await prepareHome(home);
      await copyDataFile(first.home, home, 'strip-position.json');
    },
  });
  await first.stop();
  page = await connectAsGuest(program);
  await waitUntil(async () => {
    const back = await window(STRIP);
    return back?.mapped && back.x === to.x && back.y === to.y;
  }, 'the strip back at its saved place');
});

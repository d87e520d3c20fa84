// The Auto-Starter's daily time typed into the program's own window (WebKit, not Chromium) with the
// keyboard's real key events, in German and in Japanese: 1, 9, 3, 0 and Tab store 19:30.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { ARTIFACTS } from './program_session.js';
import { dataDir, fiveHourLimits, PANEL, startDesktop, startDesktopProgram, waitUntil } from './desktop_session.js';

const run = promisify(execFile);
// More stops than the settings view has controls before the time field and a few after it.
const MAX_STOPS = 80;

const settingsOf = (language) => ({
  welcomed: true,
  lang: language,
  theme: 'light',
  autoStart: { on: true, time: '07:00', targets: ['codex'] },
});

/** The panel page's next word that it has drawn `view` ({ view, height }), read from its events. */
async function drawnView(page, view) {
  const events = await page.openEvents('strip');
  try {
    for (;;) {
      const drawn = JSON.parse((await events.next('panel-drawn', 60_000)).data);
      if (drawn.view === view) return drawn;
    }
  } finally {
    events.close();
  }
}

const storedAutoStart = async (home) => {
  const text = await readFile(join(dataDir(home), 'settings.json'), 'utf8').catch(() => '{}');
  return JSON.parse(text).autoStart;
};

/**
 * The time typed in the panel of a program that shows its views in `language`: the panel opened
 * from the tray, the settings opened from the keyboard (Shift+Tab from the top reaches the
 * footer's last button, Settings), then the keyboard goes from control to control with Tab and
 * types 1, 9, 3, 0 and Tab at each stop. Switches and buttons take no digits, so only the time
 * field takes them. Answers the stored auto-start settings once the time has changed.
 */
async function typeTimeIn(language) {
  const desktop = await startDesktop();
  let program;
  try {
    program = await startDesktopProgram(desktop, {
      env: { LANGUAGE: language },
      prepareHome: async (home) => {
        await installCodex(home, fiveHourLimits(25));
        await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify(settingsOf(language)));
      },
    });
    const page = await connectAsGuest(program);
    const key = (...keys) => run('xdotool', ['key', '--clearmodifiers', ...keys], { env: { ...process.env, DISPLAY: desktop.display } });
    await desktop.probe.seen('registered ');
    // The tray's title has its figure: the page has its first reading and draws its views anew only as readings come.
    await waitUntil(async () => /\d/.test(await desktop.probe.ask('title')), 'the reading in the tray');
    const mainDrawn = drawnView(page, 'main');
    await waitUntil(async () => {
      await desktop.probe.ask('activate 700 300');
      return waitUntil(async () => (await desktop.probe.window(PANEL))?.mapped, 'the panel', 5000).catch(() => false);
    }, 'the panel opened from the tray');
    await waitUntil(async () => (await desktop.probe.ask('focus')) === `focus ${PANEL}`, 'the panel focused');
    await mainDrawn;
    await mkdir(ARTIFACTS, { recursive: true });

    const settingsDrawn = drawnView(page, 'settings');
    await key('shift+Tab', 'Return');
    await settingsDrawn;
    await key('Tab');
    for (let stop = 0; stop < MAX_STOPS; stop += 1) {
      const stored = await storedAutoStart(program.home);
      if (stored.time !== '07:00') {
        await desktop.probe.ask(`shot ${join(ARTIFACTS, `desktop-autostart-time-${language}.png`)} ${PANEL}`);
        return stored;
      }
      await key('1', '9', '3', '0', 'Tab');
    }
    // The last keys' time may still be on its way to the file.
    return await waitUntil(async () => {
      const stored = await storedAutoStart(program.home);
      return stored.time !== '07:00' && stored;
    }, `the time stored, after ${MAX_STOPS} stops`, 10_000);
  } finally {
    await program?.stop();
    await desktop.stop();
  }
}

for (const language of ['de', 'ja']) {
  test(`in the program's own window, in ${language}: 1, 9, 3, 0 and Tab in the time field store 19:30`, { timeout: 180_000 }, async () => {
    const stored = await typeTimeIn(language);
    assert.equal(stored.time, '19:30');
    assert.equal(stored.on, true);
  });
}

// The Auto-Starter's daily time typed into the program's own window (WebKit, not Chromium) with the
// keyboard's and the mouse's real events: from the keyboard alone, 1, 9, 3, 0 and Tab store 19:30;
// a click into the field selects its time, so what is typed replaces it, in the separators the
// views write times with and in full-width digits; a time that cannot be read is not stored and a
// note under the field says so. The field and the note are found, and the field's text read, through
// the accessibility tree, as a screen reader finds them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { EN, TABLES } from '../../ui/locales/index.js';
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
 * Runs `use` with the settings view of a program that shows its views in `language`, opened as a
 * user opens it: the panel from the tray, the settings from the keyboard (Shift+Tab from the top
 * reaches the footer's last button, Settings). `use` gets { desktop, program, xdotool(...args) }.
 * The program's windows are open to the accessibility tree.
 */
async function withSettingsIn(language, use) {
  const desktop = await startDesktop();
  let program;
  try {
    program = await startDesktopProgram(desktop, {
      env: { LANGUAGE: language, NO_AT_BRIDGE: '0' },
      prepareHome: async (home) => {
        await installCodex(home, fiveHourLimits(25));
        await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify(settingsOf(language)));
      },
    });
    const page = await connectAsGuest(program);
    const xdotool = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: desktop.display } });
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
    await xdotool('key', '--clearmodifiers', 'shift+Tab', 'Return');
    await settingsDrawn;
    return await use({ desktop, program, xdotool });
  } finally {
    await program?.stop();
    await desktop.stop();
  }
}

/**
 * The program's first object of `role` whose name or text begins with `prefix`, scrolled into
 * view: { x, y, width, height, text }, or null when there is none.
 */
async function accessible(desktop, role, prefix) {
  const probe = process.env.GAUGEWATCH_ACCESSIBLE_PROBE;
  if (!probe) throw new Error('GAUGEWATCH_ACCESSIBLE_PROBE is not set; run this test through ctest');
  // It answers "none", and exits with 1, when there is no such object.
  const { stdout } = await run(probe, ['gaugewatch', role, prefix], { env: { ...process.env, ...desktop.env } }).catch((failed) => {
    if (failed.code === 1 && failed.stdout === 'none\n') return failed;
    throw new Error(`the accessibility probe failed (${failed.code ?? failed.signal}): ${failed.stderr}`);
  });
  const [place, ...text] = stdout.split('\n');
  if (place === 'none') return null;
  const [x, y, width, height] = place.split(' ').map(Number);
  return { x, y, width, height, text: text.join('\n').replace(/\n$/, '') };
}

for (const language of ['de', 'ja']) {
  test(`in the program's own window, in ${language}: 1, 9, 3, 0 and Tab in the time field store 19:30`, { timeout: 180_000 }, async () => {
    // The keyboard goes from control to control with Tab and types 1, 9, 3, 0 and Tab at each
    // stop. Switches and buttons take no digits, so only the time field takes them.
    const stored = await withSettingsIn(language, async ({ desktop, program, xdotool }) => {
      await xdotool('key', '--clearmodifiers', 'Tab');
      for (let stop = 0; stop < MAX_STOPS; stop += 1) {
        const autoStart = await storedAutoStart(program.home);
        if (autoStart.time !== '07:00') {
          await desktop.probe.ask(`shot ${join(ARTIFACTS, `desktop-autostart-time-${language}.png`)} ${PANEL}`);
          return autoStart;
        }
        await xdotool('key', '--clearmodifiers', '1', '9', '3', '0', 'Tab');
      }
      // The last keys' time may still be on its way to the file.
      return await waitUntil(async () => {
        const autoStart = await storedAutoStart(program.home);
        return autoStart.time !== '07:00' && autoStart;
      }, `the time stored, after ${MAX_STOPS} stops`, 10_000);
    });
    assert.equal(stored.time, '19:30');
    assert.equal(stored.on, true);
  });
}

for (const language of ['fi', 'ja']) {
  test(`in the program's own window, in ${language}: a click into the time field and 1930, 08.45 or ０７１５ with Tab store that time; 25:99 is not stored, and a note says so`, { timeout: 180_000 }, async () => {
    const texts = { ...EN, ...TABLES[language] };
    const label = texts.asTime;
    await withSettingsIn(language, async ({ desktop, program, xdotool }) => {
      /**
       * Clicks into the time field near the end of its text, where a caret would go after the time
       * it holds, once the field shows `shown`: the view is drawn anew after each time stored.
       */
      async function clickIntoField(shown) {
        const field = await waitUntil(async () => {
          const found = await accessible(desktop, 'entry', label);
          return found?.text === shown && found;
        }, `the time field showing ${shown}`);
        await xdotool('mousemove', String(field.x + field.width - 4), String(Math.round(field.y + field.height / 2)), 'click', '1');
      }
      let shown = '07:00';
      const typings = [['1930', '19:30'], ['08.45', '08:45'], ['０７１５', '07:15']];
      // Full-width digits are on no key of the test's keyboard: each is given one of its own.
      await desktop.probe.ask(`keys ${typings.map(([typed]) => typed).join('')}`);
      for (const [typed, time] of typings) {
        await clickIntoField(shown);
        shown = time;
        await xdotool('type', '--delay', '30', typed);
        // What the field holds now is what was typed, in the characters typed: the click selected the time it held.
        await waitUntil(async () => (await accessible(desktop, 'entry', label))?.text === typed, `"${typed}" in the field`, 10_000);
        await xdotool('key', '--clearmodifiers', 'Tab');
        await waitUntil(async () => (await storedAutoStart(program.home)).time === time, `${time} stored after "${typed}"`);
      }

      await clickIntoField(shown);
      await xdotool('type', '--delay', '30', '25:99');
      await xdotool('key', '--clearmodifiers', 'Tab');
      const said = texts.asTimeInvalid.replace('{time}', '07:15');
      // The tree may hold the note a moment before its text.
      await waitUntil(async () => (await accessible(desktop, 'section', said.slice(0, 12)))?.text === said, 'the note under the field');
      assert.equal((await accessible(desktop, 'entry', label)).text, '25:99', 'what was typed stays in the field');
      await desktop.probe.ask(`shot ${join(ARTIFACTS, `desktop-autostart-time-refused-${language}.png`)} ${PANEL}`);
      assert.equal((await storedAutoStart(program.home)).time, '07:15', 'nothing stored');
    });
  });
}

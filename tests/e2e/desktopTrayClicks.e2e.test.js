// Every click on the tray takes effect, whatever happens around the open panel meanwhile: bursts
// of refreshes redrawing it, the tray item and the meter, a keyboard grab (a window manager's key
// binding, another program's menu), or another program taking the focus. A click that follows a
// hide the user did not make opens the panel again. Runs under openbox with a task bar; run it
// beside load too (scripts/stress-tests.sh).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { dataDir, fiveHourLimits, PANEL, pollLog, startDesktop, startDesktopProgram, waitUntil } from './desktop_session.js';

const ROUNDS = 8;

test('no tray click is lost through refreshes, keyboard grabs and a focus taken by another program', async () => {
  const desktop = await startDesktop({ windowManager: true, taskBar: 32 });
  const program = await startDesktopProgram(desktop, {
    prepareHome: async (home) => {
      await installCodex(home, fiveHourLimits(25));
      await writeHomeFile(home, `${dataDir('')}/settings.json`, JSON.stringify({ welcomed: true, lang: 'en', strip: true }));
    },
  });
  try {
    const page = await connectAsGuest(program);
    await desktop.probe.seen('registered ');
    const mapped = async () => (await desktop.probe.window(PANEL))?.mapped === true;
    /** One click on the tray, which must open or close the panel. */
    async function click(opens) {
      await desktop.probe.ask('activate 1200 784');
      await waitUntil(async () => (await mapped()) === opens, `the click to ${opens ? 'open' : 'close'} the panel taken`);
      if (opens) await waitUntil(async () => (await desktop.probe.ask('focus')) === `focus ${PANEL}`, 'the panel focused');
    }
    const runs = async () => (await pollLog(program.home)).split('\n').filter((line) => / poll /.test(line)).length;
    /** Asks for refreshes at once and waits until at least one more has run. */
    async function refreshes() {
      const before = await runs();
      for (const answer of await Promise.all([1, 2, 3].map(() => page.invoke('refresh')))) assert.deepEqual(answer, { ok: null });
      await waitUntil(async () => (await runs()) > before, 'a refresh run');
    }

    for (let round = 0; round < ROUNDS; round++) {
      await click(true);
      // Every other round, a keyboard grab lasts through the refreshes.
      if (round % 2) await desktop.probe.ask('grab on');
      await refreshes();
      if (round % 2) await desktop.probe.ask('grab off');
      await click(false);
    }

    // Another program takes the focus: the panel hides, and the user's click opens it at once.
    await click(true);
    await desktop.probe.ask('focus-away');
    await waitUntil(async () => !(await mapped()), 'the panel hidden once the focus is elsewhere');
    await click(true);
  } finally {
    await program.stop();
    await desktop.stop();
  }
});

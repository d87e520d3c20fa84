// The tray item as desktop trays meet it: where no tray host shows it, the meter stands in for it
// and the settings say so.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { dataDir, fiveHourLimits, startDesktop, startDesktopProgram, STRIP, waitUntil } from './desktop_session.js';

async function prepareHome(home) {
  await installCodex(home, fiveHourLimits(40));
  await writeHomeFile(home, '.local/share/com.gaugewatch.meterlacing/settings.json', JSON.stringify({ welcomed: true, lang: 'en' }));
}

const storedSettings = async (home) => JSON.parse(await readFile(join(dataDir(home), 'settings.json'), 'utf8'));

test('without a tray host the meter is stored as on, and no switch leaves nothing on screen until a tray comes', async () => {
  const desktop = await startDesktop({ watcher: false });
  let program;
  try {
    program = await startDesktopProgram(desktop, { prepareHome });
    const meterMapped = async () => (await desktop.probe.window(STRIP))?.mapped === true;
    await waitUntil(meterMapped, 'the meter shown in place of the tray item');
    await waitUntil(async () => (await storedSettings(program.home)).strip === true, 'the panel page storing the meter as on');

    const page = await connectAsGuest(program);
    assert.deepEqual(await page.invoke('tray_shown'), { ok: false });
    assert.deepEqual(await page.invoke('strip_set', { on: false }), {
      err: 'no tray shows Gaugewatch on this desktop: the meter stays on',
    });
    assert.deepEqual(await page.invoke('tray_visible', { on: false }), { ok: null });
    assert.deepEqual(await page.invoke('close_panel'), { ok: null });
    assert.equal(await meterMapped(), true, 'the meter is still on screen');

    // Once a tray shows the item, the meter may go.
    await desktop.probe.ask('watcher on');
    await desktop.probe.seen('registered ');
    await waitUntil(async () => (await page.invoke('tray_shown')).ok === true, 'the tray host known');
    assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
    await waitUntil(async () => !(await meterMapped()), 'the meter hidden');
  } finally {
    await program?.stop();
    await desktop.stop();
  }
});

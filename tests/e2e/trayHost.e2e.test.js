// The tray item as desktop trays meet it: AppIndicator trays draw its label, the figures, beside
// its rings; Debian's indicator service takes it and shows its menu, whose entry opens the panel;
// each refresh reaches the tray as one update; where no tray host shows it (none there yet or for
// a while, one that does not list it, or a watcher with no host), the meter stands in for it, the
// settings say so, and the user's own meter choice is kept for when a tray shows it.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFile, mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { installCodex, setCodexLimits, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { dataDir, fiveHourLimits, PANEL, pollLog, startDesktop, startDesktopProgram, STRIP, waitUntil } from './desktop_session.js';

const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/', import.meta.url));

async function prepareHome(home, settings = {}) {
  await installCodex(home, fiveHourLimits(40));
  await writeHomeFile(home, '.local/share/com.gaugewatch.meterlacing/settings.json', JSON.stringify({ welcomed: true, lang: 'en', ...settings }));
}

const storedSettings = async (home) => JSON.parse(await readFile(join(dataDir(home), 'settings.json'), 'utf8'));

/**
 * Runs `body({ desktop, program })` with the program on a desktop made with `options`, `env` added
 * to its environment (a function makes it from the home folder's path), `settings` added to its
 * stored settings and `furnish(home)` run on its home folder; ends both after.
 */
async function onDesktop(options, body, { env, furnish = async () => {}, settings } = {}) {
  const desktop = await startDesktop(options);
  let program;
  try {
    const furnished = async (home) => {
      await prepareHome(home, settings);
      await furnish(home);
    };
    program = await startDesktopProgram(desktop, { prepareHome: furnished, env });
    await body({ desktop, program });
  } finally {
    await program?.stop();
    await desktop.stop();
  }
}

const meterMapped = async (desktop) => (await desktop.probe.window(STRIP))?.mapped === true;
const guests = new WeakMap();
/** Whether the program takes a tray to show its item, asked as a page asks. */
async function trayShown(program) {
  if (!guests.has(program)) guests.set(program, connectAsGuest(program));
  return (await (await guests.get(program)).invoke('tray_shown')).ok;
}

/** Waits until the program says whether a tray shows the item, and that it is `shown`. */
async function untilTrayShown(program, shown) {
  await waitUntil(async () => (await trayShown(program)) === shown, `the tray ${shown ? 'showing' : 'not showing'} the item`);
}

/** Whether the user's meter choice stored in settings.json is on. */
const storedMeter = async (home) => (await storedSettings(home)).strip === true;

test('a tray that comes up after the program: the meter stands in until then, and is then as the user switched it, never stored as on', async () => {
  await onDesktop({ watcher: false }, async ({ desktop, program }) => {
    await waitUntil(() => meterMapped(desktop), 'the meter shown in place of the tray item');
    const page = await connectAsGuest(program);
    await untilTrayShown(program, false);
    // Switched off while it stands in: the user's choice, and the meter stays on screen meanwhile.
    assert.deepEqual(await page.invoke('strip_set', { on: false }), { ok: null });
    assert.deepEqual(await page.invoke('tray_visible', { on: false }), { ok: null });
    assert.deepEqual(await page.invoke('close_panel'), { ok: null });
    assert.equal(await meterMapped(desktop), true, 'the meter is still on screen');

    await desktop.probe.ask('watcher on');
    await desktop.probe.seen('registered ');
    await untilTrayShown(program, true);
    await waitUntil(async () => !(await meterMapped(desktop)), 'the meter gone once the tray shows the item');
    assert.equal(await storedMeter(program.home), false);
  });
});

test('a tray that restarts: the meter stands in while it is gone, and the stored choice stays the user\'s', async () => {
  for (const chosen of [false, true]) {
    await onDesktop(
      {},
      async ({ desktop, program }) => {
        await desktop.probe.seen('registered ');
        await untilTrayShown(program, true);
        await waitUntil(async () => (await meterMapped(desktop)) === chosen, `the meter ${chosen ? 'shown' : 'not shown'} as chosen`);

        await desktop.probe.ask('watcher off');
        await untilTrayShown(program, false);
        await waitUntil(() => meterMapped(desktop), 'the meter shown while the tray is gone');

        await desktop.probe.ask('watcher on');
        await untilTrayShown(program, true);
        await waitUntil(async () => (await meterMapped(desktop)) === chosen, `the meter ${chosen ? 'kept' : 'gone'} as the user had it`);
        assert.equal(await storedMeter(program.home), chosen);
        assert.equal((await pollLog(program.home)).split('a tray host shows the status item').length - 1, 2);
      },
      { settings: { strip: chosen } },
    );
  }
});

test('a watcher that lists the item with no host registered does not show it: the meter stands in until a host registers, and again when it leaves', async () => {
  await onDesktop({ watcher: 'no-host' }, async ({ desktop, program }) => {
    await desktop.probe.seen('registered ');
    await waitUntil(() => meterMapped(desktop), 'the meter shown in place of the tray item');
    assert.equal(await trayShown(program), false);
    assert.match(await pollLog(program.home), /no tray host shows the status item \(the watcher has no tray host to show the item\); the meter is shown instead/);

    await desktop.probe.ask('host on');
    await untilTrayShown(program, true);
    await waitUntil(async () => !(await meterMapped(desktop)), 'the meter gone once a host shows the item');
    await desktop.probe.ask('host off');
    await untilTrayShown(program, false);
    await waitUntil(() => meterMapped(desktop), 'the meter back once the host has left');
    assert.equal(await storedMeter(program.home), false);
  });
});

test('a read of the watcher that fails once changes nothing: the item stays shown and no meter comes', async () => {
  await onDesktop({}, async ({ desktop, program }) => {
    await desktop.probe.seen('registered ');
    await untilTrayShown(program, true);
    assert.equal(await desktop.probe.ask('read-fails'), 'read-fails');
    await waitUntil(
      async () => (await pollLog(program.home)).includes("the tray host's list of items could not be read (GDBus.Error:org.freedesktop.DBus.Error.NoReply: the watcher is busy); whether it shows the status item stays as it was"),
      'the failed read logged',
    );
    assert.equal(await trayShown(program), true);
    assert.equal(await meterMapped(desktop), false);
    assert.doesNotMatch(await pollLog(program.home), /no tray host shows the status item/);
    assert.equal(await storedMeter(program.home), false);
  });
});

test('a tray host that does not list the item does not show it: the meter stands in, not stored as on', async () => {
  await onDesktop({ watcher: 'refuses' }, async ({ desktop, program }) => {
    await desktop.probe.seen('registered ');
    await waitUntil(() => meterMapped(desktop), 'the meter shown in place of the tray item');
    assert.equal(await trayShown(program), false);
    assert.match(await pollLog(program.home), /no tray host shows the status item \(the tray host did not take the item\); the meter is shown instead/);
    assert.equal(await storedMeter(program.home), false);
  });
});

test("Debian's indicator service takes the item, and the entry of the item's menu opens the panel", async () => {
  await onDesktop({ watcher: 'ayatana' }, async ({ desktop, program }) => {
    const page = await connectAsGuest(program);
    await waitUntil(async () => (await pollLog(program.home)).includes('a tray host shows the status item'), 'the item taken');
    assert.deepEqual(await page.invoke('tray_shown'), { ok: true });
    // What the indicator shows when the item is clicked: the menu the service hands it.
    const menu = await waitUntil(async () => {
      const answer = await desktop.probe.ask('indicator-menu gaugewatch');
      return answer !== 'indicator-menu none' && answer;
    }, 'the item held by the indicator service');
    assert.equal(menu, 'indicator-menu 1:Gaugewatch');
    assert.equal((await waitUntil(() => desktop.probe.window(PANEL), 'the panel window made')).mapped, false);
    assert.equal(await desktop.probe.ask('indicator-click gaugewatch 1'), 'indicator-clicked');
    await waitUntil(async () => (await desktop.probe.window(PANEL))?.mapped === true, 'the panel opened by the menu entry');
  });
});

test("the entry of the item's menu opens the panel next to where the menu was: at the pointer, inside the work area", async () => {
  await onDesktop({ watcher: 'ayatana', windowManager: true, taskBar: 32 }, async ({ desktop, program }) => {
    const page = await connectAsGuest(program);
    await waitUntil(async () => (await pollLog(program.home)).includes('a tray host shows the status item'), 'the item taken');
    await waitUntil(async () => (await desktop.probe.ask('indicator-menu gaugewatch')) === 'indicator-menu 1:Gaugewatch', 'the item held by the indicator service');
    const area = desktop.workArea;
    // Where the entry was chosen: in the lower half of the screen, as on a tray at the bottom,
    // the panel stands on that point; in the upper half it hangs from it.
    for (const pointer of [{ x: 700, y: 600 }, { x: 300, y: 150 }]) {
      await promisify(execFile)('xdotool', ['mousemove', String(pointer.x), String(pointer.y)], { env: { ...process.env, ...desktop.env } });
      assert.equal(await desktop.probe.ask('indicator-click gaugewatch 1'), 'indicator-clicked');
      const stands = (panel) => (pointer.y > area.height / 2 ? panel.y + panel.height === pointer.y : panel.y === pointer.y);
      let last;
      await waitUntil(async () => {
        last = await desktop.probe.window(PANEL);
        return last?.mapped && Math.abs(last.x + last.width / 2 - pointer.x) <= 1 && stands(last);
      }, `the panel opened at ${JSON.stringify(pointer)}`).catch((error) => {
        throw new Error(`${error.message}: the panel is at ${JSON.stringify(last)}`);
      });
      assert.ok(last.x >= area.x && last.y >= area.y && last.x + last.width <= area.x + area.width && last.y + last.height <= area.y + area.height, `inside the work area: ${JSON.stringify(last)}`);
      assert.deepEqual(await page.invoke('close_panel'), { ok: null });
      await waitUntil(async () => !(await desktop.probe.window(PANEL))?.mapped, 'the panel closed');
    }
  });
});

/** The program's resident memory, in kB. */
async function residentKb(pid) {
  return Number((await readFile(`/proc/${pid}/status`, 'utf8')).match(/^VmRSS:\s+(\d+)/m)[1]);
}

/** Whether the program runs under AddressSanitizer, whose quarantine keeps freed memory from use again. */
async function underAddressSanitizer(pid) {
  return (await readFile(`/proc/${pid}/maps`, 'utf8')).includes('libasan');
}

test("another client's menu calls that name the entry a million times, or click it a hundred thousand times, are answered at once and cost nothing; the item stays on the bus", async () => {
  await onDesktop({}, async ({ desktop, program }) => {
    const item = (await desktop.probe.seen('registered ')).split(' ')[1];
    // The panel page has drawn its first reading into the item: the program has settled.
    await waitUntil(async () => /\d+%/.test(await desktop.probe.ask('title')), 'the reading in the tray');
    const flood = async () => {
      assert.match(await desktop.probe.ask('menu-flood ids 1000000'), /^menu-flood refused .*a menu call names at most 1024 items, not 1000000$/);
      assert.match(await desktop.probe.ask('menu-flood events 100000'), /^menu-flood refused .*a menu call names at most 1024 events, not 100000$/);
    };
    // The bus library reads each call whole before the item sees it; what it takes for that is
    // taken once and used again, and the item keeps nothing of the calls.
    await flood();
    const before = await residentKb(program.pid);
    for (let round = 0; round < 3; round++) await flood();
    const after = await residentKb(program.pid);
    if (!(await underAddressSanitizer(program.pid))) {
      assert.ok(after - before < 16 * 1024, `memory stays flat: ${before} kB, then ${after} kB after three more rounds`);
    }
    assert.equal(await desktop.probe.ask('menu-flood events 1024'), 'menu-flood answered 0', 'clicks within bounds are taken');
    assert.equal(await desktop.probe.ask(`named ${item}`), 'named yes');
    assert.match(await desktop.probe.ask('title'), /\d+%/, 'the item still answers');
    // The 1,024 clicks of one call open the panel once.
    await waitUntil(async () => (await desktop.probe.window(PANEL))?.mapped === true, 'the panel opened by the clicks within bounds');
  });
});

/**
 * The icon Debian's indicator service names for the item, as an indicator loads it: { name, size,
 * coloured, folder }, or null while the service names none it can load.
 */
async function indicatorIcon(desktop) {
  const [word, name, size, coloured, ...folder] = (await desktop.probe.ask('indicator-icon gaugewatch')).split(' ');
  if (word !== 'indicator-icon' || folder.length === 0) return null;
  return { name, size, coloured: Number(coloured), folder: folder.join(' ') };
}

/** The width and height a PNG file's header gives; fails for a file that is not a PNG. */
async function pngSize(path) {
  const bytes = await readFile(path);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${path} is a PNG`);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

/** `limits` with a weekly window beside the 5-hour one, 10% of it used. */
function withWeek(limits) {
  const resetsAt = Math.floor(Date.now() / 1000) + 5 * 86400;
  return { rateLimits: { ...limits.rateLimits, secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt } } };
}

test("Debian's indicator service names the item's drawn icon: a PNG in the program's own folder, a new one in a folder of its own for each drawing, none left at the end", async () => {
  const runtime = (home) => join(home, 'run');
  await onDesktop(
    { watcher: 'ayatana' },
    async ({ desktop, program }) => {
      const folder = join(runtime(program.home), 'gaugewatch-tray-icons');
      // The icon a reading draws, coloured by its level, once the service names it.
      const drawnAfter = (earlier) =>
        waitUntil(async () => {
          const icon = await indicatorIcon(desktop);
          return icon?.coloured > 0 && icon.name !== earlier && icon;
        }, `the indicator service naming an icon drawn after ${earlier}`);
      const file = (icon) => join(icon.folder, `${icon.name}.png`);
      const first = await drawnAfter(null);
      assert.equal(first.folder, join(folder, first.name));
      assert.equal((await stat(folder)).mode & 0o777, 0o700);
      assert.equal(await pngSize(file(first)), first.size);
      // The indicator draws the icon as a square of its own size: a square holds the rings whole.
      assert.equal(first.size, '44x44', 'a square of a ring\'s side');
      await mkdir(ARTIFACTS, { recursive: true });
      await copyFile(file(first), join(ARTIFACTS, 'indicator-icon.png'));

      // Hosts keep an icon they have loaded under its name, and read a folder they know only every
      // few seconds: each drawing has a name and a folder of its own, and the drawings older
      // than the one before it go.
      const page = await connectAsGuest(program);
      let latest = first;
      for (const used of [70, 95]) {
        await setCodexLimits(program.home, fiveHourLimits(used));
        assert.deepEqual(await page.invoke('refresh'), { ok: null });
        latest = await drawnAfter(latest.name);
        assert.equal(latest.folder, join(folder, latest.name));
        assert.equal(await pngSize(file(latest)), latest.size);
      }
      const kept = (await readdir(folder)).sort();
      assert.ok(!kept.includes(first.name), 'the first drawing is gone');
      assert.ok(kept.includes(latest.name) && kept.length <= 2, `kept: ${kept}`);

      await program.end('SIGTERM');
      assert.deepEqual(await readdir(folder), [], 'the program takes its icons with it');
    },
    {
      env: (home) => ({ XDG_RUNTIME_DIR: runtime(home) }),
      furnish: async (home) => {
        await mkdir(runtime(home), { mode: 0o700 });
        // Two rings, which a row would make twice as wide as high.
        await setCodexLimits(home, withWeek(fiveHourLimits(40)));
      },
    },
  );
});

test("when the runtime folder can take no more icons, Debian's indicator service names the next one in the data folder", async () => {
  const runtime = (home) => join(home, 'run');
  await onDesktop(
    { watcher: 'ayatana' },
    async ({ desktop, program }) => {
      const first = await waitUntil(async () => {
        const icon = await indicatorIcon(desktop);
        return icon?.coloured > 0 && icon;
      }, 'the indicator service naming a drawn icon');
      const runtimeIcons = join(runtime(program.home), 'gaugewatch-tray-icons');
      assert.equal(dirname(first.folder), runtimeIcons);
      // Nothing can be written there any more, as in a runtime folder that has filled up.
      await rm(runtimeIcons, { recursive: true });
      await writeFile(runtimeIcons, 'a file where the folder was');

      await setCodexLimits(program.home, fiveHourLimits(70));
      assert.deepEqual(await (await connectAsGuest(program)).invoke('refresh'), { ok: null });
      const next = await waitUntil(async () => {
        const icon = await indicatorIcon(desktop);
        return icon?.name !== first.name && icon;
      }, 'the indicator service naming the next drawing');
      assert.equal(next.folder, join(dataDir(program.home), 'tray-icons', next.name));
      assert.equal(next.size, '44x44');
      assert.ok(next.coloured > 0);
      assert.doesNotMatch(await pollLog(program.home), /indicator trays cannot show/);
    },
    { env: (home) => ({ XDG_RUNTIME_DIR: runtime(home) }), furnish: (home) => mkdir(runtime(home), { mode: 0o700 }) },
  );
});

/** The item's label as a tray draws it, drawn with its icon into the PNG at `path`. */
async function trayLabel(desktop, item, path) {
  const view = process.env.GAUGEWATCH_TRAY_LABEL_VIEW;
  if (!view) throw new Error('GAUGEWATCH_TRAY_LABEL_VIEW is not set; run this test through ctest');
  const { stdout } = await promisify(execFile)(view, [item, path], { env: { ...process.env, ...desktop.env } });
  return stdout.replace(/^label /, '').trimEnd();
}

test('the tray item carries its figures as the label AppIndicator trays draw beside its rings', async () => {
  await onDesktop({}, async ({ desktop, program }) => {
    const item = (await desktop.probe.seen('registered ')).split(' ')[1];
    await mkdir(ARTIFACTS, { recursive: true });
    const shot = join(ARTIFACTS, 'tray-label.png');
    const label = await waitUntil(async () => {
      const text = await trayLabel(desktop, item, shot);
      return /60%/.test(text) && text;
    }, 'the label showing the reading');
    assert.equal(label, (await desktop.probe.ask('title')).replace(/^title /, ''), 'the label says what the title says');

    await setCodexLimits(program.home, fiveHourLimits(70));
    assert.deepEqual(await (await connectAsGuest(program)).invoke('refresh'), { ok: null });
    await waitUntil(async () => /30%/.test(await trayLabel(desktop, item, shot)), 'the label following the next reading');
  });
});

/**
 * The item's signals on the desktop's bus as another client sees them, from now on: `signals()`
 * answers each as { member, texts } in the order sent; `stop()` ends the watch.
 */
async function watchItemSignals(desktop) {
  const monitor = spawn('dbus-monitor', ['--address', desktop.busAddress, "type='signal',interface='org.kde.StatusNotifierItem'"], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let text = '';
  monitor.stdout.on('data', (chunk) => (text += chunk));
  // The monitor gives its own name up as it starts to watch.
  await waitUntil(() => text.includes('member=NameLost'), 'the bus watched');
  const signals = () =>
    text
      .split(/\n(?=signal )/)
      .filter((message) => message.includes('interface=org.kde.StatusNotifierItem;'))
      .map((message) => ({ member: message.match(/member=(\w+)/)[1], texts: [...message.matchAll(/^\s+string "(.*)"$/gm)].map((m) => m[1]) }));
  return { signals, stop: () => monitor.kill() };
}

test('each refresh sends the tray one update, once it is composed: one new icon and one new label, never an empty one', async () => {
  await onDesktop({}, async ({ desktop, program }) => {
    await desktop.probe.seen('registered ');
    await waitUntil(async () => /60%/.test(await desktop.probe.ask('title')), 'the first reading drawn');
    const page = await connectAsGuest(program);
    const watch = await watchItemSignals(desktop);
    try {
      const labels = [];
      for (const used of [55, 70]) {
        await setCodexLimits(program.home, fiveHourLimits(used));
        assert.deepEqual(await page.invoke('refresh'), { ok: null });
        const label = `ChatGPT ${100 - used}% left`;
        labels.push(label);
        // The tooltip is the update's last change: once told with this label, the update is whole.
        await waitUntil(() => watch.signals().findLast((signal) => signal.member === 'XAyatanaNewLabel')?.texts[0] === label && watch.signals().at(-1).member === 'NewToolTip', `the update to ${label}`);
      }
      const signals = watch.signals();
      const update = ['NewIconThemePath', 'NewIcon', 'NewTitle', 'XAyatanaNewLabel', 'NewToolTip'];
      assert.deepEqual(signals.map((signal) => signal.member), [...update, ...update], JSON.stringify(signals));
      assert.deepEqual(signals.filter((signal) => signal.member === 'XAyatanaNewLabel').map((signal) => signal.texts), labels.map((label) => [label, label]));
    } finally {
      watch.stop();
    }
  });
});

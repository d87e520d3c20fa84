// The meter without a compositor, where its window is cut to the bar its page paints: at a scale
// of 1 and of 2, in a row and stacked, with a bar whose width (and stacked, whose height) ends
// just short of half a pixel or just past it. On screen the bar reaches its last column and row as
// painted, the desktop shows right beyond them, and nothing of the window shows black: not a column
// beside the bar, nor pixels along its round ends.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { installCodex, writeHomeFile } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { ARTIFACTS } from './program_session.js';
import { dataDir, fiveHourLimits, startDesktop, startDesktopProgram, STRIP, waitUntil } from './desktop_session.js';

// The light theme: its bar is far from black, so any black on screen is the window's own.
const SETTINGS = { welcomed: true, lang: 'en', strip: true, theme: 'light' };
const ROW_HEIGHT = 36;
// Bar sizes in CSS pixels, each pair ending on either side of half a pixel.
const SIZES = [
  { width: 400.45, height: 80.55 },
  { width: 400.55, height: 80.45 },
];

let desktop;
let wallpaper;

before(async () => {
  desktop = await startDesktop({ windowManager: 'openbox' });
  await mkdir(ARTIFACTS, { recursive: true });
  wallpaper = await pixel(1, 1);
});

after(async () => {
  await desktop?.stop();
});

async function pixel(x, y) {
  return (await desktop.probe.ask(`pixel ${x} ${y}`)).slice('pixel '.length);
}

// The bar's own colour, light, not the desktop's.
const isBar = (colour) => colour.split(' ').every((channel) => Number(channel) > 150);

/** The program at `scale` with its meter's bar laid out at `size`, and a page to speak to it as. */
async function meterAt(scale, size) {
  const program = await startDesktopProgram(desktop, {
    prepareHome: async (home) => {
      await installCodex(home, fiveHourLimits(25));
      await writeHomeFile(home, join(dataDir(''), 'settings.json'), JSON.stringify(SETTINGS));
    },
    env: {
      GDK_SCALE: String(scale),
      GAUGEWATCH_PAGE_STYLE: `#strip { width: ${size.width}px !important } #strip.vert { height: ${size.height}px !important }`,
    },
  });
  try {
    return { program, page: await connectAsGuest(program) };
  } catch (error) {
    await program.stop();
    throw error;
  }
}

/**
 * What the screen shows of the meter: black pixels, the bar's last column painted and the desktop
 * beside it (across the bar's middle), and stacked the same of its last row (in its straight part).
 */
async function meterOnScreen(scale, size, stacked) {
  const strip = await desktop.probe.window(STRIP);
  if (!strip?.mapped) return { strip };
  // The bar's edges lie on the screen's nearest pixels.
  const width = Math.round(size.width * scale);
  const height = stacked ? Math.round(size.height * scale) : ROW_HEIGHT * scale;
  const middle = strip.y + Math.floor(height / 2);
  const seen = {
    strip,
    black: (await desktop.probe.ask(`black ${STRIP}`)).slice('black '.length),
    'last column': await pixel(strip.x + width - 1, middle),
    'beside it': await pixel(strip.x + width, middle),
  };
  if (stacked) {
    seen['last row'] = await pixel(strip.x + 40 * scale, strip.y + height - 1);
    seen['below it'] = await pixel(strip.x + 40 * scale, strip.y + height);
  }
  return seen;
}

const clean = (seen, stacked) =>
  seen.black === '0' &&
  isBar(seen['last column']) &&
  seen['beside it'] === wallpaper &&
  (!stacked || (isBar(seen['last row']) && seen['below it'] === wallpaper));

for (const scale of [1, 2]) {
  for (const size of SIZES) {
    test(`at a scale of ${scale}, a bar ${size.width} wide (${size.height} high stacked) is cut where it is painted, in a row and stacked, with no black`, async () => {
      const { program, page } = await meterAt(scale, size);
      try {
        for (const stacked of [false, true]) {
          assert.deepEqual(await page.invoke('strip_layout', { vertical: stacked }), { ok: null });
          let seen;
          await waitUntil(async () => {
            seen = await meterOnScreen(scale, size, stacked);
            const laidOut = seen.strip?.mapped && seen.strip.height > ROW_HEIGHT * scale === stacked;
            return laidOut && clean(seen, stacked);
          }, `the meter ${stacked ? 'stacked' : 'in a row'} cut to its bar`).catch(async (error) => {
            const shot = join(ARTIFACTS, `desktop-meter-edges-${scale}x-${size.width}${stacked ? '-stacked' : ''}.png`);
            await desktop.probe.ask(`shot ${shot} ${STRIP}`);
            throw new Error(`${error.message}: the screen shows ${JSON.stringify(seen)}, the desktop ${wallpaper} (${shot})`);
          });
        }
      } finally {
        await program.stop();
      }
    });
  }
}

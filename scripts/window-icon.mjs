// The program's icon, RGBA: a limit ring three quarters full in the good colour over its track,
// drawn with soft edges, and written as a PNG: at 32 x 32 for the pages and frames, and at the
// sizes the desktop's application menu takes.
import { crc32, deflateSync } from 'node:zlib';

export const ICON_SIZE = 32;
/** The sizes of the application menu's icon, in pixels a side. */
export const APP_ICON_SIZES = Object.freeze([16, 24, 32, 48, 64, 128, 256]);

const GOOD = [52, 199, 120];
const TRACK = [128, 128, 140];
const OUTER = 14.5;
const INNER = 9.5;
const FILLED = 0.75;

// How much of the pixel centred at distance `distance` lies inside the band [INNER, OUTER] of an
// icon `scale` times the 32-pixel one.
function bandCoverage(distance, scale) {
  const outer = Math.min(Math.max(OUTER * scale - distance + 0.5, 0), 1);
  const inner = Math.min(Math.max(distance - INNER * scale + 0.5, 0), 1);
  return Math.min(outer, inner);
}

/** The icon's pixels at `size` pixels a side, row by row, four bytes a pixel, alpha straight. */
export function drawWindowIcon(size = ICON_SIZE) {
  const pixels = new Uint8Array(size * size * 4);
  const centre = size / 2;
  const scale = size / ICON_SIZE;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const dx = x + 0.5 - centre;
      const dy = y + 0.5 - centre;
      const coverage = bandCoverage(Math.hypot(dx, dy), scale);
      if (coverage === 0) continue;
      // Clockwise from 12 o'clock, as the status item's rings fill.
      const turn = (Math.atan2(dx, -dy) / (2 * Math.PI) + 1) % 1;
      const [r, g, b] = turn < FILLED ? GOOD : TRACK;
      const alpha = turn < FILLED ? 1 : 0.45;
      pixels.set([r, g, b, Math.round(255 * alpha * coverage)], (y * size + x) * 4);
    }
  }
  return pixels;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, tail]);
}

/** A PNG file of RGBA pixels (8 bits a channel, no filtering). */
export function encodePng(pixels, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    rows.set(pixels.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

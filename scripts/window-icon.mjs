// The program's default window icon, 32 x 32 RGBA: a limit ring three quarters full in the good
// colour over its track, drawn with soft edges, and written as a PNG for the pages and frames.
import { crc32, deflateSync } from 'node:zlib';

export const ICON_SIZE = 32;

const GOOD = [52, 199, 120];
const TRACK = [128, 128, 140];
const OUTER = 14.5;
const INNER = 9.5;
const FILLED = 0.75;

// How much of the pixel centred at distance `distance` lies inside the band [INNER, OUTER].
function bandCoverage(distance) {
  const outer = Math.min(Math.max(OUTER - distance + 0.5, 0), 1);
  const inner = Math.min(Math.max(distance - INNER + 0.5, 0), 1);
  return Math.min(outer, inner);
}

/** The icon's pixels, row by row, four bytes a pixel, alpha straight. */
export function drawWindowIcon() {
  const pixels = new Uint8Array(ICON_SIZE * ICON_SIZE * 4);
  const centre = ICON_SIZE / 2;
  for (let y = 0; y < ICON_SIZE; y++) {
    for (let x = 0; x < ICON_SIZE; x++) {
      const dx = x + 0.5 - centre;
      const dy = y + 0.5 - centre;
      const coverage = bandCoverage(Math.hypot(dx, dy));
      if (coverage === 0) continue;
      // Clockwise from 12 o'clock, as the status item's rings fill.
      const turn = (Math.atan2(dx, -dy) / (2 * Math.PI) + 1) % 1;
      const [r, g, b] = turn < FILLED ? GOOD : TRACK;
      const alpha = turn < FILLED ? 1 : 0.45;
      pixels.set([r, g, b, Math.round(255 * alpha * coverage)], (y * ICON_SIZE + x) * 4);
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

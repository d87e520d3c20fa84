import assert from 'node:assert/strict';
import { test } from 'node:test';
import jsQR from 'jsqr';
import { QR_MAX_BYTES, buildQrMatrix, penaltyScore, renderQrCodeSvg } from '../../../ui/qrCode.js';

const SCALE = 4;
const QUIET = 4;

/** Reads a matrix back with a standard decoder, as a phone camera would see the drawn code. */
function decode({ size, modules }) {
  const width = (size + 2 * QUIET) * SCALE;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  for (let r = 0; r < size; r++) {
    for (let c = 0; c < size; c++) {
      if (!modules[r][c]) continue;
      for (let y = 0; y < SCALE; y++) {
        for (let x = 0; x < SCALE; x++) {
          const at = (((r + QUIET) * SCALE + y) * width + (c + QUIET) * SCALE + x) * 4;
          pixels.fill(0, at, at + 3);
        }
      }
    }
  }
  return jsQR(pixels, width, width, { inversionAttempts: 'dontInvert' });
}

const bytesOf = (text) => [...new TextEncoder().encode(text)];

test('texts at every version boundary, in UTF-8 and in the ntfy link forms, decode back to their bytes', () => {
  const cases = [
    ['a', 1],
    ['x'.repeat(17), 1],
    ['x'.repeat(18), 2],
    ['y'.repeat(32), 2],
    ['y'.repeat(33), 3],
    ['z'.repeat(53), 3],
    ['z'.repeat(54), 4],
    ['0123456789'.repeat(7) + '01234567', 4],
    ['w'.repeat(79), 5],
    ['v'.repeat(106), 5],
    ['v'.repeat(107), 6],
    ['u'.repeat(QR_MAX_BYTES), 6],
    ['Grüße aus Köln — 東京 ✓ 🙂', 3],
    ['ntfy://ntfy.sh/gaugewatch-k3J9x2Qm7?display=Gaugewatch', 4],
    ['https://ntfy.sh/gaugewatch-k3J9x2Qm7', 3],
  ];
  for (const [text, version] of cases) {
    const result = buildQrMatrix(text);
    assert.equal(result.version, version, `${text.length} characters`);
    assert.equal(result.size, 17 + 4 * version);
    const read = decode(result);
    assert.ok(read, `decodes: version ${version}, ${bytesOf(text).length} bytes`);
    assert.equal(read.version, version);
    assert.deepEqual(read.binaryData, bytesOf(text), `bytes of ${JSON.stringify(text.slice(0, 20))}`);
    assert.equal(read.data, text);
  }
});

test('empty and over-long texts raise range errors naming the byte count; multi-byte characters count by bytes', () => {
  assert.throws(() => buildQrMatrix(''), { name: 'RangeError', message: 'QR code text is empty' });
  assert.throws(() => buildQrMatrix('x'.repeat(135)), { name: 'RangeError', message: 'QR code text is 135 bytes, the limit is 134' });
  assert.throws(() => buildQrMatrix('東'.repeat(45)), { name: 'RangeError', message: 'QR code text is 135 bytes, the limit is 134' });
  assert.equal(buildQrMatrix('東'.repeat(44)).version, 6);
  assert.throws(() => renderQrCodeSvg(''), RangeError);
});

test('the function patterns are reserved and drawn where the standard puts them', () => {
  const text = 'https://ntfy.sh/gaugewatch-topic-x9';
  const { size, modules, reserved, mask } = buildQrMatrix(text);
  assert.equal(size, 29);
  // Finder corners dark, their inner ring light, separators light; the dark module above the bottom-left finder.
  for (const [r, c] of [[0, 0], [0, size - 1], [size - 1, 0], [3, 3], [3, size - 4], [size - 4, 3]]) assert.equal(modules[r][c], 1);
  for (const [r, c] of [[1, 1], [7, 7], [7, size - 8], [size - 8, 7]]) assert.equal(modules[r][c], 0);
  assert.equal(modules[size - 8][8], 1);
  // Timing patterns alternate between the finders; the alignment pattern sits at 22, 22.
  for (let i = 8; i <= size - 9; i++) {
    assert.equal(modules[6][i], i % 2 === 0 ? 1 : 0);
    assert.equal(modules[i][6], i % 2 === 0 ? 1 : 0);
  }
  assert.deepEqual([modules[22][22], modules[21][22], modules[20][22]], [1, 0, 1]);
  assert.equal(reserved[8][size - 1], 1, 'second format copy');
  assert.equal(reserved[size - 1][8], 1);
  assert.equal(reserved[10][10], 0, 'data area');
  // Format bits: both copies carry the same 15 bits, which encode level L and the chosen mask.
  const first = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  const second = [...[0, 1, 2, 3, 4, 5, 6].map((i) => [size - 1 - i, 8]), ...[0, 1, 2, 3, 4, 5, 6, 7].map((i) => [8, size - 8 + i])];
  const read = (cells) => cells.reduce((acc, [r, c]) => (acc << 1) | modules[r][c], 0);
  assert.equal(read(first), read(second));
  assert.equal((read(first) ^ 0x5412) >>> 10, (0b01 << 3) | mask);
});

test('penalty score: runs, finder-like sequences, 2x2 squares and the dark balance', () => {
  const checker = (n) => Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => (r + c) % 2));
  assert.equal(penaltyScore(checker(12)), 0, 'no runs, no squares, half dark');
  const light = Array.from({ length: 5 }, () => new Array(5).fill(0));
  // 10 lines with a run of 5 (3 each), 16 squares (3 each), 0% dark (10 x 10).
  assert.equal(penaltyScore(light), 10 * 3 + 16 * 3 + 100);
  const finder = [1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0];
  const row = checker(11);
  row[0] = finder;
  const base = penaltyScore(checker(11));
  // The row adds 40 and a light run of four (nothing); the columns do not change runs of 5; squares none.
  const dark = row.flat().reduce((a, b) => a + b, 0);
  const balance = 10 * Math.floor(Math.abs((dark * 100) / 121 - 50) / 5);
  assert.equal(penaltyScore(row), 40 + balance);
  assert.equal(base, 0);
  row[0] = [...finder].reverse();
  assert.equal(penaltyScore(row), 40 + balance);
});

test('the chosen mask scores lowest of the eight, the lower number winning a tie', () => {
  const MASKS = [
    (r, c) => (r + c) % 2 === 0,
    (r) => r % 2 === 0,
    (r, c) => c % 3 === 0,
    (r, c) => (r + c) % 3 === 0,
    (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
    (r, c) => ((r * c) % 2) + ((r * c) % 3) === 0,
    (r, c) => (((r * c) % 2) + ((r * c) % 3)) % 2 === 0,
    (r, c) => (((r + c) % 2) + ((r * c) % 3)) % 2 === 0,
  ];
  // Every alternative is scored as the encoder must: masked data and the format bits of its own mask.
  for (const text of ['a', 'https://apps.apple.com/app/ntfy/id1625396347', 'u'.repeat(120)]) {
    const { modules, reserved, mask, size } = buildQrMatrix(text);
    const flip = (grid, m) => grid.map((row, r) => row.map((bit, c) => (!reserved[r][c] && MASKS[m](r, c) ? bit ^ 1 : bit)));
    const unmasked = flip(modules, mask);
    const withFormat = (grid, m) => {
      const bits = (((0b01 << 3) | m) << 10) | bchRemainder((0b01 << 3) | m);
      const word = bits ^ 0x5412;
      const copy = grid.map((row) => [...row]);
      const first = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
      first.forEach(([r, c], i) => (copy[r][c] = (word >>> (14 - i)) & 1));
      for (let i = 0; i < 7; i++) copy[size - 1 - i][8] = (word >>> (14 - i)) & 1;
      for (let i = 0; i < 8; i++) copy[8][size - 8 + i] = (word >>> (7 - i)) & 1;
      return copy;
    };
    const scores = MASKS.map((_, m) => penaltyScore(withFormat(flip(unmasked, m), m)));
    assert.equal(mask, scores.indexOf(Math.min(...scores)), `${text.length} bytes: ${scores.join(' ')}`);
    assert.ok(decode({ size, modules }));
  }
});

function bchRemainder(data) {
  let rest = data << 10;
  for (let bit = 14; bit >= 10; bit--) if ((rest >>> bit) & 1) rest ^= 0x537 << (bit - 10);
  return rest;
}

test('the SVG draws one square per dark module inside a four-module quiet zone', () => {
  const text = 'https://ntfy.sh/gaugewatch';
  const { size, modules } = buildQrMatrix(text);
  const svg = renderQrCodeSvg(text, 104);
  const box = size + 8;
  assert.match(svg, new RegExp(`^<svg [^>]*width="104" height="104" viewBox="0 0 ${box} ${box}"`));
  assert.match(svg, /role="img" aria-label="QR Code"/);
  assert.match(svg, /shape-rendering="crispEdges"/);
  assert.match(svg, new RegExp(`<rect width="${box}" height="${box}" fill="#fff"/>`));
  const squares = [...svg.matchAll(/M(\d+),(\d+)h1v1h-1z/g)].map(([, x, y]) => `${y - 4},${x - 4}`);
  const dark = modules.flatMap((row, r) => row.flatMap((bit, c) => (bit ? [`${r},${c}`] : [])));
  assert.deepEqual(squares, dark);
  assert.match(renderQrCodeSvg(text), /width="176" height="176"/);
});

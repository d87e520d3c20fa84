// A small QR Code encoder with fixed choices: byte mode, error-correction level L, versions 1 to 6,
// the mask picked by the standard's penalty rules. It draws the code as SVG markup.

/** The most UTF-8 bytes one code holds (version 6, level L). */
export const QR_MAX_BYTES = 134;

// Level L: data codewords per block, error-correction codewords per block, alignment centre.
const VERSIONS = [
  { version: 1, blocks: [19], ec: 7, align: undefined },
  { version: 2, blocks: [34], ec: 10, align: 18 },
  { version: 3, blocks: [55], ec: 15, align: 22 },
  { version: 4, blocks: [80], ec: 20, align: 26 },
  { version: 5, blocks: [108], ec: 26, align: 30 },
  { version: 6, blocks: [68, 68], ec: 18, align: 34 },
];

const dataCount = (spec) => spec.blocks.reduce((sum, n) => sum + n, 0);

// GF(256) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
for (let i = 0, x = 1; i < 255; i++) {
  EXP[i] = x;
  LOG[x] = i;
  x <<= 1;
  if (x & 0x100) x ^= 0x11d;
}
for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];

const gfMul = (a, b) => (a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]]);

/** The generator polynomial with roots α^0 .. α^(n-1), highest term first (its leading 1 left out). */
function generator(n) {
  let poly = [1];
  for (let i = 0; i < n; i++) {
    const next = new Array(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly.slice(1);
}

/** The Reed–Solomon error-correction codewords of one block. */
function errorCorrection(data, n) {
  const gen = generator(n);
  const rest = new Array(n).fill(0);
  for (const byte of data) {
    const factor = byte ^ rest.shift();
    rest.push(0);
    for (let i = 0; i < n; i++) rest[i] ^= gfMul(gen[i], factor);
  }
  return rest;
}

function utf8Bytes(text) {
  return new TextEncoder().encode(String(text));
}

function versionFor(byteCount) {
  if (byteCount === 0) throw new RangeError('QR code text is empty');
  const spec = VERSIONS.find((candidate) => dataCount(candidate) - 2 >= byteCount);
  if (!spec) throw new RangeError(`QR code text is ${byteCount} bytes, the limit is ${QR_MAX_BYTES}`);
  return spec;
}

/** Mode, length, bytes, terminator and pad bytes: the data codewords of the version. */
function dataCodewords(bytes, capacity) {
  const bits = [];
  const put = (value, length) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, 8);
  for (const byte of bytes) put(byte, 8);
  const capacityBits = capacity * 8;
  for (let i = 0; i < 4 && bits.length < capacityBits; i++) bits.push(0);
  while (bits.length % 8 !== 0) bits.push(0);
  const words = [];
  for (let i = 0; i < bits.length; i += 8) words.push(bits.slice(i, i + 8).reduce((acc, bit) => (acc << 1) | bit, 0));
  for (let pad = 0xec; words.length < capacity; pad ^= 0xec ^ 0x11) words.push(pad);
  return words;
}

/** The final codeword sequence: data interleaved across the blocks, then error correction likewise. */
function finalSequence(words, spec) {
  const blocks = [];
  let offset = 0;
  for (const length of spec.blocks) {
    const data = words.slice(offset, offset + length);
    blocks.push({ data, ec: errorCorrection(data, spec.ec) });
    offset += length;
  }
  const interleave = (part) => {
    const out = [];
    const longest = Math.max(...blocks.map((block) => block[part].length));
    for (let i = 0; i < longest; i++) {
      for (const block of blocks) if (i < block[part].length) out.push(block[part][i]);
    }
    return out;
  };
  return [...interleave('data'), ...interleave('ec')];
}

const grid = (size) => Array.from({ length: size }, () => new Array(size).fill(0));

/** The function patterns drawn into the modules and marked in the reserved matrix. */
function drawFunctionPatterns(modules, reserved, spec) {
  const size = modules.length;
  const set = (r, c, dark) => {
    if (r < 0 || c < 0 || r >= size || c >= size) return;
    modules[r][c] = dark ? 1 : 0;
    reserved[r][c] = 1;
  };
  // Finder patterns with their separators: rings by Chebyshev distance from the centre.
  for (const [top, left] of [[0, 0], [0, size - 7], [size - 7, 0]]) {
    for (let dr = -1; dr <= 7; dr++) {
      for (let dc = -1; dc <= 7; dc++) {
        const ring = Math.max(Math.abs(dr - 3), Math.abs(dc - 3));
        set(top + dr, left + dc, ring !== 2 && ring !== 4);
      }
    }
  }
  if (spec.align !== undefined) {
    for (let dr = -2; dr <= 2; dr++) {
      for (let dc = -2; dc <= 2; dc++) set(spec.align + dr, spec.align + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
    }
  }
  for (let i = 8; i <= size - 9; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  // Format areas are reserved now and written once the mask is known.
  for (let i = 0; i <= 8; i++) {
    if (i !== 6) {
      set(8, i, false);
      set(i, 8, false);
    }
  }
  for (let i = 0; i < 8; i++) {
    set(8, size - 1 - i, false);
    set(size - 1 - i, 8, false);
  }
  set(size - 8, 8, true);
}

/** The zig-zag placement of the codewords into every module that is not reserved. */
function placeData(modules, reserved, sequence) {
  const size = modules.length;
  const bitCount = sequence.length * 8;
  let index = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < size; step++) {
      const r = upward ? size - 1 - step : step;
      for (const c of [right, right - 1]) {
        if (reserved[r][c]) continue;
        modules[r][c] = index < bitCount ? (sequence[index >>> 3] >>> (7 - (index & 7))) & 1 : 0;
        index++;
      }
    }
  }
}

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

/** The 15 format bits of level L and a mask: BCH(15,5) with generator 0x537, XORed with 0x5412. */
function formatBits(mask) {
  const data = (0b01 << 3) | mask;
  let rest = data;
  for (let i = 0; i < 10; i++) rest = (rest << 1) ^ ((rest >>> 9) * 0x537);
  return ((data << 10) | (rest & 0x3ff)) ^ 0x5412;
}

function drawFormat(modules, mask) {
  const size = modules.length;
  const bits = formatBits(mask);
  const bit = (i) => (bits >>> (14 - i)) & 1; // most significant first
  const first = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  first.forEach(([r, c], i) => (modules[r][c] = bit(i)));
  for (let i = 0; i < 7; i++) modules[size - 1 - i][8] = bit(i);
  for (let i = 0; i < 8; i++) modules[8][size - 8 + i] = bit(7 + i);
}

function applyMask(modules, reserved, mask) {
  const condition = MASKS[mask];
  return modules.map((row, r) => row.map((bit, c) => (!reserved[r][c] && condition(r, c) ? bit ^ 1 : bit)));
}

const FINDER_LIKE = [1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0];
const FINDER_LIKE_REVERSED = [...FINDER_LIKE].reverse();

function lineScore(line) {
  let score = 0;
  let run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) {
      run++;
      continue;
    }
    if (run >= 5) score += 3 + (run - 5);
    run = 1;
  }
  for (let i = 0; i + 11 <= line.length; i++) {
    const at = (pattern) => pattern.every((bit, k) => line[i + k] === bit);
    if (at(FINDER_LIKE)) score += 40;
    if (at(FINDER_LIKE_REVERSED)) score += 40;
  }
  return score;
}

/** The standard's penalty score of a matrix of modules (1 dark, 0 light). */
export function penaltyScore(modules) {
  const size = modules.length;
  let score = 0;
  for (let i = 0; i < size; i++) {
    score += lineScore(modules[i]);
    score += lineScore(modules.map((row) => row[i]));
  }
  let dark = 0;
  for (let r = 0; r < size; r++) {
    for (let c = 0; c < size; c++) {
      dark += modules[r][c];
      if (r + 1 < size && c + 1 < size) {
        const v = modules[r][c];
        if (modules[r][c + 1] === v && modules[r + 1][c] === v && modules[r + 1][c + 1] === v) score += 3;
      }
    }
  }
  const percent = (dark * 100) / (size * size);
  return score + 10 * Math.floor(Math.abs(percent - 50) / 5);
}

/** Encodes a text: { version, mask, size, modules, reserved } with 1 for dark or reserved modules. */
export function buildQrMatrix(text) {
  const bytes = utf8Bytes(text);
  const spec = versionFor(bytes.length);
  const size = 17 + 4 * spec.version;
  const modules = grid(size);
  const reserved = grid(size);
  drawFunctionPatterns(modules, reserved, spec);
  placeData(modules, reserved, finalSequence(dataCodewords(bytes, dataCount(spec)), spec));
  let best;
  for (let mask = 0; mask < MASKS.length; mask++) {
    const masked = applyMask(modules, reserved, mask);
    drawFormat(masked, mask);
    const score = penaltyScore(masked);
    if (!best || score < best.score) best = { mask, modules: masked, score };
  }
  return { version: spec.version, mask: best.mask, size, modules: best.modules, reserved };
}

/** The code of a text as SVG markup, size pixels wide and high, with a quiet zone of four modules. */
export function renderQrCodeSvg(text, size = 176) {
  const { size: count, modules } = buildQrMatrix(text);
  const pixels = Number.isFinite(Number(size)) ? Number(size) : 176;
  const box = count + 8;
  let path = '';
  modules.forEach((row, r) =>
    row.forEach((dark, c) => {
      if (dark) path += `M${c + 4},${r + 4}h1v1h-1z`;
    }),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${pixels}" height="${pixels}" viewBox="0 0 ${box} ${box}"` +
    ` shape-rendering="crispEdges" role="img" aria-label="QR Code"` +
    ` style="display:block;background:#fff;border-radius:12px;box-shadow:0 8px 24px rgba(0,0,0,0.22)">` +
    `<rect width="${box}" height="${box}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`
  );
}

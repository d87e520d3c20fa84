// Texts too long to be made strings, as UTF-8 bytes, written as the content of a JSON string.

const QUOTE = 34;
const BACKSLASH = 92;
const LETTER_U = 117;

// The letter of each one-letter escape of a control byte (0: written as \u00XX).
const ESCAPE_LETTER = new Uint8Array(32);
for (const [letter, byte] of [['b', 8], ['f', 12], ['n', 10], ['r', 13], ['t', 9]]) ESCAPE_LETTER[byte] = letter.charCodeAt(0);
// How many bytes escaping adds to each byte.
const ESCAPE_EXTRA = new Uint8Array(256);
for (let byte = 0; byte < 32; byte++) ESCAPE_EXTRA[byte] = ESCAPE_LETTER[byte] ? 1 : 5;
ESCAPE_EXTRA[QUOTE] = 1;
ESCAPE_EXTRA[BACKSLASH] = 1;
const HEX = new TextEncoder().encode('0123456789abcdef');

/** The bytes of a UTF-8 text written as the content of a JSON string (the bytes themselves when nothing needs escaping). */
export function escapeJsonBytes(bytes) {
  let extra = 0;
  for (let i = 0; i < bytes.length; i++) extra += ESCAPE_EXTRA[bytes[i]];
  if (extra === 0) return bytes;
  const out = new Uint8Array(bytes.length + extra);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (ESCAPE_EXTRA[byte] === 0) {
      out[n++] = byte;
    } else if (byte >= 32) {
      out[n++] = BACKSLASH;
      out[n++] = byte;
    } else if (ESCAPE_LETTER[byte] !== 0) {
      out[n++] = BACKSLASH;
      out[n++] = ESCAPE_LETTER[byte];
    } else {
      out.set([BACKSLASH, LETTER_U, 48, 48, HEX[byte >> 4], HEX[byte & 15]], n);
      n += 6;
    }
  }
  return out;
}

/** The JSON string content of a text, as UTF-8 bytes. */
export const jsonTextBytes = (text) => escapeJsonBytes(new TextEncoder().encode(text));

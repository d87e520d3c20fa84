// The phone channel of the alerts: an ntfy topic on the default ntfy server, the same server the
// native side publishes to. What the user types becomes a topic; a new one is made at random.

export const NTFY_HOST = 'ntfy.sh';

/** The ntfy app's store pages, the same the native side opens for the links "ntfy-ios" and "ntfy-android". */
export const NTFY_STORE_PAGES = Object.freeze({
  ios: 'https://apps.apple.com/app/ntfy/id1625396347',
  android: 'https://play.google.com/store/apps/details?id=io.heckel.ntfy',
});

const SERVER_ADDRESS = new RegExp(`^https?://${NTFY_HOST.replace(/\./g, '\\.')}/`, 'i');

/** The topic of a typed text: trimmed, without the server's web address, only letters, digits, "_" and "-". */
export function cleanTopic(text) {
  return String(text).trim().replace(SERVER_ADDRESS, '').replace(/[^A-Za-z0-9_-]/g, '');
}

const cryptoBytes = (count) => globalThis.crypto.getRandomValues(new Uint8Array(count));

/** "limits-" and 20 lower-case hex digits from 10 random bytes: hard to guess, since channels are public. */
export function newTopic(randomBytes = cryptoBytes) {
  return `limits-${[...randomBytes(10)].map((byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

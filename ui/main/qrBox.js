// The QR boxes of the phone-alert settings: a code over its caption, or the too-long note in its place.
import { esc, t } from '../strings.js';
import { renderQrCodeSvg } from '../qrCode.js';

const BOX_PX = 104;

/** The two texts that add a channel on a phone: the ntfy app's link (Android) and the channel's web page. */
export function topicCodeTexts(host, topic) {
  return { android: `ntfy://${host}/${topic}?display=Gaugewatch`, web: `https://${host}/${topic}` };
}

/** One box; with a link key it is a button that opens that link. */
export function qrBox(text, caption, linkKey) {
  let code;
  try {
    code = renderQrCodeSvg(text, BOX_PX);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    code = `<span class="err">${esc(t('qrTooLong'))}</span>`;
  }
  const inner = `${code}<span>${esc(caption)}</span>`;
  return linkKey
    ? `<button class="qrbox" data-do="link" data-link="${esc(linkKey)}">${inner}</button>`
    : `<div class="qrbox">${inner}</div>`;
}

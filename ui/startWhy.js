// The reason of a start's result in words, shared by the start buttons and the auto-starter.
import { t } from './strings.js';

const REASON_KEYS = { modelUnsupported: 'startWhyModel', signedOut: 'startWhySignedOut', limit: 'startWhyLimit', network: 'startWhyNetwork' };

/** The reason text of a start result (a TargetResult or a `start_now` answer); empty after a plain success. */
export function whyText(result, name) {
  const { outcome, reason, model } = result ?? {};
  if (outcome === 'ok') {
    return reason === 'modelUnsupported' && typeof model === 'string' && model !== '' ? t('startWhyRetried', { model }) : '';
  }
  if (Object.hasOwn(REASON_KEYS, reason)) return t(REASON_KEYS[reason], { name });
  if (outcome === 'timeout') return t('asTimeout');
  if (outcome === 'exit') return t('asToolExit', { name, code: Number.isInteger(result.code) ? result.code : -1 });
  if (outcome === 'noStart') return t('startWhyNoStart', { name });
  return t('asNotReady', { name });
}

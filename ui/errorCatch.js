// Reports the page's own uncaught script errors and unhandled rejections to the native side.
import { invoke as bridgeInvoke } from './shell/bridge.js';

export const JS_REPORTS_PER_LOAD = 5;
const MESSAGE_LIMIT = 2000;
const STACK_LIMIT = 8000;

/** The first limit code points of text, never half of a surrogate pair. */
export function cutCodePoints(text, limit) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    if (count === limit) return text.slice(0, i);
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return text;
}

const isError = (value) => value instanceof Error || Object.prototype.toString.call(value) === '[object Error]';

/** The words of a thrown value: "Name: message" for errors, strings as they are, others as JSON. */
export function errorText(value) {
  if (value === null || value === undefined) return '';
  if (isError(value)) {
    const name = value.name ? String(value.name) : '';
    const prefix = name && name !== 'Error' ? `${name}: ` : '';
    return prefix + String(value.message ?? '');
  }
  if (typeof value === 'string') return value;
  let json;
  try {
    json = JSON.stringify(value);
  } catch {
    json = undefined;
  }
  return json || String(value);
}

/**
 * Listens for the page's uncaught errors and rejections and files at most JS_REPORTS_PER_LOAD of them
 * with report_js_error; page is "main" or "strip".
 */
export function catchErrors(page, { target = globalThis, invoke = bridgeInvoke } = {}) {
  let left = JS_REPORTS_PER_LOAD;

  function report(value, fallback) {
    try {
      const message = errorText(value) || String(fallback ?? '');
      if (!message || left <= 0) return;
      left--;
      const stack = typeof value?.stack === 'string' ? value.stack : '';
      const args = { message: cutCodePoints(message, MESSAGE_LIMIT), stack: cutCodePoints(stack, STACK_LIMIT), page };
      Promise.resolve(invoke('report_js_error', args)).catch(() => {});
    } catch {
      // A value that cannot even be put into words is not worth breaking the page for.
    }
  }

  target.addEventListener('error', (event) => report(event.error, event.message));
  target.addEventListener('unhandledrejection', (event) => report(event.reason));
}

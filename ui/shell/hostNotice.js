// A line across the top of a page for what the page itself cannot change: the program has ended,
// or the panel is open elsewhere. It stays above whatever the page draws.

const STYLE = [
  'position: fixed',
  'inset: 0 0 auto 0',
  'z-index: 2147483647',
  'padding: 8px 12px',
  'font: 13px/1.4 system-ui, sans-serif',
  'color: #1d1d1f',
  'background: #ffd866',
  'box-shadow: 0 1px 4px rgba(0, 0, 0, 0.3)',
].join('; ');

/** Answers { show(text), hide() } for the notice of `document`, made on first show. */
export function hostNotice(document) {
  let line = null;
  return {
    show(text) {
      if (!line) {
        line = document.createElement('div');
        line.className = 'host-notice';
        line.setAttribute('role', 'alert');
        line.style.cssText = STYLE;
      }
      line.textContent = text;
      if (!line.isConnected) document.body.append(line);
    },
    hide() {
      line?.remove();
    },
  };
}

// What a page may have to say, the most pressing first.
const NOTICES = ['programGone', 'panelElsewhere'];

/**
 * The notices of a page, each a key of the locale tables, of which the first in NOTICES that holds
 * is shown: answers set(key, holds).
 */
export function hostNotices(document, text) {
  const notice = hostNotice(document);
  const holding = new Set();
  return function set(key, holds) {
    if (holds) holding.add(key);
    else holding.delete(key);
    const first = NOTICES.find((name) => holding.has(name));
    if (first) notice.show(text(first));
    else notice.hide();
  };
}

// The page's drawing side: the root element, the scroll area, measures for fitting the popover,
// animation frames and the screen.
import { redrawKeepingFocus } from '../focusKeep.js';
import { isTextField } from '../typing.js';

/** A surface over a document and its window. */
export function domSurface(document, window) {
  const root = document.getElementById('app');
  const scrollArea = () => root.querySelector('.scroll');
  const height = (selector) => root.querySelector(selector)?.getBoundingClientRect().height ?? 0;
  const chrome = () => height('footer') + height('.grab') + height('.updline') + 2;
  function capScrollArea() {
    const area = scrollArea();
    if (area) area.style.maxHeight = `${Math.max(0, window.innerHeight - chrome())}px`;
  }
  // The window takes the height the page asked for only after the fit: the cap follows every resize.
  window.addEventListener('resize', capScrollArea);
  return {
    root,
    draw(html) {
      redrawKeepingFocus(root, () => {
        root.innerHTML = html;
      });
    },
    languageTag: () => document.documentElement.lang,
    scrollOffset: () => scrollArea()?.scrollTop ?? 0,
    setScrollOffset(offset) {
      const area = scrollArea();
      if (area) area.scrollTop = offset;
    },
    capScrollArea,
    measure: () => ({
      content: scrollArea()?.scrollHeight ?? 0,
      chrome: chrome(),
      screenHeight: window.screen?.availHeight || undefined,
      viewHeight: window.innerHeight,
    }),
    nextFrame: (fn) => window.requestAnimationFrame(() => fn()),
    screen: () => ({ width: window.screen?.availWidth || undefined, height: window.screen?.availHeight || undefined }),
    /** Whether a text field has the focus: a redraw now would take it from under the user's keys. */
    typing: () => document.hasFocus() && isTextField(document.activeElement),
    /** Whether the user is typing into a text field that already holds something (a key being pasted). */
    typingText() {
      const active = document.activeElement;
      return document.hasFocus() && active?.tagName === 'INPUT' && isTextField(active) && active.value !== '';
    },
    onScreenChange(check) {
      window.addEventListener('resize', check);
      document.addEventListener('visibilitychange', check);
    },
    /** Whether the settings' sources block is on the page. */
    showsSources: () => Boolean(root.querySelector('[data-sources]')),
    /** Puts the sources heading at the top, or the revealed row when it would end below the view. */
    scrollToSources() {
      const area = scrollArea();
      const head = root.querySelector('[data-sources]');
      if (!area || !head) return;
      const top = (element) => element.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      const row = root.querySelector('.src.revealed');
      const rowEnd = row ? top(row) + row.getBoundingClientRect().height : 0;
      area.scrollTop = row && rowEnd - top(head) > area.clientHeight ? top(row) : top(head);
    },
    /** Lets a fitting step work on the drawn view. */
    fitMessages(fit) {
      fit(root);
    },
    /** Scrolls a target's explanation line (else its start button) to the middle and focuses the button. */
    revealStart(target) {
      const quoted = JSON.stringify(String(target));
      const line = root.querySelector(`[data-why-for=${quoted}]`);
      const shown = line ?? root.querySelector(`.go[data-target=${quoted}]`);
      if (!shown) return;
      shown.scrollIntoView({ block: 'center' });
      const button = shown.closest('[data-card]')?.querySelector(`.go[data-target=${quoted}]`) ?? root.querySelector(`.go[data-target=${quoted}]`);
      button?.focus({ preventScroll: true });
    },
    /**
     * Opens an address in a new tab of the browser, cut off from this page (no opener); whether the
     * browser did. The opener is cut by hand: asked for with "noopener", the browser would answer
     * nothing either way.
     */
    openTab(address) {
      const tab = window.open(address, '_blank');
      if (tab) tab.opener = null;
      return Boolean(tab);
    },
    endDrag() {
      for (const card of root.querySelectorAll('.tool.dragging')) card.classList.remove('dragging');
    },
  };
}

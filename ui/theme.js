// Day/night theme of the pages and the small line icons of the theme, on-top and layout buttons.

export const THEMES = Object.freeze(['auto', 'light', 'dark']);

/** A stored theme value as one of THEMES; anything unknown counts as "auto". */
export function asTheme(value) {
  return THEMES.includes(value) ? value : 'auto';
}

/** Shows a stored theme on the root element: no data-theme for "auto". */
export function applyTheme(value) {
  const root = document.documentElement;
  const theme = asTheme(value);
  if (theme === 'auto') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

/** Whether the page looks dark now. */
export function isDark() {
  const theme = document.documentElement.getAttribute('data-theme');
  if (theme) return theme === 'dark';
  return globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
}

/** The theme that a day/night flip stores. */
export function flipped() {
  return isDark() ? 'light' : 'dark';
}

const icon = (body) =>
  '<svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5"' +
  ` stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

const SUN = icon(
  '<circle cx="8" cy="8" r="3"/><path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1.1 1.1M11.5 11.5l1.1 1.1' +
    'M3.4 12.6l1.1-1.1M11.5 4.5l1.1-1.1"/>',
);
const MOON = icon('<path d="M13.5 9.6A5.8 5.8 0 0 1 6.4 2.5a5.8 5.8 0 1 0 7.1 7.1z"/>');
const PIN_PATH = '<path d="M6 2h4l-.7 4.2 2.7 2.3v1H4v-1l2.7-2.3z"/><path d="M8 9.5V14"/>';
const PIN_FILLED = icon(PIN_PATH.replace('<path', '<path fill="currentColor"'));
const PIN_OUTLINED = icon(PIN_PATH);
const ONE_ROW = icon('<rect x="1.5" y="5.5" width="13" height="5" rx="2.5"/><path d="M6 8h0M10 8h0"/>');
const STACKED = icon('<rect x="3.5" y="1.5" width="9" height="13" rx="2.5"/><path d="M6 5.5h4M6 8h4M6 10.5h4"/>');

/** The drawing of what a day/night press switches to: the sun while dark, the moon while light. */
export function flipIcon() {
  return isDark() ? SUN : MOON;
}

/** A filled pin while on top, an outlined one otherwise. */
export function topIcon(onTop) {
  return onTop ? PIN_FILLED : PIN_OUTLINED;
}

/** The layout a press switches to: one row while stacked, stacked while in a row. */
export function layoutIcon(stacked) {
  return stacked ? ONE_ROW : STACKED;
}

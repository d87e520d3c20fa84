// The colour scale of pace and level, the same stops as the status-item rings use.

/** (position, [r, g, b]): green up to a quarter under the pace, amber at it, red a full allowance over. */
export const PACE_STOPS = Object.freeze([
  [-1, [52, 199, 120]],
  [-0.25, [52, 199, 120]],
  [0, [235, 190, 45]],
  [1, [224, 56, 56]],
]);

const css = ([r, g, b]) => `rgb(${r},${g},${b})`;

/** The colour of a pace value as "rgb(R,G,B)". */
export function paceRgb(p) {
  for (let i = 1; i < PACE_STOPS.length; i++) {
    const [position, to] = PACE_STOPS[i];
    if (position < p) continue;
    const [previous, from] = PACE_STOPS[i - 1];
    const share = (p - previous) / (position - previous);
    return css(from.map((channel, c) => Math.trunc(channel + (to[c] - channel) * share)));
  }
  return css(PACE_STOPS[PACE_STOPS.length - 1][1]);
}

/** The colour of a level in percent left: full is green, half is amber, empty is red. */
export function levelRgb(level) {
  return paceRgb(1 - (2 * Math.min(100, level)) / 100);
}

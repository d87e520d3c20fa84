// One ring of the meter: a dark disc, a track, the level arc clockwise from 12 o'clock, the time
// mark across the ring and the window's letter in the middle.
import { levelRgb, paceRgb } from '../colors.js';
import { esc } from '../strings.js';

const SIZE = 22;
const CENTRE = SIZE / 2;
const RADIUS = 8.6;
const STROKE = 2.8;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const GREY = 'rgb(150,150,160)';
const DIM_TRACK = 'rgb(96,96,108)';
// The pace from which the track takes the ring's own colour: the limit is being used up fast.
const HOT_PACE = 0.5;

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const clampPct = (value) => Math.min(100, Math.max(0, value));
const fixed = (value) => Number(value.toFixed(2));

function ringColour(level, pace, grey) {
  if (grey || level === null) return GREY;
  return isNumber(pace) ? paceRgb(pace) : levelRgb(level);
}

/** The radial line of the time mark at `mark` percent of a full turn from 12 o'clock. */
function markLines(mark) {
  const angle = (clampPct(mark) / 100) * 2 * Math.PI;
  const at = (radius) => [fixed(CENTRE + radius * Math.sin(angle)), fixed(CENTRE - radius * Math.cos(angle))];
  const [x1, y1] = at(RADIUS - 1.4 - 1);
  const [x2, y2] = at(RADIUS + 1.4 + 0.6);
  const line = (stroke, width, opacity) =>
    `<line x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}" stroke="${stroke}" stroke-width="${width}"${opacity ? ` stroke-opacity="${opacity}"` : ''} stroke-linecap="round"/>`;
  return line('rgb(20,20,24)', 2.6, 0.8) + line('#fff', 1.3);
}

/**
 * The SVG of a ring. level: percent left or null; used: draw the used share; grey: an old reading;
 * mark: percent of the window gone, or null; letter: "S", "D", "W", "M" or none.
 */
export function ringSvg({ level = null, pace = null, used = false, grey = false, mark = null, letter } = {}) {
  const known = isNumber(level) ? clampPct(level) : null;
  const drawn = known === null ? 0 : used ? 100 - known : known;
  const colour = ringColour(known, pace, grey);
  const hotTrack = !grey && known !== null && isNumber(pace) && pace >= HOT_PACE;
  const circle = (stroke, extra) =>
    `<circle cx="${CENTRE}" cy="${CENTRE}" r="${RADIUS}" fill="none" stroke="${stroke}" stroke-width="${STROKE}"${extra}/>`;
  const arc =
    drawn > 0
      ? circle(colour, ` stroke-dasharray="${fixed((CIRCUMFERENCE * drawn) / 100)} ${fixed(CIRCUMFERENCE)}" transform="rotate(-90 ${CENTRE} ${CENTRE})"`)
      : '';
  return (
    `<svg class="ring" viewBox="0 0 ${SIZE} ${SIZE}" aria-hidden="true">` +
    `<circle cx="${CENTRE}" cy="${CENTRE}" r="${RADIUS - STROKE / 2 - 0.3}" fill="rgb(26,26,32)" fill-opacity="0.92"/>` +
    circle(hotTrack ? colour : DIM_TRACK, hotTrack ? ' stroke-opacity="0.6"' : ' stroke-opacity="0.62"') +
    arc +
    (isNumber(mark) ? markLines(mark) : '') +
    (letter
      ? `<text x="${CENTRE}" y="${CENTRE}" text-anchor="middle" dominant-baseline="central" font-size="9" font-weight="800" fill="#fff" font-family="-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif">${esc(letter)}</text>`
      : '') +
    `</svg>`
  );
}

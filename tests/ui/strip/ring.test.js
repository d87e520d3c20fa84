import assert from 'node:assert/strict';
import { test } from 'node:test';
import { levelRgb, paceRgb } from '../../../ui/colors.js';
import { ringSvg } from '../../../ui/strip/ring.js';

const CIRCUMFERENCE = 2 * Math.PI * 8.6;
const arcOf = (svg) => svg.match(/stroke="([^"]+)" stroke-width="2.8" stroke-dasharray="([\d.]+) /);
const trackOf = (svg) => svg.match(/r="8.6" fill="none" stroke="([^"]+)" stroke-width="2.8" stroke-opacity="([\d.]+)"\/>/);

test('the arc: its length, its colour and the track beneath it', () => {
  const cases = [
    // [name, ring, arc share in percent or none, arc colour, track colour, track opacity]
    ['pace colours the arc', { level: 40, pace: 0.2 }, 40, paceRgb(0.2), 'rgb(96,96,108)', '0.62'],
    ['without a pace the level does', { level: 40 }, 40, levelRgb(40), 'rgb(96,96,108)', '0.62'],
    ['used mode draws what is gone', { level: 30, pace: 0, used: true }, 70, paceRgb(0), 'rgb(96,96,108)', '0.62'],
    ['a fast pace lights the track', { level: 50, pace: 0.5 }, 50, paceRgb(0.5), paceRgb(0.5), '0.6'],
    ['grey for an old reading, track dim', { level: 50, pace: 0.9, grey: true }, 50, 'rgb(150,150,160)', 'rgb(96,96,108)', '0.62'],
    ['levels are clamped', { level: 140 }, 100, levelRgb(100), 'rgb(96,96,108)', '0.62'],
    ['no level: grey and empty', { level: null, pace: 0.9 }, undefined, undefined, 'rgb(96,96,108)', '0.62'],
    ['nothing left: no arc', { level: 0, pace: 1 }, undefined, undefined, paceRgb(1), '0.6'],
  ];
  for (const [name, ring, share, colour, track, opacity] of cases) {
    const svg = ringSvg(ring);
    const arc = arcOf(svg);
    if (share === undefined) assert.equal(arc, null, name);
    else {
      assert.equal(arc[1], colour, name);
      assert.ok(Math.abs(Number(arc[2]) - (CIRCUMFERENCE * share) / 100) < 0.01, `${name}: ${arc[2]}`);
    }
    assert.deepEqual(trackOf(svg)?.slice(1), [track, opacity], name);
  }
});

test('the time mark crosses the ring at its share of a full turn from 12 o\'clock; the letter sits in the middle', () => {
  const quarter = ringSvg({ level: 50, mark: 25, letter: 'W' });
  assert.match(quarter, /<line x1="17.2" y1="11" x2="21.6" y2="11" stroke="rgb\(20,20,24\)" stroke-width="2.6" stroke-opacity="0.8"/);
  assert.match(quarter, /<line x1="17.2" y1="11" x2="21.6" y2="11" stroke="#fff" stroke-width="1.3"/);
  assert.match(quarter, />W<\/text>/);
  assert.match(ringSvg({ level: 50, mark: -10 }), /<line x1="11" y1="4.8" x2="11" y2="0.4"/, 'clamped to 12 o\'clock');
  assert.doesNotMatch(ringSvg({ level: 50 }), /<line|<text/);
  assert.match(ringSvg({ letter: '<b>' }), />&lt;b&gt;<\/text>/, 'a letter is text, never markup');
});

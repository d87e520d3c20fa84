import assert from 'node:assert/strict';
import { test } from 'node:test';
import { levelRgb, paceRgb } from '../../../ui/colors.js';

test('paceRgb walks the stops and truncates each channel', () => {
  const cases = [
    [-2, 'rgb(52,199,120)'],
    [-1, 'rgb(52,199,120)'],
    [-0.25, 'rgb(52,199,120)'],
    [-0.125, 'rgb(143,194,82)'],
    [0, 'rgb(235,190,45)'],
    [0.5, 'rgb(229,123,50)'],
    [1, 'rgb(224,56,56)'],
    [3, 'rgb(224,56,56)'],
  ];
  for (const [pace, colour] of cases) assert.equal(paceRgb(pace), colour, `pace ${pace}`);
});

test('levelRgb maps full to the good end and half to the pace', () => {
  assert.equal(levelRgb(100), paceRgb(-1));
  assert.equal(levelRgb(50), paceRgb(0));
  assert.equal(levelRgb(0), paceRgb(1));
  assert.equal(levelRgb(250), levelRgb(100), 'levels above 100 count as full');
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { clock, clockOrDay } from '../../../ui/main/formats.js';

const AT = Date.UTC(2026, 11, 16, 13, 0, 0);
const HOUR = 3_600_000;

test('times follow a change of language and of the time zone while the page runs', () => {
  process.env.TZ = 'UTC';
  setLanguage('en');
  assert.equal(clock(AT), '01:00 PM');
  assert.equal(clockOrDay(AT + 21 * HOUR, AT), 'Dec 17 10:00 AM');
  setLanguage('de');
  assert.equal(clock(AT), '13:00');
  assert.equal(clockOrDay(AT + 21 * HOUR, AT), '17. Dez. 10:00');
  process.env.TZ = 'Asia/Tokyo';
  assert.equal(clock(AT), '22:00');
  assert.equal(clockOrDay(AT + 20 * HOUR, AT), '18:00', 'twenty hours ahead is still a clock alone');
});

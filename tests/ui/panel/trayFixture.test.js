// The item lists the page sends for known snapshots are kept as a fixture that the native side's
// test reads with its strict decoder, so both ends agree on the records. Run with
// UPDATE_FIXTURES=1 to write the fixture again after a deliberate change of the items.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { setLanguage } from '../../../ui/strings.js';
import { allGroups } from '../../../ui/main/groups.js';
import { buildItems } from '../../../ui/main/items.js';
import { fullSnapshot, sampleSnapshot } from './fixtures/snapshots.js';

const FIXTURE = fileURLToPath(new URL('../../fixtures/panel/tray-items.json', import.meta.url));
const NOW = Math.floor(Date.UTC(2026, 11, 16, 12) / 18_000_000) * 18_000_000 + 5_400_000;

process.env.TZ = 'UTC';
setLanguage('en');

function lists() {
  const cases = [
    ['sample', sampleSnapshot(NOW), {}],
    ['full, nothing ticked', fullSnapshot(NOW), {}],
    ['full, bar and meter chosen, mixed modes', fullSnapshot(NOW), { bar: ['c:main', 'x:codex', 'g:main'], used: ['x'], stripWeekReset: false }],
    ['no snapshot', undefined, {}],
  ];
  return cases.map(([name, snapshot, settings]) => {
    const groups = allGroups(snapshot, settings, NOW);
    const { tray, strip } = buildItems({ snapshot: snapshot ?? {}, settings, now: NOW, groups, screenWidth: 1440 });
    return { name, tray, strip };
  });
}

test('the items of known snapshots match the fixture the native decoder reads', async () => {
  const text = `${JSON.stringify(lists(), null, 1)}\n`;
  if (process.env.UPDATE_FIXTURES) await writeFile(FIXTURE, text);
  assert.equal(text, await readFile(FIXTURE, 'utf8'));
});

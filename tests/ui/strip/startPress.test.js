import assert from 'node:assert/strict';
import { test } from 'node:test';
import { relayStartPresses, startPressEvent } from '../../../ui/strip/startPress.js';

const button = (dataset, disabled = false) => ({ dataset, disabled });

test('a start button press asks the panel to start, or after a failure to show why', () => {
  assert.deepEqual(startPressEvent(button({ target: 'codex' })), { name: 'start-now', target: 'codex' });
  assert.deepEqual(startPressEvent(button({ target: 'claudeCode@claude-2', why: '' })), { name: 'start-why', target: 'claudeCode@claude-2' });
  assert.equal(startPressEvent(button({ target: 'codex' }, true)), undefined, 'busy');
  assert.equal(startPressEvent(button({})), undefined);
  assert.equal(startPressEvent(null), undefined, 'a press beside the buttons');
});

test('presses inside the items are relayed; a failed emit is swallowed', async () => {
  let listener;
  const items = { addEventListener: (name, fn) => name === 'click' && (listener = fn) };
  const sent = [];
  relayStartPresses(items, async (name, payload) => {
    sent.push([name, payload]);
    throw 'no panel';
  });
  const go = button({ target: 'antigravityGemini', why: 'x' });
  listener({ target: { closest: (selector) => (selector === 'button.go' ? go : null) } });
  listener({ target: { closest: () => null } });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(sent, [['start-why', 'antigravityGemini']]);
});

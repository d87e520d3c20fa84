import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mainActions, pressed } from '../../../ui/main/actions.js';
import { renderHistory } from '../../../ui/main/historyView.js';
import { setLanguage } from '../../../ui/strings.js';
import { installFakeDom } from '../support/dom.js';
import { panelSetup } from '../support/panelFakes.js';

const dom = installFakeDom();
process.on('exit', () => dom.restore());
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12);
const S = NOW / 1000;
const HOUR = 3_600_000;
const EMPTY = 'Not enough readings yet.';

const codexSnapshot = {
  at: NOW,
  codex: { rateLimits: { primary: { usedPercent: 20, windowDurationMins: 300, resetsAt: S + 3600 }, secondary: { usedPercent: 40, windowDurationMins: 10080, resetsAt: S + 86400 } } },
  providers: [],
};

/** The history view of a started panel, opened as the footer's button does. */
async function historyView(snapshot) {
  const setup = panelSetup({ now: () => NOW, views: { main: { render: () => '' }, history: { render: renderHistory } } });
  await setup.panel.start();
  if (snapshot) setup.bridge.fire('snapshot', snapshot);
  await new Promise((resolve) => setImmediate(resolve));
  const actions = mainActions(setup.panel);
  return { ...setup, open: () => pressed(setup.panel, actions, { dataset: { do: 'history' } }) };
}

const count = (html, text) => html.split(text).length - 1;

test('with no readings at all the history view says so instead of showing only the span chips', async () => {
  const { surface, open } = await historyView(undefined);
  open();
  const html = surface.draws.at(-1);
  assert.equal(count(html, EMPTY), 1);
  assert.equal(count(html, 'data-do="history-days"'), 0, 'no spans to choose without a limit');
});

test('each cell of the chosen group has its chart, or the note while it has fewer than two points', async () => {
  const { panel, surface, open } = await historyView(codexSnapshot);
  const [group] = panel.groups();
  const [five, week] = group.cells;
  // The snapshot added one point per cell; two more for the 5-hour cell give it a line.
  panel.state.history.add([
    { at: NOW - 2 * HOUR, id: five.id, left: 95 },
    { at: NOW - HOUR, id: five.id, left: 88 },
  ]);
  assert.ok(week);
  open();
  const html = surface.draws.at(-1);
  assert.equal(count(html, 'class="chart"'), 1, 'the 5-hour cell');
  assert.equal(count(html, EMPTY), 1, 'the weekly cell has one point');
  assert.equal(count(html, 'data-do="history-days"'), 3);
});

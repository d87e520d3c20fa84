// The built panel page once the program behind it has ended: its stream closes and its calls find
// nobody, and the page says so instead of staying as it was.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { readyPanelPage } from '../support/pageHost.js';
import { until } from '../support/until.js';
import { startMainViewStandIn } from './fixtures/mainViewStandIn.js';
import { sourcesSnapshot } from './fixtures/sources.js';

const GONE = 'Gaugewatch is no longer running. Open the address it prints when it starts again.';

let browser;

before(async () => {
  browser = await launchChromium({ viewport: { width: 380, height: 500 } });
});

after(async () => {
  await browser?.close();
});

/**
 * Opens the panel once it has started, sends it a snapshot and waits until it has drawn it (it
 * acknowledges a snapshot as it draws it): a click made while the view is drawn anew may press one
 * button and let go of another, which is no click at all.
 */
async function openPanel(host) {
  const page = await readyPanelPage(host, browser);
  const at = Date.now();
  host.emit('snapshot', { ...sourcesSnapshot(), at });
  await until(() => host.calls.some((call) => call.name === 'ack' && call.args.at === at), 'the snapshot drawn');
  return page;
}

test('when the program ends, the panel says it is no longer running', { timeout: 60_000 }, async () => {
  const host = await startMainViewStandIn();
  const page = await openPanel(host);
  assert.equal(await page.getByRole('alert').count(), 0, 'no notice while the program runs');
  await host.close();
  await page.getByRole('alert').filter({ hasText: GONE }).waitFor();
  await page.close();
});

test('a call that finds no program says so too, and the notice goes once the program answers again', { timeout: 60_000 }, async () => {
  const host = await startMainViewStandIn();
  const page = await openPanel(host);
  // Every request the page sends finds nobody: an event it tells the other pages, answered, would
  // say the program is there after all.
  const toProgram = (url) => /^\/(invoke|emit)\//.test(url.pathname);
  await page.route(toProgram, (route) => route.abort('connectionrefused'));
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('alert').filter({ hasText: GONE }).waitFor();

  // The next snapshot's calls are answered.
  await page.unroute(toProgram);
  host.emit('snapshot', { ...sourcesSnapshot(), at: Date.now() });
  await page.getByRole('alert').waitFor({ state: 'detached' });
  await page.close();
  await host.close();
});

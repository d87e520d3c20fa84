// A press on a panel button that a redraw replaces before the release, as when a reading comes in
// under the user's click, still works that button, in the built page in Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { readyPanelPage } from '../support/pageHost.js';
import { until } from '../support/until.js';
import { startMainViewStandIn } from './fixtures/mainViewStandIn.js';
import { sourcesSnapshot } from './fixtures/sources.js';

let host;
let browser;

before(async () => {
  host = await startMainViewStandIn();
  browser = await launchChromium({ viewport: { width: 380, height: 500 } });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** Sends a snapshot and waits until the page has drawn it (it acknowledges it as it draws it). */
async function drawSnapshot() {
  const at = Date.now();
  host.emit('snapshot', { ...sourcesSnapshot(), at });
  await until(() => host.calls.some((call) => call.name === 'ack' && call.args.at === at), 'the snapshot drawn');
}

test('a press on a button drawn anew before its release is that button\'s click, and a release elsewhere is none', { timeout: 60_000 }, async () => {
  const page = await readyPanelPage(host, browser);
  await drawSnapshot();
  const refreshes = () => host.calls.filter((call) => call.name === 'refresh').length;
  const refresh = await page.getByRole('button', { name: 'Refresh' }).boundingBox();
  const centre = { x: refresh.x + refresh.width / 2, y: refresh.y + refresh.height / 2 };
  await page.getByRole('button', { name: 'Refresh' }).evaluate((button) => (window.pressedButton = button));
  // The clicks on Refresh, counted as the page takes them: the release's own, if any, is taken
  // before the release is done.
  await page.evaluate(() => {
    window.refreshClicks = 0;
    document.addEventListener('click', (event) => event.target.closest('[data-do="refresh"]') && (window.refreshClicks += 1), true);
  });
  const clicks = () => page.evaluate(() => window.refreshClicks);

  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await drawSnapshot();
  assert.equal(await page.evaluate(() => window.pressedButton.isConnected), false, 'the button was drawn anew under the press');
  await page.mouse.up();
  assert.equal(await clicks(), 1);
  await until(() => refreshes() === 1, 'the refresh the click asked for');

  // Pressed on Refresh and let go elsewhere after a redraw: no click, as without one.
  await page.mouse.down();
  await drawSnapshot();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.equal(await clicks(), 1, 'the release away from the button clicked nothing');
  await page.close();
});

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { startPageHost } from '../support/pageHost.js';
import { sourcesSnapshot } from './fixtures/sources.js';
import { settingsCommands } from './fixtures/views.js';

let host;
let browser;
const written = [];

before(async () => {
  host = await startPageHost({
    commands: {
      ...settingsCommands(),
      settings_read: () => '{}',
      settings_write: ({ text }) => written.push(JSON.parse(text)) && null,
      app_version: () => '1.0.37',
      is_store: () => false,
      error_reports_available: () => ({ reports: true, missingLinks: [] }),
      is_pinned: () => false,
      history_read: () => '',
      check_update: () => ({ current: '1.0.37', newer: false }),
      ...Object.fromEntries(
        ['error_report_lang', 'strip_layout', 'tray_visible', 'set_tray_items', 'set_strip_items', 'ready', 'resize_popover', 'ack', 'history_append'].map(
          (name) => [name, () => null],
        ),
      ),
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 500 } });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

/** Waits for a condition on what the host recorded; the page's calls arrive a moment after the click. */
async function until(condition) {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 10));
}

test('the built page: welcome, a set-up button into the settings at its guide, a switch, back, and start', { timeout: 60_000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${host.url}/index.html`);
  await page.getByRole('heading', { name: 'Welcome' }).waitFor();
  await host.streamsOpen(1);
  host.emit('snapshot', { ...sourcesSnapshot(), at: Date.now() });
  await page.locator('[data-tool-row="c"] [data-do="settings"]').click();

  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await page.locator('[data-src-row="c"] .guide').waitFor();
  assert.ok((await page.locator('.scroll').evaluate((area) => area.scrollTop)) > 0, 'scrolled down to the sources');
  await page.getByLabel('Send error reports').uncheck();
  await until(() => written.at(-1)?.errorReports === false);

  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('heading', { name: 'Welcome' }).waitFor();
  await page.getByRole('button', { name: 'Start' }).click();
  await page.getByRole('button', { name: 'Refresh' }).waitFor();
  await until(() => written.at(-1)?.welcomed === true);
  await page.close();
});

import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { mainActions, pressed } from '../../../ui/main/actions.js';
import { renderSettings } from '../../../ui/main/settingsView.js';
import { renderWelcome } from '../../../ui/main/welcomeView.js';
import { setLanguage } from '../../../ui/strings.js';
import { launchChromium } from '../support/browser.js';
import { installFakeDom } from '../support/dom.js';
import { panelSetup } from '../support/panelFakes.js';
import { HOSTILE } from './fixtures/accounts.js';
import { sourcesSnapshot } from './fixtures/sources.js';
import { settingsCommands } from './fixtures/views.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const CSS = fileURLToPath(new URL('../../../ui/app.css', import.meta.url));
const NOW = Date.UTC(2026, 11, 16, 12);
const settle = () => new Promise((resolve) => setImmediate(resolve));
let browser;
// The panel runs in Node here and only its markup goes to the browser.
const dom = installFakeDom();
process.on('exit', () => dom.restore());

before(async () => {
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
  setLanguage('en');
});

after(async () => {
  await browser?.close();
});

/** A panel started from fixtures whose outside texts (version, update, e-mails, errors, groups) are hostile. */
async function hostilePanel(settings) {
  const snapshot = sourcesSnapshot();
  snapshot.at = NOW;
  snapshot.codex = { rateLimits: { primary: { usedPercent: 20, windowDurationMins: 300, resetsAt: NOW / 1000 + 3600 } } };
  const { panel, bridge } = panelSetup({
    now: () => NOW,
    views: { main: { render: () => '' }, settings: { render: renderSettings }, welcome: { render: renderWelcome } },
    settings,
    handlers: {
      app_version: () => HOSTILE,
      check_update: () => ({ newer: true, latest: HOSTILE, current: '1.0.37' }),
      ...settingsCommands(),
    },
  });
  await panel.start();
  bridge.fire('snapshot', snapshot);
  await settle();
  panel.state.settings.accountNicks = { 'claude-2': HOSTILE };
  return panel;
}

async function open(html) {
  const page = await browser.newPage();
  const css = await readFile(CSS, 'utf8');
  await page.setContent(`<!doctype html><html lang="en"><head><style>${css}</style></head><body><main id="app">${html}</main></body></html>`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img').count(), 0, 'no markup injected');
  return page;
}

test('settings view: blocks in order, hostile outside texts shown as text, the quit question', async () => {
  const panel = await hostilePanel('{"welcomed":true}');
  const actions = mainActions(panel);
  pressed(panel, actions, { dataset: { do: 'settings' } });
  await settle();
  await settle();
  pressed(panel, actions, { dataset: { do: 'quit' } });
  const page = await open(renderSettings(panel));
  const blocks = await page.locator('section.sblock').evaluateAll((list) => list.map((section) => section.dataset.block));
  assert.deepEqual(blocks, ['menubar', 'meter', 'limits', 'autostart', 'alerts', 'phone', 'general', 'sources', 'accounts', 'about']);
  const about = await page.locator('[data-block="about"]').innerText();
  assert.ok(about.includes(`Gaugewatch · Version ${HOSTILE}`));
  assert.ok(about.includes(`Version ${HOSTILE} is available.`), 'the announced version reads as written');
  assert.ok(about.includes('Quit the app?'));
  assert.equal(await page.locator('[data-acct-nick="claude-2"]').inputValue(), HOSTILE.slice(0, 40), 'nicknames keep 40 characters');
  assert.equal(await page.getByLabel('Open at login').isChecked(), true);
  assert.equal(await page.getByRole('button', { name: 'Yes, quit' }).count(), 1);
  const box = await page.locator('.sbpage').boundingBox();
  assert.ok(box.width <= 380, 'fits the panel width');
  await page.screenshot({ path: `${ARTIFACTS}settings-view.png`, fullPage: true });
  await page.close();
});

test('welcome view: the explanation, the tools with set-up buttons and the start button', async () => {
  const panel = await hostilePanel('{}');
  assert.equal(panel.state.view, 'welcome');
  pressed(panel, mainActions(panel), { dataset: { do: 'allow-notify' } });
  const page = await open(renderWelcome(panel));
  const rows = await page.locator('[data-tool-row]').evaluateAll((list) => list.map((row) => row.dataset.toolRow));
  assert.deepEqual(rows, ['c', 'x', 'a', 'g', 'm']);
  assert.equal(await page.locator('[data-tool-row="c"] [data-do="settings"]').textContent(), 'Set up');
  assert.ok((await page.locator('.welcome').innerText()).includes('If no notification appears'));
  assert.ok(await page.getByRole('button', { name: 'Start' }).isVisible());
  await page.screenshot({ path: `${ARTIFACTS}welcome-view.png`, fullPage: true });
  await page.close();
});

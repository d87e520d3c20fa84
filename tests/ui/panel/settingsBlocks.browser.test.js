import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { accountsView } from '../../../ui/main/accounts.js';
import { sourcesSettings } from '../../../ui/providers/settings.js';
import { block } from '../../../ui/settingsBlocks.js';
import { setLanguage } from '../../../ui/strings.js';
import { HOSTILE, accountsCtx, accountsState } from './fixtures/accounts.js';
import { sourcesCtx } from './fixtures/sources.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const CSS = fileURLToPath(new URL('../../../ui/app.css', import.meta.url));
let browser;

before(async () => {
  browser = await launchChromium({ viewport: { width: 380, height: 700 } });
  await mkdir(ARTIFACTS, { recursive: true });
  setLanguage('en');
});

after(async () => {
  await browser?.close();
});

/** Opens the blocks as the settings view lays them out, with the panel's style sheet. */
async function openBlocks(html) {
  const page = await browser.newPage();
  const css = await readFile(CSS, 'utf8');
  await page.setContent(`<!doctype html><html lang="en"><head><style>${css}</style></head><body><main id="app"><div class="scroll sbpage"><h1>Settings</h1>${html}</div></main></body></html>`);
  return page;
}

async function assertNothingInjected(page) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img').count(), 0);
}

test('accounts block: rows per tool, nickname fields and a hostile e-mail shown as text', async () => {
  const hostileNick = `${HOSTILE}nick`;
  const view = accountsView();
  const { ctx } = accountsCtx({ accounts_state: accountsState }, {
    settings: { accountNicks: { 'codex-2': hostileNick } },
  });
  await view.refreshAccounts(ctx);
  view.accountsClick({ dataset: { do: 'acct-remove', id: 'claude-3' } }, ctx);
  const page = await openBlocks(block('accounts', view.accountsBlock(ctx)));
  await assertNothingInjected(page);
  const section = page.locator('section[data-block="accounts"]');
  assert.equal(await section.getAttribute('aria-labelledby'), 'sb-accounts');
  assert.equal(await page.locator('#sb-accounts').textContent(), 'Accounts');
  assert.equal(await page.locator('[data-acct-nick="codex-2"]').inputValue(), hostileNick.slice(0, 40));
  assert.ok((await section.innerText()).includes(`${HOSTILE}@example.com`), 'the e-mail reads as written');
  assert.equal(await page.locator('[data-acct]').count(), 6, 'two usual sign-ins and four extra accounts');
  assert.ok(await page.locator('[data-do="acct-remove-yes"][data-id="claude-3"]').isVisible());
  const box = await section.boundingBox();
  assert.ok(box.width <= 380, 'fits the panel width');
  await page.screenshot({ path: `${ARTIFACTS}settings-accounts.png`, fullPage: true });
  await page.close();
});

test('sources block: found rows with switches, open guides, a key field, the GitHub code and hostile texts as text', async () => {
  const sources = sourcesSettings({ now: () => 0, timers: { setTimeout: () => 0 } });
  const { ctx } = sourcesCtx({
    provider_key_state: ({ id }) => (id === 'openrouter' ? { set: true, masked: HOSTILE } : { set: false }),
    manus_key_state: () => ({ set: false }),
    github_device_state: () => ({ available: true, signedIn: false, flow: { state: 'waiting', userCode: 'WDJB-MJHT' } }),
    provider_key_save: () => Promise.reject(`deepseek: ${HOSTILE}`),
  });
  await sources.loadKeys(ctx);
  const field = { value: 'sk-bad' };
  sources.revealFrom({ dataset: { srcOpenGuides: 'm' } });
  for (const id of ['openrouter', 'deepseek', 'copilot']) sources.sourceClick(ctx, { dataset: { do: 'src-how', src: id } });
  sources.sourceClick(ctx, { dataset: { do: 'src-key-save', src: 'deepseek' }, ownerDocument: { querySelector: () => field } });
  await new Promise((resolve) => setImmediate(resolve));
  const page = await openBlocks(block('sources', sources.sourcesBlock(ctx)));
  await assertNothingInjected(page);
  const section = page.locator('section[data-block="sources"]');
  assert.equal(await page.locator('#sb-sources').textContent(), 'Sources');
  const text = await section.innerText();
  assert.ok(text.includes(`Key in use: ${HOSTILE}`));
  assert.ok(text.includes(`Could not read the limits: deepseek: ${HOSTILE}`));
  assert.equal(await page.locator('.ghcode').textContent(), 'WDJB-MJHT');
  assert.equal(await page.locator('input[data-src-key="deepseek"]').getAttribute('type'), 'password');
  assert.equal(await page.locator('details.srcmore').getAttribute('open'), '', 'the revealed Manus row opens the more sources');
  assert.equal(await page.getByLabel('Show Kiro').isChecked(), true);
  await page.screenshot({ path: `${ARTIFACTS}settings-sources.png`, fullPage: true });
  await page.close();
});

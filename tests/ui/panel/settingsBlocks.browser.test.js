import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { accountsView } from '../../../ui/main/accounts.js';
import { block } from '../../../ui/settingsBlocks.js';
import { setLanguage } from '../../../ui/strings.js';
import { HOSTILE, accountsCtx, accountsState } from './fixtures/accounts.js';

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

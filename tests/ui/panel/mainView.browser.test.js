import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { startPageHost } from '../support/pageHost.js';
import { until } from '../support/until.js';
import { fullSnapshot, sampleSnapshot } from './fixtures/snapshots.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'&';
let host;
let browser;
let settings;
let history = '';
let update = { current: '1.0.37', newer: false };

function commands() {
  const answer = (value) => () => value;
  return {
    settings_read: () => JSON.stringify(settings),
    settings_write: ({ text }) => {
      settings = JSON.parse(text);
      return null;
    },
    error_report_lang: answer(null),
    app_version: answer('1.0.37'),
    is_store: answer(false),
    error_reports_available: answer({ reports: true, missingLinks: [] }),
    strip_layout: answer(null),
    strip_set: answer(null),
    tray_visible: answer(null),
    set_tray_items: answer(null),
    set_strip_items: answer(null),
    is_pinned: answer(false),
    history_read: () => history,
    history_replace: answer(null),
    history_append: answer(null),
    ready: answer(null),
    refresh: answer(null),
    ack: answer(null),
    resize_popover: answer(null),
    check_update: () => update,
    notify: answer(null),
    report_js_error: answer(null),
  };
}

before(async () => {
  host = await startPageHost({ commands: commands() });
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await host?.close();
});

// Ninety minutes into a five-hour slot of the sample data, so that no window has just reset.
const NOW = Math.floor(Date.UTC(2026, 11, 16, 12) / 18_000_000) * 18_000_000 + 5_400_000;

async function openPanel(snapshot) {
  host.calls.length = 0;
  const page = await browser.newPage();
  await page.clock.setFixedTime(NOW);
  await page.goto(`${host.url}/index.html`);
  await host.streamsOpen(1);
  await page.waitForFunction(() => document.querySelector('footer'));
  await until(() => host.calls.some((call) => call.name === 'ready'), 'the page to be ready');
  host.emit('snapshot', snapshot);
  await page.waitForFunction(() => document.querySelector('footer .sub')?.textContent.startsWith('Updated'));
  return page;
}

const names = () => host.calls.map((call) => call.name);

test('sample data: one card per tool, bars coloured by pace, time marks, errors and the refresh button', async () => {
  settings = { welcomed: true, lang: 'en' };
  const now = NOW;
  history = '';
  const page = await openPanel(sampleSnapshot(now));
  const cards = await page.$$eval('[data-card]', (all) => all.map((card) => card.dataset.card));
  assert.deepEqual(cards, ['a', 'x', 'c']);
  assert.equal(await page.locator('[data-card="a"] .err').textContent(), 'Antigravity is not open. Open it to see its limits.');
  const bars = await page.$$eval('[data-card] .cell', (cells) =>
    cells.map((cell) => ({
      pace: Number(cell.dataset.pace),
      colour: cell.querySelector('.i').style.background,
      mark: Boolean(cell.querySelector('.mark')),
    })),
  );
  assert.equal(bars.length, 4);
  const { paceRgb } = await import('../../../ui/colors.js');
  for (const bar of bars) {
    assert.equal(bar.colour.replaceAll(' ', ''), paceRgb(bar.pace));
    assert.equal(bar.mark, true);
  }
  await page.locator('button[data-do="refresh"]').click();
  await page.waitForFunction(() => document.querySelector('button[data-do="refresh"]').disabled);
  await until(() => names().includes('refresh'), 'the refresh call');
  await page.screenshot({ path: `${ARTIFACTS}panel-main-sample.png`, fullPage: true });
  await page.close();
});

test('every card kind renders from a full snapshot, and refit answers with the fitted height', async () => {
  settings = { welcomed: true, lang: 'en', cardOrder: ['c'] };
  const now = NOW;
  const point = (ago, left) => JSON.stringify({ at: now - ago * 60_000, id: 'c:5h', left });
  history = [point(30, 95), point(20, 85), point(10, 75), point(1, 66)].join('\n') + '\n';
  const page = await openPanel(fullSnapshot(now));
  const cards = await page.$$eval('[data-card]', (all) => all.map((card) => card.dataset.card));
  assert.deepEqual(cards, ['c', 'a', 'x', 'c@claude-2', 'g', 'openrouter', 'deepseek']);
  const text = await page.locator('#app').innerText();
  for (const expected of [
    'Grok has the most left right now (80%)',
    'ChatGPT: a usage limit is used up until it resets.',
    'Available limit resets: 2',
    'OpenRouter did not accept this key.',
    'Balance: 12.50 USD',
    'At this pace, a limit runs out around',
    'Plan: SuperGrok',
  ]) {
    assert.ok(text.includes(expected), `${expected}\n---\n${text}`);
  }
  const red = await page.$$eval('[data-card="x"] .cell', (cells) => cells[0].querySelector('.i').style.background);
  assert.equal(red.replaceAll(' ', ''), 'rgb(224,56,56)');

  await page.locator('.grp[data-id="c:main"]').click();
  await page.locator('.grp[data-id="c:main"] .spark').first().waitFor();
  host.calls.length = 0;
  host.emit('refit', null);
  await until(() => names().includes('resize_popover'), 'the fitted height');
  const fitted = await page.evaluate(() => {
    const part = (selector) => document.querySelector(selector)?.getBoundingClientRect().height ?? 0;
    const content = document.querySelector('.scroll').scrollHeight + part('footer') + part('.grab') + part('.updline') + 2;
    return Math.min(content, Math.max(120, screen.availHeight - 12));
  });
  const { height } = host.calls.find((call) => call.name === 'resize_popover').args;
  assert.ok(Math.abs(height - fitted) <= 1, `${height} vs ${fitted}`);
  await page.screenshot({ path: `${ARTIFACTS}panel-main-full.png`, fullPage: true });
  await page.close();
});

test('texts from outside the page never become markup', async () => {
  settings = { welcomed: true, lang: 'en', accountNicks: { 'claude-2': HOSTILE } };
  update = { current: '1.0.37', newer: true, latest: HOSTILE };
  const snapshot = fullSnapshot(NOW);
  snapshot.claudeError = HOSTILE;
  snapshot.codexError = HOSTILE;
  snapshot.grok.tier = HOSTILE;
  snapshot.claude.models[0].name = HOSTILE;
  snapshot.accounts[0].email = `${HOSTILE}@example.com`;
  snapshot.accountDefault.claude.email = HOSTILE;
  snapshot.antigravity.quotaSummary.groups[0].displayName = HOSTILE;
  snapshot.providers = snapshot.providers.map((card) =>
    card.id === 'openrouter' ? { ...card, error: HOSTILE } : card.id === 'deepseek' ? { ...card, reading: { plan: HOSTILE, windows: [{ id: HOSTILE, kind: 'w', leftPct: 50, group: HOSTILE, groupId: HOSTILE }] } } : card,
  );
  const page = await openPanel(snapshot);
  await page.locator('.updline').waitFor();
  update = { current: '1.0.37', newer: false };
  assert.equal(await page.locator('#app img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const text = await page.locator('#app').innerText();
  assert.ok(text.includes('<img src=x'), 'the hostile text shows as text');
  await page.close();
});

test('cards move by dragging their heading or with Alt and the arrows', async () => {
  settings = { welcomed: true, lang: 'en' };
  history = '';
  const page = await openPanel(fullSnapshot(NOW));
  const order = () => page.$$eval('[data-card]', (all) => all.map((card) => card.dataset.card));
  const start = await order();
  assert.deepEqual(start.slice(0, 3), ['a', 'x', 'c']);
  const head = async (key) => page.locator(`[data-card-head="${key}"]`).boundingBox();

  const a = await head('a');
  await page.mouse.move(a.x + 20, a.y + 5);
  await page.mouse.down();
  await page.mouse.move(a.x + 20, a.y + 8);
  await page.mouse.up();
  assert.deepEqual(await order(), start, 'three pixels move nothing');
  assert.equal(settings.cardOrder, undefined);

  const c = await head('c');
  const x = await head('x');
  await page.mouse.move(c.x + 20, c.y + 5);
  await page.mouse.down();
  await page.mouse.move(c.x + 20, c.y - 10, { steps: 4 });
  await page.mouse.move(x.x + 20, x.y - 2, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('[data-card]').dataset.card === 'a');
  assert.deepEqual((await order()).slice(0, 3), ['a', 'c', 'x']);
  await until(() => settings.cardOrder, 'the card order stored');
  assert.deepEqual(settings.cardOrder.slice(0, 3), ['a', 'c', 'x']);

  await page.locator('[data-card-head="a"]').focus();
  await page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual((await order()).slice(0, 3), ['a', 'c', 'x'], 'Alt+Up on the first card changes nothing');
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForFunction(() => document.querySelector('[data-card]').dataset.card === 'c');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.cardHead), 'a');
  await page.close();
});

test('a group opens and closes by keyboard through its cells, named by the group; its hide button is a Tab stop too, named by the group, its ring whole, and hiding passes the focus on', async () => {
  settings = { welcomed: true, lang: 'en' };
  history = '';
  const page = await openPanel(fullSnapshot(NOW));
  await page.mouse.move(0, 0);
  // What has the focus: a group's button, a hide button or anything else.
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      if (element?.dataset.do === 'group') return `group ${element.dataset.id}`;
      if (element?.dataset.do === 'hide') return `hide ${element.dataset.id}`;
      if (element?.dataset.cardHead) return `heading ${element.dataset.cardHead}`;
      if (element?.dataset.do) return `${element.dataset.do} ${element.dataset.id ?? element.dataset.target ?? ''}`.trim();
      return element?.tagName ?? '';
    });
  const stops = [];
  for (let stop = ''; stop !== 'BODY' && stops.length < 200; stops.push(stop)) {
    await page.keyboard.press('Tab');
    stop = await focused();
  }
  const groups = await page.$$eval('.grp', (all) => all.map((group) => group.dataset.id));
  const named = await page.$$eval('.grp .x', (all) => all.map((button) => button.dataset.id));
  assert.ok(named.includes('c:m:Opus') && named.includes('a:Gemini models'), named.join());
  for (const id of groups) assert.ok(stops.includes(`group ${id}`), `group ${id} in ${stops.join(', ')}`);
  for (const id of named) {
    const hide = stops.indexOf(`hide ${id}`);
    assert.ok(hide >= 0 && hide < stops.indexOf(`group ${id}`), `the hide button of ${id} before its cells in ${stops.join(', ')}`);
  }

  // The names the browser gives the groups' buttons: a named group's name, then the figures.
  const cdp = await page.context().newCDPSession(page);
  const nameOf = async (id, selector = `[role="button"][data-id="${id}"]`) => {
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    return nodes[0].name?.value;
  };
  for (const [id, name] of [
    ['c:m:Opus', /^Opus Week 9% left Dec 20 /],
    ['a:Gemini models', /^Gemini models 5h 12% left \S+ [AP]M Week 64% left /],
    ['g:main', /^Week 80% left /],
  ]) {
    assert.match(await nameOf(id), name);
  }
  assert.equal(await nameOf('', '.x[data-id="c:m:Opus"]'), 'Hide Opus', 'the hide button says which group it hides');

  /** Presses Tab until `stop` has the focus; the focus ring drawn then, around a group's cells by the group. */
  const tabTo = async (stop) => {
    for (let i = 0; i < stops.length && (await focused()) !== stop; i += 1) await page.keyboard.press('Tab');
    assert.equal(await focused(), stop);
    return ring();
  };
  const ring = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      const style = getComputedStyle(active.dataset.do === 'group' ? active.closest('.grp') : active);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
    });
  const cardRing = await tabTo('heading c');
  assert.match(cardRing, /^solid 2px /);

  const toggle = (id) => page.locator(`[role="button"][data-id="${id}"]`);
  assert.equal(await tabTo('group c:main'), cardRing, 'a group shows the ring of the card headings');
  assert.equal(await toggle('c:main').evaluate((cells) => getComputedStyle(cells).outlineStyle), 'none', 'one ring, the group\'s');
  await page.keyboard.press('Enter');
  await page.locator('.grp[data-id="c:main"] .detail').first().waitFor();
  assert.equal(await toggle('c:main').getAttribute('aria-expanded'), 'true');
  assert.equal(await focused(), 'group c:main', 'the opened group keeps the focus');
  assert.equal(await ring(), cardRing, 'and its ring');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => !document.querySelector('.grp[data-id="c:main"] .detail'));
  assert.equal(await toggle('c:main').getAttribute('aria-expanded'), 'false');
  assert.equal(await focused(), 'group c:main');

  // The pointer still opens a group from anywhere in it that is not a button: its name, its detail.
  await page.locator('.grp[data-id="c:m:Opus"] .gname b').click();
  await page.locator('.grp[data-id="c:m:Opus"] .detail').first().waitFor();
  await page.locator('.grp[data-id="c:m:Opus"] .detail').first().click();
  await page.waitForFunction(() => !document.querySelector('.grp[data-id="c:m:Opus"] .detail'));
  await page.mouse.move(0, 0);

  const hideShown = (id) => page.locator(`.x[data-id="${id}"]`).evaluate((button) => getComputedStyle(button).opacity);
  assert.equal(await hideShown('c:m:Opus'), '0', 'unseen while neither pointer nor keyboard is in its group');
  assert.match(await tabTo('hide c:m:Opus'), /^solid 2px /);
  assert.equal(await hideShown('c:m:Opus'), '1', 'shown while it has the focus');
  await tabTo('group c:m:Opus');
  assert.equal(await hideShown('c:m:Opus'), '1', 'and while its group\'s cells have it');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'hide c:m:Opus');
  // Its ring lies wholly inside what its name line shows.
  const cut = await page.locator('.x[data-id="c:m:Opus"]').evaluate((button) => {
    const style = getComputedStyle(button);
    const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    const ring = button.getBoundingClientRect();
    const shown = button.closest('.gname').getBoundingClientRect();
    return [ring.left - reach < shown.left, ring.top - reach < shown.top, ring.right + reach > shown.right, ring.bottom + reach > shown.bottom];
  });
  assert.deepEqual(cut, [false, false, false, false], 'no side of the ring is cut (left, top, right, bottom)');
  // Hidden, the group's controls are gone: the focus goes on to the control after them.
  const after = (id) => stops[stops.indexOf(`group ${id}`) + 1];
  await page.keyboard.press('Enter');
  await until(() => settings.hidden?.includes('c:m:Opus'), 'the group hidden by Enter');
  await page.waitForFunction(() => !document.querySelector('.grp[data-id="c:m:Opus"]'));
  assert.equal(await focused(), after('c:m:Opus'));
  await tabTo('hide a:Gemini models');
  await page.keyboard.press(' ');
  await until(() => settings.hidden?.includes('a:Gemini models'), 'the group hidden by Space');
  await page.waitForFunction(() => !document.querySelector('.grp[data-id="a:Gemini models"]'));
  assert.equal(await focused(), after('a:Gemini models'));
  await page.close();
});

test('the colours follow the system unless a theme is stored', async () => {
  settings = { welcomed: true, lang: 'en' };
  const page = await openPanel(sampleSnapshot(NOW));
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await background(), 'rgb(23, 23, 31)');
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  assert.equal(await background(), 'rgb(247, 247, 250)');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  assert.equal(await background(), 'rgb(23, 23, 31)');
  await page.close();
});

test('a greyed (old) group draws the plain track; a fresh one over its pace keeps the tinted one', async () => {
  settings = { welcomed: true, lang: 'en' };
  const snapshot = sampleSnapshot(NOW);
  // Both tools far over their pace; the Codex reading is an hour old.
  snapshot.codex.rateLimits.primary.usedPercent = 95;
  snapshot.claude.fiveHour.used_percentage = 95;
  snapshot.codexAge = 3600;
  const page = await openPanel(snapshot);
  const tracks = (card) =>
    page.$$eval(`[data-card="${card}"] .grp`, (groups) =>
      groups.map((group) => ({ old: group.classList.contains('old'), track: getComputedStyle(group.querySelector('.bar')).backgroundColor })),
    );
  const plain = await page.evaluate(() => {
    const probe = document.body.appendChild(document.createElement('div'));
    probe.style.background = 'var(--track)';
    return getComputedStyle(probe).backgroundColor;
  });
  const [codex] = await tracks('x');
  assert.deepEqual(codex, { old: true, track: plain });
  const [claude] = await tracks('c');
  assert.equal(claude.old, false);
  assert.notEqual(claude.track, plain, 'over its pace, the fresh bar is tinted');
  await page.screenshot({ path: `${ARTIFACTS}panel-main-old-group.png`, fullPage: true });
  await page.close();
});

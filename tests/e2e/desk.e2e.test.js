// The desk page against the real program: the browser window is the display, the status item is
// drawn in its menu bar from sample data, and the popover and the strip are frames that the
// program's window model places, shows, hides and moves.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium } from '../ui/support/browser.js';
import { commandCaller, until } from './main_view.js';
import { startProgram } from './program.js';

const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/', import.meta.url));
const MENU_BAR = 24;

let program;
let browser;
let page;

let invoke;

async function dataFolder() {
  const dataHome = join(program.home, '.local/share');
  const folder = (await readdir(dataHome)).find((name) => name.endsWith('.meterlacing'));
  return join(dataHome, folder);
}

function frame(label) {
  return page.locator(`.window[data-label="${label}"]`);
}

async function box(locator) {
  const found = await locator.boundingBox();
  assert.ok(found, 'the element is shown');
  return found;
}

/** Waits until `probe()` answers something truthy, and answers that. */
const eventually = (probe, what) => until(what, probe);

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  program = await startProgram();
  browser = await launchChromium({ viewport: { width: 1200, height: 800 } });
  page = await browser.newPage();
  await page.goto(program.sessionUrl);
  // The desk keeps the session's secret once the program has taken it, out of its address by then.
  const secret = await (await page.waitForFunction(() => localStorage.getItem('gaugewatch-session'))).jsonValue();
  assert.equal(page.url(), `${program.origin}/`, 'the session secret leaves the address');
  invoke = commandCaller(browser.context, program.origin, secret);
  assert.deepEqual(await invoke('demo_set', { on: true }), { ok: null });
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('the status item is drawn in the menu bar from the sample data, with its tooltip', async () => {
  const item = page.locator('#item');
  const tooltip = await eventually(() => item.getAttribute('title'), 'a tooltip from the tray items');
  assert.match(tooltip, /\S/);
  assert.ok((await item.locator('canvas').count()) >= 1, 'rings drawn as pictures');
  const drawn = await box(item);
  assert.equal(drawn.y, 0);
  assert.ok(drawn.x + drawn.width <= 1200);
  await page.screenshot({ path: `${ARTIFACTS}desk-menu-bar.png` });
});

test('keyboard only: Tab reaches the status item, Enter opens the popover and puts the focus in it', async () => {
  const popover = frame('popover');
  assert.equal(await popover.isVisible(), false);
  await page.evaluate(() => document.activeElement?.blur());
  const onItem = () => page.evaluate(() => document.activeElement?.id === 'item');
  for (let tabs = 0; tabs < 10 && !(await onItem()); tabs++) await page.keyboard.press('Tab');
  assert.ok(await onItem(), 'the status item takes the focus');
  assert.equal(await page.locator('#item').getAttribute('role'), 'button');
  await page.keyboard.press('Enter');
  await eventually(() => popover.isVisible(), 'the popover shown');
  await eventually(() => page.evaluate(() => document.activeElement?.closest('.window')?.dataset.label === 'popover'), 'the focus in the popover');
  const panel = page.frameLocator('.window[data-label="popover"] iframe');
  await panel.locator('footer').waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await panel.locator(':focus').evaluate((element) => element.tagName), 'BUTTON', 'Tab goes on through the panel');
  await page.screenshot({ path: `${ARTIFACTS}desk-popover-keyboard.png` });

  // Closed from the keyboard too, with the panel's own close button.
  await panel.locator('[data-do="close"]').focus();
  await page.keyboard.press('Enter');
  await eventually(async () => !(await popover.isVisible()), 'the popover hidden');
});

test('a click on the item shows the popover under it, and a press outside hides it', async () => {
  const item = await box(page.locator('#item'));
  await page.locator('#item').click();
  const popover = frame('popover');
  await eventually(() => popover.isVisible(), 'the popover shown');
  const placed = await box(popover);
  const expectedX = Math.min(Math.max(item.x + item.width / 2 - 190, 4), 1200 - 384);
  assert.ok(Math.abs(placed.x - expectedX) <= 1, `popover at ${placed.x}, expected ${expectedX}`);
  assert.equal(placed.y, MENU_BAR);
  await page.screenshot({ path: `${ARTIFACTS}desk-popover.png` });

  await page.mouse.click(60, 700);
  await eventually(async () => !(await popover.isVisible()), 'the popover hidden');
});

test('the strip switched on appears, follows a drag by its bar and is kept on a smaller window', async () => {
  assert.deepEqual(await invoke('strip_set', { on: true }), { ok: null });
  const strip = frame('strip');
  await eventually(() => strip.isVisible(), 'the strip shown');
  await page.locator('.window[data-label="strip"][data-wired]').waitFor();
  // The strip page sizes its window to its items first.
  const bar = page.frameLocator('.window[data-label="strip"] iframe').locator('#strip');
  const before = await eventually(async () => {
    const [shown, asked] = await Promise.all([
      box(strip),
      bar.evaluate((element) => element.querySelector('.item') && Math.ceil(element.getBoundingClientRect().width) + 2),
    ]);
    return asked && Math.abs(shown.width - asked) <= 1 && shown;
  }, 'the strip window sized to its items');
  assert.ok(before.y + before.height <= 800 && before.x >= 0, 'placed on the display');

  const grip = await box(bar);
  const from = { x: grip.x + 4, y: grip.y + grip.height / 2 };
  await page.mouse.move(from.x, from.y);
  // Where the window is as the press begins the drag: a refit after the sizing above may have
  // kept it inside the display meanwhile.
  const start = await box(strip);
  await page.mouse.down();
  for (let step = 1; step <= 10; step++) await page.mouse.move(from.x - 30 * step, from.y - 20 * step);
  await page.mouse.up();
  // The strip page may refit its window meanwhile, which moves it up or down by its growth.
  const moved = await eventually(async () => {
    const now = await box(strip);
    return Math.abs(now.x - (start.x - 300)) <= 1 && Math.abs(now.y - (start.y - 200)) <= 40 && now;
  }, 'the strip moved with the pointer');
  const saved = await eventually(async () => {
    try {
      const position = JSON.parse(await readFile(join(await dataFolder(), 'strip-position.json'), 'utf8'));
      return Math.abs(position.lx - moved.x) <= 1 && Math.abs(position.ly - moved.y) <= 1 && position;
    } catch {
      return null;
    }
  }, 'the new place saved');
  assert.ok(saved);
  await page.screenshot({ path: `${ARTIFACTS}desk-strip-dragged.png` });

  await page.setViewportSize({ width: 640, height: 420 });
  await eventually(async () => {
    const now = await box(strip);
    return now.x + now.width <= 640 + 1 && now.y + now.height <= 420 + 1 && now.y >= MENU_BAR;
  }, 'the strip kept inside the smaller window');
  await page.screenshot({ path: `${ARTIFACTS}desk-resized.png` });
});

test('once the program has ended, the desk and the panel in it say it is no longer running', async () => {
  await program.end('SIGTERM');
  const gone = /^Gaugewatch is no longer running\./;
  await page.getByRole('alert').filter({ hasText: gone }).waitFor();
  // The panel's window is hidden by now; its page says it all the same, for when it is shown.
  const panel = page.frameLocator('.window[data-label="popover"] iframe');
  await panel.getByRole('alert', { includeHidden: true }).filter({ hasText: gone }).waitFor({ state: 'attached' });
  await page.screenshot({ path: `${ARTIFACTS}desk-program-ended.png` });
});

// The panel's main view drawn from what the real program read from a (fake) Codex in its home
// folder: the Codex card with its two limit groups, each bar as long as what is left and coloured
// by how fast it is used, time marks where the windows stand, reset times, and Refresh bringing in
// the fake's new numbers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { paceRgb } from '../../ui/colors.js';
import { installCodex, setCodexLimits, TOOL_PATH } from './home_tools.js';
import { openMainView, pressRefresh, settledView, until } from './main_view.js';
import { ARTIFACTS, programSession } from './program_session.js';

// Reset times as time left, so that what the cells say follows from the numbers alone.
const SETTINGS = { welcomed: true, lang: 'en', resetAs: 'left' };
const HOUR_S = 3600;
// The page's fixed time, in whole seconds as Codex writes its reset times.
const NOW_S = Math.floor(Date.now() / 1000);

/** The Codex rate limits: its own limit, used `sessionUsed` % half an hour into the 5 hours, and a faster model's. */
function codexLimits(sessionUsed) {
  const codex = {
    limitId: 'codex',
    primary: { usedPercent: sessionUsed, windowDurationMins: 300, resetsAt: NOW_S + 4.5 * HOUR_S },
    secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: NOW_S + 6.5 * 24 * HOUR_S },
  };
  const fast = {
    limitId: 'codex_fast',
    limitName: 'Fast model',
    primary: { usedPercent: 90, windowDurationMins: 300, resetsAt: NOW_S + 2.5 * HOUR_S },
  };
  return { rateLimits: { ...codex, planType: 'plus' }, rateLimitsByLimitId: { codex, codex_fast: fast } };
}

const e2e = programSession({
  program: { env: { PATH: TOOL_PATH }, prepareHome: (home) => installCodex(home, codexLimits(25)) },
  browser: { viewport: { width: 380, height: 900 } },
  settings: SETTINGS,
});

/** Each limit group of the Codex card with its name and, per cell, what it shows. */
function codexGroups(page) {
  return page.$$eval('[data-card="x"] .grp', (groups) =>
    groups.map((group) => ({
      id: group.dataset.id,
      name: group.querySelector('.gname b')?.textContent ?? null,
      cells: [...group.querySelectorAll('.cell')].map((cell) => ({
        kind: cell.querySelector('.k').textContent,
        text: cell.querySelector('.p').textContent,
        pace: cell.dataset.pace,
        width: cell.querySelector('.i').style.width,
        colour: cell.querySelector('.i').style.background.replaceAll(' ', ''),
        mark: cell.querySelector('.mark')?.style.left ?? null,
        resets: cell.querySelector('.rt')?.textContent ?? null,
      })),
    })),
  );
}

/**
 * A cell as drawn. The pace compares what is used with an even allowance of the window's begun
 * parts (fifths of 5 hours, sevenths of a week) and is held within -1..1, and at 1 when 10% or
 * less is left; the mark stands at the share of the window's time still ahead.
 */
function cell(kind, left, pace, mark, resets) {
  return {
    kind,
    text: `${left}% left`,
    pace: pace.toFixed(2),
    width: `${left}%`,
    colour: paceRgb(pace),
    mark: `${mark}%`,
    resets,
  };
}

test('the Codex card is drawn from the fake Codex, and Refresh brings its new numbers', async () => {
  const { program, browser } = e2e;
  const { page, calls } = await openMainView(browser, `${program.origin}/index.html`, NOW_S * 1000);
  await settledView(page);

  const cards = await page.$$eval('[data-card]', (all) => all.map((each) => each.dataset.card));
  assert.ok(cards.includes('x'), `cards ${cards}`);
  assert.equal(await page.locator('[data-card="x"] h2 .sub').textContent(), 'Plan: plus');
  assert.deepEqual(await codexGroups(page), [
    {
      id: 'x:codex',
      name: null,
      cells: [
        // 25% used in the first fifth, whose allowance is 20%.
        cell('5h', 75, 0.25, 90, '4h 30m'),
        // 10% used in the first seventh, whose allowance is 14.3%.
        cell('Week', 90, -0.3, 93, '6d 12h'),
      ],
    },
    // 90% used: 10% left runs out whatever the time.
    { id: 'x:codex_fast', name: 'Fast model', cells: [cell('5h', 10, 1, 50, '2h 30m')] },
  ]);
  await page.screenshot({ path: `${ARTIFACTS}panel-main-codex.png`, fullPage: true });

  // Codex has been used meanwhile: Refresh reads it again and the card follows.
  await setCodexLimits(program.home, codexLimits(35));
  assert.deepEqual(await pressRefresh(page, calls), { ok: null });
  // The refresh's snapshot comes over the event stream, which may deliver it after the answer
  // and after another snapshot that was on its way.
  const session = async () => (await codexGroups(page))[0].cells[0];
  await until('the card to show the new reading', async () => (await session()).text === '65% left');
  assert.deepEqual(await session(), cell('5h', 65, 0.75, 90, '4h 30m'));
  await page.close();
});

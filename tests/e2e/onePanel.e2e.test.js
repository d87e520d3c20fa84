// Two panel pages at once against the real program: the first does the panel's work, the second
// says the panel is open elsewhere, and each snapshot's history points and alerts come once.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../ui/support/browser.js';
import { installCodex, setCodexLimits, TOOL_PATH } from './home_tools.js';
import { WAIT_MS, browserSession, openMainView, pressRefresh, recordCommands, until } from './main_view.js';
import { startProgram } from './program.js';

const NOW_S = Math.floor(Date.now() / 1000);
const PANEL_WORK = ['history_append', 'history_replace', 'notify', 'ntfy_send', 'set_tray_items', 'set_strip_items', 'resize_popover', 'ready', 'ack'];

function codexLimits(sessionUsed) {
  const codex = {
    limitId: 'codex',
    primary: { usedPercent: sessionUsed, windowDurationMins: 300, resetsAt: NOW_S + 4 * 3600 },
    secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: NOW_S + 5 * 86400 },
  };
  return { rateLimits: { ...codex, planType: 'plus' }, rateLimitsByLimitId: { codex } };
}

let program;
let browser;

before(async () => {
  program = await startProgram({ env: { PATH: TOOL_PATH }, prepareHome: (home) => installCodex(home, codexLimits(25)) });
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  const invoke = await browserSession(browser, program);
  const settings = { welcomed: true, lang: 'en', alerts: [75] };
  assert.deepEqual(await invoke('settings_write', { text: JSON.stringify(settings) }), { ok: null });
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function historyLines() {
  const dataHome = join(program.home, '.local/share');
  const folder = (await readdir(dataHome)).find((name) => name.endsWith('.meterlacing'));
  const text = await readFile(join(dataHome, folder, 'history.jsonl'), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

test('with two panel pages open, one does the panel work: one history point per cell per snapshot, one alert', async () => {
  const { page: first, calls } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  const second = await browser.newPage();
  const secondCalls = recordCommands(second);
  await second.goto(`${program.origin}/index.html`);
  await second.getByRole('alert').filter({ hasText: /^The panel is open elsewhere/ }).waitFor({ timeout: WAIT_MS });

  // A new reading past the threshold: the first page alerts once and writes the snapshot's points.
  await setCodexLimits(program.home, codexLimits(80));
  await pressRefresh(first, calls);
  await until('the threshold alert', () => calls.some((call) => call.name === 'notify' && call.args.body === '20% left.'));
  await pressRefresh(first, calls);

  const alerts = [...calls, ...secondCalls].filter((call) => call.name === 'notify');
  assert.equal(alerts.length, 1, JSON.stringify(alerts));
  assert.deepEqual(
    secondCalls.filter((call) => PANEL_WORK.includes(call.name)),
    [],
    'the second page does none of the panel work',
  );

  const points = await until('the last snapshot written', async () => {
    const lines = await historyLines();
    return lines.some((point) => point.left === 20) && lines;
  });
  const seen = new Set();
  for (const point of points) {
    const key = `${point.at} ${point.id}`;
    assert.ok(!seen.has(key), `the point ${key} is written once`);
    seen.add(key);
  }

  // Even a page that tries is refused by the program.
  const refused = await second.evaluate(() =>
    fetch('/invoke/notify', {
      method: 'POST',
      headers: { 'Gaugewatch-Session': localStorage.getItem('gaugewatch-session'), 'Content-Type': 'application/json' },
      body: JSON.stringify({ title: 'twice', body: 'twice' }),
    }).then((response) => response.json()),
  );
  assert.deepEqual(refused, { err: 'Command "notify": the panel is open elsewhere' });

  // The first page goes; the second takes over and starts.
  await first.close();
  await second.getByRole('button', { name: 'Refresh' }).waitFor({ timeout: 40_000 });
  assert.equal(await second.getByRole('alert').count(), 0);
  await second.close();
});

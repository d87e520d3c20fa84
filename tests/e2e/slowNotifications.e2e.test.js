// A notification server that answers only after 8 s holds no command of the program: on a private
// session bus, the real program beside a slow server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { until } from './main_view.js';
import { connectAsPage } from './page_client.js';
import { startProgram } from './program.js';

const SERVER_DELAY_MS = 8000;

let bus;
let program;

/** A session bus of the test's own: answers its address. */
function startBus() {
  bus = spawn('/usr/bin/dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.once('exit', () => reject(new Error('the bus did not start')));
  });
}

before(async () => {
  const server = process.env.GAUGEWATCH_SLOW_NOTIFICATIONS;
  assert.ok(server, 'GAUGEWATCH_SLOW_NOTIFICATIONS is set by the build');
  const address = await startBus();
  program = await startProgram({
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    command: [server, String(SERVER_DELAY_MS), '--'],
  });
});

after(async () => {
  try {
    await program?.stop();
  } finally {
    bus?.kill('SIGTERM');
  }
});

// A main thread held by the notification call would answer app_version only when that call gave
// up (5 s) or the server answered (8 s); a free one answers at once. The bound sits far from both.
const HELD_MAIN_THREAD_MS = 2500;

test('notify and app_version answer while the server still holds the notification', async () => {
  const page = await connectAsPage(program);
  const started = Date.now();
  const notified = page.invoke('notify', { title: 'Claude: 5-hour limit', body: '8% left.' });
  await until('the notification to reach the server', () => program.output().includes('notify received'));
  assert.deepEqual(await page.invoke('app_version'), { ok: '1.0.37' });
  assert.deepEqual(await notified, { ok: null });
  assert.ok(Date.now() - started < HELD_MAIN_THREAD_MS, `answered after ${Date.now() - started} ms`);
  assert.ok(!program.output().includes('notify answered'), 'the server had not answered yet');
});

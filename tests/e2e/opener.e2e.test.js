// Links the pages open: xdg-open may wait as long as the browser it starts runs, and the program
// never waits with it; without a desktop a link is refused at once, so that the page opens it.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { TOOL_PATH } from './home_tools.js';
import { connectAsGuest } from './page_client.js';
import { startProgram } from './program.js';
import { pollLog, startDesktop, startDesktopProgram, waitUntil } from './desktop_session.js';

// A source's link, which every build opens.
const LINK = { what: 'codex-app', url: 'https://openai.com/codex/' };

// An xdg-open that notes the link, waits until the test lets it go, notes that it finished and
// fails, as one whose browser closed with an error would.
const WAITING_OPENER = `#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$1" >> "$here/opened"
while [ ! -e "$here/release" ] && [ -d "$here" ]; do sleep 0.05; done
echo finished >> "$here/opened"
exit 3
`;

test('open_link answers while the opener waits for its browser, holds up no other command, and a later failure is logged', async () => {
  const tools = await mkdtemp(join(tmpdir(), 'gw-opener-'));
  const desktop = await startDesktop();
  let program;
  try {
    await writeFile(join(tools, 'xdg-open'), WAITING_OPENER);
    await chmod(join(tools, 'xdg-open'), 0o755);
    program = await startDesktopProgram(desktop, { env: { PATH: `${tools}:${TOOL_PATH}` } });
    const page = await connectAsGuest(program);
    const opened = () => readFile(join(tools, 'opened'), 'utf8').catch(() => '');

    const [link, version] = await Promise.all([page.invoke('open_link', { what: LINK.what }), page.invoke('app_version')]);
    assert.deepEqual(link, { ok: null });
    assert.equal(typeof version.ok, 'string');
    await waitUntil(async () => (await opened()) === `${LINK.url}\n`, 'the opener started with the link');

    // Both were answered while the opener waited, and it was not stopped for them.
    await writeFile(join(tools, 'release'), '');
    await waitUntil(async () => (await opened()) === `${LINK.url}\nfinished\n`, 'the opener finishing once let go');
    await waitUntil(
      async () => (await pollLog(program.home)).includes('the link could not be opened (xdg-open exit 3)'),
      'the late failure logged',
    );
  } finally {
    await program?.stop();
    await desktop.stop();
    await rm(tools, { recursive: true, force: true });
  }
});

test('without a desktop open_link is refused at once and starts nothing', async () => {
  const tools = await mkdtemp(join(tmpdir(), 'gw-opener-'));
  let program;
  try {
    await writeFile(join(tools, 'xdg-open'), WAITING_OPENER);
    await chmod(join(tools, 'xdg-open'), 0o755);
    program = await startProgram({ env: { PATH: `${tools}:${TOOL_PATH}` } });
    const page = await connectAsGuest(program);
    assert.deepEqual(await page.invoke('open_link', { what: LINK.what }), { err: 'there is no desktop here to open the link on' });
    assert.equal(await readFile(join(tools, 'opened'), 'utf8').catch(() => ''), '');
  } finally {
    await program?.stop();
    await rm(tools, { recursive: true, force: true });
  }
});

// The program a user runs takes no service address, port or update key from its environment:
// such overrides would let whoever sets its environment receive the stored API keys.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { connectAsPage } from './page_client.js';
import { startProgram } from './program.js';

const OVERRIDDEN_ADDRESSES = [
  'GAUGEWATCH_ERROR_REPORT_URL',
  'GAUGEWATCH_GITHUB_API_URL',
  'GAUGEWATCH_GITHUB_WEB_URL',
  'GAUGEWATCH_KEYED_URL',
  'GAUGEWATCH_MANUS_URL',
  'GAUGEWATCH_NTFY_URL',
  'GAUGEWATCH_UPDATE_URL',
];

async function listenOnLoopback(server) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
}

test('the release build ignores the test overrides', async () => {
  const requests = [];
  const catcher = createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end('{"version":"99.0.0"}');
  });
  const catcherPort = await listenOnLoopback(catcher);
  // A free port the program would take if it read GAUGEWATCH_PORT.
  const probe = createServer();
  const unusedPort = await listenOnLoopback(probe);
  await new Promise((resolve) => probe.close(resolve));

  const env = { GAUGEWATCH_PORT: String(unusedPort), GAUGEWATCH_UPDATE_PUBKEY: 'RWQ' + 'A'.repeat(53) };
  for (const name of OVERRIDDEN_ADDRESSES) env[name] = `http://127.0.0.1:${catcherPort}`;
  const program = await startProgram({ env });
  try {
    assert.notEqual(program.port, unusedPort, 'the panel took the port from GAUGEWATCH_PORT');
    const page = await connectAsPage(program);
    const answer = await page.invoke('check_update');
    assert.ok('err' in answer, `check_update found a release: ${JSON.stringify(answer)}`);
    assert.deepEqual(requests, []);
  } finally {
    await program.stop();
    await new Promise((resolve) => catcher.close(resolve));
  }
});

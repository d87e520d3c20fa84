// Prints one line per test or group that was skipped, with its reason, from the output the test
// command kept: ctest's logs (GoogleTest's skips, and node's inside the end-to-end tests) and the
// page tests' TAP output. A skip that nobody sees hides a test that never runs.
//   node scripts/list-skipped.mjs LOG...     (missing logs are passed over)
import { existsSync, readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const GTEST_RUN = /^\[ RUN {6}\] (\S+)/;
const GTEST_SKIP_MARK = /: Skipped$/;
const GTEST_SKIPPED = /^\[ {2}SKIPPED \] (\S+) \(/;
const TAP_SKIP = /^\s*ok \d+ - (.*?) # SKIP(?: (.*))?$/;

/** The skips one log names: [name, reason] pairs, in their order. */
export function skipsIn(text) {
  const skips = [];
  let running = null;
  let reason = null;
  for (const line of text.split('\n')) {
    const run = GTEST_RUN.exec(line);
    if (run) {
      running = run[1];
      reason = null;
      continue;
    }
    if (running && GTEST_SKIP_MARK.test(line)) {
      reason = [];
      continue;
    }
    const skipped = GTEST_SKIPPED.exec(line);
    if (skipped) {
      skips.push([skipped[1], reason?.join(' ').trim() ?? '']);
      running = reason = null;
      continue;
    }
    if (reason) {
      reason.push(line.trim());
      continue;
    }
    const tap = TAP_SKIP.exec(line);
    if (tap) skips.push([tap[1], tap[2] ?? '']);
  }
  return skips;
}

/** One line per skip named in the logs, each line once. */
export function skipLines(texts) {
  const lines = new Set();
  for (const text of texts) {
    for (const [name, reason] of skipsIn(text)) lines.add(`skipped: ${name}: ${reason || 'no reason given'}`);
  }
  return lines.size ? [...lines] : ['skipped: none'];
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const logs = process.argv.slice(2).filter((path) => existsSync(path));
  console.log(skipLines(logs.map((path) => readFileSync(path, 'utf8'))).join('\n'));
}

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { skipLines } from '../../scripts/list-skipped.mjs';

// As GoogleTest prints it (a ctest log holds many such runs), with and without a reason.
const GTEST = `[ RUN      ] Detection.ClaudeVersionFoldersCompareNumerically
../tests/providers/detect/detection_test.cpp:122: Skipped
this machine has /usr/local/bin/claude
[  SKIPPED ] Detection.ClaudeVersionFoldersCompareNumerically (0 ms)
[ RUN      ] Demo.SkipsWithout
/tmp/skipdemo.cpp:3: Skipped

[  SKIPPED ] Demo.SkipsWithout (0 ms)
[ RUN      ] Demo.Runs
[       OK ] Demo.Runs (0 ms)
[  PASSED  ] 1 test.
[  SKIPPED ] 2 tests, listed below:
[  SKIPPED ] Detection.ClaudeVersionFoldersCompareNumerically
[  SKIPPED ] Demo.SkipsWithout
`;

// As node's test runner prints it when its output is not a terminal: a group, a test inside a
// group, and a test that ran.
const TAP = `# Subtest: the real CLIs, signed out
ok 1 - the real CLIs, signed out # SKIP no real codex found (searched REAL_CLIS_PATH, else PATH)
  ---
  type: 'suite'
  ...
    # Subtest: the Codex card says not detected
    ok 1 - the Codex card says not detected # SKIP this machine has /usr/local/bin/codex
ok 2 - without Codex
# skipped 2
`;

test('every skip is listed once with its reason, from GoogleTest and TAP output alike', () => {
  assert.deepEqual(skipLines([GTEST, TAP, TAP]), [
    'skipped: Detection.ClaudeVersionFoldersCompareNumerically: this machine has /usr/local/bin/claude',
    'skipped: Demo.SkipsWithout: no reason given',
    'skipped: the real CLIs, signed out: no real codex found (searched REAL_CLIS_PATH, else PATH)',
    'skipped: the Codex card says not detected: this machine has /usr/local/bin/codex',
  ]);
});

test('output without skips says so in one line', () => {
  assert.deepEqual(skipLines(['[ RUN      ] A.B\n[       OK ] A.B (0 ms)\n', 'ok 1 - runs\n']), ['skipped: none']);
});

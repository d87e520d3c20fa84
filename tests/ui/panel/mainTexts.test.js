import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { errorText, grokErrorText, hostErrorText } from '../../../ui/main/errorTexts.js';
import { useNowLine } from '../../../ui/main/useNow.js';

setLanguage('en');

test('error messages, first match wins', () => {
  const cases = [
    [errorText, undefined, '…'],
    [errorText, 'Antigravity is NOT RUNNING', 'Antigravity is not open. Open it to see its limits.'],
    [errorText, 'Claude Code is not installed', 'Not found on this computer.'],
    [errorText, 'unreadable answer (exit 1)', 'Claude Code ran, but its output could not be read. Gaugewatch will try again.'],
    [errorText, 'codex: Login Required', 'Codex is installed but not signed in, so it has no limits to show. Sign in to Codex once and Gaugewatch can read them.'],
    [errorText, 'codex: chatgpt authentication required to read rate limits', 'Codex is signed in with an API key, which has no plan limits to show. Sign in to Codex with your ChatGPT account and Gaugewatch can read them.'],
    [errorText, 'codex: codex account authentication required to read rate limits', 'Codex is installed but not signed in, so it has no limits to show. Sign in to Codex once and Gaugewatch can read them.'],
    [errorText, 'Claude Code: this version does not report usage limits (format changed)', 'This version of Claude Code does not report your plan limits to other programs, so Gaugewatch cannot show them. Gaugewatch will try again; a newer Claude Code may report them.'],
    [errorText, 'timed out', 'Could not read the limits: timed out'],
    [grokErrorText, 'grok: format changed', 'Grok answered in a form this version of Gaugewatch cannot read yet. An update will fix this.'],
    [grokErrorText, 'Grok CLI not installed', 'The Grok CLI was not found on this computer.'],
    [grokErrorText, 'boom', 'Could not read the limits: boom'],
    [hostErrorText, 'copilot: needs scope read:user', 'The GitHub CLI needs one more permission. Run gh auth refresh -s read:user in a terminal, then click Refresh.'],
    [hostErrorText, 'kiro: not logged in', 'The Kiro CLI is not signed in. Run kiro-cli login in a terminal, then click Refresh.'],
    [hostErrorText, 'openrouter: unexpected answer, fields a', 'Answer changed, an update will fix it'],
    [hostErrorText, 'gh is not logged in', 'The GitHub CLI is not signed in. Run gh auth login in a terminal, then click Refresh.'],
  ];
  for (const [fn, input, expected] of cases) assert.equal(fn(input), expected, input);
  assert.equal(hostErrorText('copilot: needs scope Read:user', 'copilot'), 'Could not read the limits: copilot: needs scope Read:user', 'the scope test is case-sensitive');
  assert.equal(hostErrorText('OpenAI API key not accepted', 'openai'), 'OpenAI API did not accept this key. Organization costs need an admin key from the admin keys page, not a project or workspace key.');
  assert.equal(hostErrorText('DeepSeek key not accepted', 'deepseek'), 'DeepSeek did not accept this key. Check that you copied all of it, or make a new one.');
});

const group = (id, toolKey, left, extra = {}) => ({ id, toolKey, tool: extra.tool ?? toolKey, name: '', cells: [{ id: `${id}:c`, kind: 'w', left }], ...extra });
const never = () => false;

test('use-now line', () => {
  const claude = group('c:main', 'c', 40, { tool: 'Claude Code' });
  const codex = group('x:codex', 'x', 70, { tool: 'ChatGPT' });
  const ag = group('a:Gemini models', 'a', 70, { name: 'Gemini models' });
  assert.equal(useNowLine([claude, codex], {}, never), 'ChatGPT has the most left right now (70%)');
  assert.equal(useNowLine([ag, codex], {}, never), 'Antigravity has the most left right now (70%)', 'a tie names the earlier candidate');
  assert.equal(useNowLine([claude, ag], { antigravityAge: 700 }, never), undefined, 'a cached Antigravity reading drops out');
  assert.equal(useNowLine([claude, codex], { codexAge: 600 }, never), undefined);
  assert.equal(useNowLine([claude, codex], {}, (g) => g.toolKey === 'x'), undefined, 'old groups drop out');
  const named = group('c:m:Opus', 'c', 95, { name: 'Opus', tool: 'Claude Code' });
  assert.equal(useNowLine([claude, named, codex], {}, never), 'ChatGPT has the most left right now (70%)', 'main groups decide when there are any');
  const account = group('c:main@claude-2', 'c', 90, { acct: 'claude-2', tool: 'Claude Code · Work' });
  assert.equal(useNowLine([claude, account], {}, never), 'Claude Code · Work has the most left right now (90%)');
});

// The fixed registry of the fourteen sources: identity, shown name, set-up texts, links and the one
// action the settings offer. The order of SOURCES is the order of every list the page builds.
import { t } from '../strings.js';

const KEY_STEPS = ['srcKeyStepCreate', 'srcKeyStepSave'];
const ADMIN_STEPS = ['srcAdminStepCreate', 'srcAdminStepSave'];
const DONE = 'srcStepDone';
const KEY_WARN = 'srcKeyWarn';

const KEY = Object.freeze({ kind: 'key', stateCmd: 'provider_key_state', placeholder: 'srcKeyPlaceholder' });
const ADMIN_KEY = Object.freeze({
  kind: 'key',
  stateCmd: 'provider_key_state',
  placeholder: 'srcAdminPlaceholder',
  msgs: { rejected: 'srcAdminRejected' },
});
const NONE = Object.freeze({ kind: 'none' });

const fixed = (name) => () => name;
const text = (key) => () => t(key);

/** The fourteen rows, in registry order. */
export const SOURCES = Object.freeze([
  {
    id: 'm', name: 'manus', label: fixed('Manus'), why: 'manusWhy',
    steps: ['manusStep1', 'manusStep2', 'manusStep3'],
    links: [{ key: 'manus-keys', label: 'manusOpenKeys' }],
    action: {
      kind: 'key', stateCmd: 'manus_key_state', placeholder: 'manusKeyPlaceholder',
      msgs: { checking: 'manusChecking', saved: 'manusSaved', removed: 'manusRemoved', rejected: 'manusKeyRejected', wrong: 'manusKeyWrong' },
    },
    warn: 'manusKeyNote', legacy: { data: 'manus', error: 'manusError' },
  },
  {
    id: 'a', name: 'antigravity', label: text('antigravity'), why: 'srcAgWhy',
    steps: ['srcAgStep1', 'srcAgStep2', 'srcAgStep3'],
    links: [{ key: 'antigravity-download', label: 'srcAgDownload' }],
    action: { kind: 'open', label: 'srcAgOpen', when: ['not_running', 'detected_not_configured'] },
    note: 'srcAgAgy', legacy: { data: 'antigravity', error: 'antigravityError' },
  },
  {
    id: 'x', name: 'codex', label: text('codex'), why: 'srcCxWhy',
    steps: ['srcCxStep1', 'srcCxStep2', DONE],
    links: [{ key: 'codex-app', label: 'srcCxApp' }, { key: 'codex-install', label: 'srcCxDocs' }],
    action: NONE, legacy: { data: 'codex', error: 'codexError' },
  },
  {
    id: 'c', name: 'claude', label: text('claude'), why: 'srcClWhy',
    steps: ['srcClStep1', 'srcClStep2', DONE],
    links: [{ key: 'claude-desktop', label: 'srcClApp' }, { key: 'claude-install', label: 'srcClDocs' }],
    action: {
      kind: 'terminal', cmd: 'claude_login', label: 'claudeSignInBtn', opened: 'claudeSignInOpened',
      when: ['auth_needed', 'detected_not_configured'],
    },
    legacy: { data: 'claude', error: 'claudeError' },
  },
  {
    id: 'g', name: 'grok', label: fixed('Grok'), why: 'grokHow',
    steps: ['srcGkStep1', 'srcGkStep2', DONE],
    links: [{ key: 'grok-install', label: 'srcGkDocs' }],
    action: NONE, legacy: { data: 'grok', error: 'grokError' },
  },
  {
    id: 'openrouter', name: 'openrouter', label: fixed('OpenRouter'), why: 'srcOrWhy',
    steps: ['srcOrStep1', ...KEY_STEPS], links: [{ key: 'openrouter-keys', label: 'srcOrKeys' }],
    action: KEY, warn: KEY_WARN,
  },
  {
    id: 'deepseek', name: 'deepseek', label: fixed('DeepSeek'), why: 'srcDsWhy',
    steps: ['srcDsStep1', ...KEY_STEPS], links: [{ key: 'deepseek-keys', label: 'srcDsKeys' }],
    action: KEY, warn: KEY_WARN,
  },
  {
    id: 'kimi', name: 'kimi', label: fixed('Kimi'), why: 'srcKmWhy',
    steps: ['srcKeyStepRegion', ...KEY_STEPS],
    links: [{ key: 'kimi-keys', label: 'srcKmKeys' }, { key: 'kimi-keys-cn', label: 'srcKmKeysCn' }],
    action: KEY, warn: KEY_WARN,
  },
  {
    id: 'minimax', name: 'minimax', label: fixed('MiniMax'), why: 'srcMmWhy',
    steps: ['srcKeyStepRegion', ...KEY_STEPS],
    links: [{ key: 'minimax-keys', label: 'srcMmKeys' }, { key: 'minimax-keys-cn', label: 'srcMmKeysCn' }],
    action: KEY, warn: KEY_WARN,
  },
  {
    id: 'openai', name: 'openai', label: fixed('OpenAI API'), why: 'srcOaWhy',
    steps: ['srcOaStep1', ...ADMIN_STEPS], links: [{ key: 'openai-admin-keys', label: 'srcOaKeys' }],
    action: ADMIN_KEY, warn: 'srcAdminWarn',
  },
  {
    id: 'anthropic', name: 'anthropic', label: fixed('Anthropic API'), why: 'srcAnWhy',
    steps: ['srcAnStep1', ...ADMIN_STEPS], links: [{ key: 'anthropic-admin-keys', label: 'srcAnKeys' }],
    action: ADMIN_KEY, note: 'srcAnNote', warn: 'srcAdminWarn',
  },
  {
    id: 'copilot', name: 'copilot', label: fixed('GitHub Copilot'), why: 'srcCpWhy',
    steps: ['srcCpStep1', 'srcCpStep2', DONE],
    links: [{ key: 'gh-install', label: 'srcCpInstall' }, { key: 'copilot-usage', label: 'srcCpUsage' }],
    action: { kind: 'device', label: 'srcGhAppSignIn' },
    note: 'srcCpNote', org: { status: 'srcCpOrgStatus', note: 'srcCpOrgNote' },
  },
  {
    id: 'kiro', name: 'kiro', label: fixed('Kiro'), why: 'srcKrWhy',
    steps: ['srcKrStep1', 'srcKrStep2', DONE], links: [{ key: 'kiro-install', label: 'srcKrDocs' }],
    action: NONE, note: 'srcKrNote', org: { status: 'srcOrg', note: 'srcKrOrgNote' },
  },
  {
    id: 'jetbrains', name: 'jetbrains', label: fixed('JetBrains AI'), why: 'srcJbWhy',
    steps: ['srcJbStep1', DONE], links: [{ key: 'jetbrains-ai', label: 'srcJbDocs' }],
    action: NONE, note: 'srcJbNote', storeOff: true,
  },
].map((row) => Object.freeze(row)));

let storeEdition = false;

/** Set at start-up from `is_store`; the store edition leaves out the rows marked storeOff. */
export function setStoreEdition(on) {
  storeEdition = on === true;
}

/** The rows in use. */
export function activeSources() {
  return storeEdition ? SOURCES.filter((row) => !row.storeOff) : SOURCES;
}

/** The row whose id or name equals the value, or undefined. */
export function sourceOf(idOrName) {
  return SOURCES.find((row) => row.id === idOrName || row.name === idOrName);
}

/** The tool key of a limit-group or cell id: the part before the first colon. */
export function toolKeyOf(id) {
  const text = String(id);
  const colon = text.indexOf(':');
  return colon < 0 ? text : text.slice(0, colon);
}

/** Whether the row is set up by saving a key. */
export function needsSetup(row) {
  return row?.action?.kind === 'key';
}

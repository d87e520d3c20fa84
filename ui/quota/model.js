// The page's classification of an error text by fixed phrases.

const CLASSES = [
  [['not installed'], 'not_detected'],
  [['not running'], 'not_running'],
  [
    ['not signed in', 'authentication required', 'not logged in', 'log in required', 'login required', 'key not accepted', 'needs scope'],
    'auth_needed',
  ],
  [['managed by', 'no personal'], 'managed_by_org'],
  [['format changed', 'unexpected answer', 'no limits'], 'format_changed'],
];

/** The CardState an error text stands for; the first class with a matching phrase wins. */
export function stateOfError(error) {
  const lower = String(error ?? '').toLowerCase();
  for (const [phrases, state] of CLASSES) {
    if (phrases.some((phrase) => lower.includes(phrase))) return state;
  }
  return 'error';
}

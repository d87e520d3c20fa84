// The line naming the tool with the most left right now, among tools with fresh readings.
import { t } from '../strings.js';
import { extraAccounts } from './accountLabels.js';
import { groupLeft } from './limits.js';

const STALE_CODEX_S = 600;

/** The use-now text, or undefined with fewer than two candidates. */
export function useNowLine(groups, snapshot, isOld) {
  const usual = (toolKey) => groups.filter((group) => group.toolKey === toolKey && !group.acct);
  const accountIds = [...new Set(groups.filter((group) => group.acct).map((group) => group.acct))];
  const codexAccountAge = (id) => extraAccounts(snapshot, 'codex').find((account) => account.id === id)?.ageS;
  const candidates = [
    { groups: typeof snapshot?.antigravityAge === 'number' ? [] : usual('a'), name: () => t('antigravity') },
    { groups: (snapshot?.codexAge ?? 0) >= STALE_CODEX_S ? [] : usual('x'), name: (own) => own?.tool },
    { groups: usual('c'), name: (own) => own?.tool },
    { groups: usual('g'), name: () => 'Grok' },
    ...accountIds.map((id) => {
      const own = groups.filter((group) => group.acct === id);
      const stale = own[0]?.toolKey === 'x' && (codexAccountAge(id) ?? 0) >= STALE_CODEX_S;
      return { groups: stale ? [] : own, name: (first) => first?.tool };
    }),
  ];
  const scored = candidates.flatMap((candidate) => {
    const fresh = candidate.groups.filter((group) => !isOld(group));
    if (fresh.length === 0) return [];
    const main = fresh.filter((group) => !group.name);
    const value = Math.max(...(main.length > 0 ? main : fresh).map(groupLeft));
    return [{ value, tool: candidate.name(main[0] ?? fresh[0]) }];
  });
  if (scored.length < 2) return undefined;
  const best = scored.reduce((top, entry) => (entry.value > top.value ? entry : top));
  return t('useNow', { tool: best.tool, pct: best.value });
}

// Limit groups and cells of a snapshot. Group ids go into settings.json and cell ids into
// history.jsonl and `resetSeen`, so their forms below are a stored format.
import { t } from '../strings.js';
import { hostView, processQuotaSummaryGroups, readRemainingFraction, visibilityOf } from '../providers/cards.js';
import { SOURCES } from '../providers/registry.js';
import { accountLabel, accountShort, extraAccounts } from './accountLabels.js';
import { clamp, minsToKind } from './formats.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const hidden = (name, settings) => visibilityOf(name, settings) === 'hide';

/** A reset time from seconds or a date text, in milliseconds. */
function resetOf(value) {
  if (isNumber(value)) return value * 1000;
  if (typeof value === 'string') {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? undefined : ms;
  }
  return undefined;
}

/** A cell whose reset lies at or before now waits for a new reading (pending). */
function timedCell(id, kind, left, reset, now) {
  if (reset !== undefined && reset <= now) return { id, kind, left, pending: true, passed: reset };
  return reset === undefined ? { id, kind, left } : { id, kind, left, resetsAt: reset };
}

const ANTIGRAVITY_NAMES = [
  { match: 'gemini models', text: 'gemini', short: 'Gemini', wake: 'antigravityGemini' },
  { match: 'claude and gpt models', text: 'claudeGpt', short: 'Claude/GPT', wake: 'antigravityClaude' },
];

function antigravityCell(group, bucket, kind) {
  const fraction = readRemainingFraction(bucket);
  if (fraction === undefined) return undefined;
  const id = typeof bucket.bucketId === 'string' ? `a:${bucket.bucketId}` : `a:${group.name}:${kind}`;
  const reset = resetOf(bucket.resetTime);
  return reset === undefined ? { id, kind, left: clamp(fraction * 100) } : { id, kind, left: clamp(fraction * 100), resetsAt: reset };
}

export function antigravityGroups(reading) {
  return processQuotaSummaryGroups(reading?.quotaSummary).flatMap((group) => {
    const cells = [antigravityCell(group, group.fiveHourBucket, '5h'), antigravityCell(group, group.weeklyBucket, 'w')].filter(Boolean);
    if (cells.length === 0) return [];
    const known = ANTIGRAVITY_NAMES.find((entry) => entry.match === group.name.toLowerCase());
    const short = known ? known.short : group.name.replace(/^gemini\s*(?:\d+(?:\.\d+)?)?\s*/i, '');
    const built = {
      id: `a:${group.name}`,
      tool: t('antigravity'),
      toolKey: 'a',
      name: known ? t(known.text) : group.name,
      short: `AG ${short}`,
      cells,
    };
    if (known) built.wake = known.wake;
    return [built];
  });
}

/** The name a group's start button speaks of: the tool, or Antigravity and the group's models. */
export function startName(group) {
  return group.toolKey === 'c' || group.toolKey === 'x' ? group.tool : `${t('antigravity')}: ${group.name}`;
}

/** The display name of the OpenAI limit. */
export function codexToolName(settings) {
  return settings?.codexName === 'codex' ? 'Codex' : 'ChatGPT';
}

function codexWarnings(limit, tool) {
  const warn = [];
  const reached = typeof limit.rateLimitReachedType === 'string' ? limit.rateLimitReachedType : '';
  if (reached === 'rate_limit_reached') warn.push(t('cxReached', { tool }));
  else if (reached.endsWith('credits_depleted')) warn.push(t('cxCredits', { tool }));
  else if (reached.endsWith('usage_limit_reached')) warn.push(t('cxWorkspace', { tool }));
  if (limit.spendControlReached === true) warn.push(t('cxSpend', { tool }));
  return warn;
}

export function codexGroups(reading, settings, accountId) {
  if (!isObject(reading)) return [];
  const suffix = accountId ? `@${accountId}` : '';
  const limits = isObject(reading.rateLimitsByLimitId)
    ? reading.rateLimitsByLimitId
    : isObject(reading.rateLimits)
      ? { codex: reading.rateLimits }
      : {};
  const tool = codexToolName(settings);
  return Object.entries(limits).flatMap(([limitId, limit]) => {
    if (!isObject(limit)) return [];
    const cells = [limit.primary, limit.secondary]
      .filter((window) => isObject(window) && isNumber(window.usedPercent))
      .map((window) => {
        const kind = minsToKind(window.windowDurationMins);
        const minutes = isNumber(window.windowDurationMins) ? window.windowDurationMins : '?';
        const cell = { id: `x:${limitId}:${minutes}${suffix}`, kind, left: clamp(100 - window.usedPercent) };
        if (isNumber(window.resetsAt) && window.resetsAt !== 0) cell.resetsAt = window.resetsAt * 1000;
        return cell;
      });
    if (cells.length === 0) return [];
    const name = typeof limit.limitName === 'string' ? limit.limitName : '';
    const group = {
      id: `x:${limitId}${suffix}`,
      tool,
      toolKey: 'x',
      name,
      short: limitId === 'codex' ? tool : `${tool} ${name || limitId}`,
      cells,
    };
    const warn = codexWarnings(limit, tool);
    if (warn.length > 0) group.warn = warn;
    if (limitId === 'codex' && cells.some((cell) => cell.kind === '5h')) group.wake = `codex${suffix}`;
    if (accountId) group.acct = accountId;
    return [group];
  });
}

function claudeCell(window, id, kind, now) {
  if (!isObject(window) || !isNumber(window.used_percentage)) return undefined;
  return timedCell(id, kind, clamp(100 - window.used_percentage), resetOf(window.resets_at), now);
}

export function claudeGroups(reading, now, accountId) {
  if (!isObject(reading)) return [];
  const suffix = accountId ? `@${accountId}` : '';
  const common = { tool: t('claude'), toolKey: 'c', wake: `claudeCode${suffix}` };
  if (accountId) common.acct = accountId;
  const groups = [];
  const main = [claudeCell(reading.fiveHour, `c:5h${suffix}`, '5h', now), claudeCell(reading.sevenDay, `c:w${suffix}`, 'w', now)].filter(Boolean);
  if (main.length > 0) groups.push({ id: `c:main${suffix}`, name: '', short: t('claude'), cells: main, ...common });
  for (const model of Array.isArray(reading.models) ? reading.models : []) {
    if (!isObject(model) || typeof model.name !== 'string') continue;
    const cell = claudeCell(model, `c:m:${model.name}:w${suffix}`, 'w', now);
    if (cell) groups.push({ id: `c:m:${model.name}${suffix}`, name: model.name, short: `Claude ${model.name}`, cells: [cell], ...common });
  }
  return groups;
}

function futureReset(seconds, now) {
  return isNumber(seconds) && seconds * 1000 > now ? seconds * 1000 : undefined;
}

export function manusGroups(reading, now) {
  if (!isObject(reading)) return [];
  const cells = [];
  if (isNumber(reading.max_refresh_credits) && reading.max_refresh_credits > 0 && isNumber(reading.refresh_credits)) {
    const cell = {
      id: 'm:refresh',
      kind: reading.refresh_interval === 'weekly' ? 'w' : 'd',
      left: clamp((reading.refresh_credits / reading.max_refresh_credits) * 100),
    };
    const reset = futureReset(reading.next_refresh_time, now);
    if (reset !== undefined) cell.resetsAt = reset;
    cells.push(cell);
  }
  if (isNumber(reading.pro_monthly_credits) && reading.pro_monthly_credits > 0 && isNumber(reading.periodic_credits)) {
    const cell = { id: 'm:month', kind: 'mo', left: clamp((reading.periodic_credits / reading.pro_monthly_credits) * 100) };
    const reset = futureReset(reading.current_period_end, now);
    if (reset !== undefined) cell.resetsAt = reset;
    cells.push(cell);
  }
  return cells.length === 0 ? [] : [{ id: 'm:main', tool: 'Manus', toolKey: 'm', name: '', short: 'Manus', cells }];
}

const GROK_PERIODS = { weekly: 'w', monthly: 'mo', daily: 'd' };

export function grokKind(reading) {
  if (GROK_PERIODS[reading.period]) return GROK_PERIODS[reading.period];
  if (isNumber(reading.periodStart) && isNumber(reading.periodEnd)) {
    const mins = Math.round((reading.periodEnd - reading.periodStart) / 60);
    if (mins > 0) return minsToKind(mins);
  }
  return 'w';
}

export function grokGroups(reading, now) {
  if (!isObject(reading) || !isNumber(reading.usedPercent)) return [];
  const kind = grokKind(reading);
  const reset = isNumber(reading.periodEnd) ? reading.periodEnd * 1000 : undefined;
  const cell = timedCell(`g:${kind}`, kind, clamp(100 - reading.usedPercent), reset, now);
  return [{ id: 'g:main', tool: 'Grok', toolKey: 'g', name: '', short: 'Grok', cells: [cell] }];
}

/** The sources that have no snapshot fields of their own: their cards' windows. */
export function hostGroups(snapshot, settings) {
  const groups = [];
  for (const row of SOURCES) {
    if (row.legacy || hidden(row.name, settings)) continue;
    const view = hostView(snapshot, row.id);
    const byId = new Map();
    for (const window of view?.windows ?? []) {
      if (!byId.has(window.groupId)) {
        const label = row.label();
        const group = {
          id: window.groupId,
          tool: label,
          toolKey: row.id,
          name: window.group ?? '',
          short: window.group ? `${label} ${window.group}` : label,
          cells: [],
        };
        byId.set(window.groupId, group);
        groups.push(group);
      }
      const cell = { id: window.id, kind: window.kind, left: window.left };
      if (window.resetsAt !== undefined) cell.resetsAt = window.resetsAt;
      byId.get(window.groupId).cells.push(cell);
    }
  }
  return groups;
}

function accountGroupsOf(snapshot, tool, build) {
  return extraAccounts(snapshot, tool)
    .filter((account) => isObject(account.data) && typeof account.id === 'string')
    .flatMap((account) => build(account));
}

function labelAccounts(groups, snapshot, settings) {
  for (const [tool, toolKey] of [['claude', 'c'], ['codex', 'x']]) {
    if (extraAccounts(snapshot, tool).length === 0) continue;
    for (const group of groups) {
      if (group.toolKey !== toolKey) continue;
      const label = accountLabel(settings, snapshot, tool, group.acct);
      group.tool = `${group.tool} · ${label}`;
      group.short = `${group.short} · ${accountShort(label)}`;
    }
  }
  return groups;
}

/** The groups of a snapshot in group order, account labels applied; [] without a snapshot. */
export function allGroups(snapshot, settings, now) {
  if (!isObject(snapshot)) return [];
  const on = (name) => !hidden(name, settings);
  const groups = [
    ...(isObject(snapshot.antigravity) && on('antigravity') ? antigravityGroups(snapshot.antigravity) : []),
    ...(on('codex') ? codexGroups(snapshot.codex, settings) : []),
    ...(on('codex') ? accountGroupsOf(snapshot, 'codex', (account) => codexGroups(account.data, settings, account.id)) : []),
    ...(on('claude') ? claudeGroups(snapshot.claude, now) : []),
    ...(on('claude') ? accountGroupsOf(snapshot, 'claude', (account) => claudeGroups(account.data, now, account.id)) : []),
    ...(on('manus') ? manusGroups(snapshot.manus, now) : []),
    ...(on('grok') ? grokGroups(snapshot.grok, now) : []),
    ...hostGroups(snapshot, settings),
  ];
  return labelAccounts(groups, snapshot, settings);
}

/** The groups the user has not hidden. */
export function visible(groups, settings) {
  const hiddenIds = Array.isArray(settings?.hidden) ? settings.hidden : [];
  return groups.filter((group) => !hiddenIds.includes(group.id));
}

/** The cells that are not waiting for a new reading. */
export function live(group) {
  return group.cells.filter((cell) => !cell.pending);
}

// What the page tells the user outside the panel: a limit crossing a chosen threshold, a limit that
// had dropped being full again, a 5-hour window that has reset, and Claude Code being signed out.
// Each is told once: the memory of what was told lives here for the page's life, and what must
// outlive a reload (`resetSeen`, `claudeOutTold`) in the settings.
import { t } from '../strings.js';
import { cardOf, sourceOn } from '../providers/cards.js';
import { sourceOf } from '../providers/registry.js';
import { dueResets, pruneSeen } from '../resetRemind.js';
import { fullKind, showsUsed } from './formats.js';
import { live } from './groups.js';
import { claudeSignedOut } from './limits.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
// A mark is announced again only once the cell has climbed this far above it.
const REARM_ABOVE = 5;
const DIPPED_AT = 90;

/** The marks of the chosen thresholds in percent left, low to high ([90, 95] gives [5, 10]). */
export function alertMarks(alerts) {
  return (Array.isArray(alerts) ? alerts : [])
    .filter(isNumber)
    .map((used) => 100 - used)
    .sort((a, b) => a - b);
}

/** "Claude Code: 5-hour limit", "Antigravity: Gemini models, Weekly limit". */
export function alertTitle(group, cell) {
  const label = [group.name, fullKind(cell.kind)].filter(Boolean).join(', ');
  return t('lowTitle', { tool: group.tool, label });
}

/**
 * deps: { invoke(name, args) -> Promise, settings() -> the current settings object, save() }.
 * The checks run on the page's thread; the calls they make are not awaited.
 */
export function createAlerts({ invoke, settings, save }) {
  const seen = new Map();
  const told = new Map();
  const dipped = new Set();
  const upcomingResets = new Map();

  /** A desktop notification, and a phone push when a topic is set; failures change nothing. */
  function sendAlert(title, body) {
    invoke('notify', { title, body }).catch(() => {});
    const topic = settings().ntfyTopic;
    if (typeof topic === 'string' && topic !== '') invoke('ntfy_send', { topic, title, message: body }).catch(() => {});
  }

  function checkCell(group, cell, marks) {
    const prev = seen.get(cell.id);
    const done = new Set([...(told.get(cell.id) ?? [])].filter((mark) => cell.left <= mark + REARM_ABOVE));
    if (prev !== undefined) {
      const used = showsUsed(group.toolKey, settings());
      const crossed = marks.find((mark) => prev > mark && cell.left <= mark && !done.has(mark));
      if (crossed !== undefined) {
        sendAlert(alertTitle(group, cell), used ? t('lowBodyUsed', { pct: 100 - cell.left }) : t('lowBody', { pct: cell.left }));
        for (const mark of marks) if (mark >= crossed) done.add(mark);
      } else if (cell.left === 100 && prev < 100 && dipped.has(cell.id)) {
        sendAlert(alertTitle(group, cell), used ? t('fullBodyUsed') : t('fullBody'));
        dipped.delete(cell.id);
      }
    }
    if (cell.left <= DIPPED_AT) dipped.add(cell.id);
    told.set(cell.id, done);
    seen.set(cell.id, cell.left);
  }

  /** Threshold and full-again alerts over the visible groups of a snapshot. */
  function checkAlerts(groups) {
    const marks = alertMarks(settings().alerts);
    for (const group of groups) for (const cell of live(group)) checkCell(group, cell, marks);
  }

  /** Reset reminders over the visible groups; at each snapshot and every minute. */
  function checkResets(groups, now) {
    const current = settings();
    if (!isObject(current.resetSeen)) current.resetSeen = {};
    const cells = groups.flatMap((group) =>
      group.cells
        .filter((cell) => cell.kind === '5h')
        .map((cell) => ({
          id: cell.id,
          label: [group.tool, group.name].filter(Boolean).join(' · '),
          left: cell.left,
          reset: cell.resetsAt ?? cell.passed,
        })),
    );
    const due = dueResets(cells, upcomingResets, current.resetSeen, now);
    // With reminders off a due reset still counts as told, so turning them on later says nothing old.
    if (current.resetRemind !== false) {
      for (const cell of due) invoke('notify', { title: 'Gaugewatch', body: t('resetBody', { tool: cell.label }) }).catch(() => {});
    }
    const pruned = pruneSeen(current.resetSeen, now);
    if (pruned || due.length > 0) save();
  }

  /** Tells once that Claude Code was signed out; forgets that once it reads without an error again. */
  function checkClaudeOut(snapshot) {
    const current = settings();
    if (!sourceOn('claude', current) || snapshot?.claude == null) return;
    const signedOut = claudeSignedOut(snapshot);
    if (signedOut && current.claudeOutTold !== true) {
      current.claudeOutTold = true;
      if (alertMarks(current.alerts).length > 0 || current.resetRemind !== false) {
        sendAlert(t('claudeOutTitle'), t('claudeOutBody'));
      }
      save();
    } else if (!signedOut && current.claudeOutTold === true && !cardOf(snapshot.providers, sourceOf('claude'))?.error) {
      current.claudeOutTold = false;
      save();
    }
  }

  /** The settings' test button: a desktop notification alone. */
  function testNotification() {
    invoke('notify', { title: 'Gaugewatch', body: t('testBody') }).catch(() => {});
  }

  /** The phone block's test button: a push alone; answers the state line to show. */
  async function testPush() {
    try {
      await invoke('ntfy_send', { topic: settings().ntfyTopic, title: 'Gaugewatch', message: t('testBody') });
      return t('phoneSent');
    } catch {
      return t('phoneFailed');
    }
  }

  return { sendAlert, checkAlerts, checkResets, checkClaudeOut, testNotification, testPush };
}

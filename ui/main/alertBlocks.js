// The "Notifications" and "Phone alerts" blocks of the settings: the thresholds and reset reminders
// with a test notification, and the ntfy channel with its QR codes and a test push.
import { blockHead, linkChip, switchLine } from '../settingsBlocks.js';
import { currentLocale, esc, t } from '../strings.js';
import { NTFY_HOST, NTFY_STORE_PAGES, cleanTopic, newTopic } from './alertsPhone.js';
import { qrBox, topicCodeTexts } from './qrBox.js';

export const OFFERED_THRESHOLDS = Object.freeze([75, 90, 95]);

const info = (key) => `<div class="info">${esc(t(key))}</div>`;
const note = (text) => `<p class="note">${esc(text)}</p>`;
const percent = (value) => new Intl.NumberFormat(currentLocale, { style: 'percent' }).format(value / 100);
const topicOf = (settings) => (typeof settings.ntfyTopic === 'string' ? settings.ntfyTopic : '');

/** The page memory of the phone block: the state line, the typed-topic choice, the open QR sections. */
export function phoneState() {
  return { line: '', typing: false, storeOpen: undefined, topicOpen: false };
}

/** The markup of the "Notifications" block; its settings button only where the desktop has a settings program. */
export function alertsBlock(panel) {
  const { settings, notifyAsked } = panel.state;
  const settingsOpen = panel.canOpen('notifications');
  const sent = settingsOpen ? `${t('notifySent')} ${t('notifyHelp')}` : t('notifySent');
  const chosen = Array.isArray(settings.alerts) ? settings.alerts : [];
  const thresholds = OFFERED_THRESHOLDS.map((value) => switchLine('alert', percent(value), chosen.includes(value), String(value))).join('');
  return (
    blockHead('alerts', t('sbAlerts')) +
    `<div class="seth">${esc(t('alertsTitle'))}</div><div class="ilist">${thresholds}</div>` +
    `<div class="ilist">${switchLine('reset-remind', t('resetRemind'), settings.resetRemind !== false)}</div>` +
    info('resetRemindHelp') +
    `<div class="chips"><button class="chip" data-do="notify-test">${esc(t('testNotify'))}</button>` +
    `${linkChip(panel.canOpen, 'notifications', t('notifySettings'))}</div>` +
    (notifyAsked ? `<div class="info" role="status">${esc(sent)}</div>` : '')
  );
}

function fold(action, open, title, boxes) {
  return (
    `<details class="qrfold"${open ? ' open' : ''}><summary data-do="${action}">${esc(t(title))}</summary>` +
    `<div class="qrs">${boxes.join('')}</div></details>`
  );
}

/** The markup of the "Phone alerts" block. */
export function phoneBlock(panel) {
  const { settings, phone } = panel.state;
  const topic = topicOf(settings);
  const storeOpen = phone.storeOpen ?? topic === '';
  const stores = fold('qr-store', storeOpen, 'qrStoreShow', [
    qrBox(NTFY_STORE_PAGES.ios, 'App Store', 'ntfy-ios'),
    qrBox(NTFY_STORE_PAGES.android, 'Google Play', 'ntfy-android'),
  ]);
  const field =
    topic !== '' || phone.typing
      ? `<div class="ntfy"><input class="keyfield" type="text" data-set="ntfy-topic" value="${esc(topic)}"` +
        ` placeholder="${esc(t('phoneTopic'))}" aria-label="${esc(t('phoneTopic'))}" spellcheck="false" autocomplete="off"></div>` +
        info('phoneStep2b')
      : '';
  const codes = topicCodeTexts(NTFY_HOST, topic);
  const topicCodes =
    topic !== '' ? fold('qr-topic', phone.topicOpen, 'qrTopicShow', [qrBox(codes.android, t('qrAndroidLabel')), qrBox(codes.web, t('qrWebLabel'))]) : '';
  return (
    blockHead('phone', t('phoneTitle')) +
    note(t('phoneStep1')) +
    stores +
    note(t('phoneStep2')) +
    `<div class="chips"><button class="chip" data-do="phone-auto">${esc(t('phoneAuto'))}</button>` +
    `<button class="chip" data-do="phone-own">${esc(t('phoneOwn'))}</button></div>` +
    field +
    topicCodes +
    note(t('phoneStep3')) +
    `<div class="chips"><button class="chip primary" data-do="phone-test"${topic === '' ? ' disabled' : ''}>${esc(t('phoneTestBtn'))}</button></div>` +
    (phone.line ? `<div class="info" role="status">${esc(phone.line)}</div>` : '') +
    info('topicPublicNote')
  );
}

/** The handlers of these blocks' buttons, by action name. */
export function alertBlockActions(panel) {
  const { state } = panel;
  const saveAndRender = () => {
    panel.saveSettings();
    panel.render();
  };
  return {
    'notify-test'() {
      state.notifyAsked = true;
      panel.alerts.testNotification();
      panel.render();
    },
    // A fold's open state is read before the browser flips it, and only remembered: no redraw.
    'qr-store'(el) {
      state.phone.storeOpen = !el.parentElement.open;
    },
    'qr-topic'(el) {
      state.phone.topicOpen = !el.parentElement.open;
    },
    'phone-auto'() {
      state.settings.ntfyTopic = newTopic();
      state.phone.line = '';
      saveAndRender();
    },
    'phone-own'(el) {
      state.phone.typing = true;
      panel.render();
      el.ownerDocument?.querySelector('[data-set="ntfy-topic"]')?.focus();
    },
    async 'phone-test'() {
      state.phone.line = await panel.alerts.testPush();
      panel.render();
    },
  };
}

/** A change of one of these blocks' switches or of the topic field; true when it was one. */
export function alertBlocksChange(panel, input) {
  const { settings, phone } = panel.state;
  switch (input.dataset.set) {
    case 'alert': {
      const value = Number(input.dataset.id);
      if (!OFFERED_THRESHOLDS.includes(value)) return true;
      const rest = (Array.isArray(settings.alerts) ? settings.alerts : []).filter((kept) => kept !== value);
      settings.alerts = input.checked ? [...rest, value] : rest;
      panel.saveSettings();
      return true;
    }
    case 'reset-remind':
      settings.resetRemind = input.checked;
      panel.saveSettings();
      return true;
    case 'ntfy-topic':
      settings.ntfyTopic = cleanTopic(input.value ?? '');
      phone.line = '';
      panel.saveSettings();
      panel.render();
      return true;
    default:
      return false;
  }
}

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { catchErrors, cutCodePoints, errorText, JS_REPORTS_PER_LOAD } from '../../../ui/errorCatch.js';

function errorEvent(error, message) {
  const event = new Event('error');
  Object.assign(event, { error, message });
  return event;
}

function rejectionEvent(reason) {
  const event = new Event('unhandledrejection');
  event.reason = reason;
  return event;
}

function installed(page = 'main', invoke) {
  const target = new EventTarget();
  const reports = [];
  catchErrors(page, { target, invoke: invoke ?? ((name, args) => reports.push({ name, args })) });
  return { target, reports };
}

test('errorText puts thrown values into words', () => {
  class CustomError extends Error {}
  const nameless = new Error('bare');
  nameless.name = '';
  const custom = new CustomError('boom');
  custom.name = 'CustomError';
  const cyclic = {};
  cyclic.self = cyclic;
  const cases = [
    [undefined, ''],
    [null, ''],
    [new Error('plain'), 'plain'],
    [new TypeError('x is not a function'), 'TypeError: x is not a function'],
    [custom, 'CustomError: boom'],
    [nameless, 'bare'],
    ['a text', 'a text'],
    [{ code: 7 }, '{"code":7}'],
    [12, '12'],
    [cyclic, '[object Object]'],
    [10n, '10'],
    [Symbol('s'), 'Symbol(s)'],
  ];
  for (const [value, text] of cases) assert.equal(errorText(value), text, String(text));
});

test('cutCodePoints never splits a surrogate pair', () => {
  assert.equal(cutCodePoints('abc', 2), 'ab');
  assert.equal(cutCodePoints('a😀b', 2), 'a😀');
  assert.equal(cutCodePoints('😀😀😀', 2), '😀😀');
  assert.equal(cutCodePoints('ab', 5), 'ab');
  assert.equal(cutCodePoints('a\ud800b', 2), 'a\ud800', 'a lone surrogate counts as one');
});

test('errors and rejections are reported with page, message and stack', () => {
  const { target, reports } = installed('strip');
  const error = new RangeError('out of range');
  target.dispatchEvent(errorEvent(error, 'Uncaught RangeError: out of range'));
  target.dispatchEvent(rejectionEvent('refused'));
  assert.deepEqual(reports, [
    { name: 'report_js_error', args: { message: 'RangeError: out of range', stack: error.stack, page: 'strip' } },
    { name: 'report_js_error', args: { message: 'refused', stack: '', page: 'strip' } },
  ]);
});

test('the event message stands in when the error gives no words', () => {
  const { target, reports } = installed();
  target.dispatchEvent(errorEvent(null, 'Script error.'));
  assert.equal(reports[0].args.message, 'Script error.');
});

test('at most five reports per load, and empty ones do not count', () => {
  const { target, reports } = installed();
  target.dispatchEvent(rejectionEvent(undefined));
  target.dispatchEvent(errorEvent(undefined, ''));
  for (let i = 1; i <= JS_REPORTS_PER_LOAD + 1; i++) target.dispatchEvent(rejectionEvent(`failure ${i}`));
  assert.equal(JS_REPORTS_PER_LOAD, 5);
  assert.deepEqual(
    reports.map((report) => report.args.message),
    ['failure 1', 'failure 2', 'failure 3', 'failure 4', 'failure 5'],
  );
});

test('long texts are cut to 2000 and 8000 code points', () => {
  const { target, reports } = installed();
  const error = new Error('😀'.repeat(2500));
  error.stack = 'x'.repeat(7999) + '😀😀';
  target.dispatchEvent(errorEvent(error));
  const { message, stack } = reports[0].args;
  assert.equal([...message].length, 2000);
  assert.equal(message, '😀'.repeat(2000));
  assert.equal(stack, 'x'.repeat(7999) + '😀');
});

test('a failing report or an unprintable value never breaks the page', async () => {
  let attempts = 0;
  const rejecting = installed('main', async () => {
    attempts++;
    throw 'bridge down';
  });
  rejecting.target.dispatchEvent(rejectionEvent('first'));
  const throwing = installed('main', () => {
    attempts++;
    throw new Error('sync failure');
  });
  throwing.target.dispatchEvent(rejectionEvent('second'));
  const hostile = {
    toJSON() {
      throw new Error('no');
    },
    toString() {
      throw new Error('no');
    },
  };
  assert.doesNotThrow(() => throwing.target.dispatchEvent(rejectionEvent(hostile)));
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(attempts, 2);
});

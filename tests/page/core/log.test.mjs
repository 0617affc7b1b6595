import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errText, log } from '../../../scripts/core/log.js';

// Captures what the logger hands to each console function.
function capture(fn) {
  const seen = [];
  const saved = { log: console.log, warn: console.warn, error: console.error };
  for (const k of Object.keys(saved)) console[k] = (line) => seen.push([k, line]);
  try {
    fn();
  } finally {
    Object.assign(console, saved);
  }
  return seen;
}

test('each level writes one line through the matching console function', () => {
  const seen = capture(() => {
    for (const level of ['trace', 'debug', 'info', 'warn', 'error']) log[level]('undo', `m-${level}`, { n: 1 });
  });
  assert.deepEqual(seen.map(([k]) => k), ['log', 'log', 'log', 'warn', 'error']);
  for (const [, line] of seen) {
    assert.equal(line.includes('\n'), false);
    const rec = JSON.parse(line);
    assert.deepEqual(Object.keys(rec), ['ts', 'level', 'side', 'module', 'msg', 'fields']);
    assert.equal(rec.side, 'js');
    assert.match(rec.ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(rec.fields, { n: 1 });
  }
});

test('edge cases: null fields, missing module, non-text message, non-finite numbers, cycles', () => {
  const [[fn, line]] = capture(() => log.warn('audio.pcm', 'x', null));
  assert.equal(fn, 'warn');
  assert.deepEqual(JSON.parse(line).fields, {});

  const [[, noModule]] = capture(() => log.info(undefined, 42));
  const rec = JSON.parse(noModule);
  assert.equal('module' in rec, false);
  assert.equal(rec.msg, '42');

  const [[, nums]] = capture(() => log.debug('calibration', 'n', { a: NaN, b: Infinity, c: 1.5 }));
  assert.deepEqual(JSON.parse(nums).fields, { a: null, b: null, c: 1.5 });

  const cyclic = {};
  cyclic.self = cyclic;
  let seen;
  assert.throws(() => {
    seen = capture(() => log.error('undo', 'cycle', cyclic));
  }, TypeError);
  assert.equal(seen, undefined);
});

test('errText gives an error\'s message as text, else (no message or an empty one) the value itself as text', () => {
  const cases = [
    [new Error('boom'), 'boom'],
    [new Error(''), 'Error'],
    [new TypeError(''), 'TypeError'],
    [new DOMException('', 'AbortError'), 'AbortError'],
    [{ message: 404 }, '404'],
    [{ message: null }, 'null'],
    [{ message: undefined }, '[object Object]'],
    ['plain text', 'plain text'],
    [0, '0'],
    [null, 'null'],
    [undefined, 'undefined'],
  ];
  for (const [value, text] of cases) assert.equal(errText(value), text, String(value));
});

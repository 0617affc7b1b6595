import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { play, stop, current, onChange, _setNarrationSeams } from '../../../scripts/math/math-audio.js';

const SECTIONS = ['main', 'math', 'app', 'fact'];
const BASE = 'http://127.0.0.1:5/vendor/audio/fractal_info/';
// A manifest of two types; the test screen has no narration.
const resolve = (typeKey, section) => (['julia', 'menger'].includes(typeKey) && SECTIONS.includes(section)
  ? { url: `${BASE}${typeKey}_${section}.ogg`, duration_s: 12.5 } : null);

// Records what the player does to it; each play() answers a promise the test settles.
class FakeAudio {
  constructor() {
    this.calls = [];
    this.starts = [];
    this.listeners = {};
    this.srcValue = '';
  }
  set src(v) {
    this.srcValue = v;
    this.calls.push(`src=${v.replace(BASE, '')}`);
  }
  get src() {
    return this.srcValue;
  }
  removeAttribute(name) {
    if (name === 'src') this.srcValue = '';
    this.calls.push(`remove ${name}`);
  }
  load() { this.calls.push('load'); }
  pause() { this.calls.push('pause'); }
  play() {
    this.calls.push('play');
    return new Promise((ok, fail) => this.starts.push({ ok, fail }));
  }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  fire(type) { for (const fn of this.listeners[type] ?? []) fn({ type }); }
}

let made;
let heard;
const settle = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  made = [];
  _setNarrationSeams({ createAudio: () => { const a = new FakeAudio(); made.push(a); return a; }, resolve });
  heard = [];
  onChange((c) => heard.push(c));
});

test('play: one element set up once, the address back, one notice per change, the current pair never restarted', () => {
  assert.equal(play('julia', 'main'), `${BASE}julia_main.ogg`);
  assert.equal(made.length, 1);
  const [a] = made;
  assert.deepEqual([a.preload, a.crossOrigin], ['metadata', 'anonymous']);
  assert.deepEqual(a.calls, ['src=julia_main.ogg', 'play']);
  assert.deepEqual(heard, [{ typeKey: 'julia', section: 'main' }]);

  assert.equal(play('julia', 'main'), `${BASE}julia_main.ogg`, 'the current pair answers its address');
  assert.deepEqual(a.calls, ['src=julia_main.ogg', 'play'], 'and is not restarted');
  assert.equal(heard.length, 1, 'nor announced again');

  play('julia', 'math');
  play('menger', 'math');
  assert.equal(made.length, 1, 'one element for the page');
  assert.deepEqual(a.calls.slice(2), ['src=julia_math.ogg', 'play', 'src=menger_math.ogg', 'play']);
  assert.deepEqual(heard.slice(1), [{ typeKey: 'julia', section: 'math' }, { typeKey: 'menger', section: 'math' }]);

  const c = current();
  c.section = 'fact';
  assert.deepEqual(current(), { typeKey: 'menger', section: 'math' }, 'current() is a copy');
});

test('play: null for the test screen, an unknown type or section, and the clip playing goes on', () => {
  const none = [['test-3d-screen', 'main'], ['julia', 'intro'], ['julia', undefined], ['nope', 'main'], [undefined, 'main'],
    ['toString', 'main'], ['julia', 'constructor']];
  for (const [t, s] of none) assert.equal(play(t, s), null, `${t}/${s}`);
  assert.equal(made.length, 0, 'nothing to play makes no element');
  play('julia', 'app');
  for (const [t, s] of none) assert.equal(play(t, s), null);
  assert.deepEqual(current(), { typeKey: 'julia', section: 'app' });
  assert.deepEqual(made[0].calls, ['src=julia_app.ogg', 'play']);
  assert.equal(heard.length, 1);
});

test('stop: silent while idle and makes no element; a playing clip is paused, unloaded and announced once', () => {
  stop();
  stop();
  assert.equal(made.length, 0);
  assert.deepEqual(heard, []);

  play('menger', 'fact');
  stop();
  assert.deepEqual(made[0].calls.slice(2), ['pause', 'remove src', 'load']);
  assert.equal(current(), null);
  assert.deepEqual(heard, [{ typeKey: 'menger', section: 'fact' }, null]);
  stop();
  assert.equal(heard.length, 2, 'a second stop announces nothing');

  assert.notEqual(play('menger', 'fact'), null, 'a stopped pair plays again');
  assert.deepEqual(made[0].calls.slice(-2), ['src=menger_fact.ogg', 'play']);
});

test('the end of a clip and a load or decode error clear it and announce null; while idle they say nothing', () => {
  for (const event of ['ended', 'error']) {
    play('julia', 'main');
    heard.length = 0;
    made[0].fire(event);
    assert.equal(current(), null, event);
    assert.deepEqual(heard, [null], event);
    made[0].fire(event);
    assert.deepEqual(heard, [null], `${event} while idle`);
  }
});

test('a failed start is logged and clears only its own request: superseded starts leave the newer clip', async (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  play('julia', 'main');
  play('julia', 'math');
  const [a] = made;
  a.starts[0].fail(new DOMException('The play() request was interrupted by a new load request.', 'AbortError'));
  await settle();
  assert.deepEqual(current(), { typeKey: 'julia', section: 'math' }, 'two quick plays leave the second');
  assert.equal(heard.length, 2);
  assert.deepEqual(warn.mock.calls[0].arguments, ['[math-audio] play() rejected:', 'The play() request was interrupted by a new load request.']);

  // The same pair stopped and played again is a new request: the old start's failure is not its own.
  stop();
  play('julia', 'math');
  a.starts[1].fail(new Error('interrupted by pause'));
  await settle();
  assert.deepEqual(current(), { typeKey: 'julia', section: 'math' });

  heard.length = 0;
  a.starts[2].fail(new DOMException('not allowed', 'NotAllowedError'));
  await settle();
  assert.equal(current(), null, 'the current request failing clears it');
  assert.deepEqual(heard, [null]);

  // A start that throws at once counts as a failed start, after the notice of the new pair.
  a.play = () => { throw new Error('no decoder'); };
  heard.length = 0;
  assert.equal(play('menger', 'main'), `${BASE}menger_main.ogg`);
  await settle();
  assert.deepEqual(heard, [{ typeKey: 'menger', section: 'main' }, null]);
  assert.equal(warn.mock.calls.length, 4);
});

test('onChange: subscription order, a throwing subscriber does not stop the others, one entry per function', (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  const order = [];
  const first = () => order.push('first');
  onChange(() => { throw new Error('bad subscriber'); });
  const offFirst = onChange(first);
  onChange(first);
  onChange((c) => order.push(c.section));
  const noop = onChange('not a function');
  assert.equal(typeof noop, 'function');
  noop();
  play('julia', 'fact');
  assert.deepEqual(order, ['first', 'fact']);
  offFirst();
  play('julia', 'main');
  assert.deepEqual(order, ['first', 'fact', 'main']);
  assert.equal(heard.length, 2, 'the subscriber before the throwing one heard both');
  const logged = warn.mock.calls.map((c) => JSON.parse(c.arguments[0])).map(({ module, msg, fields }) => [module, msg, fields]);
  assert.deepEqual(logged, new Array(2).fill(['math.audio', 'subscriber threw', { error: 'bad subscriber' }]), 'each fault is logged');
});

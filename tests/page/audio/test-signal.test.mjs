import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTestTone, stopTestTone, testToneInfo } from '../../../scripts/audio/test-signal.js';

// A Web Audio stand-in that keeps every context it made, and refuses a non-finite frequency
// the way the real oscillator's parameter does.
function installAudio() {
  const made = [];
  class Param {
    constructor(v) { this._v = v; this.events = []; }
    get value() { return this._v; }
    set value(v) {
      if (!Number.isFinite(v)) throw new TypeError('The provided float value is non-finite.');
      this._v = v;
    }
    cancelScheduledValues(t) { this.events.push(['cancel', t]); }
    setValueAtTime(v, t) { this.events.push(['set', v, t]); }
    linearRampToValueAtTime(v, t) { this.events.push(['ramp', v, t]); }
  }
  class Node {
    connect() {}
    disconnect() {}
  }
  class AudioContext {
    constructor() { this.state = 'running'; this.closed = false; this.currentTime = 0; this.destination = new Node(); made.push(this); }
    createOscillator() {
      const o = new Node();
      o.frequency = new Param(440);
      o.start = () => { o.started = true; };
      o.stop = () => { o.stopped = true; };
      return (this.osc = o);
    }
    createGain() { const g = new Node(); g.gain = new Param(1); return (this.env = g); }
    close() { this.closed = true; return Promise.resolve(); }
  }
  globalThis.window = { AudioContext };
  return made;
}

afterEach(() => {
  stopTestTone();
  delete globalThis.window;
});

test('a tone that is not a number is refused with an error and leaves no audio context open', () => {
  const cases = [
    [{ freqHz: 'loud' }, /freqHz/], [{ freqHz: NaN }, /freqHz/], [{ freqHz: Infinity }, /freqHz/], [{ freqHz: null }, /freqHz/],
    [{ freqHz: {} }, /freqHz/], [{ freqHz: true }, /freqHz/], [{ freqHz: '' }, /freqHz/],
    [{ dutyCycle: 'short' }, /dutyCycle/], [{ dutyCycle: NaN }, /dutyCycle/], [{ dutyCycle: [] }, /dutyCycle/],
  ];
  const made = installAudio();
  for (const [opts, why] of cases) {
    const r = startTestTone(opts);
    assert.match(r.error, why, JSON.stringify(opts));
    assert.equal(testToneInfo(), null);
  }
  assert.equal(made.length, 0, 'a refused request opens nothing');
});

test('a refused request leaves the running tone playing; a graph that fails is closed', () => {
  const made = installAudio();
  const first = startTestTone({ freqHz: '220', bpm: 0 });
  assert.equal(first.freqHz, 220);
  assert.match(startTestTone({ freqHz: 'x' }).error, /freqHz/);
  assert.equal(testToneInfo().freqHz, 220);
  assert.equal(made[0].closed, false);
  window.AudioContext.prototype.createGain = () => { throw new Error('no gain stage'); };
  const r = startTestTone({ freqHz: 330 });
  assert.equal(r.error, 'test tone failed to start: no gain stage');
  assert.equal(made.length, 2);
  assert.ok(made.every((c) => c.closed), 'the replaced tone and the failed one are both closed');
  assert.equal(made[1].osc.stopped, true);
  assert.equal(testToneInfo(), null);
});

test('defaults, a steady tone, an unknown waveform and the minimum decay', () => {
  const made = installAudio();
  const info = startTestTone();
  assert.deepEqual({ ...info, startedAt: 0 }, { freqHz: 440, bpm: 120, gain: 0.5, waveform: 'sine', dutyCycle: 0.3, startedAt: 0 });
  assert.deepEqual(made[0].env.gain.events, [['cancel', 0], ['set', 0, 0], ['ramp', 0.5, 0.005], ['ramp', 0, 0.005 + 0.15]]);
  startTestTone({ bpm: 120, dutyCycle: 0.01, waveform: 'pink' });
  assert.equal(made[1].osc.type, 'sine');
  assert.deepEqual(made[1].env.gain.events.at(-1), ['ramp', 0, 0.005 + 0.02]);
  startTestTone({ bpm: 0, gain: 0.7 });
  assert.equal(made[2].env.gain.value, 0.7);
  assert.deepEqual(made[2].env.gain.events, [], 'no pulses for a steady tone');
  stopTestTone();
  stopTestTone();
  assert.equal(testToneInfo(), null);
  assert.ok(made.every((c) => c.closed));
});

import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';

installFakePage('<!doctype html><body><div id="heal-banner" hidden></div></body>');
const heal = await import('../../../scripts/audio/audio-heal.js');
const { pulseTiming } = await import('../../../scripts/audio/test-signal.js');

// A simulated slider: a virtual clock, and a level model from the band's config and the tone.
let t = 0;
let frames = 0;
let tones = [];
let model;
function slider(band) {
  return { group: 'typespec', key: 'zoom', mode: 'audio', audioBand: { lo: 60, hi: 250, ...band } };
}
// `stalled`: that many waits pass with no frame, as on a crowded machine.
function env(a, { stalled = 0 } = {}) {
  heal._setHealEnv({
    now: () => t,
    hidden: () => false,
    audioOn: () => true,
    frameCount: () => frames,
    startTone: (o) => {
      tones.push(o);
      return { ...o };
    },
    stopTone: () => tones.push('stop'),
    sleep: async (ms) => {
      if (stalled > 0) {
        stalled--;
        t += ms;
        return;
      }
      // The animation loop at 60 fps fills the level capture while the heal waits.
      for (let k = 0; k < Math.max(1, Math.round(ms / 16.67)); k++) {
        t += ms / Math.max(1, Math.round(ms / 16.67));
        frames++;
        const level = Math.min(1, Math.max(0, model(a.audioBand, t)));
        a.lastLevel = level;
        a.levelPeak = Math.max(level, 0.98 * (a.levelPeak || 0));
        a.levelEMA = a.levelEMA === undefined ? level : 0.95 * a.levelEMA + 0.05 * level;
      }
    },
  });
}
beforeEach(() => {
  t = 0;
  frames = 0;
  tones = [];
});

test('gain convergence: pinned bands halve, weak ones clamp at the bound, in-range ones are left', async () => {
  const pinned = slider({ gain: 4 });
  model = (b) => 0.55 * b.gain + 0.02 * Math.sin(t / 50);
  env(pinned);
  const r = await heal.healBand(pinned, { policy: 'gainOnly' });
  assert.equal(pinned.audioBand.gain, 1, 'two halvings, then in range');
  assert.match(r.note, /^saturated: gain 4 → 1 \(2 passes\)/);
  const weak = slider({ gain: 1 });
  model = (b) => 0.05 * b.gain * (1 + 0.01 * Math.sin(t / 50));
  env(weak);
  const w = await heal.healBand(weak, { policy: 'gainOnly' });
  assert.equal(weak.audioBand.gain, 12);
  assert.match(w.note, /^weak: gain 1 → 12 \(1 pass\)/);
  const fine = slider({ gain: 1 });
  model = () => 0.5 + 0.45 * Math.sin(t / 30);
  env(fine);
  const f = await heal.healBand(fine, {});
  assert.match(f.note, /^already in range \(peak 0\.9\d*\)$/);
  assert.deepEqual(tones, [], 'no search for a moving band');
  assert.deepEqual(await heal.healBand({ mode: 'off', group: 'g', key: 'k' }), { key: 'g:k', skipped: true, note: 'not an audio band' });
});

test('a steady band is graded against the pulsed tone and the responsive configuration wins', async () => {
  // The tone pulses at 211/60 Hz; only a floor of 64 lets the slider follow the pulses, the
  // other configurations sit steady under a sustained bassline.
  const pulse = () => (Math.sin((2 * Math.PI * 211 * t) / 60000) > 0 ? 1 : 0);
  model = (b) => (tones.length && tones.at(-1) !== 'stop' && b.noiseFloor === 64 ? 0.2 + 0.6 * pulse() : 0.7) * b.gain;
  const a = slider({ gain: 1 });
  env(a);
  const r = await heal.healBand(a, { lockSignal: true });
  assert.equal(tones[0].bpm, 211);
  assert.equal(Math.round(tones[0].freqHz), Math.round(Math.sqrt(60 * 250)));
  assert.equal(tones.at(-1), 'stop');
  assert.equal(a.audioBand.noiseFloor, 64);
  assert.match(r.note, /low dynamics → squelch off→64 .*\[pulse-graded @211bpm\]$/);
  assert.equal(heal.scoreSamples([[0, 1], [0.1, 1]], 3), 0, 'fewer than 6 samples');
});

test('a run whose band is turned off or replaced stops cleanly and never tunes another band', async () => {
  // Each case changes the slider at a moment of the run: during the gain passes, or during
  // the tone trials of a steady band.
  const cases = [
    ['turned off during the gain passes', 500, (a) => { a.mode = 'off'; }, false],
    ['replaced during the gain passes', 1200, (a) => { a.audioBand = { lo: 20, hi: 60, gain: 3 }; }, false],
    ['replaced during the tone trials', 3000, (a) => { a.audioBand = { lo: 20, hi: 60, gain: 3 }; }, true],
  ];
  for (const [what, at, change, withTone] of cases) {
    t = 0;
    tones = [];
    const a = slider({ gain: 4 });
    const old = a.audioBand;
    let gainAtChange = null;
    // Pinned at first, steady afterwards: gain passes, then the configuration search.
    model = (b) => {
      if (gainAtChange === null && t >= at) {
        gainAtChange = old.gain;
        change(a);
      }
      return Math.min(1, 0.7 * b.gain);
    };
    env(a);
    const r = await heal.healBand(a, {});
    assert.equal(r.stopped, true, what);
    assert.match(r.note, /^stopped: /, what);
    if (a.audioBand !== old) assert.deepEqual(a.audioBand, { lo: 20, hi: 60, gain: 3 }, `${what}: the new band is untouched`);
    assert.equal(old.gain, gainAtChange, `${what}: no gain step after the change`);
    assert.equal(tones.length > 0, withTone, what);
    if (withTone) assert.equal(tones.at(-1), 'stop', `${what}: the tone is stopped`);
  }
  // A run over several bands reports those replaced before their turn as stopped.
  const { animators } = await import('../../../scripts/core/scheduler.js');
  const first = { ...slider({ gain: 1 }), key: 'one' };
  const second = { ...slider({ gain: 1 }), key: 'two' };
  animators.push(first, second);
  try {
    model = (b) => {
      second.audioBand = { lo: 1, hi: 2, gain: 1 };
      return 0.5 + 0.45 * Math.sin(t / 30) * b.gain;
    };
    env(first);
    const run = await heal.healAll({});
    assert.deepEqual(run.healed.map((h) => [h.key, !!h.stopped]), [['typespec:one', false], ['typespec:two', true]]);
    assert.deepEqual(second.audioBand, { lo: 1, hi: 2, gain: 1 });
  } finally {
    animators.splice(animators.indexOf(first), 2);
  }
});

test('a measuring window that a crowded machine left without a frame waits for the next frame', async () => {
  const pinned = slider({ gain: 4 });
  model = (b) => 0.55 * b.gain + 0.02 * Math.sin(t / 50);
  env(pinned, { stalled: 5 });
  const r = await heal.healBand(pinned, { policy: 'gainOnly' });
  assert.equal(pinned.audioBand.gain, 1);
  assert.match(r.note, /^saturated: gain 4 → 1 \(2 passes\)/);
});

test('no frames means no measurement; healAll reports and drives the banner', async () => {
  const a = slider({ gain: 1 });
  heal._setHealEnv({ sleep: async () => {}, frameCount: () => 0, hidden: () => false, audioOn: () => true });
  await assert.rejects(heal.healBand(a, {}), /no animation frames/);
  assert.equal(a.audioBand.gain, 1, 'the gain is untouched');
  heal._setHealEnv({ hidden: () => true });
  await assert.rejects(heal.healBand(a, {}), /visible window/);
  // With no source the loop reads no levels: the run says so at once instead of waiting for frames.
  let slept = 0;
  heal._setHealEnv({ sleep: async () => { slept++; }, frameCount: () => 0, hidden: () => false });
  await assert.rejects(heal.healBand(a, {}), { message: heal.NO_SOURCE });
  assert.equal(slept, 0);
  assert.match(heal.NO_SOURCE, /no audio source is on/);
  assert.deepEqual((await heal.healAll({ keys: ['x:y'] })).note, 'no audio-reactive bands');
  const banner = document.getElementById('heal-banner');
  heal.setHealBanner(true);
  heal.setHealBanner(true);
  heal.setHealBanner(false);
  assert.equal(banner.hidden, false);
  heal.setHealBanner(false);
  heal.setHealBanner(false);
  assert.equal(banner.hidden, true);
  heal.setHealBanner(true);
  assert.equal(banner.hidden, false, 'the count never went below 0');
  heal.setHealBanner(false);
});

test('test tone pulse shapes', () => {
  const cases = [[120, 0.3, 0.5, 0.15], [211, 0.3, 60 / 211, (60 / 211) * 0.3], [120, 0.01, 0.5, 0.02]];
  for (const [bpm, duty, period, decay] of cases) {
    const p = pulseTiming(bpm, duty);
    assert.ok(Math.abs(p.period - period) < 1e-12 && Math.abs(p.decay - decay) < 1e-12 && p.attack === 0.005, `${bpm}/${duty}`);
  }
});

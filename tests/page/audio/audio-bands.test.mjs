import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../../scripts/core/store.js';
import * as bands from '../../../scripts/audio/audio-bands.js';

const { computeBandLevel, makeBandContext } = bands;
const SR = 48000;
const N = 2048; // the host analyser: 1025 bins of 23.4375 Hz
const binOf = (hz) => Math.floor((hz * N) / SR);

/** A 1025-bin byte spectrum with `peaks` = [[hz, byte, widthBins]] on a floor of `base`. */
function spectrum(peaks = [], base = 0) {
  const d = new Uint8Array(N / 2 + 1).fill(base);
  for (const [hz, v, w = 1] of peaks) for (let i = 0; i < w; i++) d[binOf(hz) + i] = v;
  return d;
}

function rig(extra = {}) {
  const io = { now: 0, bins: spectrum(), gain: 1, enabled: true, ...extra };
  const ctx = makeBandContext({ now: () => io.now, bins: () => io.bins, gain: () => io.gain, enabled: () => io.enabled });
  return { io, ctx };
}
const level = (ctx, b, a = null) =>
  computeBandLevel(b.lo, b.hi, a, b.gain ?? 1, b.attackMs, b.releaseMs, b.signal, b.scale, b.noiseFloor, ctx);

const near = (a, b, eps = 1e-9, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} ≠ ${b}`);

test('amplitude follows a louder band, respects the floor and both gains', () => {
  const { io, ctx } = rig({ gain: 1.5 });
  const band = { lo: 60, hi: 250 };
  const lo = binOf(60);
  const n = binOf(250) - lo;
  io.bins = spectrum([[60, 60, n]]);
  const quiet = level(ctx, band);
  io.bins = spectrum([[60, 120, n]]);
  const loud = level(ctx, band);
  near(quiet, (60 / 255) * 1.5);
  near(loud, (120 / 255) * 1.5);
  near(level(ctx, { ...band, gain: 2 }), 1, 1e-12, 'clamped at 1');
  // Average 15.9 sits under the default floor of 16; a floor of 0 lets it through.
  const d = spectrum();
  for (let i = 0; i < n; i++) d[lo + i] = i < n - 1 ? 16 : 15;
  io.bins = d;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += d[lo + i];
  assert.ok(sum / n < 16);
  io.gain = 1;
  assert.equal(level(ctx, band), 0);
  near(level(ctx, { ...band, noiseFloor: 0, gain: 2 }), (sum / n / 255) * 2);
  io.enabled = false;
  assert.equal(level(ctx, { ...band, noiseFloor: 0 }), 0, 'audio disabled');
});

test('centroid moves up with a brighter band and maps on the band scale', () => {
  const { io, ctx } = rig();
  const band = { lo: 200, hi: 3200, signal: 'centroid' };
  io.bins = spectrum([[400, 200, 3]]);
  const dark = level(ctx, band);
  io.bins = spectrum([[1600, 200, 3]]);
  const bright = level(ctx, band);
  assert.ok(bright > dark + 0.3, `${dark} → ${bright}`);
  // Log scale: 1600 Hz sits 3 octaves above 200 of a 4-octave band.
  const centre = (binOf(1600) + 1) * (SR / N);
  near(bright, Math.log2(centre / 200) / 4, 1e-9);
  near(level(ctx, { ...band, scale: 'linear' }), (centre - 200) / 3000, 1e-9);
  io.bins = spectrum();
  assert.equal(level(ctx, band), 0, 'bytes summing below 1');
});

test('flux answers a change, not a steady band; the first frame after a width change is 1', () => {
  const { io, ctx } = rig();
  const a = {};
  const band = { lo: 100, hi: 1000, signal: 'flux', attackMs: 1, releaseMs: 1 };
  io.bins = spectrum([[200, 100, 4]]);
  near(level(ctx, band, a), 1, 1e-12, 'first frame with energy');
  const steady = [];
  for (let i = 0; i < 5; i++) {
    io.now += 16;
    steady.push(computeBandLevel(100, 1000, null, 1, 1, 1, 'flux', undefined, undefined, ctx));
  }
  io.now += 100;
  assert.ok(level(ctx, band, a) < 0.01, 'steady band falls to 0');
  io.bins = spectrum([[200, 100, 4], [600, 180, 4]]);
  io.now += 100;
  assert.ok(level(ctx, band, a) > 0.9, 'an onset reaches the top');
  io.now += 100;
  assert.ok(level(ctx, { ...band, hi: 2000 }, a) > 0.9, 'width change restarts at 1');
});

test('pitch and pitch velocity follow a glide, hold or reset in silence', () => {
  const { io, ctx } = rig();
  const a = {};
  const v = {};
  const pitch = { lo: 100, hi: 1600, signal: 'pitch', attackMs: 1, releaseMs: 1 };
  const vel = { lo: 100, hi: 1600, signal: 'pitchVelocity', scale: 'linear', attackMs: 1, releaseMs: 1 };
  const bw = SR / N;
  const seen = [];
  const vels = [];
  // A glide of two bins per frame, then one bin per frame: the velocity halves.
  const glide = [];
  for (let k = 0; k < 12; k++) glide.push((10 + 2 * k) * bw);
  for (let k = 1; k <= 6; k++) glide.push(glide[11] + k * bw);
  for (const hz of glide) {
    io.bins = spectrum([[hz + bw / 2, 200]]);
    io.now += 100;
    seen.push(level(ctx, pitch, a));
    vels.push(level(ctx, vel, v));
  }
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] > seen[i - 1], `pitch rises: ${seen.join(' ')}`);
  near(seen.at(-1), Math.log2(glide.at(-1) / 100) / 4, 1e-9, 'log position of the peak');
  assert.equal(vels[0], 0, 'no previous peak');
  for (const x of vels.slice(1, 12)) near(x, 1, 1e-9, 'two bins per frame');
  for (const x of vels.slice(13)) near(x, 0.5, 0.01, 'one bin per frame');
  const held = seen.at(-1);
  io.bins = spectrum();
  io.now += 100;
  near(level(ctx, pitch, a), held, 1e-9, 'silence holds the pitch');
  assert.ok(level(ctx, vel, v) < 0.01, 'silence stops the velocity');
  io.bins = spectrum([[400, 200]]);
  io.now += 100;
  assert.ok(level(ctx, vel, v) < 0.01, 'the first peak after silence has no previous one');
});

test('attack and release hold their time constants at 30 and 120 frames per second', () => {
  for (const fps of [30, 120]) {
    const { io, ctx } = rig();
    const a = {};
    const band = { lo: 60, hi: 250, attackMs: 100, releaseMs: 400, noiseFloor: 0 };
    io.bins = spectrum();
    level(ctx, band, a); // first call: raw level 0
    io.bins = spectrum([[60, 255, 20]]);
    const target = level(ctx, band, null);
    const step = 1000 / fps;
    let t = 0;
    let v = 0;
    while (t < 100 - 1e-9) {
      t += step;
      io.now = t;
      v = level(ctx, band, a);
    }
    near(v, target * (1 - Math.exp(-t / 100)), 1e-9, `${fps} fps attack`);
    near(v, target * (1 - Math.exp(-1)), 0.02 * target, `${fps} fps one attack time`);
    io.bins = spectrum();
    const top = v;
    const t0 = t;
    while (t - t0 < 400 - 1e-9) {
      t += step;
      io.now = t;
      v = level(ctx, band, a);
    }
    near(v, top * Math.exp(-(t - t0) / 400), 1e-9, `${fps} fps release`);
  }
});

test('the first call is raw, then dt is capped at 100 ms and defaults follow the signal', () => {
  const { io, ctx } = rig();
  const a = {};
  io.bins = spectrum([[60, 100, 8]]);
  const raw = level(ctx, { lo: 60, hi: 250, noiseFloor: 0 }, a);
  near(raw, level(ctx, { lo: 60, hi: 250, noiseFloor: 0 }));
  io.bins = spectrum([[60, 255, 8]]);
  const hi = level(ctx, { lo: 60, hi: 250, noiseFloor: 0 });
  io.now = 16;
  near(level(ctx, { lo: 60, hi: 250, noiseFloor: 0 }, a), raw + (hi - raw) * (1 - Math.exp(-16 / 5)), 1e-12, 'amplitude attack 5 ms');
  io.bins = spectrum();
  io.now = 2016;
  near(level(ctx, { lo: 60, hi: 250, noiseFloor: 0 }, a), 0 + (raw + (hi - raw) * (1 - Math.exp(-16 / 5))) * Math.exp(-100 / 250), 1e-12, '2 s gap counts as 100 ms');
  bands.clearBandSmoothing(a);
  assert.deepEqual(
    ['amplitude', 'flux', 'centroid', 'pitch', 'pitchVelocity', 'bogus', 'toString', 'constructor', '__proto__']
      .map((s) => Object.values(bands.defaultTimingFor(s))),
    [[5, 250], [5, 150], [80, 80], [40, 40], [30, 80], [5, 250], [5, 250], [5, 250], [5, 250]],
  );
  assert.deepEqual(['centroid', 'pitch', 'pitchVelocity', 'amplitude', 'flux'].map(bands.defaultScaleFor), ['log', 'log', 'log', 'linear', 'linear']);
});

test('band records: names, objects, labels and legacy smoothing', () => {
  assert.deepEqual(bands.normalizeAudioBand('kick'), {
    lo: 40, hi: 100, presetName: 'kick', gain: 1, attackMs: undefined, releaseMs: undefined, scale: undefined,
    noiseFloor: undefined, smoothing: 0.3, signal: 'amplitude',
  });
  assert.equal(bands.normalizeAudioBand('nope'), null);
  assert.equal(bands.normalizeAudioBand({ hi: 100 }), null);
  assert.equal(bands.normalizeAudioBand(null), null);
  const n = bands.normalizeAudioBand({ lo: 50, hi: 900, noiseFloor: 300, signal: 'loudness', scale: 'cubic', gain: 2, attackMs: 9 });
  assert.deepEqual([n.noiseFloor, n.signal, n.scale, n.gain, n.attackMs, n.releaseMs], [undefined, 'amplitude', undefined, 2, 9, undefined]);
  assert.deepEqual(
    [null, { lo: 60, hi: 1500 }, { lo: 60, hi: 12000 }, { lo: 1000, hi: 2000 }, { lo: 999.6, hi: 9940 }, { lo: 1, hi: 2, presetName: 'x' }]
      .map(bands.formatBandLabel),
    ['🔊', '60Hz–1.5kHz', '60Hz–12kHz', '1.0kHz–2.0kHz', '1000Hz–9.9kHz', 'x'],
  );
  assert.deepEqual(bands.timingFromLegacySmoothing(0.5), { attackMs: 5, releaseMs: 1015 });
  assert.equal(bands.freqToBinIndex(30000, SR, N), N / 2 - 1);
});

// --- band library -------------------------------------------------------------------------

const mem = new Map();
const writes = [];
globalThis.localStorage = {
  getItem: (k) => (mem.has(k) ? mem.get(k) : null),
  setItem: (k, v) => {
    writes.push([k, v]);
    mem.set(k, String(v));
  },
};
const KEY = bands.BAND_LIBRARY_KEY;

beforeEach(async () => {
  mem.clear();
  writes.length = 0;
  bands._resetBandLibrary();
  await store.hydrate();
});

test('library: a fresh install stores [] and corrupt values load empty', () => {
  assert.deepEqual(bands.getBandPresetLibrary(), []);
  assert.deepEqual(writes, [[KEY, '[]']]);
  for (const bad of ['{"name":"x"}', 'not json', '[{"lo":1}]', '[1]']) {
    mem.set(KEY, bad);
    bands._resetBandLibrary();
    assert.deepEqual(bands.getBandPresetLibrary(), [], bad);
    assert.equal(mem.get(KEY), '[]');
  }
});

test('library: save trims, replaces in place, defaults unknown fields; delete and replace validate', () => {
  bands.saveBandPreset('  Kick Punch  ', { lo: 40, hi: 100, gain: 2, signal: 'bogus', attackMs: 3 });
  bands.saveBandPreset('Air', { lo: 12000, hi: 22050 });
  bands.saveBandPreset('Kick Punch', { lo: 45, hi: 110, scale: 'log', noiseFloor: 30 });
  const lib = bands.getBandPresetLibrary();
  assert.deepEqual(lib.map((e) => e.name), ['Kick Punch', 'Air']);
  assert.deepEqual(lib[0], {
    name: 'Kick Punch', lo: 45, hi: 110, gain: 1, smoothing: 0.3, attackMs: null, releaseMs: null, scale: 'log', noiseFloor: 30, signal: null,
  });
  assert.deepEqual(JSON.parse(mem.get(KEY)), lib);
  assert.equal(bands.saveBandPreset('   ', { lo: 1, hi: 2 }).length, 2, 'an empty name changes nothing');
  const n = writes.length;
  assert.equal(bands.deleteBandPreset('missing'), false);
  assert.equal(writes.length, n, 'nothing written');
  assert.equal(bands.deleteBandPreset('Air'), true);
  assert.equal(bands.replaceBandLibrary('x'), false);
  assert.equal(bands.replaceBandLibrary([{ name: 'A', lo: 60, hi: 250 }, { name: 'B' }, null, { name: 3, lo: 1, hi: 2 }]), true);
  assert.deepEqual(bands.getBandPresetLibrary(), [
    { name: 'A', lo: 60, hi: 250, gain: 1, smoothing: 0.3, attackMs: null, releaseMs: null, scale: null, noiseFloor: null, signal: null },
  ]);
});

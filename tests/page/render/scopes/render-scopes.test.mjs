import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../../support/fake-page.mjs';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';

installFakePage();
const { state } = await import('../../../../scripts/core/state.js');
const scopes = await import('../../../../scripts/render/scopes/render-scopes.js');
const { TYPES_SCOPES } = scopes;

const color = () => '#fff';
// The recording context with text drawing recorded too.
function rc() {
  const c = makeRecordingContext();
  c.fillText = (...a) => c.calls.push(['fillText', ...a]);
  return c;
}
const seed = (id) => TYPES_SCOPES[id].seed();
let mono = null;
let stereo = null;
let bins = null;
let enables = [];
const feed = {
  getMonoSamples: (n) => (mono ? mono.slice(-n) : null),
  getStereoSamples: (n) => (stereo ? { l: stereo.l.slice(-n), r: stereo.r.slice(-n) } : null),
  isActive: () => !!mono,
  getMode: () => (mono ? 1 : 0),
  enable: async (o) => enables.push(o),
};
beforeEach(() => {
  mono = stereo = bins = null;
  enables = [];
  state.audio.gain = 1;
  Object.assign(scopes._scopePeaks, { osc: 0.5, liss: 0.5, spec: 8 });
  scopes._setScopeFeeds({ pcm: feed, bins: () => bins, sampleRate: () => 48000, activeSource: () => 'mic' });
});

/** The stroke vertices of a drawLineStrip trace, in scene units before the 0.92·half scale. */
function trace(ctx, half) {
  const k = 0.92 * half;
  const moves = callsOf(ctx, 'moveTo');
  const lines = callsOf(ctx, 'lineTo');
  return [[moves[0][1] / k, moves[0][2] / k], ...lines.map((c) => [c[1] / k, c[2] / k])];
}
const sine = (n, f = 1 / 64, phase = 0, a = 0.5) => Float32Array.from({ length: n }, (_, i) => a * Math.sin(2 * Math.PI * f * i + phase));

test('oscilloscope: triggers on a rising zero crossing and spans the width; auto-gain fits the tone', () => {
  mono = sine(4096, 1 / 64, 1); // starts mid-wave, so the trigger moves the start
  const ctx = rc();
  const p = { ...seed('scope-oscilloscope'), timeScale: 1024, autoGain: 0 };
  TYPES_SCOPES['scope-oscilloscope'].draw(p, ctx, 300, color, { stroke: 1 });
  const pts = trace(ctx, 300);
  const start = Math.ceil(((2 * Math.PI - 1) / (2 * Math.PI)) * 64);
  assert.equal(pts.length, 1024 - start);
  assert.ok(Math.abs(pts[0][0] + 0.9) < 1e-9 && Math.abs(pts.at(-1)[0] - 0.9) < 1e-9);
  assert.ok(Math.abs(pts[0][1]) < 0.03, 'the trace starts at a zero crossing');
  assert.ok(pts[4][1] < 0, 'and rises (up is negative y)');
  const peak = Math.max(...pts.map((q) => -q[1]));
  assert.ok(Math.abs(peak - 0.5 * 0.85) < 0.01, `raw amplitude ${peak}`);
  const auto = rc();
  TYPES_SCOPES['scope-oscilloscope'].draw({ ...p, autoGain: 1 }, auto, 300, color, {});
  const fitted = Math.max(...trace(auto, 300).map((q) => -q[1]));
  assert.ok(Math.abs(fitted - 0.85 * 0.85) < 0.01, `auto-gain peak ${fitted}`);
  assert.equal(callsOf(auto, 'set:lineWidth')[0], 1.5 * 1.5);
  mono = null;
  const none = rc();
  TYPES_SCOPES['scope-oscilloscope'].draw(p, none, 300, color, {});
  assert.equal(callsOf(none, 'fillText')[0][1], 'no PCM source — enable mic or system audio');
});

test('lissajous plots left across and right up, and asks for stereo from a mono feed', async () => {
  stereo = { l: sine(256), r: sine(256, 1 / 64, Math.PI / 2) };
  const ctx = rc();
  TYPES_SCOPES['scope-lissajous'].draw({ ...seed('scope-lissajous'), autoGain: 0 }, ctx, 200, color, {});
  const pts = trace(ctx, 200);
  assert.equal(pts.length, 256);
  assert.ok(Math.abs(pts[0][0]) < 1e-6 && Math.abs(pts[0][1] + 0.45) < 1e-6, JSON.stringify(pts[0]));
  stereo = null;
  mono = sine(256);
  const m = rc();
  TYPES_SCOPES['scope-lissajous'].draw(seed('scope-lissajous'), m, 200, color, {});
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(callsOf(m, 'fillText')[0][1], 'Lissajous needs stereo — switching…');
  assert.deepEqual(enables, [{ stereo: true, source: 'mic' }]);
});

test('spectrum: a 1 kHz tone lights the bucket that holds 1 kHz, bars and curve alike', () => {
  bins = new Uint8Array(1025);
  const k = Math.round((1000 * 2048) / 48000);
  bins[k] = 200;
  const p = { ...seed('scope-spectrum'), autoGain: 0, barCount: 64 };
  const mags = scopes.spectrumBuckets(p, bins, 48000);
  const lit = [...mags.keys()].filter((b) => mags[b] > 0);
  const centre = Math.exp(Math.log(30) + (Math.log(20000) - Math.log(30)) * ((lit[0] + 0.5) / 64));
  assert.ok(lit.length >= 1 && lit.length <= 2 && Math.abs(Math.log2(centre / 1000)) < 0.2, `${lit} ≈ ${centre} Hz`);
  assert.ok(Math.abs(mags[lit[0]] - 200 / 255) < 1e-9);
  const lin = scopes.spectrumBuckets({ ...p, logFreq: 0 }, bins, 48000);
  assert.equal(Math.floor(k / (1025 / 64)), [...lin.keys()].find((b) => lin[b] > 0));
  const ctx = rc();
  TYPES_SCOPES['scope-spectrum'].draw(p, ctx, 300, color, {});
  assert.equal(callsOf(ctx, 'stroke').length, 64);
  const curve = rc();
  TYPES_SCOPES['scope-spectrum'].draw({ ...p, style: 1 }, curve, 300, color, {});
  assert.equal(callsOf(curve, 'stroke').length, 63);
  state.audio.gain = 0;
  assert.ok(scopes.spectrumBuckets(p, bins, 48000).every((v) => v === 0), 'gain 0 mutes');
  bins = null;
  const none = rc();
  TYPES_SCOPES['scope-spectrum'].draw(p, none, 300, color, {});
  assert.equal(callsOf(none, 'fillText')[0][1], 'no audio source — enable mic or system audio');
});

test('harmonograph: step count from cycles and density, decaying figure; registry helpers', () => {
  const ctx = rc();
  TYPES_SCOPES['scope-harmonograph'].draw(seed('scope-harmonograph'), ctx, 300, color, { density: 0.5 });
  assert.equal(callsOf(ctx, 'stroke').length, 60 * 80 * 0.5 - 1);
  assert.deepEqual(['scope-oscilloscope', 'scope-lissajous', 'scope-spectrum', 'scope-harmonograph', 'julia'].map(scopes.needsPcm),
    [true, true, false, false, false]);
  assert.deepEqual(['scope-lissajous', 'scope-oscilloscope'].map(scopes.needsStereo), [true, false]);
  assert.equal(scopes.isScopeType('scope-spectrum'), true);
  assert.equal(TYPES_SCOPES['scope-oscilloscope'].controls.map((c) => c.key || c[0]).join(), 'live,autoGain,timeScale,lineWidth,trigger,amplitude');
});

test('auto-gain fits a full-scale tone at any Audio Gain; the gain scales the raw trace and 0 mutes', () => {
  const osc = TYPES_SCOPES['scope-oscilloscope'];
  const liss = TYPES_SCOPES['scope-lissajous'];
  const peakOf = (draw, p) => {
    const ctx = rc();
    draw(p, ctx, 300, color, {});
    const pts = trace(ctx, 300);
    return { y: Math.max(...pts.map((q) => Math.abs(q[1]))), x: Math.max(...pts.map((q) => Math.abs(q[0]))), flat: pts.filter((q) => Math.abs(q[1]) >= 0.85 - 1e-9).length };
  };
  for (const gain of [1, 1.5, 4]) {
    state.audio.gain = gain;
    Object.assign(scopes._scopePeaks, { osc: 0.5, liss: 0.5 });
    mono = sine(4096, 1 / 64, 0, 1);
    const o = peakOf(osc.draw, { ...seed('scope-oscilloscope'), autoGain: 1 });
    assert.ok(Math.abs(o.y - 0.85 * 0.85) < 0.01 && o.flat === 0, `gain ${gain}: oscilloscope peak ${o.y}, ${o.flat} clipped points`);
    stereo = { l: sine(1024, 1 / 64, 0, 1), r: sine(1024, 1 / 64, Math.PI / 2, 1) };
    const l = peakOf(liss.draw, { ...seed('scope-lissajous'), autoGain: 1 });
    assert.ok(Math.abs(l.x - 0.9 * 0.9) < 0.01 && Math.abs(l.y - 0.9 * 0.9) < 0.01, `gain ${gain}: Lissajous ${l.x} × ${l.y}`);
  }
  state.audio.gain = 1.5;
  mono = sine(4096, 1 / 64, 0, 0.4);
  assert.ok(Math.abs(peakOf(osc.draw, { ...seed('scope-oscilloscope'), autoGain: 0 }).y - 0.6 * 0.85) < 0.01, 'gain 1.5 scales the raw trace');
  state.audio.gain = 0;
  assert.equal(peakOf(osc.draw, { ...seed('scope-oscilloscope'), autoGain: 1 }).y, 0, 'gain 0 mutes under auto-gain');
  const bins = new Uint8Array(1025).fill(40);
  assert.ok(scopes.spectrumBuckets({ ...seed('scope-spectrum'), autoGain: 1 }, bins, 48000).every((v) => v === 0));
});

test('with audio off the oscilloscope and Lissajous say there is no source instead of a flat line', () => {
  scopes._setScopeFeeds({ pcm: feed, bins: () => bins, sampleRate: () => 48000, activeSource: () => 'off' });
  mono = new Float32Array(1024);
  stereo = { l: new Float32Array(1024), r: new Float32Array(1024) };
  for (const id of ['scope-oscilloscope', 'scope-lissajous']) {
    const ctx = rc();
    TYPES_SCOPES[id].draw(seed(id), ctx, 300, color, {});
    assert.deepEqual(callsOf(ctx, 'fillText').map((c) => c[1]), ['no audio source — enable mic or system audio'], id);
    assert.equal(callsOf(ctx, 'lineTo').length, 0, id);
  }
});

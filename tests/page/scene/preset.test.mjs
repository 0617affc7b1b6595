import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage, findAnimator } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { TYPES } from '../../../scripts/core/types.js';
import { TYPES_2D } from '../../../scripts/core/types-2d.js';
import { makeRng } from '../../../scripts/core/util.js';
import { BUILTIN_BRUSHES } from '../../../scripts/render/2d/brush.js';
import { animators } from '../../../scripts/core/scheduler.js';
import { setSoloed, soloSet } from '../../../scripts/core/slider-state.js';
import {
  registerPostRestoreHook, registerSwapCanvasHook, restoreState, restoreStateModel, setRestoreStartsSource, snapshotState,
} from '../../../scripts/scene/preset.js';
import * as audioSource from '../../../scripts/audio/audio-source.js';
import { log } from '../../../scripts/core/log.js';

let page;
let labels;
let swaps;
beforeEach((t) => {
  page = installScenePage();
  labels = [];
  swaps = [];
  registerPostRestoreHook((l) => labels.push(l));
  registerSwapCanvasHook((type, reframe) => swaps.push([type, reframe]));
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
});
afterEach(() => {
  setRestoreStartsSource(false);
  page.drain();
});

const FIELDS = ['v', 'type', 'seed', 'bg', 'color', 'opts', 'transform', 'effects', 'layers', 'view', 'params', 'animate',
  'hueOffset', 'audio', 'brush', 'filters', 'sliders', 'camera', 'lighting', 'quality', 'bgGradient'];

test('a fresh snapshot: fields in order, fresh values, one entry per animator', () => {
  const s = snapshotState();
  assert.deepEqual(Object.keys(s), FIELDS);
  assert.equal(s.v, 10);
  assert.equal(s.type, 'fractal-phyllotaxis');
  assert.equal(s.seed, 42);
  assert.deepEqual(s.color, { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 });
  assert.deepEqual(Object.keys(s.effects), ['glow', 'trails', 'vignette', 'composite']);
  assert.deepEqual(s.audio, { gain: 1.5, preset: 'musical', smoothing: { bass: 0, mid: 0, high: 0 }, enabled: false, source: 'off' });
  assert.deepEqual(s.brush, { shape: 'circle', scale: 1, rotation: 0, customPaths: {} });
  assert.deepEqual(s.camera, { yaw: 0, pitch: 0.3, distance: 12, fov: 1.2, targetX: 0, targetY: 0, targetZ: 0 });
  assert.deepEqual(s.quality, { resolutionScale: 1, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 });
  assert.deepEqual(s.bgGradient, { enabled: false, endColor: '#1a1a2e', angle: 0 });
  assert.deepEqual(s.params, TYPES['fractal-phyllotaxis'].seed(makeRng(42)));
  assert.deepEqual(Object.keys(s.sliders), animators.map((a) => `${a.group}:${a.key}`));
  assert.deepEqual(s.sliders['color:hueStart'], { min: 0, max: 1, mode: 'off', audioBand: null, freq: 0.05, muted: false, soloed: false, inverse: false });
});

// A desktop host whose commands all succeed and whose store takes every write, so the audio
// module can run a live system source in this page.
function installHost(t) {
  const fetch0 = globalThis.fetch;
  globalThis.fetch = async () => ({ ok: true, status: 204, text: async () => '', json: async () => null });
  window.__ZELV_HOST__ = {
    core: { invoke: async () => null, Channel: class { constructor() { this.onmessage = null; } } },
    event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
  };
  t.after(() => {
    globalThis.fetch = fetch0;
  });
}

test('the audio source names the live source, else the picked one, and hueOffset is never missing', async (t) => {
  state.audio.source = 'system';
  assert.equal(snapshotState().audio.source, 'system', 'paused after picking system');
  assert.equal(snapshotState().audio.enabled, false);
  state.audio.source = 'mic';
  installHost(t);
  await audioSource.setSource('system');
  assert.equal(snapshotState().audio.source, 'system', 'the live source wins over the picked one');
  await audioSource.setSource('off');
  state.audio.source = '';
  assert.equal(snapshotState().audio.source, 'off');
  for (const h of [undefined, null, NaN]) {
    state.hueOffset = h;
    assert.equal(snapshotState().hueOffset, 0);
  }
});

test('a band\'s unset fields stay in the snapshot\'s text as null', () => {
  findAnimator('color:hueStart').setMode('audio', {
    lo: 60, hi: 250, presetName: undefined, gain: 1, attackMs: undefined, releaseMs: 90, scale: undefined, noiseFloor: undefined,
    smoothing: 0.3, signal: 'amplitude',
  });
  const band = JSON.parse(JSON.stringify(snapshotState())).sliders['color:hueStart'].audioBand;
  assert.deepEqual(band, {
    lo: 60, hi: 250, presetName: null, gain: 1, attackMs: null, releaseMs: 90, scale: null, noiseFloor: null, smoothing: 0.3,
    signal: 'amplitude',
  });
});

test('a snapshot shares nothing with the live scene: later edits never reach it', () => {
  const a = findAnimator('color:hueStart');
  a.setMode('audio', { lo: 60, hi: 250, presetName: 'bass', gain: 1 });
  state.params = { library: { one: { svg: '<svg/>' } } };
  state.brush.customPaths = { s1: { d: 'M0 0' } };
  a.applyRange(0.2, 0.6);
  const snap = snapshotState();
  const before = JSON.stringify(snap);
  a.audioBand.gain = 9;
  a.audioBand.presetName = 'renamed';
  state.params.library.two = { svg: '<svg/>' };
  state.brush.customPaths.s1.d = 'M1 1';
  state.camera.yaw = 2;
  state.color.hueStart = 0.9;
  assert.equal(JSON.stringify(snap), before);
  assert.equal(snap.sliders['color:hueStart'].min, 0.2, 'the narrowed range, not the row bounds');
  assert.equal(snap.sliders['color:hueStart'].max, 0.6);
  // And the other way: restoring never hands the snapshot's records to the live state.
  restoreState(snap);
  state.params.library.three = {};
  state.brush.customPaths.s1.d = 'M2 2';
  assert.equal(JSON.stringify(snap), before);
});

test('snapshot → restore → snapshot is identical for every type', () => {
  for (const type of Object.keys(TYPES)) {
    installScenePage();
    registerPostRestoreHook(() => {});
    const src = snapshotState();
    src.type = type;
    src.seed = 1234;
    src.params = JSON.parse(JSON.stringify(TYPES[type].seed(makeRng(1234)) || {}));
    src.color.hueStart = 0.25;
    src.effects.composite = true;
    src.bgGradient = { enabled: true, endColor: '#123456', angle: 30 };
    src.camera.distance = 7;
    src.sliders['view:scale'] = { ...src.sliders['view:scale'], mode: 'sine', freq: 0.2, muted: true };
    src.sliders['layer:opacity'] = { ...src.sliders['layer:opacity'], inverse: true, soloed: true, min: 0.1, max: 0.9 };
    // The first restore may reseed a stale parameter set; the round trip starts from its result.
    assert.equal(restoreState(src), true, type);
    const once = snapshotState();
    assert.equal(restoreState(once), true, type);
    assert.deepEqual(snapshotState(), once, type);
    assert.equal(once.type, type);
  }
});

test('restore applies the slider map: modes, flags, inverse position, ranges, an exact solo set', () => {
  const base = snapshotState();
  const off = findAnimator('camera:yaw');
  off.setMode('sine');
  const other = findAnimator('camera:fov');
  other.setMode('sine');
  setSoloed(other, true);
  state.camera.yaw = 0.4;
  const snap = JSON.parse(JSON.stringify(base));
  snap.camera.yaw = 0.4;
  snap.layers.opacity = 0.8;
  snap.sliders['layer:opacity'] = { ...snap.sliders['layer:opacity'], inverse: true };
  snap.sliders['color:hueStart'] = { ...snap.sliders['color:hueStart'], mode: 'sine', soloed: true };
  snap.sliders['color:light'] = { mode: 'sine', enabled: 'mute' };
  snap.sliders['typespec:gone'] = { mode: 'off' };
  snap.sliders['camera:pitch'] = { ...snap.sliders['camera:pitch'], min: 0, max: 1 };
  assert.equal(restoreState(snap), true);
  assert.equal(off.mode, 'off', 'an entry "off" stops an animator of a group built once');
  assert.equal(state.camera.yaw, 0.4);
  const op = findAnimator('layer:opacity');
  assert.equal(op.inverse, true);
  assert.equal(state.layers.opacity, 0.8, 'the state keeps the value');
  assert.equal(Number(op.range.value), 0.25, 'the slider shows the mirrored position');
  assert.deepEqual([...soloSet], ['color:hueStart']);
  assert.equal(findAnimator('color:light').muted, true, 'legacy enabled field');
  assert.deepEqual([findAnimator('camera:pitch').min, findAnimator('camera:pitch').max], [0, 1]);
  assert.equal(page.document.getElementById('preset-status').dataset.lastRestoreSummary, '· 0 audio · 2 sine · 1 unmatched');
  assert.deepEqual(labels, ['preset apply']);
  restoreState({ ...snap, name: 'Dusk' });
  assert.equal(labels[1], 'preset apply: Dusk');
  assert.deepEqual(findAnimator('camera:yaw').mode, 'off');
  const camOnly = findAnimator('camera:fov');
  camOnly.setMode('sine');
  restoreState({ v: 10, sliders: {} });
  assert.equal(camOnly.mode, 'sine', 'no entry: a group built once keeps its animator');

  // A stopped sine keeps its speed whatever the modes on both sides: rebuilt or built once.
  const stopped = JSON.parse(JSON.stringify(base));
  stopped.sliders['color:sat'] = { ...stopped.sliders['color:sat'], mode: 'off', freq: 0.5 };
  stopped.sliders['camera:pitch'] = { ...stopped.sliders['camera:pitch'], mode: 'off', freq: 0.25, min: -1, max: 1 };
  findAnimator('camera:pitch').setMode('off');
  restoreState(stopped);
  for (const [loc, freq] of [['color:sat', 0.5], ['camera:pitch', 0.25]]) {
    const a = findAnimator(loc);
    assert.deepEqual([a.mode, a.freq], ['off', freq], loc);
  }
  assert.deepEqual([findAnimator('camera:pitch').min, findAnimator('camera:pitch').max], [-1, 1]);
  findAnimator('color:sat').setMode('sine');
  assert.equal(findAnimator('color:sat').freq, 0.5, 'the next ▶ runs at the restored speed');
});

test('restore: audio bands, rejected bands, audio start and its failure text', async (t) => {
  // Each source start the audio module runs here fails (this page has neither Web Audio nor a
  // host), and says which source it was.
  let started = [];
  t.mock.method(log, 'error', (mod, msg, fields) => {
    if (mod === 'audio' && msg === 'enable failed') started.push(fields.source);
  });
  const until = async (what, ok) => {
    const end = Date.now() + 5000;
    while (!ok()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setImmediate(r));
    }
  };
  const snap = snapshotState();
  snap.audio.enabled = true;
  snap.audio.source = 'off';
  snap.sliders['color:hueStart'] = { ...snap.sliders['color:hueStart'], mode: 'audio', audioBand: { lo: 60, hi: 250 } };
  snap.sliders['color:sat'] = { ...snap.sliders['color:sat'], mode: 'audio', audioBand: { lo: 1, hi: null } };
  restoreState(snap);
  await new Promise((r) => setImmediate(r)); // a start would have failed by now: it fails before any wait
  assert.deepEqual(started, [], 'a window that starts no source...');
  assert.equal(page.document.getElementById('audiosource').value, 'mic', '...still shows it');
  setRestoreStartsSource(true);
  restoreState(snap);
  await until('the microphone start', () => started.length > 0);
  assert.deepEqual(started, ['mic'], 'outside the host an "off" source means the microphone');
  // The failed start leaves nothing running: the page says so, not what the scene was saved with.
  await until('the failed start shown', () => page.document.getElementById('audiosource').value === 'off');
  assert.equal(state.audio.enabled, false);
  assert.equal(findAnimator('color:hueStart').mode, 'audio');
  assert.equal(findAnimator('color:sat').mode, 'off');
  assert.equal(page.document.getElementById('preset-status').dataset.lastRestoreSummary, '· 1 audio · 0 sine · src=off');
  started = [];
  snap.audio.source = 'system';
  restoreState(snap);
  const status = page.document.getElementById('preset-status');
  await until('the system start\'s failure text', () => /"system"/.test(status.textContent));
  assert.deepEqual(started, ['system']);
  assert.equal(status.textContent, 'Audio "system" couldn\'t auto-enable; pick a source manually.');
  // A step of the history starts nothing and leaves the picker on what runs.
  started = [];
  restoreState(snap, { keepAudio: true });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(started, []);
  assert.equal(page.document.getElementById('audiosource').value, 'off');
  assert.equal(state.audio.enabled, false);
});

test('restore: reseed and camera reframe only on a type change with the old camera', () => {
  const snap = snapshotState();
  restoreState(snap);
  assert.deepEqual(swaps.pop(), ['fractal-phyllotaxis', false]);
  const params = JSON.stringify(state.params);
  restoreState(snap);
  assert.equal(JSON.stringify(state.params), params, 'same type: params kept');
  const to3d = { ...snapshotState(), type: 'mandelbulb' };
  restoreState(to3d);
  assert.deepEqual(swaps.pop(), ['mandelbulb', true]);
  const own = { ...snapshotState(), type: 'menger', camera: { ...state.camera, distance: 3 } };
  restoreState(own);
  assert.deepEqual(swaps.pop(), ['menger', false]);
  assert.equal(state.camera.distance, 3);
  // A type with controls whose params the snapshot lacks is reseeded from the restored seed.
  TYPES_2D['zz-reseed'] = { label: 'R', renderer: '2d', seed: (r) => ({ n: r.randint(3, 9) }), controls: [['n', 'N', 1, 20, 1]] };
  try {
    restoreState({ ...snapshotState(), type: 'zz-reseed', params: { other: 1 } });
    assert.ok(Number.isInteger(state.params.n));
  } finally {
    delete TYPES_2D['zz-reseed'];
  }
});

test('outside scenes: only declared keys, valid colours and integer seeds; nothing else moves', () => {
  const before = JSON.stringify(state);
  const protoBefore = Object.getOwnPropertyNames(Object.prototype).join();
  const evil = JSON.parse(`{"v":10,"__proto__":{"polluted":1},"constructor":{"prototype":{"polluted":1}},
    "color":{"__proto__":{"polluted":1},"hueStart":"red","extra":5,"constructor":1},
    "params":{"__proto__":{"polluted":1},"ok":1},"brush":{"customPaths":{"__proto__":{"x":1}}},
    "camera":{"prototype":1,"yaw":null},"seed":1.5,"bg":"url(x)","bgGradient":{"endColor":"javascript:1","enabled":"yes"},
    "audio":{"smoothing":{"__proto__":{"x":1}},"gain":"loud"}}`);
  assert.ok(restoreStateModel(evil));
  assert.equal({}.polluted, undefined);
  assert.equal(Object.getOwnPropertyNames(Object.prototype).join(), protoBefore);
  const now = JSON.parse(JSON.stringify(state));
  const was = JSON.parse(before);
  // "__proto__" inside params is kept as an ordinary key of the copy, never as its prototype.
  assert.deepEqual(Object.keys(state.params), ['__proto__', 'ok']);
  assert.equal(state.params.polluted, undefined);
  assert.equal(Object.getPrototypeOf(state.params), Object.prototype);
  assert.equal(Object.getPrototypeOf(state.color), Object.prototype);
  assert.deepEqual(Object.keys(state.brush.customPaths), ['__proto__']);
  delete now.params;
  delete was.params;
  now.brush.customPaths = was.brush.customPaths;
  // animate and hueOffset are the two fields a restore always writes.
  assert.deepEqual(now, { ...was, animate: false, hueOffset: 0 });
});

test('keys named like prototype members are kept as data through snapshot, session text and restore', () => {
  const lib = Object.create(null);
  lib.__proto__ = '<svg><path d="M0 0L1 1"/></svg>';
  lib.constructor = '<svg/>';
  lib.plain = '<svg/>';
  state.params = { presetKey: '_custom:__proto__', customSvgs: lib };
  state.brush.customPaths = JSON.parse('{"__proto__":{"name":"Custom SVG","pathData":"M0 0L1 0L1 1Z"}}');
  const snap = snapshotState();
  for (const s of [snap, JSON.parse(JSON.stringify(snap))]) {
    state.params = {};
    state.brush.customPaths = {};
    assert.ok(restoreStateModel(s));
    const got = state.params.customSvgs;
    assert.deepEqual(Object.keys(got), ['__proto__', 'constructor', 'plain']);
    assert.equal(got.__proto__, lib.__proto__);
    assert.equal(Object.getPrototypeOf(got), Object.prototype);
    assert.equal(Object.keys(state.brush.customPaths).join(), '__proto__');
    assert.equal(state.brush.customPaths.__proto__.pathData, 'M0 0L1 0L1 1Z');
  }
  assert.equal({}.name, undefined);
});

test('a restored scene registers the imported stamps it carries; a damaged one is skipped', () => {
  const tri = { name: 'Custom SVG', pathData: 'M0 0L24 0L12 20Z', viewBox: { minX: 0, minY: 0, w: 24, h: 24 } };
  const snap = { ...snapshotState(), brush: { shape: 'svg-r1', scale: 1, rotation: 0, customPaths: { 'svg-r0': { pathData: 7 }, 'svg-r1': tri } } };
  assert.ok(restoreStateModel(JSON.parse(JSON.stringify(snap))));
  assert.equal(BUILTIN_BRUSHES['svg-r1'].name, 'Custom SVG');
  assert.ok(!('svg-r0' in BUILTIN_BRUSHES));
  assert.equal(state.brush.shape, 'svg-r1');
  delete BUILTIN_BRUSHES['svg-r1'];
  state.brush.shape = 'circle';
  state.brush.customPaths = {};
});

test('restore: missing fields stay, unknown types keep the current one, non-scenes change nothing', () => {
  state.seed = 5;
  state.animate = true;
  state.hueOffset = 0.4;
  const params = state.params;
  assert.equal(restoreState({ v: 10, type: 'no-such-type', color: { hueStart: 0.3 } }), true);
  assert.equal(state.type, 'fractal-phyllotaxis');
  assert.equal(state.color.hueStart, 0.3);
  assert.equal(state.seed, 5);
  assert.equal(state.params, params);
  assert.equal(state.animate, false);
  assert.equal(state.hueOffset, 0);
  const labelsBefore = labels.length;
  for (const x of [null, undefined, 42, 'x']) assert.equal(restoreState(x), false);
  assert.equal(labels.length, labelsBefore);
});

test('restore without a control panel writes the state only and still answers true', () => {
  installScenePage({ panel: false });
  registerPostRestoreHook((l) => labels.push(l));
  const n = labels.length;
  assert.equal(restoreState({ v: 10, type: 'rose', bg: '#ffffff' }), true);
  assert.equal(state.type, 'rose');
  assert.equal(state.bg, '#ffffff');
  assert.equal(labels.length, n, 'no UI half, no post-restore push');
});

test('the gradient inputs show the restored gradient; hooks that throw never abort the restore', () => {
  registerSwapCanvasHook(() => { throw new Error('swap'); });
  registerPostRestoreHook(() => { throw new Error('push'); });
  const snap = snapshotState();
  snap.bgGradient = { enabled: true, endColor: '#abcdef', angle: 90 };
  assert.equal(restoreState(snap), true);
  const $ = (id) => page.document.getElementById(id);
  assert.equal($('bg-gradient-enabled').checked, true);
  assert.equal($('bg-gradient-end').value, '#abcdef');
  assert.equal($('bg-gradient-angle').value, '90');
  assert.equal($('bg-gradient-row').style.display, '');
  snap.bgGradient.enabled = false;
  restoreState(snap);
  assert.equal($('bg-gradient-row').style.display, 'none');
});

test('a scene slider without an entry comes back as freshly built: off, declared range, no flags', () => {
  const snap = snapshotState();
  const a = findAnimator('color:ramp');
  a.setMode('sine', null, 0.7);
  a.applyRange(-0.2, 0.2);
  a.inverse = true;
  setSoloed(a, true);
  state.color.ramp = 0.1;
  delete snap.sliders['color:ramp'];
  snap.color.ramp = 0.3;
  restoreState(snap);
  const b = findAnimator('color:ramp');
  assert.deepEqual([b.mode, b.freq, b.min, b.max, b.inverse, b.soloed, b.muted], ['off', 0.05, -0.6, 0.6, false, false, false]);
  assert.equal(state.color.ramp, 0.3);
  assert.equal(Number(b.range.value), 0.3);
  assert.equal(soloSet.size, 0);
});

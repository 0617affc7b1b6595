import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_CAMERA_STATE, extendSnapshot, isPresetTypeStale, migratePreset, PRESET_FORMAT_VERSION, timingFromLegacySmoothing,
} from '../../../scripts/scene/preset-migration.js';

// One small scene per older format, each as that format wrote it.
const BASE = {
  type: 'rose', seed: 7, bg: '#000000', color: { hueStart: 0.1 }, opts: { stroke: 1, density: 1 },
  transform: { rotation: 0, squash: 1, jitter: 0 }, effects: { glow: 0 }, layers: { count: 2, hueOffset: 0.1, opacity: 1 },
  view: { tx: 0, ty: 0, scale: 1 }, params: { k: 3 }, animate: false, hueOffset: 0, audio: { gain: 1 },
};
const CAM = { yaw: 1, pitch: 0, distance: 9, fov: 1, targetX: 0, targetY: 0, targetZ: 0 };
const FIXTURES = {
  1: { ...BASE, v: 1, sliders: { 'color:hueStart': { mode: 'audio', audioBand: 'bass', enabled: 'solo' } } },
  2: { ...BASE, v: 2, camera: CAM, lighting: { ambient: 0.5 }, quality: { budgetMs: 20 }, sliders: { 'color:hueStart': { mode: 'audio', audioBand: 'mid' } } },
  3: { ...BASE, v: 3, camera: CAM, sliders: { a: { audioBand: { lo: 1, hi: 2, presetName: null } } } },
  4: { ...BASE, v: 4, sliders: { a: { audioBand: { lo: 1, hi: 2, signal: 'flux', smoothing: 1 } } } },
  5: { ...BASE, v: 5, sliders: { a: { audioBand: { lo: 1, hi: 2, signal: 'flux', attackMs: 12 } } } },
  6: { ...BASE, v: 6, sliders: { a: { audioBand: { lo: 1, hi: 2, signal: 'flux', attackMs: 1, releaseMs: 2, scale: 'log' } } } },
  7: { ...BASE, v: 7, brush: { shape: 'star', scale: 2, rotation: 0, customPaths: {} } },
  8: { ...BASE, v: 8, mode: 'art', art: { background: { type: 'noise', enabled: true } }, filters: { hueRotate: 9, saturate: 1, contrast: 1, blur: 0 } },
  9: { ...BASE, v: 9, layers: { count: 2, centerOffset: 5 }, mode: 'x', art: { background: { type: 'gradient', enabled: true, params: { startColor: '#070310', endColor: '#1a0a2e', angle: Math.PI / 4 } } } },
};

test('every older format migrates to the current one with the parts it lacked filled in', () => {
  for (const [v, snap] of Object.entries(FIXTURES)) {
    const before = JSON.stringify(snap);
    const m = migratePreset(snap);
    assert.equal(m.v, PRESET_FORMAT_VERSION, `v${v}`);
    for (const k of ['camera', 'lighting', 'quality', 'brush', 'filters', 'bgGradient']) assert.ok(m[k] && typeof m[k] === 'object', `v${v} ${k}`);
    assert.equal(typeof m.layers.centerOffset, 'number', `v${v}`);
    assert.ok(!('mode' in m) && !('art' in m), `v${v}`);
    assert.equal(JSON.stringify(snap), before, `v${v}: the input is left as it was`);
    assert.notEqual(m, snap);
  }
  const m1 = migratePreset(FIXTURES[1]);
  assert.deepEqual(m1.camera, { ...DEFAULT_CAMERA_STATE });
  assert.equal(m1.camera.distance, 4.0);
  assert.deepEqual(m1.lighting, { lightYaw: 0.7, lightPitch: 0.6, ambient: 0.15, fog: 0, glow: 0.3 });
  assert.deepEqual(m1.quality, { resolutionScale: 1, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 });
  assert.deepEqual(m1.brush, { shape: 'circle', scale: 1, rotation: 0, customPaths: {} });
  assert.deepEqual(m1.filters, { hueRotate: 0, saturate: 1, contrast: 1, blur: 0 });
  assert.deepEqual(m1.bgGradient, { enabled: false, endColor: '#1a1a2e', angle: 0 });
  assert.equal(m1.sliders['color:hueStart'].enabled, 'solo', 'legacy fields are carried along');
  const m2 = migratePreset(FIXTURES[2]);
  assert.deepEqual(m2.camera, CAM);
  assert.deepEqual(m2.lighting, { ambient: 0.5 }, 'a present record is kept as it is');
  assert.deepEqual(m2.sliders['color:hueStart'].audioBand, {
    lo: 250, hi: 2000, presetName: 'mid', signal: 'amplitude', attackMs: 5, releaseMs: 621, scale: null, noiseFloor: null,
  });
  assert.deepEqual(migratePreset(FIXTURES[6]).sliders.a.audioBand, { lo: 1, hi: 2, signal: 'flux', attackMs: 1, releaseMs: 2, scale: 'log', noiseFloor: null });
  assert.equal(migratePreset(FIXTURES[7]).brush.shape, 'star');
  const m8 = migratePreset(FIXTURES[8]);
  assert.equal(m8.filters.hueRotate, 9);
  assert.equal(m8.bg, '#000000');
  assert.equal(m8.bgGradient.enabled, false);
  const m9 = migratePreset(FIXTURES[9]);
  assert.equal(m9.bg, '#070310');
  assert.deepEqual(m9.bgGradient, { enabled: true, endColor: '#1a0a2e', angle: 45 });
  assert.equal(m9.layers.centerOffset, 5);
});

test('band records: names, timing from the legacy knob, partial timing left alone', () => {
  const band = (audioBand) => migratePreset({ v: 4, sliders: { a: { mode: 'audio', audioBand } } }).sliders.a.audioBand;
  assert.equal(band('treble'), null);
  assert.equal(band('__proto__'), null);
  assert.equal(band({ lo: 1, hi: 2, smoothing: 1 }).releaseMs, 2000);
  assert.equal(band({ lo: 1, hi: 2, smoothing: -0.5 }).releaseMs, 30);
  const partial = band({ lo: 1, hi: 2, attackMs: 12 });
  assert.equal(partial.attackMs, 12);
  assert.ok(!('releaseMs' in partial));
  assert.deepEqual(timingFromLegacySmoothing(undefined), { attackMs: 5, releaseMs: 621 });
  assert.deepEqual(timingFromLegacySmoothing(0.123), { attackMs: 5, releaseMs: 272.31 }, 'the fraction is kept');
});

test('art gradient angles and the cases that keep the default gradient', () => {
  const grad = (background, extra = {}) => migratePreset({ v: 9, bg: '#111111', art: { background }, ...extra });
  const at = (angle) => grad({ type: 'gradient', enabled: true, params: { angle } }).bgGradient.angle;
  assert.equal(at(-Math.PI / 2), -90);
  assert.equal(Math.round(at(3 * Math.PI)), 180);
  assert.equal(at('x'), 0);
  assert.equal(grad({ enabled: true, params: {} }).bgGradient.enabled, true, 'a background without a type is a gradient');
  for (const b of [{ type: 'gradient', enabled: false }, { type: 'noise', enabled: true }]) {
    const m = grad(b);
    assert.deepEqual(m.bgGradient, { enabled: false, endColor: '#1a1a2e', angle: 0 });
    assert.equal(m.bg, '#111111');
  }
  const own = { enabled: true, endColor: '#222222', angle: 10 };
  const kept = grad({ type: 'gradient', enabled: true, params: { startColor: '#333333' } }, { v: 8, bgGradient: own });
  assert.equal(kept.bgGradient, own);
  assert.equal(kept.bg, '#111111');
  assert.ok(!('art' in kept));
});

test('versions: current passes unchanged, unknown ones warn and take the oldest shape, non-objects give null', (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  const current = { v: 10, type: 'rose' };
  assert.equal(migratePreset(current), current);
  assert.ok(!('camera' in current));
  migratePreset({ v: 5 });
  migratePreset({ v: 9 });
  assert.equal(warn.mock.callCount(), 0);
  assert.equal(migratePreset({ v: 11 }).camera.distance, 4);
  migratePreset({});
  assert.deepEqual(warn.mock.calls.map((c) => c.arguments[0]), [
    'Unknown preset version 11; assuming v1 shape', 'Unknown preset version undefined; assuming v1 shape',
  ]);
  for (const x of [null, undefined, 3, 'x', [1]]) assert.equal(migratePreset(x), null);
});

test('isPresetTypeStale and extendSnapshot', () => {
  const known = new Set(['rose']);
  assert.equal(isPresetTypeStale({ type: 'rose' }, known), false);
  assert.equal(isPresetTypeStale({ type: 'gone' }, known), true);
  assert.equal(isPresetTypeStale({}, known), false);
  assert.equal(isPresetTypeStale(null, known), false);
  const live = { camera: { yaw: 1 }, lighting: { fog: 1 }, quality: { budgetMs: 3 }, bgGradient: { enabled: true } };
  const out = extendSnapshot({ v: 3, type: 'rose' }, live);
  assert.deepEqual(Object.keys(out), ['v', 'type', 'camera', 'lighting', 'quality', 'bgGradient']);
  assert.equal(out.v, 10);
  assert.notEqual(out.camera, live.camera);
});

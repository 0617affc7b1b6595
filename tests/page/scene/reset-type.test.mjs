import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage, findAnimator } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { TYPES_2D } from '../../../scripts/core/types-2d.js';
import { registerPostRestoreHook } from '../../../scripts/scene/preset.js';
import { _resetForTests, pushSnapshot, undo } from '../../../scripts/scene/undo.js';
import { buildDefaultSnapshot, resetType } from '../../../scripts/scene/reset-type.js';
import { wireTypeControls } from '../../../scripts/render/render-dispatch.js';

let page;
let labels;
beforeEach((t) => {
  page = installScenePage();
  _resetForTests();
  labels = [];
  registerPostRestoreHook((l) => { labels.push(l); pushSnapshot(l); });
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
  pushSnapshot('session start');
});
afterEach(() => page.drain());

function messUp() {
  Object.assign(state.color, { hueStart: 0.1, sat: 0.2 });
  Object.assign(state.effects, { glow: 5, composite: true });
  Object.assign(state.layers, { count: 4, centerOffset: 30 });
  Object.assign(state.view, { tx: 10, scale: 2 });
  Object.assign(state.filters, { blur: 3, hueRotate: 40 });
  Object.assign(state.camera, { distance: 9, yaw: 1 });
  Object.assign(state.lighting, { fog: 0.5 });
  Object.assign(state.quality, { budgetMs: 20 });
  Object.assign(state.audio, { gain: 3, enabled: true, source: 'system', preset: 'punchy' });
  Object.assign(state.audio.smoothing, { bass: 0.5, mid: 0.5, high: 0.5 });
  state.bg = '#ff0000';
  state.bgGradient.enabled = true;
  state.brush.shape = 'svg-1';
  state.brush.customPaths = { 'svg-1': { d: 'M0 0' } };
  state.animate = true;
  findAnimator('color:hueStart').setMode('sine');
  findAnimator('filters:blur').setMode('sine');
  findAnimator('filters:blur').applyRange(1, 5);
  findAnimator('camera:yaw').setMode('sine');
  pushSnapshot('edit');
}

test('reset: fresh styles, new seed and params; camera, lighting, quality, audio and stamps kept; one undo back', () => {
  messUp();
  const before = JSON.parse(JSON.stringify(state));
  assert.equal(resetType(), true);
  assert.equal(state.type, 'fractal-phyllotaxis');
  assert.ok(Number.isInteger(state.seed) && state.seed >= 0 && state.seed <= 999999999);
  assert.deepEqual(state.color, { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 });
  assert.deepEqual(state.effects, { glow: 0, trails: 0, vignette: 0, composite: false });
  assert.deepEqual(state.layers, { count: 1, hueOffset: 0.1, opacity: 1, centerOffset: 0 });
  assert.deepEqual(state.view, { tx: 0, ty: 0, scale: 1 });
  assert.deepEqual(state.filters, { hueRotate: 0, saturate: 1, contrast: 1, blur: 0 });
  assert.equal(state.bg, '#0a0a12');
  assert.equal(state.bgGradient.enabled, false);
  assert.equal(state.brush.shape, 'circle');
  assert.deepEqual(state.brush.customPaths, before.brush.customPaths);
  assert.notEqual(state.brush.customPaths, before.brush.customPaths);
  assert.deepEqual([state.camera, state.lighting, state.quality], [before.camera, before.lighting, before.quality]);
  assert.deepEqual(state.audio, { ...before.audio, smoothing: { bass: 0, mid: 0, high: 0 } });
  assert.equal(state.animate, false);
  for (const loc of ['color:hueStart', 'filters:blur']) assert.equal(findAnimator(loc).mode, 'off', loc);
  assert.deepEqual([findAnimator('filters:blur').min, findAnimator('filters:blur').max], [0, 20]);
  assert.equal(findAnimator('camera:yaw').mode, 'sine', 'the camera keeps its animators');
  assert.deepEqual(labels, ['preset apply']);
  assert.equal(undo(), true);
  assert.deepEqual(JSON.parse(JSON.stringify(state)), before);
});

test('the default snapshot: field order, empty slider map, unknown types and throwing seeds', () => {
  const s = buildDefaultSnapshot('fractal-phyllotaxis');
  assert.deepEqual(Object.keys(s), ['v', 'type', 'seed', 'bg', 'color', 'opts', 'transform', 'effects', 'layers', 'view', 'params',
    'animate', 'hueOffset', 'audio', 'brush', 'filters', 'bgGradient', 'camera', 'lighting', 'quality', 'sliders']);
  assert.deepEqual(s.sliders, {});
  assert.equal(s.camera === state.camera, false);
  assert.equal(buildDefaultSnapshot('nope'), null);
  state.type = 'nope';
  assert.equal(resetType(), false);
  TYPES_2D['zz-throws'] = { label: 'T', renderer: '2d', seed: () => { throw new Error('bad'); }, controls: [] };
  try {
    assert.deepEqual(buildDefaultSnapshot('zz-throws').params, {});
    state.type = 'zz-throws';
    assert.equal(resetType(), true);
  } finally {
    delete TYPES_2D['zz-throws'];
  }
});

test('types whose params ignore the seed keep it', () => {
  state.type = 'kifs-tetra';
  state.seed = 77;
  state.params = { uScale: 9 };
  assert.equal(resetType(), true);
  assert.equal(state.seed, 77);
  assert.equal(state.params.uScale, 2.0);
});

test('the Reset button asks first; Cancel changes nothing, Reset is the one undoable reset', async () => {
  // The button reaches the reset through the hooks the boot wires.
  globalThis.__ZELV_NO_BOOT__ = true;
  (await import('../../../scripts/main.js')).wireUndoHooks();
  wireTypeControls();
  messUp();
  const button = (text) => [...page.document.querySelectorAll('button')].find((b) => b.textContent === text);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  page.click(page.document.getElementById('reset-type'));
  await settle();
  assert.ok(page.document.body.textContent.includes('Reset all settings for "Fractal phyllotaxis" to defaults?'));
  button('Cancel').click();
  await settle();
  assert.equal(state.color.hueStart, 0.1);
  page.click(page.document.getElementById('reset-type'));
  await settle();
  button('Reset').click();
  await settle();
  assert.equal(state.color.hueStart, 0.58);
  assert.deepEqual(labels, ['preset apply']);
});

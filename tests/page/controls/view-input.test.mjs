import { test, before, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';

// The canvases must exist before the modules that look them up are evaluated.
const page = installFakePage(`<!doctype html><body>
  <main><canvas id="stage" width="800" height="600"></canvas><canvas id="stage3d"></canvas></main>
  <button id="resetview"></button><button id="resetview2"></button><button id="resetcamera"></button>
  <button id="resetquality"></button><input id="adaptive-quality" type="checkbox"><input id="presetname">
</body>`);
const { state } = await import('../../../scripts/core/state.js');
const controls = await import('../../../scripts/controls/controls.js');
const scheduler = await import('../../../scripts/core/scheduler.js');
const {
  zoomAt, keyAction, wireViewInput, resetView, adaptiveStep3d, measuredFrameMs3d, settleAdaptiveStep3d,
} = await import('../../../scripts/controls/view-input.js');
const { DEFAULT_CAMERA_STATE } = await import('../../../scripts/render/3d/camera.js');
const { cameraDistanceOf, resize3d } = await import('../../../scripts/render/3d/render3d.js');
const { getType } = await import('../../../scripts/core/types.js');
const { makeRng } = await import('../../../scripts/core/util.js');

const win = page.window;
const doc = page.document;
const stage = doc.getElementById('stage');
let undo;
let renders;
let calls;

before(() => {
  win.devicePixelRatio = 2;
  // The 3D engine's adaptive step, as the boot registers it.
  scheduler.setControlsHooks({ adaptiveTick: adaptiveStep3d, adaptiveSettle: settleAdaptiveStep3d, lastRenderMs3d: measuredFrameMs3d, resize3d });
  scheduler.setRenderFn(() => { renders++; });
  wireViewInput({ undo: () => calls.push('undo'), redo: () => calls.push('redo'), win, doc });
});
beforeEach(() => {
  undo = [];
  renders = 0;
  calls = [];
  scheduler.setControlsHooks({ pushSnapshot: (label) => undo.push(label) });
  Object.assign(state.view, { tx: 0, ty: 0, scale: 1 });
});
afterEach(() => {
  mock.timers.reset();
  page.drain();
});

const near = (a, b, tol = 1e-9) => Math.abs(a - b) <= tol;
const mouse = (target, type, x, y, extra = {}) =>
  target.dispatchEvent(new win.MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true, ...extra }));

test('zoomAt keeps the point under the cursor fixed and respects the zoom bounds', () => {
  // Canvas 800 × 600 device px at ratio 2: 400 × 300 CSS px, centre (200, 150).
  Object.assign(state.view, { tx: 10, ty: -20, scale: 1 });
  zoomAt(200, 150, 2);
  assert.deepEqual({ ...state.view }, { tx: 20, ty: -40, scale: 2 });
  const scenePoint = (mx, my) => [(mx - 200 - state.view.tx) / state.view.scale, (my - 150 - state.view.ty) / state.view.scale];
  const before = scenePoint(0, 0);
  zoomAt(0, 0, 3.7);
  const after = scenePoint(0, 0);
  assert.ok(near(before[0], after[0]) && near(before[1], after[1]), 'the corner keeps its scene point');
  page.drain();
  state.view.scale = 500;
  renders = 0;
  const v = { ...state.view };
  zoomAt(10, 10, 1.5);
  page.drain();
  assert.deepEqual({ ...state.view }, v);
  assert.equal(renders, 0, 'no change, no render');
  zoomAt(200, 150, 1e-6);
  assert.equal(state.view.scale, 0.1);
});

test('zooming from a scale of 0 or less (a restored scene) starts from the smallest scale and keeps the pan', () => {
  for (const scale of [0, -2, NaN]) {
    Object.assign(state.view, { tx: 5, ty: -6, scale });
    zoomAt(0, 0, 1.25);
    assert.deepEqual({ ...state.view }, { tx: 5, ty: -6, scale: 0.125 }, `from ${scale}`);
    zoomAt(0, 0, 2);
    assert.ok(Number.isFinite(state.view.tx) && Number.isFinite(state.view.ty), `pan stays a number from ${scale}`);
    assert.equal(state.view.scale, 0.25);
  }
});

test('the key table: undo and redo first, text fields keep their keys', () => {
  const input = doc.getElementById('presetname');
  const k = (key, mods = {}, target = doc.body) => keyAction({ key, target, metaKey: false, ctrlKey: false, shiftKey: false, ...mods });
  const cases = [
    [k('z', { metaKey: true, shiftKey: true }), 'redo'],
    [k('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
    [k('y', { ctrlKey: true }), 'redo'],
    [k('z', { ctrlKey: true }), 'undo'],
    [k('Z', { ctrlKey: true }), null],
    [k('z'), null],
    [k('0'), 'reset'], [k('r', { metaKey: true }), 'reset'],
    [k('+'), 'zoom-in'], [k('='), 'zoom-in'], [k('-'), 'zoom-out'], [k('_'), 'zoom-out'],
    [k('z', { metaKey: true }, input), null], [k('r', {}, input), null],
  ];
  cases.forEach(([got, want], i) => assert.equal(got, want, `case ${i}`));
  const ev = new win.KeyboardEvent('keydown', { key: 'z', metaKey: true, cancelable: true, bubbles: true });
  win.dispatchEvent(ev);
  assert.ok(ev.defaultPrevented);
  input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'z', metaKey: true, bubbles: true }));
  assert.deepEqual(calls, ['undo'], 'Cmd+Z in a text field does not reach the undo');
  win.dispatchEvent(new win.KeyboardEvent('keydown', { key: '=' }));
  assert.equal(state.view.scale, 1.25);
  assert.deepEqual(undo, [], 'zoom keys push nothing');
});

test('a burst of 40 wheel events is one "wheel zoom" entry, 250 ms after the last', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  for (let i = 0; i < 40; i++) {
    const e = new win.WheelEvent('wheel', { deltaY: -10, ctrlKey: true, cancelable: true, clientX: 0, clientY: 0 });
    stage.dispatchEvent(e);
    assert.ok(e.defaultPrevented);
    mock.timers.tick(100);
  }
  assert.deepEqual(undo, []);
  mock.timers.tick(150);
  assert.deepEqual(undo, ['wheel zoom']);
  assert.ok(near(state.view.scale, Math.exp(40 * 10 * 0.012)), `pinch rate: ${state.view.scale}`);
});

test('a pan ends on a release anywhere; a stray release pushes nothing; double-click always pushes', () => {
  mouse(win, 'mouseup', 0, 0);
  assert.deepEqual(undo, []);
  mouse(stage, 'mousedown', 100, 100);
  assert.ok(stage.classList.contains('panning'));
  state.view.scale = 3;
  mouse(win, 'mousemove', 150, 80);
  mouse(doc.body, 'mouseup', 5000, 5000); // released outside the canvas
  assert.deepEqual([state.view.tx, state.view.ty], [50, -20], 'the zoom does not scale the pan');
  assert.ok(!stage.classList.contains('panning'));
  mouse(win, 'mousemove', 300, 300);
  assert.deepEqual([state.view.tx, state.view.ty], [50, -20]);
  assert.deepEqual(undo, ['pan']);
  mouse(stage, 'mousedown', 0, 0, { button: 1 });
  mouse(win, 'mouseup', 0, 0);
  assert.deepEqual(undo, ['pan']);
  state.view.scale = 500;
  mouse(stage, 'dblclick', 10, 10);
  assert.deepEqual(undo, ['pan', 'dblclick zoom']);
});

test('"r" stops a running view animator and resets; reset buttons push their steps', () => {
  const host = doc.body.appendChild(doc.createElement('div'));
  controls.buildSlider(host, ['scale', 'Zoom', 0.2, 6, 0.01], () => state.view.scale, (v) => { state.view.scale = v; }, 'view');
  const a = scheduler.animators.at(-1);
  a.setMode('sine');
  Object.assign(state.view, { tx: 5, ty: 6, scale: 2 });
  win.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'r' }));
  assert.equal(a.mode, 'off');
  assert.deepEqual({ ...state.view }, { tx: 0, ty: 0, scale: 1 });
  scheduler.clearAnimatorsByGroup('view');

  Object.assign(state.camera, { yaw: 1, distance: 30 });
  Object.assign(state.quality, { resolutionScale: 0.4, adaptiveScale: false, maxStepsCap: 50, budgetMs: 70 });
  doc.getElementById('resetcamera').click();
  doc.getElementById('resetquality').click();
  doc.getElementById('resetview2').click();
  assert.deepEqual([state.camera.yaw, state.camera.distance], [0, 4]);
  assert.deepEqual({ ...state.quality }, { resolutionScale: 1.0, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 });
  assert.equal(doc.getElementById('adaptive-quality').checked, true);
  assert.deepEqual(undo, ['reset view', 'reset camera', 'reset quality', 'reset view']);
  resetView();
  assert.equal(undo.at(-1), 'reset view');
});

test('the camera reset returns to the distance a pick of the type gives from the reset aim; 2D types keep 4', () => {
  const host = doc.body.appendChild(doc.createElement('div'));
  controls.buildSlider(host, ['yaw', 'Yaw', -Math.PI, Math.PI, 0.01], () => state.camera.yaw, (v) => { state.camera.yaw = v; }, 'camera');
  const yaw = scheduler.animators.at(-1);
  const typeBefore = state.type;
  const paramsBefore = state.params;
  const moved = { yaw: 1.3, pitch: -0.8, distance: 70, fov: 2, targetX: 1, targetY: 0, targetZ: 0 };
  // The pseudo-Kleinian frames itself from the camera's aim: the reset must use the reset aim.
  const pk = getType('pseudo-kleinian');
  const pkParams = pk.seed(makeRng(42));
  assert.notEqual(cameraDistanceOf(pk, pkParams, moved), cameraDistanceOf(pk, pkParams, DEFAULT_CAMERA_STATE));
  const cases = [
    ['fractal-phyllotaxis', 4], ['scope-spectrum', 4], ['mandelbulb', 4], ['mandelbox', 16], ['apollonian-3d', 45],
    ['hybrid-bulbox', 10], ['pseudo-kleinian', 25], ['tpms-gyroid', cameraDistanceOf(getType('tpms-gyroid'), getType('tpms-gyroid').seed(makeRng(42)), DEFAULT_CAMERA_STATE)],
  ];
  try {
    for (const [id, want] of cases) {
      state.type = id;
      state.params = getType(id).seed(makeRng(42));
      Object.assign(state.camera, moved);
      yaw.setMode('sine');
      undo.length = 0;
      doc.getElementById('resetcamera').click();
      assert.deepEqual({ ...state.camera }, { ...DEFAULT_CAMERA_STATE, distance: want }, id);
      assert.equal(yaw.mode, 'off', `${id}: the yaw sine is off`);
      assert.deepEqual(undo, ['reset camera'], id);
    }
  } finally {
    state.type = typeBefore;
    state.params = paramsBefore;
    scheduler.clearAnimatorsByGroup('camera');
  }
});

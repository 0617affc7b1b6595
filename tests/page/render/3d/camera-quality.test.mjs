import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../../support/fake-page.mjs';
import { state } from '../../../../scripts/core/state.js';
import { resetControlsHooks, setControlsHooks } from '../../../../scripts/core/scheduler.js';
import {
  DEFAULT_CAMERA_STATE, attachCameraControls, dollyBy, getCameraPosition, orbitBy, resetCamera,
} from '../../../../scripts/render/3d/camera.js';
import {
  DEFAULT_QUALITY_STATE, QUALITY_CTRLS, adaptiveTick, buildQualityControls, resetQualityState, settleAdaptiveScale,
} from '../../../../scripts/render/3d/quality.js';
import { LIGHTING_CTRLS, buildLightingControls, lightDirection } from '../../../../scripts/render/3d/lighting.js';

let page;
let undo;
beforeEach(() => {
  page = installFakePage();
  undo = [];
  setControlsHooks({ pushSnapshot: (label) => undo.push(label) });
  Object.assign(state.camera, { yaw: 0, pitch: 0.3, distance: 4, fov: 1.2, targetX: 0, targetY: 0, targetZ: 0 });
  Object.assign(state.quality, DEFAULT_QUALITY_STATE);
});
afterEach(() => {
  mock.timers.reset();
  resetControlsHooks();
});

const near = (a, b, tol = 1e-7) => Math.abs(a - b) <= tol;

test('camera position from yaw, pitch and distance about the target', () => {
  const p = getCameraPosition();
  assert.ok(near(p.x, 0) && near(p.y, 1.1820808) && near(p.z, 3.821346), JSON.stringify(p));
  const side = getCameraPosition({ yaw: Math.PI / 2, pitch: 0, distance: 2, targetX: 1, targetY: 2, targetZ: 3 });
  assert.ok(near(side.x, 3) && near(side.y, 2) && near(side.z, 3));
  const a = getCameraPosition({ ...DEFAULT_CAMERA_STATE, yaw: Math.PI + 0.5 });
  const b = getCameraPosition({ ...DEFAULT_CAMERA_STATE, yaw: -Math.PI + 0.5 });
  assert.ok(near(a.x, b.x) && near(a.z, b.z), 'yaw past π stays continuous');
});

test('drag and wheel clamps equal the slider bounds; yaw is never wrapped', () => {
  orbitBy(100, 0);
  assert.ok(near(state.camera.yaw, -0.5));
  orbitBy(0, 100);
  assert.ok(near(state.camera.pitch, 0.8));
  orbitBy(0, 1000);
  assert.equal(state.camera.pitch, Math.PI / 2 - 0.01);
  orbitBy(0, -5000);
  assert.equal(state.camera.pitch, -Math.PI / 2 + 0.01);
  for (let i = 0; i < 1000; i++) orbitBy(-10, 0);
  assert.ok(state.camera.yaw > 49);
  const dolly = [[4, 100, 4 * Math.exp(0.1)], [79, 100, 80], [0.52, -100, 0.5], [10, Infinity, 10]];
  for (const [from, dy, want] of dolly) {
    state.camera.distance = from;
    dollyBy(dy);
    assert.ok(near(state.camera.distance, want), `${from} by ${dy}: ${state.camera.distance}`);
  }
});

test('orbit input: one undo step per drag and per wheel burst; other buttons do nothing', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const { window: win, document: doc } = page;
  const canvas = doc.body.appendChild(doc.createElement('canvas'));
  let syncs = 0;
  attachCameraControls(canvas, () => syncs++, win);
  const mouse = (target, type, x, y, button = 0) =>
    target.dispatchEvent(new win.MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true }));

  mouse(canvas, 'mousedown', 10, 10, 2);
  mouse(win, 'mousemove', 110, 10);
  mouse(win, 'mouseup', 110, 10);
  assert.equal(state.camera.yaw, 0);
  assert.deepEqual(undo, [], 'a release that ended no drag pushes nothing');

  mouse(canvas, 'mousedown', 10, 10);
  assert.ok(canvas.classList.contains('panning'));
  mouse(win, 'mousemove', 60, 10);
  mouse(win, 'mousemove', 110, 10); // outside the canvas: the window still follows
  mouse(win, 'mouseup', 110, 10);
  assert.ok(near(state.camera.yaw, -0.5));
  assert.equal(syncs, 2);
  assert.ok(!canvas.classList.contains('panning'));
  assert.deepEqual(undo, ['camera move']);

  for (let i = 0; i < 30; i++) {
    const e = new win.WheelEvent('wheel', { deltaY: 1, cancelable: true });
    canvas.dispatchEvent(e);
    assert.ok(e.defaultPrevented);
    mock.timers.tick(200);
  }
  assert.deepEqual(undo, ['camera move']);
  mock.timers.tick(50);
  assert.deepEqual(undo, ['camera move', 'camera dolly']);
  assert.ok(near(state.camera.distance, 4 * Math.exp(0.03)));
});

test('camera reset restores the default and switches only camera animators off', () => {
  Object.assign(state.camera, { yaw: 2, pitch: -1, distance: 45, fov: 2, targetX: 3 });
  const modes = [];
  const anim = (group, mode) => ({ group, mode, setMode: (m) => modes.push([group, m]) });
  resetCamera([anim('camera', 'sine'), anim('camera', 'off'), anim('view', 'sine'), anim('camera', 'audio')]);
  assert.deepEqual({ ...state.camera }, { ...DEFAULT_CAMERA_STATE });
  assert.deepEqual(modes, [['camera', 'off'], ['camera', 'off']]);
  state.camera.distance = 7;
  assert.equal(DEFAULT_CAMERA_STATE.distance, 4, 'the default is never written through');
});

test('adaptive resolution: drop, climb and recovery sequences, dead band and bounds', () => {
  const run = (from, ms, n) => {
    state.quality.resolutionScale = from;
    const seq = [];
    for (let i = 0; i < n; i++) if (adaptiveTick(state, ms)) seq.push(state.quality.resolutionScale);
    return seq;
  };
  assert.deepEqual(run(1.0, 100, 8), [0.75, 0.5625, 0.421875, 0.31640625, 0.25]);
  const climb = run(0.25, 1, 30);
  assert.equal(climb.length, 15);
  assert.ok(near(climb[0], 0.275) && near(climb[1], 0.3025) && near(climb[13], 0.949375, 1e-6));
  assert.equal(climb[14], 1.0);
  const rec = run(0.75, 16, 10);
  assert.ok(rec.length === 4 && near(rec[0], 0.825) && near(rec[1], 0.9075) && near(rec[2], 0.99825) && rec[3] === 1.0);
  const edges = [[1.0, 50, true, 0.75], [1.0, 49, false, 1.0], [0.75, 16, true, 0.825], [0.25, 200, false, 0.25], [1.0, 1, false, 1.0], [0.5, 17, false, 0.5]];
  for (const [from, ms, changed, to] of edges) {
    state.quality.resolutionScale = from;
    assert.equal(adaptiveTick(state, ms), changed, `${from} at ${ms} ms`);
    assert.ok(near(state.quality.resolutionScale, to));
  }
  state.quality.adaptiveScale = false;
  assert.deepEqual(run(1.0, 1000, 3), []);
  assert.deepEqual(run(0.4, 0, 3), []);
});

test('the end of the loop gives back the scale the user set, unless someone set another meanwhile', () => {
  let slider;
  buildQualityControls(page.document.createElement('div'), state, (parent, row, get, set) => {
    if (row[0] === 'resolutionScale') slider = set;
    return () => get();
  }, () => {});
  // [the user's scale, frame times while animating, what happens before the loop stops, scale after the stop]
  const cases = [
    ['two drops', 1.0, [100, 100], null, 1.0],
    ['from a scale of the user\'s own', 0.6, [100], null, 0.6],
    ['climbed back by itself', 1.0, [100, 1, 1, 1, 1], null, 1.0],
    ['no drop at all', 0.8, [40, 40], null, 0.8],
    ['the slider moved meanwhile', 1.0, [100], () => slider(0.5), 0.5],
    ['the slider moved, then drops from there', 1.0, [100, 100], () => { slider(0.5); adaptiveTick(state, 100); }, 0.5],
    ['a scene set its own scale', 1.0, [100], () => { state.quality.resolutionScale = 0.7; }, 0.7],
    ['the quality reset', 0.6, [100], () => resetQualityState(state), 1.0],
  ];
  for (const [what, user, frames, meanwhile, after] of cases) {
    settleAdaptiveScale(state); // nothing carried over from the case before
    state.quality.resolutionScale = user;
    for (const ms of frames) adaptiveTick(state, ms);
    meanwhile?.();
    const before = state.quality.resolutionScale;
    assert.equal(settleAdaptiveScale(state), before !== after, what);
    assert.ok(near(state.quality.resolutionScale, after), `${what}: ${state.quality.resolutionScale}`);
    assert.equal(settleAdaptiveScale(state), false, `${what}: a second stop changes nothing`);
  }
});

test('quality and lighting sliders: stepped rows store whole numbers; the checkbox mirrors the flag', () => {
  const { document: doc, window: win } = page;
  const host = doc.body.appendChild(doc.createElement('div'));
  host.appendChild(doc.createElement('span'));
  const built = [];
  const cleared = [];
  const fakeSlider = (parent, row, get, set, group) => {
    built.push({ row, get, set, group });
    return () => get();
  };
  const out = buildQualityControls(host, state, fakeSlider, (g) => cleared.push(g));
  assert.equal(host.children.length, 0, 'the host is emptied');
  assert.deepEqual(cleared, ['quality']);
  assert.deepEqual(built.map((b) => b.row), QUALITY_CTRLS);
  built[1].set(120.4);
  built[2].set(40.6);
  built[0].set(0.4321);
  assert.deepEqual([state.quality.maxStepsCap, state.quality.budgetMs, state.quality.resolutionScale], [120, 41, 0.4321]);
  const box = doc.createElement('input');
  box.type = 'checkbox';
  out.wireAdaptiveCheckbox(box);
  assert.equal(box.checked, true);
  box.checked = false;
  box.dispatchEvent(new win.Event('change'));
  assert.equal(state.quality.adaptiveScale, false);

  built.length = 0;
  const syncs = buildLightingControls(host, state, fakeSlider, (g) => cleared.push(g));
  assert.equal(syncs.length, 5);
  assert.deepEqual(built.map((b) => [b.row[0], b.group]), LIGHTING_CTRLS.map((r) => [r[0], 'lighting']));
  built[3].set(0.37);
  assert.equal(state.lighting.fog, 0.37);
  const [x, y, z] = lightDirection({ lightYaw: 0, lightPitch: 0 });
  assert.deepEqual([x, y, z], [1, 0, 0], 'yaw 0, pitch 0 lights from +X');
});

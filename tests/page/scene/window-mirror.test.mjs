import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage, findAnimator } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { setControlsHooks } from '../../../scripts/core/scheduler.js';
import { snapshotState } from '../../../scripts/scene/preset.js';
import { applyMirroredSnapshot } from '../../../scripts/scene/window-mirror.js';

let page;
let calls;
let hooks;
beforeEach((t) => {
  page = installScenePage();
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
  calls = [];
  hooks = (isRender) => ({
    isRender,
    rebuildTypeSelect: () => calls.push('typeSelect'),
    buildTypeControls: () => calls.push('typeControls'),
    swapCanvas: (type, reframe) => calls.push(['swap', type, reframe]),
    refreshBrushVisibility: () => calls.push('brush'),
  });
});
afterEach(() => {
  page.drain();
});

const BAND = { lo: 60, hi: 250, presetName: 'bass', signal: 'amplitude', gain: 1 };

function countSetMode(a) {
  let n = 0;
  const orig = a.setMode;
  a.setMode = (...args) => { n++; return orig.apply(a, args); };
  return () => n;
}

test('a band that differs only in gain, and an unchanged type, restart and rebuild nothing', () => {
  const a = findAnimator('color:hueStart');
  a.setMode('audio', { ...BAND });
  const snap = snapshotState();
  snap.sliders['color:hueStart'].audioBand = { ...BAND, gain: 3, attack: 12 };
  snap.color.hueSpan = 0.2;
  const setModes = countSetMode(a);
  assert.equal(applyMirroredSnapshot(snap, hooks(true)), true);
  assert.equal(setModes(), 0);
  assert.deepEqual(calls, [], 'same type: no rebuild, no canvas swap');
  assert.equal(state.color.hueSpan, 0.2);

  snap.sliders['color:hueStart'].audioBand = { ...BAND, lo: 20 };
  applyMirroredSnapshot(snap, hooks(true));
  assert.equal(setModes(), 1, 'a new band identity re-applies the mode');
});

test('mute, solo, inverse and the operating range take effect', () => {
  const snap = snapshotState();
  Object.assign(snap.sliders['color:sat'], { muted: true });
  Object.assign(snap.sliders['color:light'], { soloed: true, inverse: true, min: 0.2, max: 0.7 });
  applyMirroredSnapshot(snap, hooks(false));
  const sat = findAnimator('color:sat');
  const light = findAnimator('color:light');
  assert.equal(sat.muted, true);
  assert.equal(light.soloed, true);
  assert.equal(light.inverse, true);
  assert.deepEqual([light.min, light.max], [0.2, 0.7]);
  applyMirroredSnapshot(snapshotState(), hooks(false));
  assert.equal(light.soloed, true, 'a scene equal to the current one changes nothing');
});

test('each window keeps its own audio state; a type change rebuilds and swaps without reframing', () => {
  state.audio.enabled = true;
  state.audio.source = 'system';
  const snap = snapshotState();
  snap.audio.enabled = false;
  snap.audio.source = 'off';
  const other = 'fractal-rose';
  snap.type = other;
  applyMirroredSnapshot(snap, hooks(true));
  assert.deepEqual([state.audio.enabled, state.audio.source], [true, 'system']);
  assert.deepEqual(calls, ['typeSelect', 'typeControls', ['swap', other, false], 'brush']);

  calls = [];
  snap.type = 'multi-arm';
  applyMirroredSnapshot(snap, hooks(false));
  assert.deepEqual(calls, ['typeSelect', 'typeControls', ['swap', 'multi-arm', false], 'brush'],
    'the panel\'s swap shows the type\'s groups');
});

test('the render window keeps the slots its own running animators drive, and its hue while cycling', () => {
  const a = findAnimator('color:hueSpan');
  a.setMode('sine', null, 0.5);
  state.color.hueSpan = 0.31;
  state.animate = true;
  state.hueOffset = 0.4;
  const snap = snapshotState();
  snap.color.hueSpan = 0.9; // the panel's own sine phase
  snap.color.sat = 0.1; // an off slider: taken
  snap.hueOffset = 0.7;
  applyMirroredSnapshot(snap, hooks(true));
  assert.equal(state.color.hueSpan, 0.31);
  assert.equal(state.hueOffset, 0.4);
  assert.equal(state.color.sat, 0.1);

  applyMirroredSnapshot(snap, hooks(false));
  assert.equal(state.color.hueSpan, 0.9, 'the panel takes the render window\'s values');
  assert.equal(state.hueOffset, 0.7);
  a.setMode('off');
  state.animate = false;
});

test('a mode, speed or range the panel changed tells the render window\'s owners once (its session save); the same scene again, nobody', () => {
  const heard = [];
  setControlsHooks({ unrecordedChange: (a, what) => heard.push(`${a.group}:${a.key} ${what} ${a.mode}`) });
  findAnimator('camera:yaw').setMode('sine');
  heard.length = 0;
  const snap = snapshotState();
  snap.sliders['camera:yaw'].mode = 'off';
  applyMirroredSnapshot(snap, hooks(true));
  applyMirroredSnapshot(snap, hooks(true));
  assert.deepEqual(heard, ['camera:yaw mode off']);
  heard.length = 0;
  const tuned = snapshotState();
  Object.assign(tuned.sliders['camera:yaw'], { mode: 'sine', freq: 0.5 });
  Object.assign(tuned.sliders['camera:pitch'], { min: 0.2, max: 0.6 });
  applyMirroredSnapshot(tuned, hooks(true));
  applyMirroredSnapshot(tuned, hooks(true));
  assert.deepEqual(heard, ['camera:yaw mode sine', 'camera:pitch range off']);
  findAnimator('camera:yaw').setMode('off');
  findAnimator('camera:pitch').applyRange(null, null);
});

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';
import { state } from '../../../scripts/core/state.js';
import {
  animators, clearAnimatorsByGroup, ensureAnimLoop, isAnimLoopRunning, resetControlsHooks, scheduleRender,
  setControlsHooks, setRenderFn,
} from '../../../scripts/core/scheduler.js';
import { createAnimator } from '../../../scripts/core/animator.js';

let page;
let renders;
const slot = {};

beforeEach(() => {
  page = installFakePage();
  renders = 0;
  setRenderFn(() => { renders++; });
  Object.assign(state, { type: 'archimedean', animate: false, hueOffset: 0, params: {} });
  state.audio.enabled = false;
  resetControlsHooks();
});

afterEach(() => {
  for (const a of [...animators]) clearAnimatorsByGroup(a.group);
  page.drain();
  resetControlsHooks();
});

/**
 * An animator on `slot[key]` in group "t", registered as the slider widget registers its own:
 * the loop reads the range, the mode with its sine anchor and speed, and writes through
 * `_showPosition`. Like the widget, a mode other than "off" starts the loop.
 */
function slider(row, value, group = 't') {
  const [key, , min, max, step] = row;
  slot[key] = value;
  const a = createAnimator({ key, group, min, max, step, freq: 0.05 });
  a.setMode = (mode) => {
    a.mode = mode;
    if (mode !== 'off') {
      a.startTime = performance.now();
      ensureAnimLoop();
    }
  };
  a._isOnScreen = () => true;
  a._showPosition = (v) => { slot[key] = v; };
  animators.push(a);
  return a;
}

test('scheduleRender: many requests before a frame give one render, the next frame none', () => {
  for (let i = 0; i < 10; i++) scheduleRender();
  assert.equal(page.pendingFrames(), 1);
  page.frame();
  assert.equal(renders, 1);
  page.frame();
  assert.equal(renders, 1);
  scheduleRender();
  page.frame();
  assert.equal(renders, 2);
});

test('without a render function a scheduled render does nothing; a throwing one never wedges the scheduler', () => {
  setRenderFn(null);
  scheduleRender();
  page.frame();
  let calls = 0;
  const orig = console.error;
  console.error = () => {};
  try {
    setRenderFn(() => { calls++; throw new Error('boom'); });
    scheduleRender();
    page.frame();
    scheduleRender();
    page.frame();
  } finally {
    console.error = orig;
  }
  assert.equal(calls, 2);
});

test('the loop runs once per frame, draws once however many animators move, and stops when nothing is live', () => {
  const a = slider(['x', 'X', 0, 1, 0.01], 0.5);
  const b = slider(['y', 'Y', 0, 1, 0.01], 0.5);
  a.setMode('sine');
  b.setMode('sine');
  ensureAnimLoop();
  ensureAnimLoop();
  assert.equal(page.pendingFrames(), 1, 'one loop');
  page.frame(100);
  assert.equal(renders, 1);
  a.setMode('off');
  page.frame(100);
  assert.ok(isAnimLoopRunning());
  b.setMode('off');
  page.frame(100);
  assert.equal(isAnimLoopRunning(), false, 'stopped on the first tick with nothing live');
  assert.equal(page.pendingFrames(), 0);
});

test('audio on with nothing animated keeps the loop alive and never draws; the meters update every tick', () => {
  let meters = 0;
  setControlsHooks({ updateVUMeter: () => meters++ });
  state.audio.enabled = true;
  ensureAnimLoop();
  for (let i = 0; i < 5; i++) page.frame();
  assert.equal(meters, 5);
  assert.equal(renders, 0);
  state.audio.enabled = false;
  page.frame();
  assert.equal(isAnimLoopRunning(), false);
});

test('hue cycle, live scopes and recording keep the loop drawing', () => {
  state.animate = true;
  state.hueOffset = 0.99;
  ensureAnimLoop();
  page.frame(250);
  assert.ok(Math.abs(state.hueOffset - 0.01) < 1e-9, String(state.hueOffset));
  state.animate = false;
  page.frame();
  assert.equal(isAnimLoopRunning(), false);

  state.type = 'scope-spectrum';
  state.params = { live: 0 };
  renders = 0;
  ensureAnimLoop();
  page.frame();
  assert.equal(renders, 0);
  assert.equal(isAnimLoopRunning(), false, 'a scope without its live monitor is not continuous');
  state.params.live = 1;
  ensureAnimLoop();
  page.frame();
  page.frame();
  assert.equal(renders, 2);
  state.params.live = 0;
  page.frame();

  let recFrames = 0;
  let recording = true;
  state.type = 'archimedean';
  setControlsHooks({ isRecording: () => recording, renderRecFrame2D: () => recFrames++ });
  renders = 0;
  ensureAnimLoop();
  page.frame();
  page.frame();
  assert.deepEqual([renders, recFrames], [2, 2]);
  // A recorder draws what the tick records before the live frame. While a 2D recording takes
  // its frames by slot, a live frame that would still be drawing when the next slot opens is
  // left out, unless the last one is 100 ms old.
  const handed = [];
  let toSlot = Infinity;
  setControlsHooks({ recordFrame: (is3d) => { handed.push(`${renders} ${is3d}`); }, msToRecordingSlot: () => toSlot });
  setRenderFn(() => { renders++; page.advance(12); });
  page.frame();
  assert.deepEqual([handed, recFrames, renders], [['2 false'], 2, 3]);
  toSlot = 11.9;
  page.frame();
  page.frame(50);
  assert.equal(renders, 3, 'a live frame of 12 ms does not fit into 11.9 ms');
  toSlot = 12;
  page.frame();
  assert.equal(renders, 4, 'one of 12 ms fits into 12');
  toSlot = -5;
  page.frame(80);
  assert.equal(renders, 4);
  page.frame(20);
  assert.equal(renders, 5, 'the live view is drawn at least every 100 ms');
  toSlot = Infinity;
  page.frame();
  assert.equal(renders, 6);
  recording = false;
  page.frame();
  assert.equal(isAnimLoopRunning(), false);
});

test('the adaptive quality step follows 3D draws only', () => {
  const calls = [];
  let resized = 0;
  setControlsHooks({ adaptiveTick: (s, ms) => { calls.push(ms); return true; }, lastRenderMs3d: () => 70, resize3d: () => resized++ });
  const a = slider(['q', 'Q', 0, 1, 0.01], 0.5);
  a.setMode('sine');
  page.frame();
  assert.equal(calls.length, 0, '2D frames never feed it');
  state.type = 'mandelbulb';
  page.frame();
  assert.deepEqual(calls, [70]);
  assert.equal(resized, 1);
  let recording = true;
  let handed = 0;
  setControlsHooks({ isRecording: () => recording, recordFrame: (is3d) => { handed += is3d ? 1 : 0; } });
  page.frame();
  assert.deepEqual([calls.length, handed], [1, 1], 'a 3D recording holds its resolution and hands each frame over');
  recording = false;
  // A window that draws nothing (the control panel's) is given no adaptive step.
  setControlsHooks({ adaptiveTick: null });
  page.frame();
  assert.equal(calls.length, 1, 'a window that draws nothing never runs it');
});

test('the still gets the user\'s resolution back once nothing animates, also while the loop runs on for the meters', () => {
  let settles = 0;
  let resized = 0;
  setControlsHooks({ adaptiveSettle: () => { settles++; return true; }, resize3d: () => resized++, updateVUMeter: () => {} });
  state.type = 'mandelbulb';
  state.audio.enabled = true;
  const a = slider(['q', 'Q', 0, 1, 0.01], 0.5);
  a.setMode('sine');
  page.frame();
  page.frame();
  assert.deepEqual([settles, resized], [0, 0], 'no settling while a slider animates');
  a.setMode('off');
  renders = 0;
  page.frame();
  assert.equal(isAnimLoopRunning(), true, 'the meters keep the loop');
  assert.deepEqual([settles, resized], [1, 1]);
  page.frame();
  assert.ok(renders >= 1, 'the still is drawn again at the scale put back');
  state.audio.enabled = false;
  page.frame();
  assert.equal(isAnimLoopRunning(), false);
});

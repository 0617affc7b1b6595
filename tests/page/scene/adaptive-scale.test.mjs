// What the scene keeps of the resolution scale while the adaptive rule lowers it during an
// animation: every record of the look (undo entry, session, crash file, preset, mirror) holds
// the scale the user set, the drops themselves are no history step, and a record brought back
// leaves the still sharp at that scale.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { ensureAnimLoop, isAnimLoopRunning, setControlsHooks } from '../../../scripts/core/scheduler.js';
import { buildQualityControlsHost } from '../../../scripts/controls/ui.js';
import { adaptiveStep3d, measuredFrameMs3d, settleAdaptiveStep3d } from '../../../scripts/controls/view-input.js';
import { resize3d } from '../../../scripts/render/3d/render3d.js';
import { resetQualityState } from '../../../scripts/render/3d/quality.js';
import { registerPostRestoreHook, restoreState, snapshotState } from '../../../scripts/scene/preset.js';
import { _resetForTests, pushSnapshot, registerPostPushHook, undo } from '../../../scripts/scene/undo.js';
import { resetType } from '../../../scripts/scene/reset-type.js';
import { applyMirroredSnapshot } from '../../../scripts/scene/window-mirror.js';

let page;
let pushes;
let frameMs;
beforeEach((t) => {
  page = installScenePage();
  _resetForTests();
  // The 3D engine's adaptive step, as the boot registers it.
  setControlsHooks({ adaptiveTick: adaptiveStep3d, adaptiveSettle: settleAdaptiveStep3d, lastRenderMs3d: measuredFrameMs3d, resize3d });
  buildQualityControlsHost();
  resetQualityState(state);
  // Every frame of the 3D type costs `frameMs`.
  frameMs = 100;
  setControlsHooks({ pushSnapshot, lastRenderMs3d: () => frameMs, resize3d: () => {} });
  registerPostRestoreHook((label) => pushSnapshot(label));
  pushes = [];
  registerPostPushHook((snap, label) => pushes.push([label, snap.quality.resolutionScale]));
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
  state.type = 'mandelbulb';
});
afterEach(() => {
  state.animate = false;
  page.drain();
});

const shown = () => page.document.querySelector('[data-ctrl="quality:resolutionScale"] .sl-val').textContent;
const frames = (n) => { for (let i = 0; i < n; i++) page.frame(16); };
// The hue cycle on, and three slow frames: 1.0 → 0.75 → 0.5625 → 0.421875.
function animateSlowly() {
  state.animate = true;
  ensureAnimLoop();
  frames(3);
  assert.equal(state.quality.resolutionScale, 0.421875, 'the adaptive rule lowered the scale');
}
function stop() {
  state.animate = false;
  page.drain();
  assert.equal(isAnimLoopRunning(), false);
}

test('a look taken while the rule holds the scale down records the user\'s; the drops are no history step', () => {
  pushSnapshot('session start');
  animateSlowly();
  assert.deepEqual(pushes, [['session start', 1]], 'the adaptive drops pushed nothing');
  assert.equal(shown(), '1.00');
  // What the session save, the crash flush, a preset, a file and the agent take.
  const look = snapshotState();
  assert.equal(look.quality.resolutionScale, 1);
  assert.deepEqual(Object.keys(look.quality), ['resolutionScale', 'maxStepsCap', 'adaptiveScale', 'budgetMs']);
  assert.equal(state.quality.resolutionScale, 0.421875, 'taking the look leaves the live scale alone');
  // The animation switched off records its step before the loop has stopped.
  state.animate = false;
  pushSnapshot('animate');
  page.drain();
  assert.deepEqual([state.quality.resolutionScale, shown()], [1, '1.00']);
  state.color.hueStart = 0.2;
  pushSnapshot('slider:color:hueStart');
  assert.deepEqual(pushes, [['session start', 1], ['animate', 1], ['slider:color:hueStart', 1]], 'giving the scale back is no step either');
  // Back to the still the switch left: sharp, at the scale the slider shows.
  assert.equal(undo(), true);
  page.drain();
  assert.deepEqual([state.animate, state.quality.resolutionScale, shown()], [false, 1, '1.00']);
});

test('a look brought back while animating: the user\'s own scale leaves the rule\'s live, another is live at once; the still is at the look\'s', () => {
  const withQuality = (q) => ({ ...snapshotState(), quality: { ...snapshotState().quality, ...q } });
  // [what comes back while the scale is held down, the live scale right after ('held': the
  // rule's, lowered), the scale of the still once the loop stops]
  const cases = [
    ['undo to a step taken while animating', () => undo(), 'held', 1],
    ['a scene of the user\'s own scale, mirrored from the panel', () => applyMirroredSnapshot(snapshotState(), { isRender: true }), 'held', 1],
    ['the scene reset', () => resetType(), 'held', 1],
    ['a scene with a scale of its own', () => restoreState(withQuality({ resolutionScale: 0.5 })), 0.5, 0.5],
    ['a scene with the adaptive rule off', () => restoreState(withQuality({ adaptiveScale: false })), 1, 1],
  ];
  for (const [what, bringBack, live, after] of cases) {
    _resetForTests();
    setControlsHooks({ pushSnapshot });
    registerPostRestoreHook((label) => pushSnapshot(label));
    resetQualityState(state);
    animateSlowly();
    pushSnapshot('session start');
    state.color.hueStart = 0.3;
    pushSnapshot('slider:color:hueStart');
    const held = state.quality.resolutionScale;
    bringBack();
    assert.equal(state.quality.resolutionScale, live === 'held' ? held : live, `${what}: the live scale`);
    assert.equal(shown(), after.toFixed(2), `${what}: the slider shows the user's scale while animating`);
    stop();
    assert.deepEqual([state.quality.resolutionScale, shown()], [after, after.toFixed(2)], what);
  }
});

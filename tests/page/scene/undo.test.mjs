import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { findAnimator, installScenePage } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { registerPostRestoreHook } from '../../../scripts/scene/preset.js';
import {
  _resetForTests, canRedo, canUndo, getRedoDepth, getStackDepth, MAX_DEPTH, pushSnapshot, redo,
  registerHistoryMoveListener, registerPostPushHook, registerUnrecordedChangeHook, setRecordingProbe, undo, unrecordedChange,
} from '../../../scripts/scene/undo.js';
import { setControlsHooks } from '../../../scripts/core/scheduler.js';

let page;
beforeEach((t) => {
  page = installScenePage();
  _resetForTests();
  // As the boot wires it: every restore is one undo step.
  registerPostRestoreHook((label) => pushSnapshot(label));
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
});
afterEach(() => {
  delete globalThis.location;
  page.drain();
});
const at = (search, hash = '') => { globalThis.location = { search, hash }; };

const edit = (hue) => {
  state.color.hueStart = hue;
  return pushSnapshot(`slider:color:hueStart`);
};

test('baseline, undo back to it, redo forward, redo cleared by a new push', () => {
  pushSnapshot('session start');
  assert.equal(canUndo(), false);
  assert.equal(undo(), false);
  edit(0.1);
  edit(0.2);
  assert.equal(canUndo(), true);
  assert.equal(undo(), true);
  assert.equal(state.color.hueStart, 0.1);
  assert.equal(undo(), true);
  assert.equal(state.color.hueStart, 0.58);
  assert.equal(undo(), false);
  assert.equal(redo(), true);
  assert.equal(state.color.hueStart, 0.1);
  assert.deepEqual([getStackDepth(), getRedoDepth()], [2, 1]);
  edit(0.3);
  assert.equal(canRedo(), false);
  assert.equal(redo(), false);
  assert.equal(getStackDepth(), 3, 'undo and redo add no entries of their own');
});

test('the history holds 100 entries and drops the oldest', () => {
  pushSnapshot('session start');
  for (let i = 1; i <= 150; i++) edit(i / 1000);
  assert.equal(getStackDepth(), MAX_DEPTH);
  let n = 0;
  while (undo()) n++;
  assert.equal(n, 99);
  assert.equal(state.color.hueStart, 0.051, 'the oldest remaining entry is where undo stops');
});

test('undo entries are deep copies: editing the live state never rewrites history', () => {
  pushSnapshot('session start');
  state.params = { lib: { a: 'x' } };
  pushSnapshot('svg-fractal:custom-import:a');
  state.params.lib.b = 'y';
  state.camera.yaw = 1;
  pushSnapshot('edit');
  assert.equal(undo(), true);
  assert.deepEqual(state.params, { lib: { a: 'x' } });
  assert.equal(state.camera.yaw, 0);
});

test('pushes are refused while restoring, recording or calibrating; undo and redo while recording or calibrating', () => {
  pushSnapshot('session start');
  edit(0.1);
  let recording = true;
  setRecordingProbe(() => recording);
  assert.equal(edit(0.2), false);
  assert.equal(undo(), false);
  assert.equal(redo(), false);
  recording = false;
  at('?calibration=sweep');
  assert.equal(edit(0.3), false);
  assert.equal(undo(), false);
  at('', '#run-calibration');
  assert.equal(edit(0.3), false);
  at('?window=main');
  assert.equal(getStackDepth(), 2);
  // The restore's own post-restore push is refused while undo restores.
  assert.equal(undo(), true);
  assert.equal(getStackDepth(), 1);
});

test('post-push hooks run in order with the snapshot; a throwing hook or snapshot never breaks a push', (t) => {
  t.mock.method(console, 'error', () => {});
  const seen = [];
  registerPostPushHook((s) => seen.push(['a', s.color.hueStart]));
  registerPostPushHook(() => { throw new Error('boom'); });
  registerPostPushHook(() => seen.push(['c']));
  assert.equal(edit(0.7), true);
  assert.deepEqual(seen, [['a', 0.7], ['c']]);
  assert.equal(undo(), false);
  assert.equal(seen.length, 2, 'refused and no-op calls run no hooks');
  Object.defineProperty(state.color, 'boom', { get() { throw new Error('getter'); }, enumerable: true, configurable: true });
  try {
    assert.equal(pushSnapshot('x'), false);
  } finally {
    delete state.color.boom;
  }
});

test('history-move listeners hear each undo and redo that restored, not no-ops or pushes', () => {
  const moves = [];
  registerHistoryMoveListener(() => moves.push([getStackDepth(), getRedoDepth()]));
  registerHistoryMoveListener(() => { throw new Error('listener fault'); });
  pushSnapshot('session start');
  assert.equal(undo(), false);
  edit(0.1);
  assert.deepEqual(moves, []);
  assert.equal(undo(), true);
  assert.equal(redo(), true);
  assert.equal(redo(), false);
  assert.deepEqual(moves, [[1, 1], [2, 0]]);
});

test('a push that took one tick of a coarse clock is not slow; one past a millisecond is', (t) => {
  pushSnapshot('session start');
  // Coarse clocks step in whole milliseconds; their readings differ by 1 plus float noise.
  for (const [t0, t1, slow] of [[2182.9999999999995, 2184, false], [500, 501, false], [500, 501.002, true], [10, 14, true]]) {
    const readings = [t0, t1];
    t.mock.method(performance, 'now', () => readings.shift() ?? t1);
    const warn = t.mock.method(console, 'warn', () => {});
    edit(Math.random());
    const slowLines = warn.mock.calls.filter((c) => String(c.arguments[0]).includes('slow snapshot'));
    assert.equal(slowLines.length, slow ? 1 : 0, `${t1} − ${t0}`);
    performance.now.mock.restore();
  }
});

test('a mode change outside the history runs the unrecorded-change hooks, unless a push would be refused', (t) => {
  t.mock.method(console, 'error', () => {});
  const heard = [];
  registerUnrecordedChangeHook(() => heard.push([getStackDepth(), findAnimator('camera:yaw').mode]));
  registerUnrecordedChangeHook(() => { throw new Error('hook fault'); });
  // As undo's own registration does; the scene page put the controls hooks back to their defaults.
  setControlsHooks({ unrecordedChange: () => unrecordedChange() });
  const yaw = findAnimator('camera:yaw');
  pushSnapshot('session start');
  yaw.setMode('sine');
  edit(0.2);
  yaw.setMode('off');
  assert.deepEqual(heard, [[1, 'sine'], [2, 'off']], 'each mode change, no push of its own');
  // The undo restores the entry with the sine running: restoring is no change of the user's.
  assert.equal(undo(), true);
  assert.equal(redo(), true);
  assert.equal(yaw.mode, 'sine');
  assert.equal(heard.length, 2);
  let recording = true;
  setRecordingProbe(() => recording);
  yaw.setMode('off');
  recording = false;
  at('?calibration=sweep');
  yaw.setMode('sine');
  at('?window=main');
  assert.equal(heard.length, 2, 'none while recording or calibrating');
  yaw.setMode('off');
  assert.deepEqual(heard.at(-1), [2, 'off']);
});

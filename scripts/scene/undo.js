// The undo history: a bounded stack of scene snapshots, each taken after the gesture that
// pushed it, and a redo stack. It is also the one notification point for scene changes: every
// accepted push runs the post-push hooks (window mirror, agent mirror, persistence), and a change
// that it keeps out (a slider's mode, band, speed or range) runs the unrecorded-change hooks
// (persistence).
import { errText, log } from '../core/log.js';
import { snapshotState, restoreState } from './preset.js';

export const MAX_DEPTH = 100;
const MODULE = 'undo';

const undoStack = [];
const redoStack = [];
const postPushHooks = [];
const unrecordedHooks = [];
const historyMoveListeners = [];
let suppressed = false;
let isRecording = () => false;

/** Tells the history how to ask whether a video recording runs; pushes are refused meanwhile. */
export function setRecordingProbe(fn) {
  isRecording = typeof fn === 'function' ? fn : () => false;
}

const recording = () => {
  try {
    return !!isRecording();
  } catch {
    return false;
  }
};

/** Whether the page runs a calibration: a `calibration` query parameter or the word in its fragment. */
export function isCalibrating() {
  if (typeof location === 'undefined' || !location) return false;
  try {
    if (new URLSearchParams(location.search || '').has('calibration')) return true;
  } catch {
    /* an unparsable query names no calibration */
  }
  return String(location.hash || '').includes('calibration');
}

const clock = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** Appends a hook called with every accepted snapshot and its label, in registration order. */
export function registerPostPushHook(fn) {
  if (typeof fn === 'function') postPushHooks.push(fn);
}

/**
 * Appends a hook called after a change that the history keeps out (a slider's mode, band, sine
 * speed or operating range), whenever a push would have been accepted at that moment: never while an undo or redo
 * restores, while recording or while calibrating. The next accepted push carries the change into
 * the history; the session save and the crash flush must not wait for it.
 */
export function registerUnrecordedChangeHook(fn) {
  if (typeof fn === 'function') unrecordedHooks.push(fn);
}

/** Runs the unrecorded-change hooks for `what` (a short description, for the log). */
export function unrecordedChange(what = 'mode') {
  if (suppressed || recording() || isCalibrating()) return;
  for (const fn of unrecordedHooks) {
    try {
      fn(what);
    } catch (e) {
      log.warn(MODULE, 'unrecorded-change hook threw', { what, error: errText(e) });
    }
  }
}

/**
 * Appends a listener called after every undo or redo that restored an entry. An undo or redo
 * pushes nothing, so the post-push hooks do not see it; mirrors of the scene listen here too.
 */
export function registerHistoryMoveListener(fn) {
  if (typeof fn === 'function') historyMoveListeners.push(fn);
}

function historyMoved() {
  for (const fn of historyMoveListeners) {
    try {
      fn();
    } catch (e) {
      log.warn(MODULE, 'history-move listener threw', { error: errText(e) });
    }
  }
}

/**
 * Pushes a snapshot of the scene as the gesture left it. False while undo or redo restores,
 * while recording, while calibrating, or when the snapshot throws.
 */
export function pushSnapshot(label = 'edit') {
  if (suppressed) return false;
  if (recording()) {
    log.debug(MODULE, 'push suppressed during recording', { label });
    return false;
  }
  if (isCalibrating()) {
    log.debug(MODULE, 'push suppressed during calibration', { label });
    return false;
  }
  const t0 = clock();
  let snap;
  try {
    snap = snapshotState();
  } catch (e) {
    log.error(MODULE, 'snapshot threw', { label, error: errText(e) });
    return false;
  }
  undoStack.push({ snap, label, ts: Date.now() });
  if (undoStack.length > MAX_DEPTH) undoStack.splice(0, undoStack.length - MAX_DEPTH);
  redoStack.length = 0;
  // To the microsecond: a coarse clock's one-tick reading (1 plus float noise) is not past 1 ms.
  const elapsed = Math.round((clock() - t0) * 1000) / 1000;
  const fields = { label, elapsed_ms: elapsed, depth: undoStack.length };
  if (elapsed > 1) log.warn(MODULE, 'slow snapshot', fields);
  else log.debug(MODULE, 'push', fields);
  for (const fn of postPushHooks) {
    try {
      fn(snap, label);
    } catch (e) {
      log.warn(MODULE, 'post-push hook threw', { error: errText(e) });
    }
  }
  return true;
}

function blocked(what) {
  if (recording()) {
    console.warn(`${what}: blocked while recording is active`);
    return true;
  }
  if (isCalibrating()) {
    console.warn(`${what}: blocked while calibration is active`);
    return true;
  }
  return false;
}

// Restores under suppression, so the restore's own post-restore push is refused. The flag is
// put back to what it was, so a restore inside a restore leaves it as it found it. No step
// records a change of audio source (the picker pushes none), so a step back or forth leaves the
// running capture and the picker as they are.
function restoreQuietly(entry, failMsg, okMsg) {
  const was = suppressed;
  suppressed = true;
  try {
    restoreState(entry.snap, { keepAudio: true });
  } catch (e) {
    log.error(MODULE, failMsg, { label: entry.label, error: errText(e) });
    return false;
  } finally {
    suppressed = was;
  }
  log.debug(MODULE, okMsg, { label: entry.label, depth: undoStack.length, redo: redoStack.length });
  return true;
}

/** Restores the entry beneath the top of the history. */
export function undo() {
  if (blocked('undo')) return false;
  if (undoStack.length < 2) {
    log.debug(MODULE, 'undo no-op (stack too shallow)', { depth: undoStack.length });
    return false;
  }
  redoStack.push(undoStack.pop());
  const ok = restoreQuietly(undoStack[undoStack.length - 1], 'restore threw', 'applied');
  if (ok) historyMoved();
  return ok;
}

/** Restores the last undone entry. */
export function redo() {
  if (blocked('redo')) return false;
  if (!redoStack.length) {
    log.debug(MODULE, 'redo no-op (nothing to redo)', { depth: undoStack.length });
    return false;
  }
  undoStack.push(redoStack.pop());
  const ok = restoreQuietly(undoStack[undoStack.length - 1], 'redo restore threw', 'redo applied');
  if (ok) historyMoved();
  return ok;
}

export const canUndo = () => undoStack.length >= 2;
export const canRedo = () => redoStack.length > 0;
export const getStackDepth = () => undoStack.length;
export const getRedoDepth = () => redoStack.length;

/** Test seam: both stacks empty and no hooks. */
export function _resetForTests() {
  undoStack.length = 0;
  redoStack.length = 0;
  postPushHooks.length = 0;
  unrecordedHooks.length = 0;
  historyMoveListeners.length = 0;
  suppressed = false;
  isRecording = () => false;
}

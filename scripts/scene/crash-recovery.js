// Crash recovery, page side. The scene goes to the host's recovery file 1500 ms after the last
// accepted change; a clean exit deletes the file, so finding it at launch means the last run
// ended badly, and the user is offered the scene back.
//
// A scene restored from the file is flushed with a count of how often it has been restored
// that way, until the user's next edit. When that scene takes the page down again, the next
// launch still offers it, but waits for an answer instead of restoring it on the timeout.
import { apiFetch, retryWaitMs, wellFormedJson } from '../core/runtime.js';
import { errText, log } from '../core/log.js';
import { restoreState, snapshotState } from './preset.js';
import { loadSession } from './session-persist.js';

export const RECOVERY_URL = '/api/state/crash-recovery';
export const FLUSH_MS = 1500;
export const PROMPT_TIMEOUT_MS = 10000;
export const RESTORE_COUNT_FIELD = 'recoveryRestores';
const MODULE = 'crash-recovery';

// A flush the host refused for a reason that may pass (503 busy, another 5xx, the host out of
// reach) goes again, with the scene as it is by then, after the reply's Retry-After (a 503) or
// RETRY_MS, unless a newer flush was scheduled meanwhile: one busy moment never leaves the
// recovery file behind the scene. Each further failure in a row waits twice as long, up to
// RETRY_MAX_MS. A refusal that cannot pass (4xx) is logged and not repeated.
export const RETRY_MS = 3000;
const RETRY_MAX_MS = 30000;

let timer = null;
let closing = false;
let restoreCount = 0;
let countArmed = false;
// Counts scheduled flushes, so a failed write can tell whether a newer one took its place.
let generation = 0;
// Failed writes since the last one that went through: a failing host is logged once per run.
let failures = 0;

async function writeFlush(body) {
  const gen = generation;
  let res;
  let error;
  try {
    res = await apiFetch(RECOVERY_URL, { method: 'PUT', body, headers: { 'Content-Type': 'application/json' } });
    if (res.ok) {
      failures = 0;
      return;
    }
    error = `${res.status}`;
  } catch (e) {
    res = null;
    error = errText(e);
  }
  failures++;
  const delay = retryWaitMs(res, failures, RETRY_MS, RETRY_MAX_MS);
  if (failures === 1) log.warn(MODULE, 'flush failed', { error, retry: delay !== null });
  if (delay === null || closing || gen !== generation || timer !== null) return;
  armFlush(delay);
}

function armFlush(delay) {
  timer = setTimeout(() => {
    timer = null;
    if (closing) return;
    let body;
    try {
      const snap = snapshotState();
      if (restoreCount) snap[RESTORE_COUNT_FIELD] = restoreCount;
      // The host keeps only well-formed JSON: a lone surrogate (a cut emoji) would cost the flush.
      body = wellFormedJson(JSON.stringify(snap));
    } catch (e) {
      log.warn(MODULE, 'snapshot for flush threw', { error: errText(e) });
      return;
    }
    writeFlush(body);
  }, delay);
}

/**
 * Writes the live scene to the recovery file 1500 ms after the last call; a write that fails
 * for a reason that may pass is tried again, other failures are logged.
 */
export function scheduleCrashFlush() {
  cancelPendingFlush();
  if (closing) return;
  generation++;
  // The first flush after a recovery restore is the restore's own; any later one follows an edit.
  if (restoreCount && countArmed) restoreCount = 0;
  armFlush(FLUSH_MS);
}

/** Drops a pending flush. */
export function cancelPendingFlush() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** The window is going away: drop the pending flush and never start another. */
export function stopFlushing() {
  closing = true;
  cancelPendingFlush();
}

/**
 * Reads and deletes the recovery file. Resolves to the scene it held, or null (no file, not a
 * scene, failed request); never rejects.
 */
export async function consumeRecoveryOnLaunch() {
  let snap;
  try {
    const res = await apiFetch(RECOVERY_URL, { cache: 'no-store' });
    if (!res.ok) return null;
    snap = await res.json();
  } catch (e) {
    log.warn(MODULE, 'consume GET failed', { error: errText(e) });
    return null;
  }
  if (snap === null || typeof snap !== 'object' || Array.isArray(snap)) return null;
  // Deleted before the restore, so a crash during it cannot offer the same scene again.
  try {
    await apiFetch(RECOVERY_URL, { method: 'DELETE' });
  } catch (e) {
    log.warn(MODULE, 'consume DELETE failed', { error: errText(e) });
  }
  log.info(MODULE, 'recovered prior session', { v: snap.v });
  return snap;
}

/** How often this scene was already brought back from the recovery file (0 for a first crash). */
export function recoveryRestoreCount(snap) {
  const n = snap && typeof snap === 'object' ? snap[RESTORE_COUNT_FIELD] : 0;
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/**
 * Marks the scene about to be restored as one from the recovery file; call `armed()` after the
 * restore, so the restore's own flush keeps the mark and the user's next edit clears it.
 */
export function noteRecoveryRestore(snap) {
  restoreCount = recoveryRestoreCount(snap) + 1;
  countArmed = false;
  return () => {
    countArmed = true;
  };
}

/**
 * Asks whether to bring the crashed scene back. Resolves true for "Restore", Enter or the
 * timeout (counted from the first frame that shows the prompt), false for "Start fresh" or
 * Escape. With `timeoutMs` 0 it waits for an answer.
 * @param {{timeoutMs?: number}} [options]
 * @returns {Promise<boolean>}
 */
export function promptRecovery({ timeoutMs = PROMPT_TIMEOUT_MS } = {}) {
  if (typeof document === 'undefined' || !document.body) return Promise.resolve(false);
  const timed = Number.isFinite(timeoutMs) && timeoutMs > 0;
  return new Promise((resolve) => {
    const el = (tag, cls, text) => {
      const e = document.createElement(tag);
      e.className = cls;
      if (text != null) e.textContent = text;
      return e;
    };
    const overlay = el('div', 'recovery-overlay');
    const modal = el('div', 'recovery-modal');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    const title = el('div', 'recovery-title', 'Restore your previous session?');
    const msg = el('div', 'recovery-msg', "Zelvora Lab didn't shut down cleanly last time. Bring back the scene you had?");
    const btns = el('div', 'recovery-btns');
    const fresh = el('button', 'recovery-fresh', 'Start fresh');
    const restore = el('button', 'recovery-restore');
    fresh.type = 'button';
    restore.type = 'button';
    let left = timed ? Math.ceil(timeoutMs / 1000) : 0;
    const label = () => {
      restore.textContent = timed ? `Restore (${left})` : 'Restore';
    };
    label();
    btns.append(fresh, restore);
    modal.append(title, msg, btns);
    overlay.append(modal);

    let tick = null;
    let deadline = null;
    let shown = null;
    let answered = false;
    const finish = (answer) => {
      answered = true;
      if (shown !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(shown);
      if (tick !== null) clearInterval(tick);
      if (deadline !== null) clearTimeout(deadline);
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    };
    fresh.addEventListener('click', () => finish(false));
    restore.addEventListener('click', () => finish(true));
    document.addEventListener('keydown', onKey, true);
    // The countdown is the user's time to answer: it runs from the first frame that shows the
    // card, not from its insertion, which a busy page or a hidden window paints only later.
    const countDown = () => {
      shown = null;
      if (answered) return;
      tick = setInterval(() => {
        left = Math.max(0, left - 1);
        label();
      }, 1000);
      deadline = setTimeout(() => finish(true), timeoutMs);
    };
    document.body.appendChild(overlay);
    if (timed) {
      if (typeof requestAnimationFrame === 'function') shown = requestAnimationFrame(countDown);
      else countDown();
    }
    try {
      restore.focus();
    } catch {
      /* focus is a courtesy */
    }
  });
}

/**
 * The launch restore: the crashed scene when the user takes it back, otherwise the last
 * session. A scene that was already brought back once is offered without the timeout.
 */
export async function launchRestore(restore = restoreState) {
  const recovered = await consumeRecoveryOnLaunch();
  if (recovered) {
    const again = recoveryRestoreCount(recovered) > 0;
    if (await promptRecovery(again ? { timeoutMs: 0 } : undefined)) {
      const arm = noteRecoveryRestore(recovered);
      delete recovered[RESTORE_COUNT_FIELD];
      try {
        restore(recovered);
      } finally {
        arm();
      }
      return;
    }
  }
  const session = loadSession();
  if (session) restore(session);
}

/** Test seam. */
export function _resetForTests() {
  cancelPendingFlush();
  closing = false;
  restoreCount = 0;
  countArmed = false;
  failures = 0;
}

// Silent session persistence: the scene is stored in the key-value store 600 ms after the last
// accepted change and comes back at the next launch without touching the audio capture.
import { register, getItem, setItem } from '../core/store.js';
import { errText } from '../core/log.js';

export const SESSION_KEY = 'zelvoraLabLastSession.v1';
export const DEBOUNCE_MS = 600;
register(SESSION_KEY);

let timer = null;

/** Stores `snapshotFn()` under the session key 600 ms after the last call. */
export function saveSession(snapshotFn) {
  cancelPendingSave();
  timer = setTimeout(() => {
    timer = null;
    try {
      const snap = snapshotFn();
      if (snap) setItem(SESSION_KEY, JSON.stringify(snap));
    } catch (e) {
      console.warn('[session] save failed:', errText(e));
    }
  }, DEBOUNCE_MS);
}

/** Drops a pending save. */
export function cancelPendingSave() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** The stored scene without its audio on/off state and source, or null. */
export function loadSession() {
  const text = getItem(SESSION_KEY);
  if (!text) return null;
  let snap;
  try {
    snap = JSON.parse(text);
  } catch (e) {
    console.warn('[session] parse failed:', errText(e));
    return null;
  }
  if (snap && typeof snap === 'object' && snap.audio && typeof snap.audio === 'object') {
    delete snap.audio.enabled;
    delete snap.audio.source;
  }
  return snap;
}

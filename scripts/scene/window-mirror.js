// Applying a scene that the other window sent: the values of the whole state, then only what
// differs of the sliders' modes, ranges, mute, solo and inverse. Nothing is rebuilt unless the
// type changed, and no animator restarts because its band serialised differently. Each window
// keeps its own audio capture state. The page calls that differ per window come in as hooks.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { animators, ensureAnimLoop, scheduleRender } from '../core/scheduler.js';
import { animatorId, setMuted, setSoloed } from '../core/slider-state.js';
import { restoreStateModel } from './preset.js';

const noop = () => {};
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (v === undefined || v === null ? '' : String(v));

// Band identity: what the band listens to, never its gain or timing, so a band that differs
// only in gain or in serialisation does not restart the animator.
function bandKey(b) {
  if (!isObj(b)) return '';
  return `${text(b.lo)}|${text(b.hi)}|${text(b.signal)}|${text(b.presetName)}`;
}

function modeDiffers(a, entry) {
  const mode = typeof entry.mode === 'string' ? entry.mode : 'off';
  if (mode !== a.mode) return true;
  if (mode === 'off') return false;
  if (Number(entry.freq) !== Number(a.freq) && Number.isFinite(Number(entry.freq))) return true;
  return mode === 'audio' && bandKey(entry.audioBand) !== bandKey(a.audioBand);
}

// Mute, solo, inverse and the operating range, each only when it differs.
function applyFlags(a, entry) {
  if (typeof entry.muted === 'boolean' && entry.muted !== a.muted) setMuted(a, entry.muted);
  if (typeof entry.soloed === 'boolean' && entry.soloed !== a.soloed) setSoloed(a, entry.soloed);
  if (typeof a.refreshMuteSoloButtons === 'function') a.refreshMuteSoloButtons();
  const inv = !!a.allowInverse && entry.inverse === true;
  if (typeof entry.inverse === 'boolean' && inv !== a.inverse) {
    a.inverse = inv;
    if (typeof a.refreshInverseBtn === 'function') a.refreshInverseBtn();
  }
  const lo = Number(entry.min);
  const hi = Number(entry.max);
  if (Number.isFinite(lo) && Number.isFinite(hi) && lo < hi && (lo !== a.min || hi !== a.max)) {
    if (typeof a.applyRange === 'function') a.applyRange(lo, hi);
  }
}

/**
 * Applies a scene received from the other window. `hooks`: `isRender` (the render window keeps
 * the values its own running animators and hue cycle drive), `rebuildTypeSelect`,
 * `buildTypeControls`, `swapCanvas` (called with the type and false: the render window swaps
 * its canvas, the panel shows the type's control groups) and `refreshBrushVisibility`. Returns false when the snapshot is rejected.
 */
export function applyMirroredSnapshot(snap, hooks = {}) {
  const h = { isRender: false, rebuildTypeSelect: noop, buildTypeControls: noop, swapCanvas: null, refreshBrushVisibility: noop, ...hooks };
  const audio = { enabled: state.audio.enabled, source: state.audio.source };
  const typeBefore = state.type;
  const cycling = !!state.animate;
  const hue = state.hueOffset;
  const sliders = isObj(snap?.sliders) ? snap.sliders : {};

  // Slots this window's own running animators drive and keep driving after the apply.
  const kept = [];
  if (h.isRender) {
    for (const a of animators) {
      const entry = sliders[animatorId(a)];
      if (a.mode === 'off' || !a.slot || !isObj(entry) || modeDiffers(a, entry)) continue;
      kept.push([a, a.slot.read()]);
    }
  }

  if (!restoreStateModel(snap)) return false;
  state.audio.enabled = audio.enabled;
  state.audio.source = audio.source;
  if (h.isRender && cycling && state.animate) state.hueOffset = hue;
  for (const [a, v] of kept) a.slot.write(v);

  if (state.type !== typeBefore) {
    h.rebuildTypeSelect();
    h.buildTypeControls();
    if (typeof h.swapCanvas === 'function') {
      Promise.resolve(h.swapCanvas(state.type, false)).catch((e) => log.warn('scene.window-mirror', 'canvas swap failed', { type: state.type, error: errText(e) }));
    }
    h.refreshBrushVisibility();
  }

  for (const a of animators) {
    const entry = sliders[animatorId(a)];
    if (!isObj(entry)) continue;
    if (modeDiffers(a, entry)) a.setMode(typeof entry.mode === 'string' ? entry.mode : 'off', entry.audioBand, entry.freq);
    applyFlags(a, entry);
  }
  if (!cycling && state.animate) ensureAnimLoop();
  for (const a of animators) if (typeof a.sync === 'function') a.sync();
  if (h.isRender) scheduleRender();
  return true;
}

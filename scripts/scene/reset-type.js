// The scene reset: the current type's factory look as one undoable step. It builds the default
// scene for the type and applies it through the ordinary restore, which rebuilds the controls,
// swaps the canvas, repaints and pushes the undo entry. The 3D viewing set-up, the audio
// settings and the imported brush stamps are kept.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { getType, typeUsesSeed } from '../core/types.js';
import { makeRng } from '../core/util.js';
import { animators } from '../core/scheduler.js';
import { restoreState, copyJson } from './preset.js';
import { PRESET_FORMAT_VERSION } from './preset-migration.js';
import { userResolutionScale } from '../render/3d/quality.js';

/** The fresh-install values of the style groups the reset puts back. */
export const DEFAULT_SCENE = Object.freeze({
  color: Object.freeze({ hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 }),
  opts: Object.freeze({ stroke: 1.0, density: 1.0 }),
  transform: Object.freeze({ rotation: 0, squash: 1, jitter: 0 }),
  effects: Object.freeze({ glow: 0, trails: 0, vignette: 0, composite: false }),
  layers: Object.freeze({ count: 1, hueOffset: 0.1, opacity: 1.0, centerOffset: 0 }),
  view: Object.freeze({ tx: 0, ty: 0, scale: 1 }),
  filters: Object.freeze({ hueRotate: 0, saturate: 1, contrast: 1, blur: 0 }),
  bg: '#0a0a12',
  bgGradient: Object.freeze({ enabled: false, endColor: '#1a1a2e', angle: 0 }),
  brush: Object.freeze({ shape: 'circle', scale: 1.0, rotation: 0 }),
});

function freshParams(entry, seed) {
  try {
    const p = typeof entry.seed === 'function' ? entry.seed(makeRng(seed)) : null;
    return p && typeof p === 'object' ? copyJson(p) : {};
  } catch (err) {
    log.warn('scene.reset-type', 'seed function threw', { error: errText(err) });
    return {};
  }
}

/** The default scene of that type, or null when the registry does not know it. */
export function buildDefaultSnapshot(typeKey) {
  const entry = getType(typeKey);
  if (!entry) return null;
  const seed = typeUsesSeed(typeKey) ? Math.floor(Math.random() * 1e9) : state.seed;
  const d = DEFAULT_SCENE;
  const a = state.audio;
  return {
    v: PRESET_FORMAT_VERSION,
    type: typeKey,
    seed,
    bg: d.bg,
    color: { ...d.color },
    opts: { ...d.opts },
    transform: { ...d.transform },
    effects: { ...d.effects },
    layers: { ...d.layers },
    view: { ...d.view },
    params: freshParams(entry, seed),
    animate: false,
    hueOffset: 0,
    audio: {
      gain: a.gain,
      preset: a.preset,
      smoothing: { bass: 0, mid: 0, high: 0 },
      enabled: !!a.enabled,
      source: a.source || 'off',
    },
    brush: { ...d.brush, customPaths: copyJson(state.brush.customPaths) || {} },
    filters: { ...d.filters },
    bgGradient: { ...d.bgGradient },
    camera: { ...state.camera },
    lighting: { ...state.lighting },
    quality: { ...state.quality, resolutionScale: userResolutionScale(state) },
    sliders: {},
  };
}

/** Resets the current type to its factory look; false when `state.type` names no known type. */
export function resetType() {
  const snap = buildDefaultSnapshot(state.type);
  if (!snap) return false;
  // The filters group is built once and not rebuilt by the restore: switch its animators off here.
  for (const a of animators) {
    if (a.group !== 'filters') continue;
    if (a.mode !== 'off' && typeof a.setMode === 'function') a.setMode('off');
    if ((a.min !== a.defaultMin || a.max !== a.defaultMax) && typeof a.applyRange === 'function') a.applyRange(a.defaultMin, a.defaultMax);
  }
  restoreState(snap);
  return true;
}

// Scene format versions. `migratePreset` lifts a scene of any older format to the current one
// in one forward pass: each step fills in only what is missing, so the same pass serves every
// older version. Stored scenes are never rewritten; they are lifted again at every load.
// No document access.
import { DEFAULT_CAMERA_STATE } from '../render/3d/camera.js';
import { DEFAULT_LIGHTING_STATE } from '../render/3d/lighting.js';

/** The current scene format. A scene at this version passes migration unchanged. */
export const PRESET_FORMAT_VERSION = 10;

// Backfills for scenes written before the 3D viewing set-up existed: the orbit camera's reset
// position, the lighting defaults and the quality defaults.
export { DEFAULT_CAMERA_STATE };
const LIGHTING_BACKFILL = DEFAULT_LIGHTING_STATE;
const QUALITY_BACKFILL = Object.freeze({ resolutionScale: 1, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 });
const BRUSH_BACKFILL = Object.freeze({ shape: 'circle', scale: 1, rotation: 0 });
const FILTERS_BACKFILL = Object.freeze({ hueRotate: 0, saturate: 1, contrast: 1, blur: 0 });
const GRADIENT_END = '#1a1a2e';

// Frequency ranges (Hz) of the named bands that early formats stored instead of a band record.
const BAND_RANGES = Object.freeze({
  sub: [20, 60], kick: [40, 100], bass: [60, 250], snare: [180, 500], mid: [250, 2000],
  vocal: [200, 3500], lead: [800, 5000], high: [4000, 22050], hat: [6000, 14000], air: [12000, 22050],
});

const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

/** Attack and release (ms) equivalent to the single smoothing knob of older bands. */
export function timingFromLegacySmoothing(smoothing) {
  const s = typeof smoothing === 'number' && Number.isFinite(smoothing) ? Math.min(1, Math.max(0, smoothing)) : 0.3;
  return { attackMs: 5, releaseMs: 30 + s * 1970 };
}

function liftBand(band) {
  if (typeof band === 'string') {
    const r = own(BAND_RANGES, band) ? BAND_RANGES[band] : null;
    if (!r) return null;
    band = { lo: r[0], hi: r[1], presetName: band };
  } else if (!isObj(band)) return band;
  else band = { ...band };
  if (!own(band, 'signal')) band.signal = 'amplitude';
  if (!own(band, 'attackMs') && !own(band, 'releaseMs')) Object.assign(band, timingFromLegacySmoothing(band.smoothing));
  if (!own(band, 'scale')) band.scale = null;
  if (!own(band, 'noiseFloor')) band.noiseFloor = null;
  return band;
}

// fmod: the remainder keeps the sign of the dividend.
const fmod = (a, b) => a - b * Math.trunc(a / b);

function gradientFromArt(art) {
  const b = isObj(art) ? art.background : undefined;
  if (!isObj(b)) return null;
  const type = own(b, 'type') ? b.type : 'gradient';
  if (type !== 'gradient' || b.enabled !== true) return null;
  const p = isObj(b.params) ? b.params : {};
  return {
    start: typeof p.startColor === 'string' ? p.startColor : undefined,
    gradient: {
      enabled: true,
      endColor: p.endColor != null ? p.endColor : GRADIENT_END,
      angle: typeof p.angle === 'number' && Number.isFinite(p.angle) ? fmod((p.angle * 180) / Math.PI, 360) : 0,
    },
  };
}

/**
 * Lifts a parsed scene of any format to the current one. Null for anything that is not an
 * object; a current-format scene is returned as it is; otherwise a new object.
 */
export function migratePreset(snap) {
  if (!isObj(snap)) return null;
  if (snap.v === PRESET_FORMAT_VERSION) return snap;
  if (!(Number.isInteger(snap.v) && snap.v >= 1 && snap.v <= 9)) {
    console.warn(`Unknown preset version ${String(snap.v)}; assuming v1 shape`);
  }
  const out = { ...snap };
  out.camera = isObj(snap.camera) ? snap.camera : { ...DEFAULT_CAMERA_STATE };
  out.lighting = isObj(snap.lighting) ? snap.lighting : { ...LIGHTING_BACKFILL };
  out.quality = isObj(snap.quality) ? snap.quality : { ...QUALITY_BACKFILL };
  if (isObj(snap.sliders)) {
    const sliders = {};
    for (const [loc, entry] of Object.entries(snap.sliders)) {
      sliders[loc] = isObj(entry) && own(entry, 'audioBand') ? { ...entry, audioBand: liftBand(entry.audioBand) } : entry;
    }
    out.sliders = sliders;
  }
  if (!own(snap, 'brush')) out.brush = { ...BRUSH_BACKFILL, customPaths: {} };
  if (!own(snap, 'filters')) out.filters = { ...FILTERS_BACKFILL };
  if (isObj(snap.layers) && !own(snap.layers, 'centerOffset')) out.layers = { ...snap.layers, centerOffset: 0 };
  if (!own(snap, 'bgGradient')) {
    const g = gradientFromArt(snap.art);
    if (g) {
      if (g.start !== undefined) out.bg = g.start;
      out.bgGradient = g.gradient;
    } else out.bgGradient = { enabled: false, endColor: GRADIENT_END, angle: 0 };
  }
  delete out.mode;
  delete out.art;
  out.v = PRESET_FORMAT_VERSION;
  return out;
}

/** Whether the scene names a type this build does not have. */
export function isPresetTypeStale(snap, knownTypes) {
  if (!isObj(snap) || snap.type === undefined || snap.type === null) return false;
  const has = knownTypes && typeof knownTypes.has === 'function' ? knownTypes.has(snap.type) : false;
  return !has;
}

/**
 * Appends the 3D viewing set-up and the background gradient, each copied from the live state,
 * behind the fields of `baseSnap`, and stamps the current version.
 */
export function extendSnapshot(baseSnap, state) {
  const out = { ...baseSnap, v: PRESET_FORMAT_VERSION };
  out.camera = { ...state.camera };
  out.lighting = { ...state.lighting };
  out.quality = { ...state.quality };
  out.bgGradient = { ...state.bgGradient };
  return out;
}

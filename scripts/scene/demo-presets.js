// The two built-in sample scenes: always listed first, always loadable, never deletable. Both
// keep audio off, so loading a sample never starts a capture. Slider entries not listed here are
// completed at load time (mode off, the row's own range), so every other slider starts at rest.
import { PRESET_FORMAT_VERSION } from './preset-migration.js';

const entry = (min, max, mode, audioBand = null, freq = 0.05) => ({
  min, max, mode, audioBand, freq, muted: false, soloed: false, inverse: false,
});

const band = (lo, hi, signal, extra = {}) => ({
  lo, hi, presetName: null, gain: 1, attackMs: null, releaseMs: null, scale: null, noiseFloor: null, smoothing: 0.3, signal, ...extra,
});

function fresh(type, over) {
  return {
    v: PRESET_FORMAT_VERSION,
    type,
    seed: 42,
    bg: over.bg ?? '#0a0a12',
    color: { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0, ...over.color },
    opts: { stroke: 1, density: 1, ...over.opts },
    transform: { rotation: 0, squash: 1, jitter: 0, ...over.transform },
    effects: { glow: 0, trails: 0, vignette: 0, composite: false, ...over.effects },
    layers: { count: 1, hueOffset: 0.1, opacity: 1, centerOffset: 0, ...over.layers },
    view: { tx: 0, ty: 0, scale: 1, ...over.view },
    params: { ...over.params },
    animate: !!over.animate,
    hueOffset: over.hueOffset ?? 0,
    audio: { gain: 1.5, preset: 'musical', smoothing: { bass: 0, mid: 0, high: 0 }, enabled: false, source: 'off', ...over.audio },
    brush: { shape: 'circle', scale: 1, rotation: 0, customPaths: {} },
    filters: { hueRotate: 0, saturate: 1, contrast: 1, blur: 0, ...over.filters },
    sliders: over.sliders,
    camera: { yaw: 0, pitch: 0.3, distance: 12, fov: 1.2, targetX: 0, targetY: 0, targetZ: 0, ...over.camera },
    lighting: { lightYaw: 0.7, lightPitch: 0.6, ambient: 0.15, fog: 0, glow: 0.3, ...over.lighting },
    quality: { resolutionScale: 1, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 },
    bgGradient: { enabled: false, endColor: '#1a1a2e', angle: 0, ...over.bgGradient },
  };
}

const deepFreeze = (o) => {
  for (const v of Object.values(o)) if (v && typeof v === 'object') deepFreeze(v);
  return Object.freeze(o);
};

export const MANDELBULB_SAMPLE = deepFreeze(fresh('mandelbulb', {
  color: { hueStart: 2.893546836826291e-166, hueSpan: 0.6 },
  opts: { density: 0.85 },
  view: { tx: 10, ty: 548, scale: 2 },
  params: { power: 8.5, iterations: 10, bailout: 3.95, epsilon: 0.0035, maxSteps: 111 },
  filters: { hueRotate: 360 },
  camera: { yaw: 3.0317127532118544, pitch: 0.25920367320509974, distance: 1.9257092878972384 },
  lighting: { lightYaw: -0.501592653589793 },
  sliders: {
    'camera:yaw': entry(-Math.PI, Math.PI, 'sine'),
    'color:hueStart': entry(0, 1, 'audio', band(60, 796.8427100816668, 'amplitude', { presetName: 'bass', gain: 0.45, releaseMs: 64 })),
  },
}));

export const ROSE_SAMPLE = deepFreeze(fresh('rose', {
  bg: '#070310',
  color: { hueStart: 0.9544311191725571, hueSpan: 0.55, sat: 0.95, light: 0.6, ramp: 0.7 },
  opts: { stroke: 0.3, density: 2 },
  transform: { rotation: 2.450230504023469 },
  effects: { glow: 0.5, trails: 0.3, vignette: 0.4 },
  layers: { count: 16, hueOffset: 0, opacity: 0.85 },
  params: { growth: 0.003, k: 5, rot: 0, turns: 18 },
  animate: true,
  hueOffset: 0.14671999999998617,
  audio: { gain: 1.6 },
  camera: { pitch: 0.299203673205104 },
  bgGradient: { enabled: true, endColor: '#1a0a2e', angle: 45 },
  sliders: {
    'color:hueStart': entry(0, 1, 'sine', null, 0.008),
    'transform:rotation': entry(0, 2 * Math.PI, 'sine', null, 0.012),
    'render:stroke': entry(0.3, 4, 'audio', band(200, 2000, 'flux')),
    'layer:hueOffset': entry(0, 0.5, 'audio', band(40, 180, 'amplitude')),
    'typespec:growth': entry(0.003, 0.03, 'audio', band(40, 180, 'amplitude')),
  },
}));

/** Display name → sample snapshot. */
export const DEMO_PRESETS = Object.freeze(Object.assign(Object.create(null), {
  'Mandelbulb Demo': MANDELBULB_SAMPLE,
  'Layered Rose Demo': ROSE_SAMPLE,
}));

/** True when `name` is one of the samples (own names only: "constructor" is not a sample). */
export const isDemoPreset = (name) => typeof name === 'string' && Object.prototype.hasOwnProperty.call(DEMO_PRESETS, name);

// The one mutable record of the whole look. Created once, mutated in place; the group records
// are never replaced because modules keep references to them. Imports nothing.

export const state = {
  type: 'fractal-phyllotaxis',
  seed: 42,
  params: {},
  color: { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 },
  opts: { stroke: 1.0, density: 1.0 },
  transform: { rotation: 0, squash: 1, jitter: 0 },
  effects: { glow: 0, trails: 0, vignette: 0, composite: false },
  layers: { count: 1, hueOffset: 0.1, opacity: 1.0, centerOffset: 0 },
  audio: {
    enabled: false,
    source: 'off',
    gain: 1.5,
    preset: 'musical',
    smoothing: { bass: 0, mid: 0, high: 0 },
  },
  bg: '#0a0a12',
  bgGradient: { enabled: false, endColor: '#1a1a2e', angle: 0 },
  animate: false,
  hueOffset: 0,
  view: { tx: 0, ty: 0, scale: 1 },
  camera: { yaw: 0, pitch: 0.3, distance: 12.0, fov: 1.2, targetX: 0, targetY: 0, targetZ: 0 },
  lighting: { lightYaw: 0.7, lightPitch: 0.6, ambient: 0.15, fog: 0.0, glow: 0.3 },
  quality: { resolutionScale: 1.0, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 },
  brush: { shape: 'circle', scale: 1.0, rotation: 0, customPaths: {} },
  filters: { hueRotate: 0, saturate: 1, contrast: 1, blur: 0 },
};

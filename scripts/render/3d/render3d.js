// The 3D render host: one WebGL renderer of the 3D library on the WebGL stage canvas, one
// full-screen quad before a fixed orthographic camera, and the active type's shader material
// on it. All ray marching happens in the fragment programs; the library only rasterises the
// quad and carries the uniforms.
//
// The library is loaded on first use, so a session that shows only 2D types never loads it.
// What a frame really costs is measured by the frame-cost probe the boot gives the host
// (frame-cost.js). No document or window access at import time.
import { state } from '../../core/state.js';
import { TYPES_3D } from '../../core/types-3d.js';
import { canvas3d } from '../recording.js';
import { hexToRgb } from '../../core/util.js';
import { getCameraPosition, DISTANCE_MIN, DISTANCE_MAX } from './camera.js';
import { DEFAULT_LIGHTING_STATE } from './lighting.js';

const NO_CAP = 1e9;

const defaultEnv = () => ({
  loadThree: () => import('../../vendor/three.module.js'),
  canvas: () => canvas3d,
  mainRect: () => document.querySelector('main')?.getBoundingClientRect() ?? { width: 0, height: 0 },
  pixelRatio: () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1,
  now: () => performance.now(),
});
let env = defaultEnv();

let ctx3d = null;
let pending = null;
let appliedScale = null;
const compiled = new WeakSet();
// The frame-cost probe every frame is drawn through, or null: frames go unmeasured.
let frameCost = null;

/** Milliseconds the last `render3d` spent in the library's draw call on the page thread. */
export let lastRenderMs3d = 0;

/** The current `lastRenderMs3d`. */
export const getLastRenderMs3d = () => lastRenderMs3d;

/** Measures every later frame with `probe` (a frame-cost probe; null: no measuring). */
export function useFrameCostProbe(probe) {
  frameCost?.contextChanged();
  frameCost = probe || null;
  frameCost?.contextChanged();
}

/** The probe the frames are measured with, or null: the readers of the cost ask it. */
export const frameCostProbe = () => frameCost;

// The size or the material changed: the cost measured before says nothing about the frames now.
const costChanged = () => frameCost?.changed();

/** The effective resolution scale: 0, a missing quality slot or a non-number count as 1. */
export function resolutionScale() {
  const s = Number(state.quality?.resolutionScale);
  return Number.isFinite(s) && s > 0 ? s : 1.0;
}

/** Promise of the one render context, created on the first call and the same afterwards. */
export function getThreeCtx() {
  if (ctx3d) return Promise.resolve(ctx3d);
  if (!pending) pending = createContext();
  return pending;
}

async function createContext() {
  const THREE = await env.loadThree();
  const canvas = env.canvas();
  if (!canvas) throw new Error('3D render host: the WebGL stage canvas is missing');
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(env.pixelRatio());
  // The programs write display values: no tone curve, no colour-space conversion.
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  renderer.toneMapping = THREE.NoToneMapping;
  const scene = new THREE.Scene();
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const geometry = new THREE.PlaneGeometry(2, 2);
  const placeholder = new THREE.MeshBasicMaterial({ color: 0x000000 });
  const mesh = new THREE.Mesh(geometry, placeholder);
  scene.add(mesh);
  ctx3d = { THREE, renderer, scene, camera, mesh, geometry, currentMaterial: placeholder };
  appliedScale = null;
  frameCost?.contextChanged();
  resize3d();
  return ctx3d;
}

/**
 * Sizes the drawing buffer to the `main` element times the resolution scale, at the pixel
 * ratio of creation, and styles the canvas to the full element so the browser stretches a
 * reduced buffer back. Does nothing before the context exists.
 */
export function resize3d() {
  if (!ctx3d) return;
  const rect = env.mainRect();
  const w = Math.max(0, Number(rect.width) || 0);
  const h = Math.max(0, Number(rect.height) || 0);
  const s = resolutionScale();
  if (pinned) ctx3d.renderer.setSize(pinned.w, pinned.h, false);
  else ctx3d.renderer.setSize(w * s, h * s, false);
  const canvas = ctx3d.renderer.domElement;
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  appliedScale = s;
  costChanged(); // the old cost says nothing about the new size
}

let pinned = null; // {w, h, ratio}: the buffer size a video capture holds, and the ratio to go back to

/**
 * Holds the drawing buffer at exactly `size.w` × `size.h` pixels, whatever the window size, the
 * pixel ratio or the resolution scale, until called with null, which sizes it to the view again.
 * The canvas keeps its display size throughout. Answers the buffer's size in pixels.
 */
export function pinBufferSize(size) {
  if (!ctx3d) return null;
  const { renderer } = ctx3d;
  if (size) {
    if (!pinned) pinned = { ratio: renderer.getPixelRatio() };
    pinned.w = size.w;
    pinned.h = size.h;
    renderer.setPixelRatio(1);
  } else if (pinned) {
    renderer.setPixelRatio(pinned.ratio);
    pinned = null;
  }
  resize3d();
  const gl = renderer.getContext();
  return { w: gl.drawingBufferWidth, h: gl.drawingBufferHeight };
}

/** Makes `material` the quad's material. Does nothing before the context exists. */
export function setActiveMaterial(material) {
  if (!ctx3d || !material) return;
  if (material !== ctx3d.currentMaterial) costChanged(); // another type, another cost
  ctx3d.mesh.material = material;
  ctx3d.currentMaterial = material;
}

/** Draws the quad once, through the frame-cost probe when there is one. Does nothing before the context exists. */
export function render3d() {
  if (!ctx3d) return;
  const { renderer, scene, camera, currentMaterial } = ctx3d;
  const draw = () => {
    const t0 = env.now();
    renderer.render(scene, camera);
    lastRenderMs3d = env.now() - t0;
  };
  const compiles = !compiled.has(currentMaterial);
  if (frameCost) frameCost.frame(renderer.getContext(), draw, compiles);
  else draw();
  compiled.add(currentMaterial);
}

/**
 * After a context restore: forgets the context and the pending creation (the next 3D frame
 * makes a new renderer on the same canvas) and disposes every cached material, since none of
 * them can be bound to the new context.
 */
export function reinitOnContextRestore() {
  ctx3d = null;
  pending = null;
  appliedScale = null;
  frameCost?.contextChanged();
  for (const entry of Object.values(TYPES_3D)) {
    if (!entry.material) continue;
    try {
      entry.material.dispose();
    } catch {
      // A material of a dead context may fail to dispose; it is dropped either way.
    }
    entry.material = null;
  }
}

// ---------------------------------------------------------------------------------------------
// Uniform blocks shared by the type entries.

/** min(maxSteps, cap), both truncated; a cap of 0 or none means no cap, a missing maxSteps 0. */
export function cappedMaxSteps(p) {
  const steps = typeof p?.maxSteps === 'number' && Number.isFinite(p.maxSteps) ? Math.trunc(p.maxSteps) : 0;
  const rawCap = Math.trunc(Number(state.quality?.maxStepsCap));
  const cap = Number.isFinite(rawCap) && rawCap !== 0 ? rawCap : NO_CAP;
  return Math.min(steps, cap);
}

/** The five lighting uniforms with their initial values. */
export function lightingUniforms() {
  const d = DEFAULT_LIGHTING_STATE;
  return {
    uLightYaw: { value: d.lightYaw },
    uLightPitch: { value: d.lightPitch },
    uAmbient: { value: d.ambient },
    uFog: { value: d.fog },
    uGlow: { value: d.glow },
  };
}

/** Copies `state.lighting` into the five lighting uniforms. */
export function pushLightingUniforms(u) {
  const l = state.lighting;
  u.uLightYaw.value = l.lightYaw;
  u.uLightPitch.value = l.lightPitch;
  u.uAmbient.value = l.ambient;
  u.uFog.value = l.fog;
  u.uGlow.value = l.glow;
}

/** A fresh block of the shared uniforms, then the type's own, then the lighting five. */
export function sharedUniforms(THREE, { iterations, epsilon, maxSteps }, own = {}) {
  return {
    uResolution: { value: new THREE.Vector2(0, 0) },
    uCamPos: { value: new THREE.Vector3(0, 0, 0) },
    uCamTarget: { value: new THREE.Vector3(0, 0, 0) },
    uCamFov: { value: 1.2 },
    uIterations: { value: iterations },
    uEpsilon: { value: epsilon },
    uMaxSteps: { value: maxSteps },
    uHueStart: { value: 0.58 },
    uHueSpan: { value: 0.45 },
    uSat: { value: 0.85 },
    uLight: { value: 0.55 },
    // Display values as they stand: a library colour would be converted to linear.
    uBg: { value: new THREE.Vector3(10 / 255, 10 / 255, 18 / 255) },
    uTime: { value: 0 },
    ...own,
    ...lightingUniforms(),
  };
}

const byte = (v) => (Number.isFinite(v) ? v / 255 : 0);
const int = (v) => {
  const n = Math.trunc(Number(v));
  return Number.isFinite(n) ? n : 0;
};

/** The renderer's logical size into `out` (a vector with `set`). */
export function logicalSize(ctx, out) {
  return ctx.renderer.getSize(out);
}

/**
 * The per-frame push of every fractal entry, around the entry's own step: size, own uniforms,
 * iterations (unless `withIterations` is false), epsilon and capped steps, lighting, colour,
 * background, camera and clock. No value is clamped: the slider ranges keep params in range.
 */
export function pushFrameUniforms(ctx, material, params, ownStep, withIterations = true) {
  const u = material.uniforms;
  const p = params || {};
  logicalSize(ctx, u.uResolution.value);
  ownStep(u, p);
  if (withIterations) u.uIterations.value = int(p.iterations);
  u.uEpsilon.value = p.epsilon;
  u.uMaxSteps.value = cappedMaxSteps(p);
  pushLightingUniforms(u);
  u.uHueStart.value = state.color.hueStart + (Number(state.hueOffset) || 0);
  u.uHueSpan.value = state.color.hueSpan;
  u.uSat.value = state.color.sat;
  u.uLight.value = state.color.light;
  const [r, g, b] = hexToRgb(state.bg);
  u.uBg.value.set(byte(r), byte(g), byte(b));
  const cam = getCameraPosition();
  u.uCamPos.value.set(cam.x, cam.y, cam.z);
  const c = state.camera;
  u.uCamTarget.value.set(c.targetX, c.targetY, c.targetZ);
  u.uCamFov.value = c.fov;
  u.uTime.value = env.now() / 1000;
}

// ---------------------------------------------------------------------------------------------
// The render dispatch's 3D branch.

/** The camera distance a type starts at: a number, or one that follows the seed's params and the camera's aim. */
export function cameraDistanceOf(entry, params, camera = state.camera) {
  const d = typeof entry.cameraDistance === 'function' ? entry.cameraDistance(params, camera) : entry.cameraDistance;
  return Number.isFinite(d) ? Math.min(DISTANCE_MAX, Math.max(DISTANCE_MIN, d)) : undefined;
}

/**
 * Puts the camera at the distance the type starts at, for its params and the camera's present
 * aim; answers whether the type has one (2D types and scopes have none: nothing changes). A pick
 * of the type frames it this way, and so does the Camera group's reset.
 */
export function applyTypeCameraDistance(entry, params = state.params, camera = state.camera) {
  const distance = entry ? cameraDistanceOf(entry, params, camera) : undefined;
  if (!Number.isFinite(distance)) return false;
  camera.distance = distance;
  return true;
}

/**
 * Shows a 3D type: context, size, the entry's material, the camera distance of the type when
 * `applyCamDefault`, the uniforms and one frame. `onCameraChanged` re-syncs the camera sliders.
 * When `isCurrent` answers false once the context is ready (another type was picked while it
 * loaded), nothing is changed and the answer is false.
 */
export async function activate3d(entry, { applyCamDefault = true, onCameraChanged = () => {}, isCurrent = () => true } = {}) {
  const ctx = await getThreeCtx();
  if (!isCurrent()) return false;
  resize3d();
  entry.init(ctx);
  setActiveMaterial(entry.material);
  if (applyCamDefault && applyTypeCameraDistance(entry, state.params)) onCameraChanged();
  entry.updateUniforms(ctx, state.params, null, null);
  render3d();
  return true;
}

/**
 * One frame of a 3D type: builds and binds its material when needed, applies a changed
 * resolution scale, pushes the uniforms and draws. A frame whose type is no longer current
 * once the context is ready draws nothing and answers false.
 */
export async function drawFrame3d(entry, isCurrent = () => true) {
  const ctx = await getThreeCtx();
  if (!isCurrent()) return false;
  if (!entry.material) entry.init(ctx);
  if (ctx.currentMaterial !== entry.material) setActiveMaterial(entry.material);
  if (appliedScale !== resolutionScale()) resize3d();
  entry.updateUniforms(ctx, state.params, null, null);
  render3d();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Test seams.

/** Test seam: replaces parts of the environment (library loader, canvas, sizes, clock). */
export function _setEnvForTests(partial) {
  env = { ...env, ...partial };
}

/** Test seam: forgets the context and restores the environment. */
export function _resetForTests() {
  env = defaultEnv();
  ctx3d = null;
  pending = null;
  pinned = null;
  appliedScale = null;
  lastRenderMs3d = 0;
  frameCost = null;
}

// The render window's frame function, the canvas sizing, the canvas and control-group swap
// on a type change, and the Visual-tab handlers of the type, seed, palette, background and
// compositing. The 3D half of a frame, a swap, a resize and a context restore is the 3D host's
// (render/3d), and the scopes' sample feed is the audio modules', both reached by import; the
// boot registers the scene reset and the scene's keepers, which sit above this module, with
// `setDispatchHooks`.
import { state } from '../core/state.js';
import { getType, typeUsesSeed } from '../core/types.js';
import { setItem } from '../core/store.js';
import { setInfo } from '../core/info-bar.js';
import { errText, log } from '../core/log.js';
import { hookRegistry } from '../core/hooks.js';
import { confirmDialog } from '../core/confirm-dialog.js';
import { scheduleRender, ensureAnimLoop } from '../core/scheduler.js';
import { getActiveSource } from '../audio/audio-source.js';
import { canvas, ctx, offCanvas, offCtx, canvas3d } from './recording.js';
import { render2d } from './2d/render2d.js';
import { applyCssFilters } from './2d/filters.js';
import './2d/spirals.js';
import './2d/fractals2d.js';
import './2d/julia.js';
import './2d/svg-fractal-type.js';
import {
  activate3d, applyTypeCameraDistance, drawFrame3d, frameCostProbe, getLastRenderMs3d, reinitOnContextRestore, resize3d,
} from './3d/render3d.js';
import './3d/render3d-types.js';
import { isScopeType, needsPcm, needsStereo } from './scopes/render-scopes.js';

/** Must be the key the boot registers with the store. */
export const LAST_TYPE_KEY = 'zelvoraLabLastFractalType.v1';

// The sidebar's type controls and slider syncs belong to the control panel, which sits above
// this module; the boot registers them once with `setDispatchControls`.
const CONTROL_DEFAULTS = {
  reseedParams: () => {}, // () — fresh seeded parameters of the active type
  buildTypeControls: () => {}, // () — the active type's own rows
  refreshBrushVisibility: () => {}, // () — the brush row follows the renderer
  colorSyncs: () => [], // () → sync functions of the colour sliders
  viewSyncs: () => [], // () → sync functions of the view sliders
  cameraSyncs: () => [], // () → sync functions of the camera sliders
};
const controls = hookRegistry('setDispatchControls', CONTROL_DEFAULTS, 'entry');
const panel = controls.hooks;

/** Registers the control panel's entry points. Unknown names throw. */
export const setDispatchControls = controls.set;

const noop = () => {};
// Runs each function of a list of slider syncs; anything else in it is skipped.
const run = (list) => {
  for (const fn of list || []) if (typeof fn === 'function') fn();
};

/** The info bar of a 3D frame: its time is what the frame really cost once that was measured. */
export function info3d() {
  const ms = frameCostProbe()?.costMs() || getLastRenderMs3d();
  return { type: state.type, seed: state.seed, scale: state.view.scale, ms };
}

const DEFAULT_HOOKS = {
  resetType: noop, // () — the scene reset, one undoable step
  sceneChanged: noop, // (what) — the scene changed without an undo step; its keepers must hear it
};
const registry = hookRegistry('setDispatchHooks', DEFAULT_HOOKS);
const { hooks } = registry;

/** Registers the scene reset and the keepers' notice. Unknown names throw. */
export const setDispatchHooks = registry.set;

/** Test seam: every hook back to its default. */
export const resetDispatchHooks = registry.reset;

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const show = (el, on, shown = '') => {
  if (el) el.style.display = on ? shown : 'none';
};

/** A cost measured after its frame still reaches the info bar of a still 3D scene. */
export function showFrameCost() {
  if (getType(state.type)?.renderer === '3d') setInfo(info3d());
}

// One frame of a "3d" entry (context, material, uniforms, render; the 3D host logs its own
// failures), then its info bar unless another type was picked meanwhile.
async function render3dFrame(entry) {
  if (await drawFrame3d(entry, () => getType(state.type) === entry)) setInfo(info3d());
}

/** The render window's frame: the filter overlay, then the 2D pipeline or the 3D type. */
export function unified_render() {
  applyCssFilters();
  const entry = getType(state.type);
  if (!entry) return;
  if (entry.renderer === '3d') {
    Promise.resolve()
      .then(() => render3dFrame(entry))
      .catch((e) => console.error('[3D] unified_render failed:', errText(e)));
    return;
  }
  render2d();
}
export { unified_render as unifiedRender };

/** Sizes both 2D canvases to the render area at the device pixel ratio, then the 3D one. */
export function resize() {
  const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const area = canvas && canvas.parentElement;
  if (canvas && area) {
    const rect = area.getBoundingClientRect();
    const w = rect.width;
    const h = rect.height;
    canvas.width = Math.floor(w * dpr);
    canvas.height = Math.floor(h * dpr);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (offCanvas && offCtx) {
      offCanvas.width = canvas.width;
      offCanvas.height = canvas.height;
      offCtx.setTransform(dpr, 0, 0, dpr, 0, 0);
    }
  }
  try {
    resize3d();
  } catch (e) {
    log.error('render.dispatch', 'resize3d failed', { error: errText(e) });
  }
  scheduleRender();
}

const GROUPS_3D = ['camera-group', 'lighting-group', 'quality-group'];
// The ray-marched types read neither the Render group (density, stroke, brush, stamp import)
// nor the colour ramp: those are shown for the other renderers only.
const GROUPS_2D = ['transform-group', 'effects-group', 'layers-group', 'viewport-group', 'render-group'];
const ROWS_2D = ['color:ramp'];
const rowOf = (locator) => (typeof document === 'undefined'
  ? null
  : [...document.querySelectorAll('[data-ctrl]')].find((el) => el.getAttribute('data-ctrl') === locator) || null);

// Swaps overlap: a 3D type can still be loading when another type is picked. Only the latest
// swap may finish; an earlier one stops at its next await.
let swapSerial = 0;

// The control panel window draws nothing: its swap shows the type's control groups and leaves
// the canvases, and with them the 3D library and its WebGL context, alone. Its boot turns this off.
let drawsCanvas = true;

/** Whether this window's canvas swap draws (the render window) or only shows the groups. */
export function useCanvas(on) {
  drawsCanvas = !!on;
}

/** Shows the control groups of the type's renderer and hides the others; an unknown id changes nothing. */
export function showTypeGroups(typeKey) {
  const entry = getType(typeKey);
  if (!entry) return;
  const is3d = entry.renderer === '3d';
  for (const id of GROUPS_3D) show(byId(id), is3d);
  for (const id of GROUPS_2D) show(byId(id), !is3d);
  for (const locator of ROWS_2D) show(rowOf(locator), !is3d);
  show(byId('seed-group'), typeUsesSeed(typeKey));
}

/** Shows the canvas and the control groups of the type's renderer; warms a 3D type up. */
export async function swapCanvas(typeKey, applyCamDefault = true) {
  const entry = getType(typeKey);
  if (!entry) return;
  const mine = ++swapSerial;
  const isCurrent = () => mine === swapSerial;
  const is3d = entry.renderer === '3d';
  showTypeGroups(typeKey);
  if (!drawsCanvas) {
    // A pick here frames the type as the render window's own pick does: the camera goes with
    // the scene the render window receives, which swaps there without the default.
    if (is3d && applyCamDefault && applyTypeCameraDistance(entry, state.params)) run(panel.cameraSyncs());
    managePcmForType(typeKey).catch(noop);
    return;
  }
  if (is3d) {
    show(canvas, false);
    // The style sheet hides the WebGL canvas until a 3D type is shown: clearing the inline
    // value would fall back to that rule.
    show(canvas3d, true, 'block');
    try {
      await activate3d(entry, { applyCamDefault, isCurrent, onCameraChanged: () => run(panel.cameraSyncs()) });
    } catch (e) {
      if (isCurrent()) console.error('[3D] swapCanvas failed:', errText(e), e && e.stack);
    }
    // A later swap owns the camera, the info bar and the sample feed now.
    if (!isCurrent()) return;
    setInfo(info3d());
  } else {
    show(canvas3d, false);
    show(canvas, true);
    scheduleRender();
  }
  managePcmForType(typeKey).catch(noop);
}

// The host has one sample channel, and it is the render window's: a control panel window that
// armed the feed would take it away. The boot of the render window alone hands the feed over.
let sampleFeed = null;

/**
 * The sample feed (audio/audio-pcm.js's `audioPcm`) that this window arms and disarms for the
 * scopes, or null: none until the boot hands it over.
 */
export function useSampleFeed(feed) {
  sampleFeed = feed || null;
}

/** Arms the sample feed for the two scopes that read samples and disarms it otherwise. */
export async function managePcmForType(typeKey) {
  const feed = sampleFeed;
  if (!isScopeType(typeKey)) {
    if (feed && feed.isActive()) await feed.disable();
    return;
  }
  ensureAnimLoop();
  if (feed) {
    if (needsPcm(typeKey)) {
      try {
        await feed.enable({ stereo: !!needsStereo(typeKey), source: getActiveSource() === 'mic' ? 'mic' : 'system' });
      } catch (e) {
        log.debug('scopes', '[scopes] PCM enable skipped:', { error: errText(e) });
      }
    } else if (feed.isActive()) {
      await feed.disable();
    }
  }
}

/**
 * Runs the scope's Live-monitor side effect with the current `live` value. Only the user's
 * pick of the type runs it (the toggle runs it on its own change): a restore, a mirrored scene
 * or a change of audio source keeps the bindings that the scene's sliders carry.
 */
export async function runLiveHandler(typeKey) {
  const entry = getType(typeKey);
  const live = (entry && Array.isArray(entry.controls) ? entry.controls : []).find((c) => c && c.key === 'live');
  if (live && typeof live.onChange === 'function') {
    try {
      await live.onChange(!!(state.params && state.params.live));
    } catch (e) {
      log.debug('scopes', '[scopes] live onChange skipped:', { error: errText(e) });
    }
  }
}

/** Re-reads the view sliders from the state. */
export const syncViewSliders = () => run(panel.viewSyncs());
/** Re-reads the camera sliders from the state. */
export const syncCameraSliders = () => run(panel.cameraSyncs());

/** The seed text read as a base-10 integer ("12abc" → 12), or null when it holds none. */
export function parseSeed(text) {
  const n = parseInt(String(text), 10);
  return Number.isNaN(n) ? null : n;
}

/** A random palette from four uniform draws of `random`, in order; the ramp stays. */
export function randomPalette(color, random = Math.random) {
  const [a, b, c, d] = [random(), random(), random(), random()];
  color.hueStart = a;
  color.hueSpan = b * 1.4 - 0.7;
  color.sat = 0.55 + c * 0.4;
  color.light = 0.4 + d * 0.3;
}

function on(id, type, fn) {
  const el = byId(id);
  if (el) el.addEventListener(type, () => fn(el));
  return el;
}

function reseedAndRender() {
  panel.reseedParams();
  scheduleRender();
}

// Tells the scene's keepers (the session save, the crash flush, the agents' state mirror) of a
// change that no undo step records; a failing keeper never stops the control.
function changed(what) {
  try {
    hooks.sceneChanged(what);
  } catch (e) {
    log.warn('render.dispatch', 'scene-change notice failed', { what, error: errText(e) });
  }
}

/**
 * Wires the type select and the Visual-tab controls of the boot: type reset, seed, random
 * seed, random palette, background and its gradient, additive compositing. None of them
 * pushes an undo entry; each change reaches the scene's keepers at once all the same, so a
 * Quit, a crash or a script's read right after it finds the scene on screen.
 */
export function wireTypeControls() {
  on('type', 'change', async (el) => {
    state.type = el.value;
    try {
      setItem(LAST_TYPE_KEY, state.type);
    } catch (e) {
      log.warn('render.dispatch', 'last type not stored', { error: errText(e) });
    }
    panel.reseedParams();
    panel.buildTypeControls();
    changed('type');
    await swapCanvas(state.type);
    await runLiveHandler(state.type);
    panel.refreshBrushVisibility();
    scheduleRender();
    // The swap set the type's own camera distance: the keepers take the scene again.
    changed('type');
  });

  on('reset-type', 'click', async () => {
    const entry = getType(state.type);
    const name = entry && entry.label ? entry.label : state.type;
    const ok = await confirmDialog({
      title: 'Reset this fractal?',
      message: `Reset all settings for "${name}" to defaults? ` +
        'This clears color, transform, effects, layers, reactivity and shape ' +
        'tweaks for the current scene. You can undo with ⌘Z.',
      confirmLabel: 'Reset',
      cancelLabel: 'Cancel',
    });
    if (ok) hooks.resetType();
  });

  on('seed', 'input', (el) => {
    const n = parseSeed(el.value);
    if (n === null) return;
    state.seed = n;
    reseedAndRender();
    changed('seed');
  });
  on('reseed', 'click', () => {
    state.seed = Math.floor(Math.random() * 1e9);
    const field = byId('seed');
    if (field) field.value = String(state.seed);
    reseedAndRender();
    changed('seed');
  });
  on('recolor', 'click', () => {
    randomPalette(state.color);
    run(panel.colorSyncs());
    scheduleRender();
    changed('palette');
  });

  on('bg', 'input', (el) => {
    state.bg = el.value;
    scheduleRender();
    changed('background');
  });
  const g = state.bgGradient;
  const enabled = byId('bg-gradient-enabled');
  const row = byId('bg-gradient-row');
  if (enabled) enabled.checked = !!g.enabled;
  show(row, !!g.enabled);
  on('bg-gradient-enabled', 'change', (el) => {
    g.enabled = !!el.checked;
    show(row, g.enabled);
    scheduleRender();
    changed('background');
  });
  const end = byId('bg-gradient-end');
  if (end) end.value = g.endColor;
  on('bg-gradient-end', 'input', (el) => {
    g.endColor = el.value;
    scheduleRender();
    changed('background');
  });
  const angle = byId('bg-gradient-angle');
  if (angle) angle.value = String(g.angle);
  on('bg-gradient-angle', 'input', (el) => {
    const v = parseFloat(el.value);
    g.angle = Number.isNaN(v) ? 0 : v;
    scheduleRender();
    changed('background');
  });
  on('composite', 'change', (el) => {
    state.effects.composite = !!el.checked;
    scheduleRender();
    changed('composite');
  });
}

/**
 * On the WebGL canvas: a lost context is kept restorable; a restored one makes the 3D host
 * drop its context and materials and the next frame rebuilds them.
 */
export function wireWebglContextHandlers(el) {
  if (!el) return;
  el.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    console.warn('webglcontextlost on canvas3d — three.js renderer paused until contextrestored');
  });
  el.addEventListener('webglcontextrestored', () => {
    console.warn('webglcontextrestored on canvas3d — re-initialising three.js');
    try {
      reinitOnContextRestore();
    } catch (e) {
      log.error('render.dispatch', 'context restore failed', { error: errText(e) });
    }
    scheduleRender();
  });
}

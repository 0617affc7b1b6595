// The scene snapshot and its restore. `snapshotState` turns the live scene (the central state
// and every slider animator) into one independent JSON record; `restoreState` applies a record
// of any format back: the model half writes the state, the UI half rebuilds the controls,
// reconfigures the animators and fires the post-restore hook, so every restore is one undo step.
//
// Only the render window starts the audio source a restored scene names: the boot says so with
// `setRestoreStartsSource`; elsewhere a restore only shows the source in the picker.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { TYPES, getType } from '../core/types.js';
import { $ } from '../core/dom.js';
import { isHosted } from '../core/runtime.js';
import { getActiveSource } from '../audio/audio-source.js';
import { enableMic, enableSystem, showCapturedSource } from '../audio/audio.js';
import { showRenderWindowAudio } from '../audio/audio-remote.js';
import { animators, ensureAnimLoop, scheduleRender } from '../core/scheduler.js';
import { DEFAULT_FREQ } from '../controls/controls.js';
import { animatorId, setFromLegacyEnabled, setMuted, setSoloed } from '../core/slider-state.js';
import {
  buildColorControls, buildEffectControls, buildLayerControls, buildRenderControls, buildSmoothingControls,
  buildTransformControls, buildTypeControls, buildViewControls, reseedParams, syncBrushUI,
} from '../controls/ui.js';
import { closeSpectrumPopover } from '../controls/audio-spectrum.js';
import { registerStoredStamps } from '../render/2d/art-brush-svg.js';
import { applySceneScale, userResolutionScale } from '../render/3d/quality.js';
import { extendSnapshot, isPresetTypeStale, migratePreset, PRESET_FORMAT_VERSION } from './preset-migration.js';

export { PRESET_FORMAT_VERSION };

let startsSource = false;

/**
 * This window's part in a restore of a scene with audio on: true, the scene's source starts here
 * (the render window, which owns capture); false, the default, it only shows in the picker.
 */
export function setRestoreStartsSource(on) {
  startsSource = !!on;
}

let postRestoreHook = null;
let swapCanvasHook = null;

/** The one callback (label) at the end of every restore; a new one replaces the old one. */
export function registerPostRestoreHook(fn) {
  postRestoreHook = typeof fn === 'function' ? fn : null;
}

/** The one callback (type id, applyCamDefault) that swaps the visible canvas after a restore. */
export function registerSwapCanvasHook(fn) {
  swapCanvasHook = typeof fn === 'function' ? fn : null;
}

// ---------------------------------------------------------------------------------------------
// Copies.

const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

/**
 * A deep copy of JSON-shaped data; anything that JSON cannot carry (functions, symbols) is left
 * out. Every key is kept as plain data, as JSON.parse makes it: a key named "__proto__" (an
 * imported file's name, say) becomes an own property and never sets the copy's prototype.
 */
export function copyJson(v) {
  if (v === null || typeof v !== 'object') return typeof v === 'function' || typeof v === 'symbol' ? undefined : v;
  if (Array.isArray(v)) return v.map((x) => {
    const c = copyJson(x);
    return c === undefined ? null : c;
  });
  const out = {};
  for (const k of Object.keys(v)) {
    const c = copyJson(v[k]);
    if (c === undefined) continue;
    if (k === '__proto__') Object.defineProperty(out, k, { value: c, writable: true, enumerable: true, configurable: true });
    else out[k] = c;
  }
  return out;
}

const copyFlat = (rec) => ({ ...rec });

// ---------------------------------------------------------------------------------------------
// Snapshot.

const LIVE_SOURCES = new Set(['mic', 'system']);

function audioSource() {
  const live = getActiveSource();
  if (LIVE_SOURCES.has(live)) return live;
  const picked = state.audio.source;
  return typeof picked === 'string' && picked ? picked : 'off';
}

// A band's unset fields (no attack, release, scale, floor or name of its own) are written as
// null, so the snapshot's text keeps every field of the record.
function copyBand(band) {
  if (!isObj(band)) return copyJson(band);
  const out = {};
  for (const k of Object.keys(band)) {
    if (UNSAFE_KEYS.has(k)) continue;
    const c = copyJson(band[k]);
    out[k] = c === undefined ? null : c;
  }
  return out;
}

function sliderEntry(a) {
  return {
    min: a.min,
    max: a.max,
    mode: a.mode,
    audioBand: a.audioBand == null ? null : copyBand(a.audioBand),
    freq: a.freq,
    muted: !!a.muted,
    soloed: !!a.soloed,
    inverse: !!a.inverse,
  };
}

/** A new, independent snapshot of the live scene and every animator, at the current format. */
export function snapshotState() {
  const sliders = {};
  for (const a of animators) sliders[animatorId(a)] = sliderEntry(a);
  const s = state;
  const hue = Number(s.hueOffset);
  const base = {
    v: PRESET_FORMAT_VERSION,
    type: s.type,
    seed: s.seed,
    bg: s.bg,
    color: copyFlat(s.color),
    opts: copyFlat(s.opts),
    transform: copyFlat(s.transform),
    effects: copyFlat(s.effects),
    layers: copyFlat(s.layers),
    view: copyFlat(s.view),
    params: copyJson(s.params) || {},
    animate: !!s.animate,
    hueOffset: s.hueOffset == null || Number.isNaN(hue) ? 0 : hue,
    audio: {
      gain: s.audio.gain,
      preset: s.audio.preset,
      smoothing: {
        bass: s.audio.smoothing.bass,
        mid: s.audio.smoothing.mid,
        high: s.audio.smoothing.high,
      },
      enabled: !!s.audio.enabled,
      source: audioSource(),
    },
    brush: {
      shape: s.brush.shape,
      scale: s.brush.scale,
      rotation: s.brush.rotation,
      customPaths: copyJson(s.brush.customPaths) || {},
    },
    filters: copyFlat(s.filters),
    sliders,
  };
  const out = extendSnapshot(base, s);
  out.quality.resolutionScale = userResolutionScale(s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Restore, model half.

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
const isColour = (v) => typeof v === 'string' && HEX_COLOUR.test(v);
const COLOUR_KEYS = new Set(['endColor']);

// A value from outside fits a live slot when it has the slot's kind: a finite number for a
// number, a bool for a bool, "#rrggbb" for a colour, text for text. Anything else leaves the
// live value as it is.
function fits(live, v, key) {
  if (typeof live === 'number') return typeof v === 'number' && Number.isFinite(v);
  if (typeof live === 'boolean') return typeof v === 'boolean';
  if (typeof live === 'string') return COLOUR_KEYS.has(key) ? isColour(v) : typeof v === 'string';
  return false;
}

/** Copies into `live` only the keys it declares, each only when the value fits its slot. */
function mergeDeclared(live, src) {
  if (!isObj(live) || !isObj(src)) return;
  for (const k of Object.keys(live)) {
    if (UNSAFE_KEYS.has(k) || !own(src, k)) continue;
    if (fits(live[k], src[k], k)) live[k] = src[k];
  }
}

// The scale a scene carries is the one the user set; while an animation runs with the scale
// held down, the quality module decides what the live scale becomes.
function restoreQuality(s, src) {
  if (!isObj(src)) return;
  const scale = src.resolutionScale;
  mergeDeclared(s.quality, { ...src, resolutionScale: s.quality.resolutionScale });
  if (fits(s.quality.resolutionScale, scale, 'resolutionScale')) applySceneScale(s, scale);
}

let knownTypes = null;
const typeIds = () => {
  // Rebuilt when the registry grows (the 3D table can arrive after this module loads).
  const ids = Object.keys(TYPES);
  if (!knownTypes || knownTypes.size !== ids.length) knownTypes = new Set(ids);
  return knownTypes;
};

/**
 * Migrates the snapshot and writes it into the central state object, record by record, in
 * place. Answers the migrated snapshot, or false when it is not a scene. No DOM access.
 */
export function restoreStateModel(snap) {
  const m = migratePreset(snap);
  if (!m) return false;
  const s = state;
  const stale = isPresetTypeStale(m, typeIds());
  if (stale) {
    console.warn(`Preset type '${String(m.type)}' not found in this build; keeping current type '${s.type}' and applying everything else.`);
  } else if (typeof m.type === 'string') s.type = m.type;
  if (Number.isSafeInteger(m.seed)) s.seed = m.seed;
  if (isColour(m.bg)) s.bg = m.bg;
  for (const k of ['color', 'opts', 'transform', 'effects', 'layers', 'view']) mergeDeclared(s[k], m[k]);
  if (isObj(m.audio)) {
    const a = m.audio;
    if (typeof a.gain === 'number' && Number.isFinite(a.gain)) s.audio.gain = a.gain;
    if (typeof a.preset === 'string') s.audio.preset = a.preset;
    mergeDeclared(s.audio.smoothing, a.smoothing);
    if (typeof a.enabled === 'boolean') s.audio.enabled = a.enabled;
    if (typeof a.source === 'string') s.audio.source = a.source;
  }
  s.animate = !!m.animate;
  s.hueOffset = typeof m.hueOffset === 'number' && Number.isFinite(m.hueOffset) ? m.hueOffset : 0;
  if (isObj(m.params)) s.params = copyJson(m.params);
  if (isObj(m.brush)) {
    const b = m.brush;
    if (typeof b.shape === 'string') s.brush.shape = b.shape;
    if (typeof b.scale === 'number' && Number.isFinite(b.scale)) s.brush.scale = b.scale;
    if (typeof b.rotation === 'number' && Number.isFinite(b.rotation)) s.brush.rotation = b.rotation;
    if (isObj(b.customPaths)) s.brush.customPaths = copyJson(b.customPaths);
  }
  // Imported stamps the scene carries and this run has not registered yet (a later launch).
  registerStoredStamps(s.brush.customPaths);
  for (const k of ['filters', 'camera', 'lighting', 'bgGradient']) mergeDeclared(s[k], m[k]);
  restoreQuality(s, m.quality);
  return m;
}

// ---------------------------------------------------------------------------------------------
// Restore, UI half.

function controlKeys(entry) {
  const keys = [];
  for (const c of Array.isArray(entry?.controls) ? entry.controls : []) {
    if (Array.isArray(c)) keys.push(c[0]);
    else if (c && (c.kind === 'dropdown' || c.kind === 'toggle')) keys.push(c.key);
  }
  return keys;
}

function setInput(id, apply) {
  const el = $(id);
  if (el) apply(el);
}

function startAudio(setStatus) {
  let target = state.audio.source;
  if (!target || target === 'off') target = isHosted() ? 'system' : 'mic';
  const fn = target === 'system' ? enableSystem : enableMic;
  const rejected = (err) => {
    console.warn(`[preset] ${target} enable on restore rejected:`, err);
    setStatus(`Audio "${target}" couldn't auto-enable; pick a source manually.`);
    // The scene said audio on; the page says what really runs.
    showCapturedSource();
  };
  if (startsSource) {
    try {
      Promise.resolve(fn()).then((ok) => {
        if (ok === false) rejected(new Error('enable returned false'));
      }, rejected);
    } catch (err) {
      rejected(err);
    }
  }
  // The picker shows the source without running its change handler.
  setInput('audiosource', (el) => { el.value = target; });
}

const bandFields = (b) => (b && typeof b === 'object' ? { lo: b.lo, hi: b.hi, presetName: b.presetName, signal: b.signal } : b ?? null);

function applyEntry(a, entry, counts) {
  const loc = animatorId(a);
  const mode = typeof entry.mode === 'string' ? entry.mode : 'off';
  if (!(mode === 'off' && a.mode === 'off')) {
    log.info('scene.preset', 'slider mode restore', {
      locator: loc, mode: a.mode, freq: a.freq, band: bandFields(a.audioBand), to: { mode, freq: entry.freq, band: bandFields(entry.audioBand) },
    });
    a.setMode(mode, entry.audioBand, entry.freq);
    log.info('scene.preset', 'slider mode restored', { locator: loc, mode: a.mode, freq: a.freq, band: bandFields(a.audioBand) });
    if (mode === 'audio' && a.mode !== 'audio') {
      console.warn(`[preset-restore] FAILED to set "${loc}" to audio mode (normalizeAudioBand may have rejected the band)`);
    }
  } else if (typeof entry.freq === 'number' && entry.freq !== a.freq) {
    // A stopped sine keeps the speed the user set: the next ▶ starts at it.
    a.setMode('off', null, entry.freq);
  }
  if (mode === 'audio' && a.mode === 'audio') counts.audio++;
  if (mode === 'sine') counts.sine++;

  if (own(entry, 'enabled') && !own(entry, 'muted') && !own(entry, 'soloed')) setFromLegacyEnabled(a, entry.enabled);
  else {
    setMuted(a, entry.muted === true);
    setSoloed(a, entry.soloed === true);
  }
  a.inverse = !!a.allowInverse && entry.inverse === true;
  if (typeof a.refreshInverseBtn === 'function') a.refreshInverseBtn();
  if (typeof a.sync === 'function') a.sync();
  const lo = Number(entry.min);
  const hi = Number(entry.max);
  if (own(entry, 'min') && own(entry, 'max') && Number.isFinite(lo) && Number.isFinite(hi) && (lo !== a.min || hi !== a.max)) {
    if (typeof a.applyRange === 'function') a.applyRange(lo, hi);
  }
}

// The groups whose sliders belong to the scene, in rebuild order. The type's own controls are
// rebuilt after them every time: their rows follow the type and the parameters.
const SCENE_GROUPS = [
  ['color', buildColorControls],
  ['render', buildRenderControls],
  ['view', buildViewControls],
  ['transform', buildTransformControls],
  ['effect', buildEffectControls],
  ['layer', buildLayerControls],
  ['audio-smooth', buildSmoothingControls],
];

// Puts an animator back to what a fresh build of its row gives: off, default speed, declared
// range, no mute, solo or inverse, showing the state's value.
function renewAnimator(a) {
  if (a.mode !== 'off') a.setMode('off');
  a.freq = DEFAULT_FREQ;
  setMuted(a, false);
  setSoloed(a, false);
  if (a.inverse) {
    a.inverse = false;
    a.refreshInverseBtn();
  }
  a.sync();
  if (a.min !== a.defaultMin || a.max !== a.defaultMax) a.applyRange(a.defaultMin, a.defaultMax);
  a.refreshMuteSoloButtons();
}

// The rows of these groups never change, so a group that is already built is renewed in place,
// which leaves every slider exactly as a rebuild would at a fraction of its cost (restores run
// on every undo step and every mirrored scene). A group not built yet is built.
function renewGroup(group, build) {
  const list = animators.filter((a) => a.group === group);
  const renewable = list.length > 0 && list.every((a) => typeof a.applyRange === 'function' && a.range?.isConnected);
  if (!renewable) {
    build();
    return;
  }
  for (const a of list) renewAnimator(a);
}

/**
 * Rebuilds the scene's control groups and brings every animator to the snapshot. False when
 * the page has no control panel or the snapshot is not a scene.
 * @param {object} snap a raw or already migrated snapshot
 * @param {{prevType?: string, prevCamDist?: number, keepAudio?: boolean}} [opts] `keepAudio`:
 *   the capture and the source picker stay as they are, whatever the scene says of them
 */
export function restoreStateUI(snap, opts = {}) {
  if (!$('colorctrls')) return false;
  try {
    closeSpectrumPopover();
  } catch (err) {
    log.warn('scene.preset', 'closing the band editor threw', { error: errText(err) });
  }
  const m = isObj(snap) && own(snap, 'v') && own(snap, 'sliders') ? snap : migratePreset(snap);
  if (!m) return false;
  const o = opts || {};
  const status = $('preset-status');
  const setStatus = (t) => { if (status) status.textContent = t; };

  setInput('type', (el) => { el.value = String(state.type); });
  setInput('seed', (el) => { el.value = String(state.seed); });

  if (o.prevType !== undefined && o.prevType !== state.type) {
    const keys = controlKeys(getType(state.type));
    if (keys.length && keys.some((k) => !isObj(state.params) || !own(state.params, k))) reseedParams();
  }

  const g = state.bgGradient;
  setInput('bg', (el) => { el.value = state.bg; });
  setInput('bg-gradient-enabled', (el) => { el.checked = !!g.enabled; });
  setInput('bg-gradient-end', (el) => { el.value = g.endColor; });
  setInput('bg-gradient-angle', (el) => { el.value = String(g.angle); });
  setInput('bg-gradient-row', (el) => { el.style.display = g.enabled ? '' : 'none'; });
  setInput('composite', (el) => { el.checked = !!state.effects.composite; });
  setInput('animate', (el) => { el.checked = !!state.animate; });
  if (state.animate) ensureAnimLoop();

  // A scene with audio on starts its source; any other, and a step of the history, which
  // records no change of source, leaves the capture as it is, and the page's audio state and
  // picker say what runs, not what the scene was saved with.
  if (state.audio.enabled && !o.keepAudio) startAudio(setStatus);
  else if (startsSource) showCapturedSource();
  // The panel starts nothing: it shows what the render window runs.
  if (!startsSource) showRenderWindowAudio();

  for (const [group, build] of SCENE_GROUPS) renewGroup(group, build);
  buildTypeControls();
  syncBrushUI();

  const sliders = isObj(m.sliders) ? m.sliders : {};
  const unmatched = new Set(Object.keys(sliders));
  const counts = { audio: 0, sine: 0 };
  for (const a of [...animators]) {
    const loc = animatorId(a);
    if (!own(sliders, loc) || !isObj(sliders[loc])) continue;
    unmatched.delete(loc);
    applyEntry(a, sliders[loc], counts);
  }
  for (const a of animators) if (typeof a.refreshMuteSoloButtons === 'function') a.refreshMuteSoloButtons();
  for (const a of animators) if (typeof a.sync === 'function') a.sync();
  setInput('audiopreset', (el) => { el.value = String(state.audio.preset); });

  if (swapCanvasHook) {
    const typeChanged = o.prevType !== undefined && o.prevType !== state.type;
    const camUnchanged = o.prevCamDist !== undefined && Math.abs((Number(state.camera.distance) || 0) - (Number(o.prevCamDist) || 0)) < 1e-6;
    try {
      const r = swapCanvasHook(state.type, typeChanged && camUnchanged);
      if (r && typeof r.catch === 'function') r.catch((err) => console.warn('[preset] swapCanvas hook threw:', err));
    } catch (err) {
      console.warn('[preset] swapCanvas hook threw:', err);
    }
  }
  scheduleRender();
  setTimeout(scheduleRender, 100);

  let summary = `· ${counts.audio} audio · ${counts.sine} sine`;
  if (state.audio.enabled) summary += ` · src=${state.audio.source || '(default)'}`;
  if (unmatched.size) summary += ` · ${unmatched.size} unmatched`;
  console.log(`[preset-restore] complete: ${summary} (animators=${animators.length}, sliders in snap=${Object.keys(sliders).length})`);
  if (unmatched.size) console.warn(`[preset-restore] sliders in snap with no matching animator: ${[...unmatched].join(', ')}`);
  if (status) status.dataset.lastRestoreSummary = summary;

  if (postRestoreHook) {
    const name = m.name;
    const label = typeof name === 'string' && name ? `preset apply: ${name}` : 'preset apply';
    try {
      postRestoreHook(label);
    } catch (err) {
      console.warn('preset post-restore hook threw:', err);
    }
  }
  return true;
}

/**
 * Applies a snapshot of any format to the live scene. False only when it is not a scene;
 * true also when the page has no control panel and only the state was written.
 */
export function restoreState(snap, { keepAudio = false } = {}) {
  const prevType = state.type;
  const prevCamDist = state.camera.distance;
  const m = restoreStateModel(snap);
  if (!m) return false;
  restoreStateUI(m, { prevType, prevCamDist, keepAudio });
  return true;
}

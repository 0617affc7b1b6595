// The frame scheduler, the animation loop and the animator registry.
//
// One page-wide rule: nothing draws outside an animation frame. `scheduleRender` merges every
// "something changed" into one pending frame; `ensureAnimLoop` runs one self-sustaining loop
// while anything moves (audio, animated sliders, the hue cycle, a recording, a live scope) and
// stops itself when nothing does. Both call the one render function the boot installs.
//
// The boot registers the entry points of the modules above this one (undo, audio levels, band
// engine and editor, recording, adaptive quality) with `setControlsHooks`; until it does, the
// calls into them do nothing. The slider widget above imports the band engine and editor itself.
// No document or window access at import time.
import { state } from './state.js';
import { getType } from './types.js';
import { errText, log } from './log.js';
import { hookRegistry } from './hooks.js';
import { animatorId, forgetSolo, shouldGateAnimator } from './slider-state.js';

/** @typedef {import('./animator.js').Animator} Animator */

const TAU = Math.PI * 2;

// ---------------------------------------------------------------------------------------------
// Late-bound entry points of other modules.

function defaultNormalizeBand(band) {
  if (!band || typeof band !== 'object') return null;
  const lo = Number(band.lo);
  const hi = Number(band.hi);
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || !(hi > lo)) return null;
  return { ...band, lo, hi };
}

const noop = () => {};
const DEFAULT_HOOKS = {
  pushSnapshot: noop, // (label) — undo history
  unrecordedChange: noop, // (animator, what) — the slider changed what the snapshot keeps but no undo step
  // records: its mode or band ("mode", "band"), its sine speed ("speed") or its operating range ("range")
  updateAudio: noop, // (now) — legacy bass/mid/high levels
  updateVUMeter: noop, // () — the three meters
  normalizeAudioBand: defaultNormalizeBand, // (band | legacy name) → band | null
  computeBandLevel: () => 0, // (lo, hi, animator, gain, attackMs, releaseMs, signal, scale, noiseFloor) → 0..1
  isBandEditorOpenFor: () => false, // (animator) → bool
  closeBandEditor: noop, // ()
  isRecording: () => false, // () → bool
  renderRecFrame2D: noop, // () — the 2D recording frame
  recordFrame: null, // (is3d) — a recording tick: the recorder draws or takes its frame (2D: before the live
  // frame; 3D: after it)
  msToRecordingSlot: () => Infinity, // () → ms until a 2D recording needs its next frame
  adaptiveTick: null, // (state, lastRenderMs) → bool
  adaptiveSettle: null, // (state) → bool: once the loop stops, the scale the user set comes back
  lastRenderMs3d: () => 0, // () → ms of the last 3D draw
  resize3d: noop, // ()
};
const registry = hookRegistry('setControlsHooks', DEFAULT_HOOKS);
const { hooks } = registry;

/**
 * Registers entry points of modules that would otherwise import this one. Unknown names throw.
 * @type {(partial: Partial<typeof DEFAULT_HOOKS>) => void}
 */
export const setControlsHooks = registry.set;

/** Test seam: every hook back to its default. */
export const resetControlsHooks = registry.reset;

/** Pushes one undo step through the undo history once it is registered; never throws. */
export function pushUndo(label) {
  try {
    hooks.pushSnapshot(label);
  } catch (err) {
    log.warn('controls', 'undo push failed', { label, error: errText(err) });
  }
}

/**
 * Tells the owners that a slider changed what the scene snapshot keeps but no undo step records
 * (`what`: "mode", "band", "speed" or "range"), so whatever keeps the scene (the session save and
 * the crash flush) hears it here. Never throws.
 */
export function notifyUnrecordedChange(a, what) {
  try {
    hooks.unrecordedChange(a, what);
  } catch (err) {
    log.warn('controls', 'unrecorded-change hook failed', { key: a && a.key, what, error: errText(err) });
  }
}

// ---------------------------------------------------------------------------------------------
// Frame scheduler.


const raf = (cb) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(() => cb(nowMs()), 16);
const nowMs = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

let renderFn = null;
let pending = false;
let loopHandle = null;
let lastTick = 0;
let renderErrors = 0;

/** Installs the one render function; a later call replaces an earlier one. */
export function setRenderFn(fn) {
  renderFn = typeof fn === 'function' ? fn : null;
}

function callRender() {
  if (!renderFn) return;
  try {
    renderFn();
  } catch (err) {
    // A throwing renderer must not kill the loop or wedge the scheduler; report the first
    // few failures and then stay quiet.
    renderErrors += 1;
    if (renderErrors <= 5 || renderErrors % 600 === 0) {
      log.error('controls', 'render failed', { count: renderErrors, error: String(err && err.stack ? err.stack : err) });
    }
  }
}

/** Asks for one render on the next animation frame; requests before it merge into one. */
export function scheduleRender() {
  if (pending) return;
  pending = true;
  raf(() => {
    pending = false;
    callRender();
  });
}

/** Starts the animation loop unless it is running. */
export function ensureAnimLoop() {
  if (loopHandle !== null) return;
  lastTick = nowMs();
  loopHandle = raf(tick);
}

/** Whether the animation loop is running (for observers and tests). */
export function isAnimLoopRunning() {
  return loopHandle !== null;
}

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

function activeTypeIsLiveContinuous(entry) {
  if (!entry || !entry.needsContinuousRender) return false;
  if (typeof state.type === 'string' && state.type.startsWith('scope-')) return !!(state.params && state.params.live);
  return true;
}

/** @param {Animator} a */
function bandLevel(a) {
  let band = a.audioBand;
  if (typeof band === 'string') {
    band = hooks.normalizeAudioBand(band);
    if (!band) return null;
    a.audioBand = band;
  }
  const gain = typeof band.gain === 'number' ? band.gain : 1.0;
  const attackMs = typeof band.attackMs === 'number' ? band.attackMs : undefined;
  const releaseMs = typeof band.releaseMs === 'number' ? band.releaseMs : undefined;
  const noiseFloor = typeof band.noiseFloor === 'number' ? band.noiseFloor : undefined;
  const signal = band.signal ? band.signal : undefined;
  const scale = band.scale === 'linear' || band.scale === 'log' ? band.scale : undefined;
  let level = Number(hooks.computeBandLevel(band.lo, band.hi, a, gain, attackMs, releaseMs, signal, scale, noiseFloor));
  if (!Number.isFinite(level)) level = 0;
  a.lastLevel = level;
  a.levelPeak = Math.max(level, 0.98 * (a.levelPeak || 0));
  a.levelEMA = a.levelEMA === undefined ? level : 0.95 * a.levelEMA + 0.05 * level;
  return clamp(level, 0, 1);
}

// Above this many animated widgets on screen, widget redraws alternate between frames.
const STAGGER_ABOVE = 12;
/** While a 2D recording takes frames, the live view is still drawn at least this often. */
const LIVE_GAP_MS = 100;
let lastLiveDraw = -Infinity;
// How long the last live frame took to draw, in ms.
let liveMs = 0;
let visibleAnimated = 0;
let parity = 0;

function tick(now) {
  let stayAlive = false;
  let needRender = false;
  let visibleNow = 0;
  const stagger = visibleAnimated > STAGGER_ABOVE;
  parity ^= 1;
  try {
    if (state.audio && state.audio.enabled) {
      hooks.updateAudio(now);
      hooks.updateVUMeter();
      stayAlive = true;
    }
    for (let i = 0; i < animators.length; i++) {
      const a = animators[i];
      if (a.mode === 'off') continue;
      stayAlive = true;
      if (shouldGateAnimator(a)) continue;
      let v;
      if (a.mode === 'sine') {
        const t = (now - a.startTime) / 1000;
        const phase0 = Math.asin(clamp(a.startNorm, -1, 1));
        v = a.min + (a.max - a.min) * (0.5 + 0.5 * Math.sin(phase0 + TAU * a.freq * t));
      } else if (a.mode === 'audio' && a.audioBand) {
        const level = bandLevel(a);
        if (level === null) continue;
        v = a.min + (a.max - a.min) * level;
      } else {
        continue;
      }
      if (!Number.isFinite(v)) continue;
      // The state gets every frame's value; with many widgets on screen each one redraws its
      // thumb and readout on alternate frames (DOM writes dominate the tick's cost).
      const onScreen = a._isOnScreen();
      if (onScreen) visibleNow++;
      a._showPosition(a.step >= 1 ? Math.round(v) : v, true, !stagger || (i & 1) === parity);
      needRender = true;
    }
    if (state.animate) {
      const h = (Number(state.hueOffset) || 0) + (0.08 * (now - lastTick)) / 1000;
      state.hueOffset = ((h % 1) + 1) % 1;
      needRender = stayAlive = true;
    }
    lastTick = now;
    const recording = !!hooks.isRecording();
    if (recording) needRender = stayAlive = true;
    const entry = getType(state.type);
    if (activeTypeIsLiveContinuous(entry)) needRender = stayAlive = true;
    if (needRender) {
      const is3d = !!entry && entry.renderer === '3d';
      const recorder = recording && typeof hooks.recordFrame === 'function' ? hooks.recordFrame : null;
      if (recorder && !is3d) recorder(false);
      // While a 2D recording takes frames by slot, a live frame that would still be drawing when
      // the next one is due is left out: that frame would be late, and one late by a whole slot
      // is missing from the file. The live view still moves every LIVE_GAP_MS. A 3D frame is
      // taken from the live render.
      const live = !recording || is3d || hooks.msToRecordingSlot() >= liveMs || now - lastLiveDraw >= LIVE_GAP_MS;
      if (live) {
        const t0 = nowMs();
        callRender();
        liveMs = nowMs() - t0;
        lastLiveDraw = now;
      }
      if (recording && is3d && recorder) recorder(true);
      else if (recording && !is3d && !recorder) hooks.renderRecFrame2D();
      // The resolution holds still while recording: the capture keeps one size throughout.
      if (is3d && !recording && typeof hooks.adaptiveTick === 'function') {
        if (hooks.adaptiveTick(state, hooks.lastRenderMs3d())) hooks.resize3d();
      }
    }
  } catch (err) {
    log.error('controls', 'animation tick failed', { error: String(err && err.stack ? err.stack : err) });
  } finally {
    visibleAnimated = visibleNow;
    loopHandle = stayAlive ? raf(tick) : null;
    // A loop that runs on only for the meters draws no frame: the picture stands still as it
    // does once the loop stops.
    if (!needRender) settleResolution();
  }
}

// The picture stands still (the loop stopped, or it runs on for the meters alone): a resolution
// the adaptive rule lowered while frames ran late goes back to the user's, and the still is
// drawn once more at it.
function settleResolution() {
  if (typeof hooks.adaptiveSettle !== 'function') return;
  try {
    if (!hooks.adaptiveSettle(state)) return;
    hooks.resize3d();
    scheduleRender();
  } catch (err) {
    log.error('controls', 'resolution settle failed', { error: String(err && err.stack ? err.stack : err) });
  }
}

// ---------------------------------------------------------------------------------------------
// Animator registry.

/**
 * Every slider's animator, in build order; the loop walks it every frame. Each one is the record
 * core/animator.js declares, filled in by its slider widget.
 * @type {Animator[]}
 */
export const animators = [];

/** Removes every animator of that group (and its locators from the solo set). */
export function clearAnimatorsByGroup(group) {
  let w = 0;
  for (let r = 0; r < animators.length; r++) {
    const a = animators[r];
    if (a.group === group) {
      if (hooks.isBandEditorOpenFor(a)) hooks.closeBandEditor();
      forgetSolo(a);
      if (typeof a._detach === 'function') a._detach();
    } else animators[w++] = a;
  }
  animators.length = w;
}

/**
 * The animator with that locator ("group:key"), or null. Never throws on outside text.
 * @returns {Animator|null}
 */
export function findAnimator(locator) {
  if (typeof locator !== 'string') return null;
  for (const a of animators) if (animatorId(a) === locator) return a;
  return null;
}

/**
 * Binds a slider to an audio band, or unbinds it with null. `target` is a locator
 * "group:key" (preferred: several groups share keys) or a bare key (the first animator with
 * it). Answers false when no animator matches or the band is rejected, true otherwise.
 */
export function setAnimatorAudioBand(target, band) {
  if (typeof target !== 'string' || !target) return false;
  const a = target.includes(':') ? findAnimator(target) : animators.find((x) => x.key === target);
  if (!a) return false;
  if (band == null) {
    a.setMode('off');
    return true;
  }
  const norm = hooks.normalizeAudioBand(band);
  if (!norm) return false;
  a.setMode('audio', norm);
  return true;
}


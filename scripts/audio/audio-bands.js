// The per-slider band engine: the audio band record, its normalisation, the built-in ranges,
// the five signals computed over a band of the live byte spectrum, the attack/release envelope
// per slider, and the band library (named bands kept in the store).
//
// `computeBandLevel` runs every frame for every audio-driven slider: one pass over the band's
// bins, constant-time smoothing, and no allocation except when a flux slider's width changes.
import { state } from '../core/state.js';
import { register, getItem, setItem } from '../core/store.js';
import { errText, log } from '../core/log.js';
import { getAudioBinData, getAudioSampleRate, getAudioFftSize, getNativePitchHz } from './audio.js';

export const SIGNALS = ['amplitude', 'centroid', 'flux', 'pitch', 'pitchVelocity'];
export const SCALES = ['linear', 'log'];
const TONE_SIGNALS = new Set(['centroid', 'pitch', 'pitchVelocity']);
export const isToneSignal = (s) => TONE_SIGNALS.has(s);
export const isKnownSignal = (s) => typeof s === 'string' && SIGNALS.includes(s);

export const BAND_GAIN_MIN = 0.1;
export const BAND_GAIN_MAX = 5.0;
export const BAND_ATTACK_MIN = 1;
export const BAND_ATTACK_MAX = 500;
export const BAND_RELEASE_MIN = 5;
export const BAND_RELEASE_MAX = 2000;
export const BAND_NOISE_FLOOR_MIN = 0;
export const BAND_NOISE_FLOOR_MAX = 240;
export const PEAK_NOISE_FLOOR = 16;
export const DEFAULT_SMOOTHING = 0.3;

export const BAND_PRESET_ORDER = ['sub', 'kick', 'bass', 'snare', 'mid', 'vocal', 'lead', 'high', 'hat', 'air'];
export const BAND_PRESETS = Object.freeze({
  sub: Object.freeze({ lo: 20, hi: 60 }),
  kick: Object.freeze({ lo: 40, hi: 100 }),
  bass: Object.freeze({ lo: 60, hi: 250 }),
  snare: Object.freeze({ lo: 180, hi: 500 }),
  mid: Object.freeze({ lo: 250, hi: 2000 }),
  vocal: Object.freeze({ lo: 200, hi: 3500 }),
  lead: Object.freeze({ lo: 800, hi: 5000 }),
  high: Object.freeze({ lo: 4000, hi: 22050 }),
  hat: Object.freeze({ lo: 6000, hi: 14000 }),
  air: Object.freeze({ lo: 12000, hi: 22050 }),
});

const TIMING = {
  amplitude: [5, 250],
  flux: [5, 150],
  centroid: [80, 80],
  pitch: [40, 40],
  pitchVelocity: [30, 80],
};

/** The signal's default envelope in ms; an unknown signal takes amplitude's. */
export function defaultTimingFor(signal) {
  const [attackMs, releaseMs] = Object.hasOwn(TIMING, signal) ? TIMING[signal] : TIMING.amplitude;
  return { attackMs, releaseMs };
}

/** "log" for the tone signals, "linear" otherwise. */
export function defaultScaleFor(signal) {
  return TONE_SIGNALS.has(signal) ? 'log' : 'linear';
}

/** The envelope that an old single smoothing knob stood for. */
export function timingFromLegacySmoothing(s) {
  const v = Number(s);
  const c = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
  return { attackMs: 5, releaseMs: 30 + c * 1970 };
}

const num = (v) => typeof v === 'number' && Number.isFinite(v);

function presetRecord(name) {
  const p = BAND_PRESETS[name];
  return {
    lo: p.lo, hi: p.hi, presetName: name, gain: 1.0, attackMs: undefined, releaseMs: undefined,
    scale: undefined, noiseFloor: undefined, smoothing: DEFAULT_SMOOTHING, signal: 'amplitude',
  };
}

/** A slider's first band: the bass range under amplitude. */
export const DEFAULT_BAND = Object.freeze(presetRecord('bass'));

/**
 * A full band record from a built-in range name or a band-like object; null for anything
 * else. Unknown signals, scales and out-of-range floors fall back to their defaults.
 */
export function normalizeAudioBand(input) {
  if (input == null) return null;
  if (typeof input === 'string') {
    return Object.prototype.hasOwnProperty.call(BAND_PRESETS, input) ? presetRecord(input) : null;
  }
  if (typeof input !== 'object' || !num(input.lo) || !num(input.hi)) return null;
  const nf = input.noiseFloor;
  return {
    lo: input.lo,
    hi: input.hi,
    presetName: typeof input.presetName === 'string' && input.presetName ? input.presetName : undefined,
    gain: num(input.gain) ? input.gain : 1.0,
    attackMs: num(input.attackMs) ? input.attackMs : undefined,
    releaseMs: num(input.releaseMs) ? input.releaseMs : undefined,
    scale: input.scale === 'linear' || input.scale === 'log' ? input.scale : undefined,
    noiseFloor: num(nf) && nf >= BAND_NOISE_FLOOR_MIN && nf <= BAND_NOISE_FLOOR_MAX ? nf : undefined,
    smoothing: num(input.smoothing) ? input.smoothing : DEFAULT_SMOOTHING,
    signal: isKnownSignal(input.signal) ? input.signal : 'amplitude',
  };
}

/** One band edge as text: "60Hz", "1.5kHz", "2.0kHz", "12kHz". */
export function formatHz(hz) {
  if (hz < 1000) return `${Math.round(hz)}Hz`;
  const k = hz / 1000;
  return `${k < 10 ? k.toFixed(1) : Math.round(k)}kHz`;
}

/** The slider's audio label: 🔊 without a band, the preset name, else the two edges. */
export function formatBandLabel(band) {
  if (!band) return '🔊';
  if (band.presetName) return String(band.presetName);
  return `${formatHz(band.lo)}–${formatHz(band.hi)}`;
}

/** floor(hz × N / sr) clamped to the analyser's bins. */
export function freqToBinIndex(hz, sampleRate, fftSize) {
  const i = Math.floor((hz * fftSize) / sampleRate);
  const top = fftSize / 2 - 1;
  return i < 0 ? 0 : i > top ? top : Number.isFinite(i) ? i : 0;
}

// ---------------------------------------------------------------------------------------------
// Engine context and per-slider state.

// Per-slider working state, keyed by animator; dropped animators are not kept alive.
let slots = new WeakMap();

const runtimeCtx = Object.freeze({
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  enabled: () => !!(state.audio && state.audio.enabled),
  gain: () => {
    const g = Number(state.audio && state.audio.gain);
    return Number.isFinite(g) ? g : 1;
  },
  bins: () => getAudioBinData(),
  sampleRate: () => getAudioSampleRate(),
  fftSize: () => getAudioFftSize(),
  nativePitchHz: () => getNativePitchHz(),
  slots: () => slots,
});

/** The read-only context every signal reads from; substitutes have the same shape. */
export function getRuntimeBandContext() {
  return runtimeCtx;
}

/**
 * A context over fixed inputs, for deterministic evaluation: {now, enabled, gain, bins,
 * sampleRate, fftSize, nativePitchHz}; values or functions. It has its own smoothing store.
 */
export function makeBandContext(inputs = {}) {
  const own = new WeakMap();
  const get = (k, d) => () => {
    const v = inputs[k];
    return typeof v === 'function' ? v() : v === undefined ? d : v;
  };
  return Object.freeze({
    now: get('now', 0), enabled: get('enabled', true), gain: get('gain', 1), bins: get('bins', null),
    sampleRate: get('sampleRate', 48000), fftSize: get('fftSize', 2048), nativePitchHz: get('nativePitchHz', 0),
    slots: () => inputs.slots || own,
  });
}

function slotOf(ctx, animator) {
  const store = ctx.slots();
  let s = store.get(animator);
  if (!s) {
    s = { level: 0, lastTime: 0, started: false, lastLogTime: -Infinity, prev: null, fluxMax: 1, pitchLast: 0,
      pvLast: 0, pvMax: undefined };
    store.set(animator, s);
  }
  return s;
}

/** Drops the slider's envelope and signal memory, so the next level starts clean. */
export function clearBandSmoothing(animator) {
  if (animator && typeof animator === 'object') slots.delete(animator);
}

/** Test seam: forget every slider's state. */
export function _resetBandState() {
  slots = new WeakMap();
}

// ---------------------------------------------------------------------------------------------
// Signals.

function mapIntoBand(h, loHz, hiHz, scale) {
  let t;
  if (scale === 'log' && loHz > 0 && hiHz > 0) t = Math.log2(h / loHz) / Math.log2(hiHz / loHz);
  else t = (h - loHz) / (hiHz - loHz);
  return t < 0 ? 0 : t > 1 ? 1 : Number.isFinite(t) ? t : 0;
}

function peakHz(d, sr, N, loHz, hiHz, floor) {
  if (!(loHz < hiHz)) return 0;
  const lo = freqToBinIndex(loHz, sr, N);
  const hi = Math.min(freqToBinIndex(hiHz, sr, N), d.length);
  if (hi <= lo) return 0;
  let best = lo;
  let bv = -1;
  for (let i = lo; i < hi; i++) {
    const v = d[i];
    if (v > bv) {
      bv = v;
      best = i;
    }
  }
  if (bv < floor) return 0;
  return (best * sr) / N;
}

/** The strongest bin's centre frequency in the band, 0 when none reaches the floor. */
export function bandPeakHz(loHz, hiHz, floor = PEAK_NOISE_FLOOR, ctx = runtimeCtx) {
  const d = ctx.bins();
  if (!ctx.enabled() || !d || !d.length) return 0;
  return peakHz(d, ctx.sampleRate() || 48000, ctx.fftSize() || 2048, loHz, hiHz, num(floor) ? floor : PEAK_NOISE_FLOOR);
}

function rawLevel(d, sr, N, loHz, hiHz, animator, gain, globalGain, signal, scale, floor, ctx) {
  if (signal === 'pitch') {
    if (!(loHz < hiHz)) return 0;
    const p = peakHz(d, sr, N, loHz, hiHz, floor);
    const s = animator ? slotOf(ctx, animator) : null;
    if (p === 0) return s ? s.pitchLast : 0;
    const v = mapIntoBand(p, loHz, hiHz, scale);
    if (s) s.pitchLast = v;
    return v;
  }
  if (signal === 'pitchVelocity') {
    if (!animator) return 0;
    const s = slotOf(ctx, animator);
    const p = peakHz(d, sr, N, loHz, hiHz, floor);
    if (p === 0) {
      s.pvLast = 0;
      return 0;
    }
    const last = s.pvLast;
    s.pvLast = p;
    if (!last) return 0;
    const isLog = scale === 'log';
    const delta = isLog ? Math.abs(Math.log2(p / last)) : Math.abs(p - last);
    s.pvMax = s.pvMax === undefined || delta > s.pvMax ? delta : s.pvMax * 0.999;
    const v = delta / Math.max(isLog ? 0.001 : 1, s.pvMax);
    return v < 0 ? 0 : v > 1 ? 1 : v;
  }
  const lo = Math.min(freqToBinIndex(loHz, sr, N), d.length);
  let hi = Math.min(freqToBinIndex(hiHz, sr, N), d.length);
  if (hi <= lo) hi = lo + 1;
  if (signal === 'centroid') {
    if (!(loHz < hiHz)) return 0;
    const bw = sr / N;
    let weighted = 0;
    let mag = 0;
    const end = Math.min(hi, d.length);
    for (let i = lo; i < end; i++) {
      weighted += i * bw * d[i];
      mag += d[i];
    }
    if (mag < 1) return 0;
    return mapIntoBand(weighted / mag, loHz, hiHz, scale);
  }
  if (signal === 'flux') {
    const s = animator ? slotOf(ctx, animator) : { prev: null, fluxMax: 1 };
    const n = hi - lo;
    if (!s.prev || s.prev.length !== n) {
      s.prev = new Uint8Array(n);
      s.fluxMax = 1;
    }
    let raw = 0;
    const prev = s.prev;
    for (let i = 0; i < n; i++) {
      const v = d[lo + i] || 0;
      const diff = v - prev[i];
      if (diff > 0) raw += diff;
      prev[i] = v;
    }
    s.fluxMax = raw > s.fluxMax ? raw : Math.max(1, s.fluxMax * 0.999);
    return s.fluxMax > 1 ? Math.min(1, raw / s.fluxMax) : 0;
  }
  // amplitude
  let sum = 0;
  const end = Math.min(hi, d.length);
  for (let i = lo; i < end; i++) sum += d[i];
  const avg = sum / Math.max(1, hi - lo);
  if (avg < floor) return 0;
  return Math.min(1, (avg / 255) * globalGain * gain);
}

/**
 * The band's level in 0..1: one of the five signals over [loHz, hiHz) of the live spectrum,
 * times the band's gain, then smoothed per animator (the unsmoothed level without one).
 */
export function computeBandLevel(
  loHz, hiHz, animator, perBandGain = 1, attackMs, releaseMs, signal = 'amplitude', scale, noiseFloor, ctx = runtimeCtx,
) {
  const sig = isKnownSignal(signal) ? signal : 'amplitude';
  const gain = num(perBandGain) ? perBandGain : 1;
  const sc = scale === 'linear' || scale === 'log' ? scale : defaultScaleFor(sig);
  const floor = num(noiseFloor) ? noiseFloor : PEAK_NOISE_FLOOR;
  let current = 0;
  if (ctx.enabled()) {
    const d = ctx.bins();
    if (d && d.length) {
      current = rawLevel(d, ctx.sampleRate() || 48000, ctx.fftSize() || 2048, loHz, hiHz, animator, gain, ctx.gain(), sig,
        sc, floor, ctx);
      if (sig !== 'amplitude') current = Math.min(1, Math.max(0, current * gain));
    } else if (sig === 'pitch' && animator) {
      // No spectrum yet: pitch holds its position.
      const s = ctx.slots().get(animator);
      current = s ? Math.min(1, Math.max(0, s.pitchLast * gain)) : 0;
    }
  }
  if (!Number.isFinite(current)) current = 0;
  if (!animator) return current;

  const s = slotOf(ctx, animator);
  const now = ctx.now();
  if (!s.started) {
    s.started = true;
    s.level = current;
    s.lastTime = now;
    return current;
  }
  const dt = Math.max(0, Math.min(100, now - s.lastTime));
  s.lastTime = now;
  const def = TIMING[sig];
  const attack = num(attackMs) ? attackMs : def[0];
  const release = num(releaseMs) ? releaseMs : def[1];
  const tau = current > s.level ? attack : release;
  const c = Math.exp(-dt / Math.max(1, tau));
  s.level = s.level * c + current * (1 - c);
  if (typeof window !== 'undefined' && window.__ZELV_AUDIO_DEBUG && now - s.lastLogTime >= 1000) {
    s.lastLogTime = now;
    const fields = {
      signal: sig, scale: sc, lo: loHz, hi: hiHz, current: +current.toFixed(4), smoothed: +s.level.toFixed(4),
      attackMs: attack, releaseMs: release, noiseFloor: floor,
    };
    if (sig === 'pitch' || sig === 'pitchVelocity') fields.pitchHz = +Number(ctx.nativePitchHz() || 0).toFixed(2);
    log.debug('audio.bands', 'compute', fields);
  }
  return s.level;
}

// ---------------------------------------------------------------------------------------------
// Band library.

export const BAND_LIBRARY_KEY = 'zelvoraLabBandPresets.v2';
register(BAND_LIBRARY_KEY);

let library = null;
// In the detached control panel the render window writes the library: `writer` gets each change
// and this window only keeps it in memory until the render window sends the library back.
let writer = null;
const listeners = new Set();

/** Hands every later save and delete to `fn(change)` instead of the store (null: the store). */
export function setBandLibraryWriter(fn) {
  writer = typeof fn === 'function' ? fn : null;
}

/** Calls `fn()` after every change of the library, made here or adopted from the other window. */
export function registerBandLibraryListener(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function changed() {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch (e) {
      log.warn('audio.bands', 'library listener failed', { error: errText(e) });
    }
  }
}

function handOver(change) {
  Promise.resolve()
    .then(() => writer(change))
    .then((out) => {
      if (out && out.ok === false) log.warn('audio.bands', 'library change refused', { error: String(out.error ?? out.message) });
    })
    .catch((e) => log.warn('audio.bands', 'library change failed', { error: errText(e) }));
}

function entryFrom(name, band) {
  const b = band && typeof band === 'object' ? band : {};
  return {
    name,
    lo: b.lo,
    hi: b.hi,
    gain: num(b.gain) ? b.gain : 1.0,
    smoothing: num(b.smoothing) ? b.smoothing : DEFAULT_SMOOTHING,
    attackMs: num(b.attackMs) ? b.attackMs : null,
    releaseMs: num(b.releaseMs) ? b.releaseMs : null,
    scale: b.scale === 'linear' || b.scale === 'log' ? b.scale : null,
    noiseFloor: num(b.noiseFloor) ? b.noiseFloor : null,
    signal: isKnownSignal(b.signal) ? b.signal : null,
  };
}

function persist() {
  try {
    setItem(BAND_LIBRARY_KEY, JSON.stringify(library));
  } catch {
    // The library keeps working in memory for the rest of the session.
  }
}

function load() {
  if (library) return library;
  let parsed;
  try {
    const raw = getItem(BAND_LIBRARY_KEY);
    parsed = raw == null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  const ok = Array.isArray(parsed) && parsed.every((e) => e && typeof e === 'object' && typeof e.name === 'string');
  if (ok) {
    library = parsed;
  } else {
    library = [];
    if (!writer) persist();
  }
  return library;
}

const validEntries = (entries) => entries
  .filter((e) => e && typeof e === 'object' && typeof e.name === 'string' && num(e.lo) && num(e.hi))
  .map((e) => entryFrom(e.name, e));

/** The entries of a list that a replace would keep, cleaned as a save cleans them. */
export function cleanBandEntries(entries) {
  return Array.isArray(entries) ? validEntries(entries) : [];
}

/** The library's entries in order (a new array; the entries are shared, do not change them). */
export function getBandPresetLibrary() {
  return load().slice();
}

/** Saves band under the trimmed name, replacing an entry of that name in place. */
export function saveBandPreset(name, band) {
  const lib = load();
  const n = typeof name === 'string' ? name.trim() : '';
  if (!n) return lib.slice();
  const entry = entryFrom(n, band);
  const at = lib.findIndex((e) => e.name === n);
  if (at >= 0) lib[at] = entry;
  else lib.push(entry);
  if (writer) handOver({ op: 'saveBand', name: n, band: entry });
  else persist();
  changed();
  return lib.slice();
}

/** Removes every entry of exactly that name; true when one was removed. */
export function deleteBandPreset(name) {
  const lib = load();
  const kept = lib.filter((e) => e.name !== name);
  if (kept.length === lib.length) return false;
  library = kept;
  if (writer) handOver({ op: 'deleteBand', name });
  else persist();
  changed();
  return true;
}

/** Replaces the whole library with the valid entries of a list (bundle import). */
export function replaceBandLibrary(entries) {
  if (!Array.isArray(entries)) return false;
  library = validEntries(entries);
  persist();
  changed();
  return true;
}

/**
 * Takes the library as the render window holds it (the detached panel's copy): kept in memory,
 * never written. Not an array → false.
 */
export function adoptBandLibrary(entries) {
  if (!Array.isArray(entries)) return false;
  library = validEntries(entries);
  changed();
  return true;
}

/** Test seam: forget the loaded library so the next use reads the store again. */
export function _resetBandLibrary() {
  library = null;
  writer = null;
}

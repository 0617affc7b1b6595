// Auto-reactivity: tunes audio bands in place while sound plays. It converges a band's gain so
// its peak lands near a target and, for a steady band, grades a few alternative configurations
// (floor, envelope, signal) against a pulsed test tone, keeping the most responsive one. It only
// waits and reads the level capture that the animation loop writes every frame.
import { state } from '../core/state.js';
import { animators } from '../core/scheduler.js';
import { animatorId } from '../core/slider-state.js';
import { isKnownSignal, isToneSignal } from './audio-bands.js';
import { startTestTone, stopTestTone } from './test-signal.js';

export const HEAL_DEFAULTS = Object.freeze({
  targetPeak: 0.85,
  policy: 'auto',
  lockSignal: false,
  signalCandidates: Object.freeze(['flux', 'amplitude', 'centroid']),
  useTone: true,
  toneBpm: 211,
  toneGain: 0.7,
  pulseWindowMs: 1400,
  thresholdCandidates: Object.freeze([64]),
  snappyTiming: Object.freeze({ attackMs: 5, releaseMs: 90 }),
  windowMs: 800,
  maxPasses: 6,
  gainMin: 0.02,
  gainMax: 12.0,
  satHi: 0.95,
  deadLo: 0.12,
  lowDynamics: 0.08,
});

const PULSE_PERIOD_MS = 35;
const TONE_SETTLE_MS = 700;
const TONE_RELEASE_MS = 400;

// Clock, sleep and tone; tests substitute them.
const LIVE_ENV = {
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  startTone: startTestTone,
  stopTone: stopTestTone,
  // A measurement needs frames: a hidden page or a stalled loop gives readings of 0 that would
  // drive every gain to its maximum.
  frameCount: () => frameCounter,
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  // The loop reads the levels (and counts the frames) only while an audio source is on.
  audioOn: () => !!state.audio?.enabled,
};
let env = LIVE_ENV;
export function _setHealEnv(e) {
  env = e ? { ...LIVE_ENV, ...e } : LIVE_ENV;
}

let frameCounter = 0;
/** Counts animation frames (the loop calls it each tick through the level capture). */
export function noteHealFrame() {
  frameCounter += 1;
}

const r3 = (v) => Math.round(v * 1000) / 1000;
const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

// A run tunes the band it started on. When the slider leaves audio mode or gets another band
// (the user turned it off, a scene was restored), the run stops at its next wait.
class HealStopped extends Error {}
const STOPPED_NOTE = 'stopped: the band was turned off or replaced during the run';
const guardFor = (a, band) => () => {
  if (a.mode !== 'audio' || a.audioBand !== band) throw new HealStopped(STOPPED_NOTE);
};

export const NO_SOURCE = 'auto-reactivity needs sound to measure, and no audio source is on: pick Microphone or System audio under Source';
const STALL_STEP_MS = 100;
const STALL_WAITS = 100;

async function measure(a, ms, guard = () => {}) {
  if (env.hidden()) throw new Error('auto-reactivity needs a visible window (the animation loop is paused while hidden)');
  if (!env.audioOn()) throw new Error(NO_SOURCE);
  const before = env.frameCount();
  a.levelPeak = 0;
  a.levelEMA = undefined;
  await env.sleep(ms);
  guard();
  // A crowded machine can leave a window without a frame: the window stays open for the next
  // frame, up to a limit that only a hidden page or a stopped loop reaches.
  for (let i = 0; i < STALL_WAITS && env.frameCount() === before; i++) {
    await env.sleep(STALL_STEP_MS);
    guard();
  }
  if (env.frameCount() === before) throw new Error('auto-reactivity measured no animation frames; is the window hidden or the loop stopped?');
  const peak = typeof a.levelPeak === 'number' ? a.levelPeak : 0;
  const ema = typeof a.levelEMA === 'number' ? a.levelEMA : 0;
  return { peak, ema, excursion: peak - ema };
}

/** The response at the beat frequency b Hz over w ms, whatever its phase. */
export async function pulseScore(a, b, w, guard = () => {}) {
  const t0 = env.now();
  const samples = [];
  for (;;) {
    const t = (env.now() - t0) / 1000;
    samples.push([t, typeof a.lastLevel === 'number' ? a.lastLevel : 0]);
    if (env.now() - t0 >= w) break;
    await env.sleep(PULSE_PERIOD_MS);
    guard();
  }
  return scoreSamples(samples, b);
}

/** The pulse score of [t seconds, level] samples at b Hz; 0 for fewer than 6 samples. */
export function scoreSamples(samples, b) {
  const n = samples.length;
  if (n < 6) return 0;
  let m = 0;
  for (const [, s] of samples) m += s;
  m /= n;
  let re = 0;
  let im = 0;
  for (const [t, s] of samples) {
    re += (s - m) * Math.cos(2 * Math.PI * b * t);
    im += (s - m) * Math.sin(2 * Math.PI * b * t);
  }
  return Math.sqrt(re * re + im * im) / n;
}

async function converge(a, band, o, guard) {
  let m = await measure(a, o.windowMs, guard);
  const first = m;
  let passes = 0;
  while (passes < o.maxPasses && (m.peak >= o.satHi || m.peak < o.deadLo)) {
    const g = typeof band.gain === 'number' ? band.gain : 1.0;
    const next = m.peak >= 0.999 ? g * 0.5 : (g * o.targetPeak) / Math.max(m.peak, 0.02);
    band.gain = clamp(next, o.gainMin, o.gainMax);
    m = await measure(a, o.windowMs, guard);
    passes++;
    if (band.gain <= o.gainMin || band.gain >= o.gainMax) break;
  }
  return { m, first, passes };
}

const merge = (options) => ({ ...HEAL_DEFAULTS, ...(options || {}) });
const fmtFloor = (v) => (typeof v === 'number' ? String(v) : 'off');
const fmtMs = (v) => (typeof v === 'number' ? String(v) : 'def');

function apply(band, c) {
  band.signal = c.signal;
  band.noiseFloor = c.noiseFloor;
  band.attackMs = c.attackMs;
  band.releaseMs = c.releaseMs;
  band.gain = 1.0;
}

/**
 * Heals one slider's band in place; answers its report. A run whose slider leaves audio mode
 * or gets another band stops at its next wait and answers {key, stopped: true, before, note}.
 */
export async function healBand(a, options) {
  const o = merge(options);
  const key = animatorId(a);
  if (!a || a.mode !== 'audio' || !a.audioBand || typeof a.audioBand !== 'object') {
    return { key, skipped: true, note: 'not an audio band' };
  }
  const band = a.audioBand;
  const before = {
    gain: band.gain, signal: band.signal || 'amplitude', noiseFloor: band.noiseFloor, attackMs: band.attackMs,
    releaseMs: typeof band.releaseMs === 'number' ? band.releaseMs : null,
  };
  try {
    return await healOwnBand(a, band, o, key, before);
  } catch (e) {
    if (e instanceof HealStopped) return { key, stopped: true, before, note: STOPPED_NOTE };
    throw e;
  }
}

async function healOwnBand(a, band, o, key, before) {
  const guard = guardFor(a, band);
  const oldGain = typeof band.gain === 'number' ? band.gain : 1.0;
  let { m, first, passes } = await converge(a, band, o, guard);
  before.peak = r3(m.peak);
  let note = passes === 0
    ? `already in range (peak ${r3(m.peak)})`
    : `${first.peak >= o.satHi ? 'saturated' : 'weak'}: gain ${r3(oldGain)} → ${r3(band.gain)} (${passes} ${passes === 1 ? 'pass' : 'passes'})`;

  if (o.policy === 'auto' && m.excursion < o.lowDynamics) {
    const cur = before.signal;
    const def = { attackMs: undefined, releaseMs: undefined };
    const cands = [{ signal: cur, noiseFloor: before.noiseFloor, attackMs: before.attackMs, releaseMs: band.releaseMs }];
    for (const t of o.thresholdCandidates) cands.push({ signal: cur, noiseFloor: t, ...def });
    cands.push({ signal: cur, noiseFloor: undefined, attackMs: o.snappyTiming.attackMs, releaseMs: o.snappyTiming.releaseMs });
    if (!o.lockSignal) {
      for (const s of o.signalCandidates) {
        if (!isKnownSignal(s) || s === cur) continue;
        if (o.useTone && isToneSignal(s)) continue;
        cands.push({ signal: s, noiseFloor: undefined, ...def });
      }
    }
    let toneOn = false;
    let best = cands[0];
    let bestScore = -Infinity;
    try {
      if (o.useTone) {
        const centre = clamp(Math.sqrt(Math.max(1, band.lo) * Math.max(1, band.hi)), 30, 16000);
        const r = env.startTone({ freqHz: centre, bpm: o.toneBpm, gain: o.toneGain, waveform: 'sine' });
        toneOn = !!r && !r.error;
        if (toneOn) {
          await env.sleep(TONE_SETTLE_MS);
          guard();
        }
      }
      for (const c of cands) {
        apply(band, c);
        const score = toneOn ? await pulseScore(a, o.toneBpm / 60, o.pulseWindowMs, guard) : (await measure(a, o.windowMs, guard)).excursion;
        if (score > bestScore) {
          bestScore = score;
          best = c;
        }
      }
    } finally {
      if (toneOn) {
        env.stopTone();
        await env.sleep(TONE_RELEASE_MS);
      }
    }
    guard();
    apply(band, best);
    ({ m } = await converge(a, band, o, guard));
    const changes = [];
    if (best.signal !== cur) changes.push(`signal ${cur}→${best.signal}`);
    if (best.noiseFloor !== before.noiseFloor) changes.push(`squelch ${fmtFloor(before.noiseFloor)}→${fmtFloor(best.noiseFloor)}`);
    if (best.attackMs !== before.attackMs || best.releaseMs !== (before.releaseMs ?? undefined)) {
      changes.push(`envelope ${fmtMs(best.attackMs)}/${fmtMs(best.releaseMs)}ms`);
    }
    note += changes.length
      ? `; low dynamics → ${changes.join(' + ')} (excursion ${r3(m.excursion)})`
      : `; low dynamics — no config moved more (kept ${cur})`;
    if (toneOn) note += ` [pulse-graded @${o.toneBpm}bpm]`;
  } else if (o.policy === 'gainOnly' && m.excursion < o.lowDynamics) {
    note += '; LOW DYNAMICS (peak≈ema) — steady band; rerun policy:"auto" to try squelch/flux/envelope';
  }
  return {
    key,
    before,
    after: {
      gain: r3(band.gain), signal: band.signal || 'amplitude', noiseFloor: band.noiseFloor, attackMs: band.attackMs,
      releaseMs: typeof band.releaseMs === 'number' ? band.releaseMs : null, peak: r3(m.peak), ema: r3(m.ema),
      excursion: r3(m.excursion),
    },
    note,
  };
}

let bannerCount = 0;
/** Counts running heals up or down; the banner shows while the count is positive. */
export function setHealBanner(on) {
  bannerCount = Math.max(0, bannerCount + (on ? 1 : -1));
  if (typeof document === 'undefined') return;
  const el = document.getElementById('heal-banner');
  if (el) el.hidden = bannerCount === 0;
}

/**
 * Heals every audio band (or those of options.keys), one after another. A band that was
 * turned off or replaced while earlier ones were healed is reported as stopped, not tuned.
 */
export async function healAll(options) {
  const o = options || {};
  const keys = Array.isArray(o.keys) ? new Set(o.keys) : null;
  const list = animators.filter((a) => a.mode === 'audio' && a.audioBand && typeof a.audioBand === 'object'
    && (!keys || keys.has(animatorId(a)))).map((a) => [a, a.audioBand]);
  if (!list.length) return { healed: [], note: 'no audio-reactive bands', at: Date.now() };
  setHealBanner(true);
  try {
    const healed = [];
    for (const [a, band] of list) {
      healed.push(a.mode === 'audio' && a.audioBand === band ? await healBand(a, o) : { key: animatorId(a), stopped: true, note: STOPPED_NOTE });
    }
    return { healed, note: `${healed.length} band(s) processed`, at: Date.now() };
  } finally {
    setHealBanner(false);
  }
}


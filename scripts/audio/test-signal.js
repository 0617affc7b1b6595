// A known test signal played to the system output: a tone of known frequency, steady or
// pulsed at a known tempo with a known envelope. The system-audio capture hears it through the
// full analysis path, which gives ground truth for tuning and latency. One tone at a time.
import { errText } from '../core/log.js';

const DEFAULTS = { freqHz: 440, bpm: 120, gain: 0.5, waveform: 'sine', dutyCycle: 0.3 };
const WAVEFORMS = ['sine', 'square', 'sawtooth', 'triangle'];
export const ATTACK_S = 0.005;
export const MIN_DECAY_S = 0.02;

let running = null; // {ctx, osc, env, timer, info}

/** The pulse shape for bpm and dutyCycle: {period, attack, decay} in seconds. */
export function pulseTiming(bpm, dutyCycle) {
  const period = 60 / bpm;
  return { period, attack: ATTACK_S, decay: Math.max(MIN_DECAY_S, period * dutyCycle) };
}

const audioCtor = () => (typeof window !== 'undefined' ? window.AudioContext || window.webkitAudioContext : undefined);

// A number, or text that reads as one ("440" from a form or a command line).
const isNumeric = (v) => (typeof v === 'number' || (typeof v === 'string' && v.trim() !== '')) && Number.isFinite(Number(v));

const attempt = (fn) => {
  try {
    fn();
  } catch {
    // Each release step's failure is harmless.
  }
};

function release(r) {
  if (r.timer !== null) clearInterval(r.timer);
  if (r.osc) {
    attempt(() => r.osc.stop());
    attempt(() => r.osc.disconnect());
  }
  if (r.env) attempt(() => r.env.disconnect());
  attempt(() => Promise.resolve(r.ctx.close()).catch(() => {}));
}

/**
 * Starts the tone (stopping a running one); answers a copy of its info, or {error} when the
 * page has no audio output or an option is not a number. A refused request opens nothing and
 * leaves a running tone playing.
 */
export function startTestTone(options = {}) {
  const o = { ...DEFAULTS };
  for (const [k, v] of Object.entries(options || {})) if (v !== undefined && Object.hasOwn(DEFAULTS, k)) o[k] = v;
  const Ctor = audioCtor();
  if (!Ctor) return { error: 'Web Audio (AudioContext) not available in this environment' };
  if (!isNumeric(o.freqHz)) return { error: 'freqHz must be a finite number' };
  if (!isNumeric(o.dutyCycle)) return { error: 'dutyCycle must be a finite number' };
  const freqHz = Number(o.freqHz);
  const dutyCycle = Number(o.dutyCycle);
  const bpm = Number(o.bpm) || 0;
  const gain = Math.min(1, Math.max(0, Number(o.gain) || 0));
  const waveform = WAVEFORMS.includes(o.waveform) ? o.waveform : 'sine';
  stopTestTone();
  const r = { ctx: new Ctor(), osc: null, env: null, timer: null, info: null };
  const { ctx } = r;
  try {
    if (ctx.state === 'suspended') Promise.resolve().then(() => ctx.resume()).catch(() => {});
    const osc = (r.osc = ctx.createOscillator());
    osc.type = waveform;
    osc.frequency.value = freqHz;
    const env = (r.env = ctx.createGain());
    env.gain.value = bpm > 0 ? 0 : gain;
    osc.connect(env);
    env.connect(ctx.destination);
    osc.start();
    if (bpm > 0) {
      const { period, attack, decay } = pulseTiming(bpm, dutyCycle);
      const pulse = () => {
        const t = ctx.currentTime;
        const g = env.gain;
        g.cancelScheduledValues(t);
        g.setValueAtTime(0, t);
        g.linearRampToValueAtTime(gain, t + attack);
        g.linearRampToValueAtTime(0, t + attack + decay);
      };
      pulse();
      r.timer = setInterval(pulse, period * 1000);
    }
  } catch (e) {
    release(r);
    return { error: `test tone failed to start: ${errText(e)}` };
  }
  r.info = { freqHz, bpm, gain, waveform, dutyCycle, startedAt: Date.now() };
  running = r;
  return { ...r.info };
}

/** Stops the tone and releases its context; harmless when none plays. */
export function stopTestTone() {
  const r = running;
  running = null;
  if (r) release(r);
}

/** The running tone's info, or null. */
export function testToneInfo() {
  return running ? { ...running.info } : null;
}

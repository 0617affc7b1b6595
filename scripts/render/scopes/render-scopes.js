// The four scopes' draw functions and control rows: oscilloscope, Lissajous figure, spectrum
// and harmonograph. They are 2D types drawn by the 2D pipeline, reading the audio feeds
// directly (samples from the PCM feed, bins from the active source) instead of band levels.
import { state } from '../../core/state.js';
import { TYPES_SCOPES } from '../../core/types-scopes.js';
import { drawLineStrip, strokeSegment } from '../../core/util.js';
import { setAnimatorAudioBand } from '../../core/scheduler.js';
import { audioPcm } from '../../audio/audio-pcm.js';
import { getAudioBinData, getAudioSampleRate } from '../../audio/audio.js';
import { getActiveSource } from '../../audio/audio-source.js';

export { TYPES_SCOPES };

const IDS = ['scope-oscilloscope', 'scope-lissajous', 'scope-spectrum', 'scope-harmonograph'];
export const isScopeType = (id) => IDS.includes(id);
export const needsPcm = (id) => id === 'scope-oscilloscope' || id === 'scope-lissajous';
export const needsStereo = (id) => id === 'scope-lissajous';

const DECAY = 0.985;
const FLOOR = 1e-3;
// Rolling peaks of the auto-gain, per scope type, for the page's lifetime.
const peaks = { osc: 0.5, liss: 0.5, spec: 8 };
export const _scopePeaks = peaks;

// Feeds; tests substitute fixed ones.
const LIVE_FEEDS = { pcm: audioPcm, bins: getAudioBinData, sampleRate: getAudioSampleRate, activeSource: getActiveSource };
let feeds = LIVE_FEEDS;
export function _setScopeFeeds(f) {
  feeds = f ? { ...LIVE_FEEDS, ...f } : LIVE_FEEDS;
}

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const or1 = (v) => (Number(v) ? Number(v) : 1);

function sourceGain() {
  const g = state.audio && state.audio.gain;
  return typeof g === 'number' && g >= 0 ? g : 1;
}

// The gain a trace starts from. Auto-gain fits the trace to the stage by itself, so the source
// gain only mutes it there (0); multiplying on top of the fit would push a loud tone off the
// stage. With auto-gain off the source gain scales the trace as it stands.
const startGain = (autoGain) => (autoGain ? (sourceGain() > 0 ? 1 : 0) : sourceGain());

function message(ctx, half, text) {
  ctx.save();
  ctx.fillStyle = 'rgba(168,85,247,0.55)';
  ctx.font = `${Math.max(14, 0.045 * half)}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, 0, 0);
  ctx.restore();
}

const NO_PCM = 'no PCM source — enable mic or system audio';
const NO_SOURCE = 'no audio source — enable mic or system audio';
// With audio off the sample feed holds only silence or a stale capture: say so instead of
// drawing a flat line or a dot.
const sourceOff = () => feeds.activeSource() === 'off';
const sampleCount = (p) => clamp(Math.trunc(Number(p.timeScale)) || 0, 2, 4096);
const strokeOf = (p, opts) => or1(opts && opts.stroke ? opts.stroke : 1.5) * or1(p.lineWidth);

function drawOscilloscope(p, ctx, half, getColor, opts) {
  if (sourceOff()) return message(ctx, half, NO_SOURCE);
  const s = feeds.pcm.getMonoSamples(sampleCount(p));
  if (!s) return message(ctx, half, NO_PCM);
  const m = s.length;
  const w = Math.min(Math.floor(m / 4), m - 2);
  let start = 0;
  const mode = Number(p.trigger);
  if (mode === 1) {
    for (let i = 1; i < w; i++) {
      if (s[i - 1] < 0 && s[i] >= 0) {
        start = i;
        break;
      }
    }
  } else if (mode === 2) {
    let best = -1;
    for (let i = 0; i < w; i++) {
      const v = Math.abs(s[i]);
      if (v > best) {
        best = v;
        start = i;
      }
    }
  }
  const u = m - start;
  if (u < 2) return undefined;
  let amp = startGain(p.autoGain) * clamp(or1(p.amplitude), 0, 8);
  if (p.autoGain) {
    let peak = FLOOR;
    for (let i = 0; i < m; i++) peak = Math.max(peak, Math.abs(s[i]));
    peaks.osc = Math.max(peak, DECAY * peaks.osc);
    amp = (amp * 0.85) / Math.max(peaks.osc, FLOOR);
  }
  const pts = new Array(u);
  for (let i = 0; i < u; i++) pts[i] = [-0.9 + (1.8 * i) / (u - 1), -clamp(s[start + i] * amp, -1, 1) * 0.85];
  drawLineStrip(ctx, pts, half, getColor, strokeOf(p, opts), 0, opts);
  return undefined;
}

function drawLissajous(p, ctx, half, getColor, opts) {
  if (sourceOff()) return message(ctx, half, NO_SOURCE);
  const st = feeds.pcm.getStereoSamples(sampleCount(p));
  if (!st) {
    if (feeds.pcm.isActive() && feeds.pcm.getMode() === 1) {
      message(ctx, half, 'Lissajous needs stereo — switching…');
      const source = feeds.activeSource() === 'mic' ? 'mic' : 'system';
      Promise.resolve()
        .then(() => feeds.pcm.enable({ stereo: true, source }))
        .catch(() => {});
    } else {
      message(ctx, half, NO_PCM);
    }
    return undefined;
  }
  const { l, r } = st;
  const k = Math.min(l.length, r.length);
  if (k < 2) return undefined;
  let amp = startGain(p.autoGain) * clamp(or1(p.amplitude), 0, 8);
  if (p.autoGain) {
    let peak = FLOOR;
    for (let i = 0; i < k; i++) peak = Math.max(peak, Math.abs(l[i]), Math.abs(r[i]));
    peaks.liss = Math.max(peak, DECAY * peaks.liss);
    amp = (amp * 0.9) / Math.max(peaks.liss, FLOOR);
  }
  const pts = new Array(k);
  for (let i = 0; i < k; i++) pts[i] = [clamp(l[i] * amp, -1, 1) * 0.9, -clamp(r[i] * amp, -1, 1) * 0.9];
  drawLineStrip(ctx, pts, half, getColor, strokeOf(p, opts), 0, opts);
  return undefined;
}

/** The bucket magnitudes the spectrum scope draws (0..1 each), or null without bins. */
export function spectrumBuckets(p, bins, sampleRate) {
  if (!bins || !bins.length) return null;
  const B = clamp(Math.trunc(Number(p.barCount)) || 0, 4, 512);
  let gain = startGain(p.autoGain) * clamp(or1(p.gain), 0.05, 8);
  const K = bins.length;
  if (p.autoGain) {
    let sum = 0;
    for (let i = 0; i < K; i++) sum += bins[i];
    peaks.spec = Math.max(sum / K, DECAY * peaks.spec);
    gain = Math.min(12, (gain * 80) / Math.max(peaks.spec, 1));
  }
  const nyq = (sampleRate || 48000) / 2;
  const out = new Float64Array(B);
  const fMin = 30;
  const fMax = Math.min(20000, nyq);
  const lnMin = Math.log(fMin);
  const lnSpan = Math.log(fMax) - lnMin;
  const per = K / B;
  for (let b = 0; b < B; b++) {
    let iLo;
    let iHi;
    if (p.logFreq) {
      const lo = Math.exp(lnMin + (lnSpan * b) / B);
      const hi = Math.exp(lnMin + (lnSpan * (b + 1)) / B);
      iLo = Math.max(0, Math.floor((lo / nyq) * K));
      iHi = Math.max(iLo + 1, Math.min(K - 1, Math.ceil((hi / nyq) * K)));
    } else {
      iLo = Math.floor(b * per);
      iHi = Math.min(K, Math.max(iLo + 1, Math.floor((b + 1) * per)));
    }
    let mx = 0;
    for (let i = iLo; i < iHi && i < K; i++) if (bins[i] > mx) mx = bins[i];
    out[b] = clamp((mx / 255) * gain, 0, 1);
  }
  return out;
}

function drawSpectrum(p, ctx, half, getColor, opts) {
  const mags = spectrumBuckets(p, feeds.bins(), feeds.sampleRate());
  if (!mags) return message(ctx, half, NO_SOURCE);
  const B = mags.length;
  const wS = clamp(or1(p.width), 0.25, 5);
  const hS = clamp(or1(p.height), 0.1, 5);
  if (Number(p.style) === 1) {
    const pts = new Array(B);
    for (let b = 0; b < B; b++) pts[b] = [(-0.9 + (1.8 * b) / (B - 1)) * wS, 0.85 - mags[b] * 1.6 * hS];
    drawLineStrip(ctx, pts, half, getColor, or1(opts && opts.stroke ? opts.stroke : 1.5), 0, opts);
    return undefined;
  }
  const kk = 0.92 * half;
  const base = 0.85 * kk;
  const spacing = (1.8 * wS) / B;
  ctx.lineWidth = Math.max(1, spacing * kk * 0.7);
  ctx.lineCap = 'round';
  for (let b = 0; b < B; b++) {
    const x = (-0.9 * wS + (b + 0.5) * spacing) * kk;
    ctx.strokeStyle = getColor(b / Math.max(1, B - 1));
    strokeSegment(ctx, x, base, x, base - mags[b] * 1.6 * kk * hS);
  }
  return undefined;
}

function drawHarmonograph(p, ctx, half, getColor, opts) {
  const a = Math.max(0.1, Number(p.a) || 0);
  const b = Math.max(0.1, Number(p.b) || 0);
  const p1 = Number(p.p1) || 0;
  const p2 = Number(p.p2) || 0;
  const decay = clamp(Number(p.decay) || 0, 0, 0.05);
  const C = clamp(Math.trunc(Number(p.cycles)) || 0, 10, 400);
  const density = or1(opts && opts.density);
  const N = Math.max(200, Math.round(C * 80 * density));
  const T = C * 2 * Math.PI;
  const pts = new Array(N);
  for (let i = 0; i < N; i++) {
    const th = (T * i) / (N - 1);
    const e = Math.exp(-decay * th);
    pts[i] = [Math.sin(a * th + p1) * e * 0.85, Math.sin(b * th + p2) * e * 0.85];
  }
  drawLineStrip(ctx, pts, half, getColor, or1(opts && opts.stroke ? opts.stroke : 1.0), 0, opts);
}

/** Binds the harmonograph's two frequencies to two bands while Live monitor is on. */
export function harmonographLive(on) {
  if (on) {
    setAnimatorAudioBand('typespec:a', { lo: 200, hi: 2000, signal: 'amplitude', gain: 1.0 });
    setAnimatorAudioBand('typespec:b', { lo: 2000, hi: 8000, signal: 'amplitude', gain: 1.0 });
  } else {
    setAnimatorAudioBand('typespec:a', null);
    setAnimatorAudioBand('typespec:b', null);
  }
}

const toggle = (key, label, extra = {}) => ({ kind: 'toggle', key, label, ...extra });
const LIVE = toggle('live', 'Live monitor');
const AUTO = toggle('autoGain', 'Auto-gain');

const CONTROLS = {
  'scope-oscilloscope': [LIVE, AUTO, ['timeScale', 'Samples shown', 256, 4096, 64], ['lineWidth', 'Line width', 0.5, 4, 0.1],
    ['trigger', 'Trigger mode', 0, 2, 1], ['amplitude', 'Amplitude', 0.1, 4, 0.1]],
  'scope-lissajous': [LIVE, AUTO, ['timeScale', 'Samples', 128, 2048, 64], ['lineWidth', 'Line width', 0.5, 4, 0.1],
    ['amplitude', 'Amplitude', 0.1, 4, 0.1]],
  'scope-spectrum': [LIVE, AUTO, ['barCount', 'Bars', 32, 256, 4], toggle('style', 'Curve (vs bars)'),
    toggle('logFreq', 'Log frequency'), ['gain', 'Gain', 0.2, 4, 0.05], ['width', 'Width', 0.5, 3, 0.05],
    ['height', 'Height', 0.25, 3, 0.05]],
  'scope-harmonograph': [toggle('live', 'Live monitor', { onChange: harmonographLive }), ['a', 'Freq A', 1, 8, 0.05],
    ['b', 'Freq B', 1, 8, 0.05], ['p1', 'Phase A', 0, Math.PI, 0.02], ['p2', 'Phase B', 0, Math.PI, 0.02],
    ['decay', 'Decay', 0, 0.01, 0.0001], ['cycles', 'Steps', 10, 200, 1]],
};
const DRAW = {
  'scope-oscilloscope': drawOscilloscope,
  'scope-lissajous': drawLissajous,
  'scope-spectrum': drawSpectrum,
  'scope-harmonograph': drawHarmonograph,
};

for (const id of IDS) {
  TYPES_SCOPES[id].draw = DRAW[id];
  TYPES_SCOPES[id].controls = CONTROLS[id];
}

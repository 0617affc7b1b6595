// The scopes' time-domain feed. With system audio the host sends PCM1 frames down a byte
// channel and this module keeps the most recent samples in one ring per channel; with the
// microphone the same interface reads the microphone analysers instead. Dormant until a scope
// arms it.
import { isHosted, invoke, makeChannel, apiFetch } from '../core/runtime.js';
import { errText, log } from '../core/log.js';
import { getMicTimeDomain, getMicTimeDomainStereo } from './audio-source.js';

export const RING_FRAMES = 8192;
const WRAP = RING_FRAMES * 1_000_000;
const DURATIONS = 256;

let channel = null;
let mode = 0;
let source = 'system';
let sampleRate = 0;
let left = null;
let right = null;
let writeCount = 0;
let pendingEnable = null;
const tel = { enabledAt: 0, frames: 0, bytes: 0, durations: [], maxMs: 0 };
const subscribers = new Set();

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const warn = (msg, fields) => log.warn('audio.pcm', msg, fields);

function notify() {
  for (const fn of [...subscribers]) {
    try {
      fn({ mode, sampleRate });
    } catch (err) {
      warn('onModeChange subscriber threw', { err: errText(err) });
    }
  }
}

function allocRings(channels) {
  left = new Float32Array(RING_FRAMES);
  right = channels === 2 ? new Float32Array(RING_FRAMES) : null;
  writeCount = 0;
}

/**
 * Reads one PCM1 frame into the rings. Frames that are short, carry another magic, declare a
 * channel count other than 1 or 2, or whose payload size disagrees with their header are
 * dropped with a warning. Returns true when the samples were written.
 */
export function handlePcmFrame(data) {
  const t0 = now();
  const u8 = data instanceof Uint8Array ? data
    : data instanceof ArrayBuffer ? new Uint8Array(data)
      : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
        : Array.isArray(data) ? Uint8Array.from(data) : null;
  if (!u8 || u8.length < 16) {
    warn('PCM frame too short', { bytes: u8 ? u8.length : 0 });
    return false;
  }
  if (u8[0] !== 0x50 || u8[1] !== 0x43 || u8[2] !== 0x4d || u8[3] !== 0x31) {
    warn('PCM magic mismatch', { b0: u8[0], b1: u8[1], b2: u8[2], b3: u8[3] });
    return false;
  }
  const dv = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  const rate = dv.getUint32(4, true);
  const frames = dv.getUint32(8, true);
  const channels = dv.getUint32(12, true);
  if (channels !== 1 && channels !== 2) {
    warn('PCM channel count unsupported', { channels });
    return false;
  }
  const declared = frames * channels * 4;
  const available = u8.length - 16;
  if (declared > available) {
    warn('PCM payload truncated', { declared, available });
    return false;
  }
  if (declared !== available) {
    warn('PCM payload size mismatch', { declared, available });
    return false;
  }
  sampleRate = rate;
  if (!left || (channels === 2 && !right)) allocRings(channels);
  const base = writeCount;
  if (channels === 1) {
    for (let i = 0; i < frames; i++) left[(base + i) % RING_FRAMES] = dv.getFloat32(16 + 4 * i, true);
  } else {
    for (let i = 0; i < frames; i++) {
      const at = (base + i) % RING_FRAMES;
      left[at] = dv.getFloat32(16 + 8 * i, true);
      right[at] = dv.getFloat32(20 + 8 * i, true);
    }
  }
  writeCount = (writeCount + frames) % WRAP;
  tel.frames += 1;
  tel.bytes += u8.length;
  const ms = now() - t0;
  tel.durations.push(ms);
  if (tel.durations.length > DURATIONS) tel.durations.shift();
  if (ms > tel.maxMs) tel.maxMs = ms;
  return true;
}

async function stopHostFeed() {
  try {
    await invoke('stop_pcm_emit');
  } catch {
    // The host feed is gone either way.
  }
}

/**
 * Arms the feed: {stereo, source} → {mode, sampleRate}. A matching armed feed answers at once.
 * A failed system enable drops its channel and mode, so the next request tries again.
 */
export async function enable({ stereo = false, source: wantedSource } = {}) {
  const wantMode = stereo ? 2 : 1;
  const wantSource = wantedSource === 'mic' ? 'mic' : 'system';
  if (source === wantSource && mode === wantMode && (wantSource === 'mic' || channel)) return { mode, sampleRate };
  if (pendingEnable) await pendingEnable.catch(() => {});
  if (source === wantSource && mode === wantMode && (wantSource === 'mic' || channel)) return { mode, sampleRate };
  const run = (async () => {
    if (channel) {
      const old = channel;
      channel = null;
      old.onmessage = null;
      await stopHostFeed();
    }
    tel.enabledAt = now();
    tel.frames = 0;
    tel.bytes = 0;
    tel.durations = [];
    tel.maxMs = 0;
    if (wantSource === 'mic') {
      source = 'mic';
      mode = wantMode;
      sampleRate = 0;
      log.info('audio.pcm', 'enabled (mic — analyser time-domain)', { mode });
      notify();
      return { mode, sampleRate };
    }
    if (!isHosted()) {
      warn('system PCM needs the desktop host', {});
      mode = 0;
      source = 'system';
      throw new Error('System PCM needs the desktop host (not available in a plain browser)');
    }
    const ch = makeChannel();
    if (!ch) {
      mode = 0;
      source = 'system';
      throw new Error('System PCM is unavailable: the host channel interface is missing');
    }
    ch.onmessage = (data) => {
      if (channel === ch) handlePcmFrame(data);
    };
    channel = ch;
    source = 'system';
    mode = wantMode;
    allocRings(wantMode);
    try {
      await invoke('start_pcm_emit', { channel: ch, mode: wantMode });
    } catch (e) {
      if (channel === ch) {
        channel = null;
        mode = 0;
        notify();
      }
      throw e instanceof Error ? e : new Error(String(e));
    }
    log.info('audio.pcm', 'enabled (system)', { mode });
    notify();
    return { mode, sampleRate };
  })();
  pendingEnable = run;
  try {
    return await run;
  } finally {
    if (pendingEnable === run) pendingEnable = null;
  }
}

/** Disarms the feed; harmless when it is off. */
export async function disable() {
  if (mode === 0 && !channel) return;
  const had = channel;
  channel = null;
  if (had) had.onmessage = null;
  mode = 0;
  source = 'system';
  if (isHosted()) {
    try {
      await invoke('stop_pcm_emit');
    } catch (err) {
      warn('stop_pcm_emit failed', { err: errText(err) });
    }
  }
  log.info('audio.pcm', 'disabled', {});
  notify();
}

function ringTail(ring, k, out, combine) {
  const start = writeCount - k;
  for (let i = 0; i < k; i++) {
    const at = (((start + i) % RING_FRAMES) + RING_FRAMES) % RING_FRAMES;
    out[i] = combine ? (ring[at] + combine[at]) * 0.5 : ring[at];
  }
  return out;
}

const countOf = (n) => Math.max(0, Math.min(Math.trunc(Number(n)) || 0, RING_FRAMES));

/** The latest min(n, 8192) mono samples, oldest first, or null while the feed is off. */
export function getMonoSamples(n) {
  if (mode === 0) return null;
  if (source === 'mic') return getMicTimeDomain(Math.min(n, 4096));
  if (!left) return null;
  const k = countOf(n);
  return ringTail(left, k, new Float32Array(k), mode === 2 && right ? right : null);
}

/** {l, r}: the latest min(n, 8192) samples per channel, or null. */
export function getStereoSamples(n) {
  if (mode === 0) return null;
  if (source === 'mic') return getMicTimeDomainStereo(Math.min(n, 4096));
  if (mode !== 2 || !left || !right) return null;
  const k = countOf(n);
  return { l: ringTail(left, k, new Float32Array(k)), r: ringTail(right, k, new Float32Array(k)) };
}

export const getSampleRate = () => sampleRate;
export const getMode = () => mode;
export const getSource = () => source;
export const isActive = () => mode !== 0;

/** Subscribes to mode changes; answers the function that removes the subscriber. */
export function onModeChange(fn) {
  if (typeof fn !== 'function') return () => {};
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** The page's and the host's view of the feed. */
export async function diagnose() {
  const uptime = tel.enabledAt ? now() - tel.enabledAt : 0;
  const s = Math.max(uptime / 1000, 0.001);
  const sorted = [...tel.durations].sort((a, b) => a - b);
  const p95 = sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] : 0;
  const r3 = (v) => Math.round(v * 1000) / 1000;
  const js = {
    mode, sampleRate, framesReceived: tel.frames, bytesReceived: tel.bytes, framesPerSec: tel.frames / s,
    bytesPerSec: tel.bytes / s, callbackP95Ms: r3(p95), callbackMaxMs: r3(tel.maxMs), ringFillSamples: RING_FRAMES,
    uptimeMs: Math.round(uptime),
  };
  let host = null;
  try {
    const res = await apiFetch('/api/audio/pcm/diagnose', { cache: 'no-store' });
    if (res.ok) host = await res.json();
  } catch {
    host = null;
  }
  return { js, host };
}

/** Test seam. */
export function _resetPcmForTests() {
  channel = null;
  mode = 0;
  source = 'system';
  sampleRate = 0;
  left = right = null;
  writeCount = 0;
  pendingEnable = null;
  subscribers.clear();
}

export const audioPcm = { enable, disable, getMonoSamples, getStereoSamples, getSampleRate, getMode, isActive, onModeChange, diagnose };

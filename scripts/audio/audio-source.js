// Where the page's sound comes from: "off", "mic" (the microphone through a Web Audio graph)
// or "system" (the host's capture, whose analyser sends BNS spectrum frames over a byte
// channel). Keeps the last decoded spectrum frame, owns the microphone graph that recording
// taps, chooses the microphone by name, and mirrors audio to the detached control panel.
import { register, getItem, setItem } from '../core/store.js';
import { isHosted, invoke, makeChannel, listen, emit_to, apiFetch, hostDiagnostic } from '../core/runtime.js';
import { errText, log } from '../core/log.js';

export const SOURCE_KEY = 'zelvoraLabAudioSource.v1';
export const MIC_DEVICE_KEY = 'zelvoraLabMicInputDevice.v1';
register(SOURCE_KEY);
register(MIC_DEVICE_KEY);

const SOURCES = ['off', 'mic', 'system'];
const FFT_SIZE = 4096;
const TIME_MAX = 4096;
export const PERMISSION_MESSAGE =
  'System audio was refused by the sound server — check that this user may use PulseAudio or PipeWire';

let activeSource = 'off';
let currentMicName = null; // null = nothing chosen since load

// Microphone graph.
let audioCtx = null;
let analyser = null;
let bus = null;
let destination = null;
let sink = null;
let mic = null; // {stream, source, splitter, left, right, channels}
let timeBuf = null;
let timeBufL = null;
let timeBufR = null;

// System path.
const sys = {
  channel: null, active: false, sampleRate: 0, binCount: 0, bins: null, buffer: null, centroid: 0, flux: 0, pitch: 0,
  energy: 0, frames: 0, firstFrame: true, health: [],
};

// Panel-side mirrors.
const panel = { bns: null, mic: null, micBins: null, micRate: 0 };

// Told of every new spectrum frame, whatever its source: a reader that draws the spectrum draws
// when one arrives rather than on every animation frame.
const frameListeners = new Set();

/** Calls `fn` after each new spectrum frame; returns the function that stops it. */
export function onSpectrumFrame(fn) {
  if (typeof fn !== 'function') return () => {};
  frameListeners.add(fn);
  return () => frameListeners.delete(fn);
}

/** Tells the frame listeners that a new spectrum frame is there to read. */
export function noteSpectrumFrame() {
  for (const fn of [...frameListeners]) {
    try {
      fn();
    } catch (e) {
      warn('spectrum frame listener threw', { error: errText(e) });
    }
  }
}

const controlsAlive = () => typeof window !== 'undefined' && !!window.__ZELV_CONTROLS_WINDOW_ALIVE;

// ---------------------------------------------------------------------------------------------
// Readers.

export const getActiveSource = () => activeSource;
export const getAnalyser = () => analyser;
export const getSystemBins = () => sys.bins;
export const getSystemSampleRate = () => sys.sampleRate;
export const getSystemBinCount = () => sys.binCount;
export const getSystemCentroidHz = () => sys.centroid;
export const getSystemFlux = () => sys.flux;
export const getSystemPitchHz = () => sys.pitch;
export const getSystemSpectrumEnergy = () => sys.energy;
export const getSystemFrameCount = () => sys.frames;
export const isSystemActive = () => sys.active;
export const getMicChannelCount = () => (mic ? mic.channels : 1);
export const getMicBins = () => panel.micBins;
export const getMicSampleRate = () => panel.micRate;
export const getOutputMediaStream = () => (destination ? destination.stream : null);
export const getAudioContext = () => audioCtx;

const clampN = (n) => Math.max(1, Math.min(Math.trunc(Number(n)) || 0, TIME_MAX));

function tail(buf, n) {
  const k = clampN(n);
  return buf.slice(buf.length - k);
}

/** The microphone's last n time-domain samples (at most 4096), or null off the microphone. */
export function getMicTimeDomain(n) {
  if (activeSource !== 'mic' || !analyser) return null;
  if (!timeBuf || timeBuf.length !== analyser.fftSize) timeBuf = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(timeBuf);
  return tail(timeBuf, n);
}

/** {l, r}: each channel's last n samples; r repeats l for a one-channel device. */
export function getMicTimeDomainStereo(n) {
  if (activeSource !== 'mic' || !mic || !mic.left) return null;
  if (!timeBufL || timeBufL.length !== mic.left.fftSize) timeBufL = new Float32Array(mic.left.fftSize);
  mic.left.getFloatTimeDomainData(timeBufL);
  const l = tail(timeBufL, n);
  if (mic.channels < 2 || !mic.right) return { l, r: l.slice() };
  if (!timeBufR || timeBufR.length !== mic.right.fftSize) timeBufR = new Float32Array(mic.right.fftSize);
  mic.right.getFloatTimeDomainData(timeBufR);
  return { l, r: tail(timeBufR, n) };
}

// ---------------------------------------------------------------------------------------------
// BNS decoding.

const warn = (msg, fields) => log.warn('audio.source', msg, fields);

/**
 * Decodes one BNS1/BNS2 frame into the system state. A malformed frame is dropped with a
 * warning and leaves the last good frame's values in place. Returns true when published.
 */
export function decodeBnsFrame(data) {
  const u8 = toBytes(data);
  if (!u8 || u8.length < 16) {
    warn('BNS frame too short', { bytes: u8 ? u8.length : 0 });
    return false;
  }
  if (u8[0] !== 0x42 || u8[1] !== 0x4e || u8[2] !== 0x53 || (u8[3] !== 0x31 && u8[3] !== 0x32)) {
    warn('BNS magic mismatch', { b0: u8[0], b1: u8[1], b2: u8[2], b3: u8[3] });
    return false;
  }
  const dv = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  const sampleRate = dv.getUint32(4, true);
  const binCount = dv.getUint32(8, true);
  let header = 16;
  let centroid = 0;
  let flux = 0;
  let pitch = 0;
  const v2 = u8[3] === 0x32;
  if (v2) {
    if (u8.length < 20) {
      warn('BNS2 frame too short for its feature count', { bytes: u8.length });
      return false;
    }
    const features = dv.getUint32(16, true);
    header = 20 + 4 * features;
    if (u8.length < header) {
      warn('BNS2 features truncated', { declared: header, available: u8.length });
      return false;
    }
    if (features >= 1) centroid = dv.getFloat32(20, true);
    if (features >= 2) flux = dv.getFloat32(24, true);
    if (features >= 4) pitch = dv.getFloat32(32, true);
  }
  if (header + binCount > u8.length) {
    warn('BNS bins truncated', { declared: header + binCount, available: u8.length });
    return false;
  }
  sys.sampleRate = sampleRate;
  sys.binCount = binCount;
  sys.centroid = centroid;
  sys.flux = flux;
  sys.pitch = pitch;
  if (!sys.buffer || sys.buffer.length !== binCount) sys.buffer = new Uint8Array(binCount);
  sys.buffer.set(u8.subarray(header, header + binCount));
  sys.bins = sys.buffer;
  let sum = 0;
  let peak = 0;
  for (let i = 0; i < binCount; i++) {
    const b = sys.buffer[i];
    sum += b;
    if (b > peak) peak = b;
  }
  sys.energy = binCount ? sum / binCount : 0;
  sys.frames += 1;
  noteSpectrumFrame();
  if (sys.firstFrame) {
    sys.firstFrame = false;
    log.info('audio.source', 'first BNS frame received', {
      magic: v2 ? 'BNS2' : 'BNS1', sampleRate, binCount, byteLen: u8.length, peak, centroidHz: centroid, flux, pitchHz: pitch,
    });
  }
  return true;
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data);
  return null;
}

// ---------------------------------------------------------------------------------------------
// Audio context and microphone.

function ensureContext() {
  if (audioCtx) {
    resumeIfSuspended();
    return audioCtx;
  }
  const Ctor = typeof window !== 'undefined' ? window.AudioContext || window.webkitAudioContext : undefined;
  if (!Ctor) throw new Error('Web Audio is not available in this page');
  audioCtx = new Ctor();
  resumeIfSuspended();
  analyser = audioCtx.createAnalyser();
  analyser.fftSize = FFT_SIZE;
  analyser.smoothingTimeConstant = 0.4;
  destination = audioCtx.createMediaStreamDestination();
  bus = audioCtx.createGain();
  bus.gain.value = 1.0;
  bus.connect(analyser);
  bus.connect(destination);
  sink = audioCtx.createGain();
  sink.gain.value = 0;
  bus.connect(sink);
  sink.connect(audioCtx.destination);
  return audioCtx;
}

function resumeIfSuspended() {
  if (audioCtx && audioCtx.state === 'suspended') {
    Promise.resolve()
      .then(() => audioCtx.resume())
      .catch((e) => warn('context resume failed', { error: errText(e) }));
  }
}

async function webInputs() {
  try {
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : null;
    if (!md || typeof md.enumerateDevices !== 'function') return [];
    const list = await md.enumerateDevices();
    return list.filter((d) => d.kind === 'audioinput').map((d) => ({ deviceId: d.deviceId, label: d.label }));
  } catch {
    return [];
  }
}

const realId = (id) => !!id && id !== 'default' && id !== 'communications';

async function resolveDeviceId(name) {
  if (!name) return null;
  const hit = (await webInputs()).find((d) => d.label === name && realId(d.deviceId));
  return hit ? hit.deviceId : null;
}

function constraints(deviceId) {
  const audio = { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: { ideal: 2 } };
  if (deviceId) audio.deviceId = { exact: deviceId };
  return { audio, video: false };
}

const stopTracks = (stream) => {
  for (const t of stream ? stream.getTracks() : []) {
    try {
      t.stop();
    } catch {
      // Already stopped.
    }
  }
};

// No capture request may hold the page: one that has not answered by then fails, and a stream
// that comes after that is stopped at once. The device list gets its own, shorter limit.
export const CAPTURE_TIMEOUT_MS = 8000;
const LIST_TIMEOUT_MS = 4000;

const failure = (name, message) => Object.assign(new Error(message), { name });

function requestStream(md, c) {
  return new Promise((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      settled = true;
      reject(failure('TimeoutError', `no answer within ${CAPTURE_TIMEOUT_MS / 1000} s`));
    }, CAPTURE_TIMEOUT_MS);
    Promise.resolve()
      .then(() => md.getUserMedia(c))
      .then((stream) => {
        if (settled) stopTracks(stream);
        else resolve(stream);
      }, (e) => {
        if (!settled) reject(e);
      })
      .finally(() => {
        settled = true;
        clearTimeout(timer);
      });
  });
}

// Inside the host the sound server says first whether it has any input at all. The engine's
// own audio graph and capture request, against a server whose devices went, never answer and
// stop the page with them (the whole page, not only the promise): neither is asked then.
async function checkForInput() {
  const inputs = await hostInputNames();
  if (inputs && inputs.length === 0) throw failure('NotFoundError', 'the sound server has no input device');
}

async function enableMic(wanted) {
  const name = wanted ?? currentMicName ?? getStoredMicName();
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : null;
  if (!md || typeof md.getUserMedia !== 'function') throw new Error('microphone capture is not available in this page');
  let id = await resolveDeviceId(name);
  const resolvedBefore = !!id;
  let stream;
  try {
    stream = await requestStream(md, constraints(id));
  } catch (e) {
    if (!id || e.name === 'TimeoutError') throw e;
    id = null;
    stream = await requestStream(md, constraints(null));
  }
  if (name && !resolvedBefore) {
    // Labels exist only once access was granted; try the named device again now.
    const late = await resolveDeviceId(name);
    if (late) {
      try {
        const named = await requestStream(md, constraints(late));
        stopTracks(stream);
        stream = named;
        id = late;
      } catch {
        // Keep the default stream.
      }
    }
  }
  currentMicName = id ? name : '';
  const track = stream.getAudioTracks()[0];
  if (track) {
    track.addEventListener('ended', () => {
      if (activeSource !== 'mic' || !mic || mic.stream !== stream) return;
      currentMicName = '';
      teardownMic();
      checkForInput().then(() => enableMic('')).catch(() => {});
    });
  }
  const source = audioCtx.createMediaStreamSource(stream);
  source.connect(bus);
  const settings = track && typeof track.getSettings === 'function' ? track.getSettings() : {};
  const channels = settings && settings.channelCount >= 2 ? 2 : 1;
  const splitter = audioCtx.createChannelSplitter(2);
  const left = audioCtx.createAnalyser();
  const right = audioCtx.createAnalyser();
  left.fftSize = FFT_SIZE;
  right.fftSize = FFT_SIZE;
  source.connect(splitter);
  splitter.connect(left, 0);
  splitter.connect(right, 1);
  mic = { stream, source, splitter, left, right, channels };
}

function teardownMic() {
  if (!mic) return;
  const m = mic;
  mic = null;
  for (const node of [m.source, m.splitter]) {
    try {
      node.disconnect();
    } catch {
      // Not connected.
    }
  }
  stopTracks(m.stream);
}

// ---------------------------------------------------------------------------------------------
// System path.

async function enableSystem() {
  log.info('audio.source', 'system audio: host check', { step: '1/4' });
  if (!isHosted()) throw new Error('System audio requires the desktop host build (not available in a plain browser)');
  log.info('audio.source', 'system audio: channel', { step: '2/4' });
  const channel = makeChannel();
  if (!channel) {
    warn('no byte channel', { diagnostic: hostDiagnostic() });
    throw new Error('System audio is unavailable: the host channel interface is missing');
  }
  sys.frames = 0;
  sys.firstFrame = true;
  channel.onmessage = (data) => {
    decodeBnsFrame(data);
    if (controlsAlive()) forwardBnsFrame(data);
  };
  try {
    Object.defineProperty(channel, '_zelvoraLab_bnsFrames', { get: () => sys.frames, configurable: true });
  } catch {
    // A sealed channel object simply has no debug accessor.
  }
  sys.channel = channel;
  log.info('audio.source', 'system audio: start_system_audio', { step: '3/4' });
  try {
    await invoke('start_system_audio', { onAudio: channel });
  } catch (e) {
    sys.channel = null;
    sys.active = false;
    const msg = errText(e);
    if (/permission|denied|NSAudioCapture/i.test(msg)) throw new Error(`${PERMISSION_MESSAGE}\n\nUnderlying error: ${msg}`, { cause: e });
    throw e instanceof Error ? e : new Error(msg);
  }
  sys.active = true;
  log.info('audio.source', 'system audio: online', { step: '4/4' });
  for (const t of sys.health) clearTimeout(t);
  sys.health = [3000, 6000, 10000].map((ms) => setTimeout(() => healthCheck(ms), ms));
}

function healthCheck(ms) {
  if (!sys.active) return;
  let peak = 0;
  for (const b of sys.bins || []) if (b > peak) peak = b;
  log.info('audio.source', 'system audio health', { s: ms / 1000, frames: sys.frames, bins: sys.binCount, rate: sys.sampleRate, peak });
  if (sys.frames === 0) {
    warn('no BNS frames: the capture failed without an error, or nothing is playing', { s: ms / 1000 });
  } else if (peak === 0) {
    console.warn('DIAGNOSIS: BNS frames arriving but all bins are zero. The tap is delivering silence — likely nothing playing right now.');
  }
}

async function teardownSystem() {
  for (const t of sys.health) clearTimeout(t);
  sys.health = [];
  if (isHosted()) {
    try {
      await invoke('stop_system_audio');
    } catch {
      // Already stopped.
    }
  }
  resetSystemValues();
}

function resetSystemValues() {
  sys.active = false;
  sys.channel = null;
  sys.bins = null;
  sys.buffer = null;
  sys.sampleRate = 0;
  sys.binCount = 0;
  sys.frames = 0;
  sys.centroid = 0;
  sys.flux = 0;
  sys.pitch = 0;
  sys.energy = 0;
}

// ---------------------------------------------------------------------------------------------
// Switching.

/**
 * Switches the source. A failed enable propagates; the source torn down on the way stays down
 * and the active source reads "off", so a later request for it starts it again.
 */
export async function setSource(name) {
  if (!SOURCES.includes(name)) throw new Error(`bad source: ${name}`);
  resumeIfSuspended();
  if (name === activeSource) return;
  if (mic && name !== 'mic') teardownMic();
  if (sys.active && name !== 'system') await teardownSystem();
  if (name === 'off') {
    activeSource = 'off';
    setItem(SOURCE_KEY, 'off');
    return;
  }
  try {
    if (name === 'mic') {
      if (!mic) await checkForInput();
      ensureContext();
      if (!mic) await enableMic();
    } else if (!sys.active) {
      await enableSystem();
    }
  } catch (e) {
    activeSource = 'off';
    throw e;
  }
  activeSource = name;
  setItem(SOURCE_KEY, name);
}

/** At launch, re-applies the stored source (the microphone only, outside the host). */
export async function restoreSourcePreference() {
  const stored = getItem(SOURCE_KEY);
  if (!stored || stored === 'off' || stored === 'mix') return;
  if (!isHosted() && stored !== 'mic') return;
  try {
    await setSource(stored);
  } catch (e) {
    console.warn('audio-source: restore failed:', e);
  }
}

// ---------------------------------------------------------------------------------------------
// Microphone choice.

function getStoredMicName() {
  const raw = getItem(MIC_DEVICE_KEY);
  if (typeof raw !== 'string') return '';
  if (raw.startsWith('{')) {
    try {
      const o = JSON.parse(raw);
      return o && typeof o.label === 'string' ? o.label : '';
    } catch {
      return '';
    }
  }
  return raw;
}

/** The name chosen since load, else the stored one, else "" (the default device). */
export function getSelectedMicName() {
  return currentMicName || getStoredMicName() || '';
}

/** Chooses a microphone by name ("" = default); a live microphone is reopened from it. */
export async function setMicDevice(name) {
  currentMicName = typeof name === 'string' ? name : '';
  setItem(MIC_DEVICE_KEY, currentMicName);
  if (mic && activeSource === 'mic') {
    teardownMic();
    await enableMic(currentMicName);
  }
}

// The host's input devices as [{name, isDefault}], or null when there is no host or it could
// not say within its time limit.
async function hostInputNames() {
  if (!isHosted()) return null;
  const ctl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => ctl?.abort(), LIST_TIMEOUT_MS);
  try {
    const res = await apiFetch('/api/audio/devices', { cache: 'no-store', signal: ctl?.signal });
    if (!res.ok) return null;
    const body = await res.json();
    if (!Array.isArray(body)) return null;
    return body
      .filter((d) => d && typeof d.name === 'string' && d.name !== '')
      .map((d) => ({ name: d.name, isDefault: !!d.is_default }));
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** [{name, isDefault}] from the host's device list, else the web list of labelled inputs. */
export async function listInputDeviceNames() {
  const hosted = await hostInputNames();
  if (hosted) return hosted;
  return (await webInputs())
    .filter((d) => d.label && realId(d.deviceId))
    .map((d) => ({ name: d.label, isDefault: false }));
}

// ---------------------------------------------------------------------------------------------
// Control panel fan-out.

/**
 * Render window: forwards one system frame to the open control panel. Events travel as JSON, in
 * which a byte buffer would arrive as an empty object: the frame goes as its array of bytes.
 */
export function forwardBnsFrame(data) {
  const u8 = toBytes(data);
  if (!u8) return;
  try {
    Promise.resolve(emit_to('controls', 'audio:bns', Array.from(u8))).catch(() => {});
  } catch {
    // Fan-out never throws.
  }
}

/** Render window: forwards this frame's microphone bins to the open control panel. */
export function fanoutMicFrame(bytes, sampleRate) {
  if (!controlsAlive()) return;
  try {
    Promise.resolve(emit_to('controls', 'audio:mic', { sr: sampleRate || 0, b: Array.from(bytes || []) })).catch(() => {});
  } catch {
    // Fan-out never throws.
  }
}

function subscribe(slot, event, onPayload, source) {
  if (panel[slot]) return panel[slot];
  if (!isHosted()) return null;
  const sub = { unlisten: null };
  sub.ready = listen(event, (e) => onPayload(e && e.payload)).then((un) => {
    sub.unlisten = un;
    return sub;
  });
  panel[slot] = sub;
  activeSource = source;
  return sub;
}

function unsubscribe(slot) {
  const sub = panel[slot];
  panel[slot] = null;
  if (!sub) return;
  Promise.resolve(sub.ready)
    .then(() => sub.unlisten && sub.unlisten())
    .catch(() => {});
}

/** Control panel: mirrors the render window's system audio. */
export function subscribeToSystemAudioFanout() {
  const had = panel.bns;
  const sub = subscribe('bns', 'audio:bns', (p) => decodeBnsFrame(p), 'system');
  if (sub && !had) sys.active = true;
  return sub;
}

export function unsubscribeFromSystemAudioFanout() {
  unsubscribe('bns');
  sys.active = false;
  if (activeSource === 'system') activeSource = 'off';
  sys.bins = null;
  sys.binCount = 0;
}

/** Control panel: mirrors the render window's microphone bins. */
export function subscribeToMicFanout() {
  return subscribe('mic', 'audio:mic', (p) => {
    panel.micBins = p && Array.isArray(p.b) ? Uint8Array.from(p.b) : new Uint8Array(0);
    panel.micRate = (p && Number(p.sr)) || 48000;
    noteSpectrumFrame();
  }, 'mic');
}

export function unsubscribeFromMicFanout() {
  unsubscribe('mic');
  panel.micBins = null;
  if (activeSource === 'mic') activeSource = 'off';
}

// ---------------------------------------------------------------------------------------------
// Diagnosis.

function byteStats(bytes) {
  if (!bytes || !bytes.length) return { rms: null, peak: null };
  let sq = 0;
  let peak = 0;
  for (const b of bytes) {
    sq += b * b;
    if (b > peak) peak = b;
  }
  return { rms: Math.sqrt(sq / bytes.length), peak };
}

/** The chain's state for the developer console. */
export function audioChainDiagnose() {
  let micBytes = null;
  if (analyser) {
    micBytes = new Uint8Array(analyser.frequencyBinCount);
    analyser.getByteFrequencyData(micBytes);
  }
  const a = byteStats(micBytes);
  const s = byteStats(sys.bins);
  return {
    activeSource,
    ctxState: audioCtx ? audioCtx.state : 'no ctx',
    micConnected: !!mic,
    micStreamActive: !!(mic && mic.stream.getAudioTracks().some((t) => t.readyState === 'live')),
    analyserPresent: !!analyser,
    analyserSampleRate: audioCtx ? audioCtx.sampleRate : null,
    analyserFftSize: analyser ? analyser.fftSize : null,
    analyserRMS: a.rms,
    analyserPeak: a.peak,
    systemActive: sys.active,
    systemSampleRate: sys.sampleRate,
    systemBinCount: sys.binCount,
    systemBnsFrames: sys.frames,
    systemBinPeak: s.peak,
    systemBinRMS: s.rms,
  };
}
if (typeof window !== 'undefined') window.audioChainDiagnose = audioChainDiagnose;

/** Test seam: back to the state at load (the audio context is dropped, not closed). */
export function _resetAudioSourceForTests() {
  teardownMic();
  resetSystemValues();
  activeSource = 'off';
  currentMicName = null;
  audioCtx = analyser = bus = destination = sink = null;
}

// The page's front door to sound: turns the user's choice into an enabled source (with the
// user-facing failure message), tells every reader the current spectrum, its sample rate and
// FFT size whatever the source, drives the legacy bass/mid/high meter, and wires the picker.
import { state } from '../core/state.js';
import { isHosted, emit_to } from '../core/runtime.js';
import { infoDialog } from '../core/confirm-dialog.js';
import { errText, log } from '../core/log.js';
import { ensureAnimLoop } from '../core/scheduler.js';
import * as src from './audio-source.js';

export const AUDIO_PRESETS = Object.freeze({
  snappy: Object.freeze({ attackBase: 1, attackRange: 20, releaseBase: 5, releaseRange: 100 }),
  smooth: Object.freeze({ attackBase: 5, attackRange: 80, releaseBase: 20, releaseRange: 300 }),
  musical: Object.freeze({ attackBase: 5, attackRange: 30, releaseBase: 50, releaseRange: 500 }),
  ambient: Object.freeze({ attackBase: 50, attackRange: 200, releaseBase: 100, releaseRange: 1000 }),
  heavy: Object.freeze({ attackBase: 80, attackRange: 200, releaseBase: 200, releaseRange: 800 }),
});

export const MIC_DENIED_MESSAGE = 'Microphone access was refused.';
export const MIC_MISSING_MESSAGE = 'no microphone found';

// The user's words for a microphone that did not start, by the capture error's kind.
function micFailureText(e) {
  const name = e && e.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return MIC_DENIED_MESSAGE;
  if (name === 'NotFoundError' || name === 'OverconstrainedError' || name === 'NotReadableError') return MIC_MISSING_MESSAGE;
  if (name === 'TimeoutError') return `The microphone did not start: ${e.message}`;
  return /not available|no .*device|not found/i.test(String(e?.message)) ? MIC_MISSING_MESSAGE : `The microphone did not start: ${errText(e)}`;
}

/** The legacy three-band levels, each {current, smooth} in 0..1. */
export const audioBands = {
  bass: { current: 0, smooth: 0 },
  mid: { current: 0, smooth: 0 },
  high: { current: 0, smooth: 0 },
};

let micBytes = null;
let pending = null;
let lastUpdate = 0;
let stateHook = null;
// The teardown of a disable under way (its source is still active until it ends), or null.
let stopping = null;

const hasMicBuffer = () => !!(micBytes && src.getAnalyser());

/** The active source's spectrum as bytes, or null. */
export function getAudioBinData() {
  const s = src.getActiveSource();
  if (s === 'system') return src.getSystemBins();
  if (s === 'off') return null;
  if (micBytes) return micBytes;
  return src.getMicBins();
}

/** The active source's sample rate in Hz. */
export function getAudioSampleRate() {
  if (src.getActiveSource() === 'system') return src.getSystemSampleRate() || 48000;
  const an = src.getAnalyser();
  if (an) return an.context.sampleRate;
  if (src.getActiveSource() === 'mic' && src.getMicBins()) return src.getMicSampleRate() || 48000;
  return 44100;
}

/** The FFT size the active spectrum came from. */
export function getAudioFftSize() {
  if (src.getActiveSource() === 'system') {
    const n = src.getSystemBinCount();
    return n > 1 ? (n - 1) * 2 : 4096;
  }
  const an = src.getAnalyser();
  if (an) return an.fftSize;
  const b = src.getMicBins();
  if (src.getActiveSource() === 'mic' && b && b.length) return 2 * b.length;
  return 4096;
}

/** The native analyser's held pitch (system audio only), for diagnostics. */
export const getNativePitchHz = () => (src.getActiveSource() === 'system' ? src.getSystemPitchHz() : 0);

/** The microphone graph's stream for video recording, null before any audio context. */
export const getRecordingAudioStream = () => src.getOutputMediaStream();

export { getActiveSource, onSpectrumFrame } from './audio-source.js';

/**
 * Installs the one callback run after every change of source or enabled state, replacing the
 * one before (null removes it). In the render window the boot's callback re-arms the scopes'
 * sample feed and echoes the state to the detached panel. Returns a function that removes it,
 * if it is still the one installed.
 */
export function registerAudioStateHook(fn) {
  const hook = typeof fn === 'function' ? fn : null;
  stateHook = hook;
  return () => {
    if (stateHook === hook) stateHook = null;
  };
}

function runHook() {
  if (!stateHook) return;
  try {
    stateHook();
  } catch (e) {
    log.warn('audio', 'state hook threw', { error: errText(e) });
  }
}

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

let lastEnableError = '';
/** Why the last source start failed, in the user's words ("" after a success). */
export const getLastEnableError = () => lastEnableError;

// True in the control panel window, which captures nothing: its picker and every enable ask the
// render window. The boot says so when it wires the picker (`wireAudioSource`), handing over the
// function that asks.
let panelWindow = false;
let askRenderWindow = null;

function enableRemote(name, quiet) {
  if (!askRenderWindow) return Promise.resolve(false);
  return askRenderWindow(name, quiet).then(({ ok, error }) => {
    lastEnableError = error;
    return ok;
  });
}

// `quiet`: a failure is only logged and kept for getLastEnableError, for callers that show it in
// their own status instead of a dialog.
function enable(name, { quiet = false } = {}) {
  if (panelWindow) return enableRemote(name, quiet);
  if (state.audio.enabled && src.getActiveSource() === name) return Promise.resolve(true);
  // One attempt at a time. A request for the other source waits for the pending one and then
  // answers for itself, so a caller never gets another source's result.
  if (pending) {
    if (pending.name === name) return pending.promise;
    return pending.promise.then(() => enable(name, { quiet }));
  }
  const promise = (async () => {
    try {
      await src.setSource(name);
      if (name === 'mic') {
        const an = src.getAnalyser();
        if (!an) throw new Error("audio-source did not provide an analyser after setSource('mic')");
        micBytes = new Uint8Array(an.frequencyBinCount);
      } else {
        micBytes = null;
      }
      state.audio.enabled = true;
      state.audio.source = name;
      lastEnableError = '';
      const sel = byId('audiosource');
      if (sel) sel.value = src.getActiveSource();
      runHook();
      ensureAnimLoop();
      return true;
    } catch (e) {
      log.error('audio', 'enable failed', { source: name, error: errText(e) });
      const message = name === 'mic' ? micFailureText(e) : errText(e);
      lastEnableError = message;
      if (!quiet) infoDialog({ title: 'Audio enable failed', message }).catch(() => {});
      // The picker says what runs now, and the device list follows a device that went.
      const sel = byId('audiosource');
      if (sel) sel.value = src.getActiveSource();
      showDeviceRow(src.getActiveSource() === 'mic');
      if (name === 'mic') refreshMicDevices().catch(() => {});
      runHook();
      return false;
    } finally {
      pending = null;
    }
  })();
  pending = { name, promise };
  return promise;
}

export const enableMic = (opts) => enable('mic', opts);
export const enableSystem = () => enable('system');

/**
 * For a slider that asks for sound (its 🔊 and the band editor): the microphone starts only when
 * no source runs, so a running system capture is never replaced. Resolves true when a source
 * runs afterwards.
 */
export function enableMicUnlessLive(opts) {
  if (panelWindow) return state.audio.enabled ? Promise.resolve(true) : enableMic(opts);
  if (!stopping && src.getActiveSource() !== 'off') {
    showCapturedSource();
    return Promise.resolve(true);
  }
  return enableMic(opts);
}

/**
 * Render window: makes the page's audio state and the picker say what is captured, after
 * something (a restore) wrote a scene's audio fields over them. An enable under way sets them
 * itself. A change is announced through the audio state hook.
 */
export function showCapturedSource() {
  if (pending || stopping || panelWindow) return;
  const active = src.getActiveSource();
  const on = active !== 'off';
  const changed = state.audio.enabled !== on || (on && state.audio.source !== active);
  state.audio.enabled = on;
  if (on) state.audio.source = active;
  const sel = byId('audiosource');
  if (sel) sel.value = active;
  showDeviceRow(active === 'mic');
  if (on) ensureAnimLoop();
  if (changed) runHook();
}

/** Switches audio off; the teardown finishes in the background. */
export function disableAudio() {
  if (!state.audio.enabled) return;
  micBytes = null;
  lastUpdate = 0;
  state.audio.enabled = false;
  for (const b of Object.values(audioBands)) b.current = b.smooth = 0;
  updateVUMeter();
  const teardown = Promise.resolve()
    .then(() => src.setSource('off'))
    .catch((e) => log.warn('audio', 'disable failed', { error: errText(e) }))
    .then(() => {
      if (stopping === teardown) stopping = null;
      runHook();
    });
  stopping = teardown;
}
export { disableAudio as disableMic };

/** One animation frame of the legacy levels. */
export function updateAudio(now) {
  const s = src.getActiveSource();
  let bins;
  let rate;
  let fft;
  if (s === 'mic' && hasMicBuffer()) {
    const an = src.getAnalyser();
    an.getByteFrequencyData(micBytes);
    bins = micBytes;
    rate = an.context.sampleRate;
    fft = an.fftSize;
    src.fanoutMicFrame(micBytes, rate);
    src.noteSpectrumFrame();
  } else if (s === 'mic') {
    bins = src.getMicBins();
    if (!bins) return;
    rate = src.getMicSampleRate() || 48000;
    fft = bins.length ? 2 * bins.length : 4096;
  } else if (s === 'system') {
    bins = src.getSystemBins();
    if (!bins) return;
    rate = src.getSystemSampleRate() || 48000;
    fft = bins.length > 1 ? (bins.length - 1) * 2 : 4096;
  } else {
    return;
  }
  const width = rate / fft;
  const n = bins.length;
  const bassEnd = Math.min(n, Math.floor(250 / width));
  const midEnd = Math.min(n, Math.floor(2000 / width));
  const highEnd = Math.min(n, Math.floor(8000 / width));
  let sb = 0;
  let sm = 0;
  let sh = 0;
  for (let i = 0; i < bassEnd; i++) sb += bins[i];
  for (let i = bassEnd; i < midEnd; i++) sm += bins[i];
  for (let i = midEnd; i < highEnd; i++) sh += bins[i];
  const g = Number(state.audio.gain) || 0;
  audioBands.bass.current = Math.min(1, (sb / Math.max(1, bassEnd) / 255) * g);
  audioBands.mid.current = Math.min(1, (sm / Math.max(1, midEnd - bassEnd) / 255) * g);
  audioBands.high.current = Math.min(1, (sh / Math.max(1, highEnd - midEnd) / 255) * g);
  const dt = lastUpdate ? Math.min(0.1, (now - lastUpdate) / 1000) : 1 / 60;
  lastUpdate = now;
  const name = state.audio.preset;
  const preset = Object.hasOwn(AUDIO_PRESETS, name) ? AUDIO_PRESETS[name] : AUDIO_PRESETS.musical;
  const smoothing = state.audio.smoothing || {};
  for (const key of ['bass', 'mid', 'high']) {
    const band = audioBands[key];
    const sv = Number(smoothing[key]) || 0;
    const tau = band.current > band.smooth ? preset.attackBase + sv * preset.attackRange : preset.releaseBase + sv * preset.releaseRange;
    const c = Math.exp((-dt * 1000) / Math.max(1, tau));
    band.smooth = band.smooth * c + band.current * (1 - c);
  }
}

/** The three meter bars follow the smoothed levels. */
export function updateVUMeter() {
  for (const key of ['bass', 'mid', 'high']) {
    const el = byId(`vu-${key}`);
    if (el) el.style.width = `${(audioBands[key].smooth * 100).toFixed(1)}%`;
  }
}

// ---------------------------------------------------------------------------------------------
// Source picker.

/** Shows the microphone row only while the picker says "mic". */
export function showDeviceRow(on) {
  const row = byId('micdevice-row');
  if (row) row.style.display = on ? 'flex' : 'none';
}

/** Rebuilds the microphone select from the device list; names reach the DOM only as text. */
export async function refreshMicDevices() {
  const sel = byId('micdevice');
  if (!sel) return;
  let list;
  try {
    list = await src.listInputDeviceNames();
  } catch {
    list = [];
  }
  const opts = [new Option('Default (system)', '')];
  list.forEach((d, i) => {
    const text = d.name || `Input ${i + 1}`;
    opts.push(new Option(text, d.name || ''));
  });
  sel.replaceChildren(...opts);
  sel.value = src.getSelectedMicName();
}

/**
 * Wires the source and microphone selects (both windows). `panel`: this is the control panel
 * window, whose picker and every enable ask the render window, which owns capture; `remote`
 * asks it to start a source, (name, quiet) → a promise of {ok, error}.
 */
export function wireAudioSource({ panel = false, remote = null } = {}) {
  panelWindow = !!panel;
  askRenderWindow = panelWindow && typeof remote === 'function' ? remote : null;
  const sel = byId('audiosource');
  const dev = byId('micdevice');
  if (sel) {
    for (const opt of sel.options) if (opt.value !== 'off' && opt.value !== 'mic') opt.disabled = !isHosted();
    sel.value = src.getActiveSource();
    sel.addEventListener('change', () => {
      const choice = sel.value;
      if (panelWindow) {
        Promise.resolve(emit_to('main', 'audio:remote', { action: 'select', source: choice })).catch(() => {});
        showDeviceRow(choice === 'mic');
        return;
      }
      if (choice === 'mic') enableMic().then(() => refreshMicDevices());
      else if (choice === 'system') enableSystem();
      else disableAudio();
      showDeviceRow(choice === 'mic');
    });
  }
  if (dev) {
    dev.addEventListener('change', () => {
      if (panelWindow) {
        Promise.resolve(emit_to('main', 'audio:remote', { action: 'setDevice', name: dev.value })).catch(() => {});
        return;
      }
      src.setMicDevice(dev.value).catch((e) => log.warn('audio', 'device change failed', { device: dev.value, error: errText(e) }));
    });
  }
  // The engine's device list (asked for when the host has none, and watched for changes) holds
  // the page for a few hundred ms in the host the first time; the list waits for the first frame.
  afterFirstFrame(() => {
    const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : null;
    if (md && typeof md.addEventListener === 'function') md.addEventListener('devicechange', () => refreshMicDevices());
    refreshMicDevices();
  });
}

/** Runs `fn` once the frame after the next one has been painted (at once without frames). */
function afterFirstFrame(fn) {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

/** Render window, once at boot: re-applies the stored source and marks it enabled. */
export async function reapplyStoredSource() {
  try {
    await src.restoreSourcePreference();
  } catch (e) {
    log.warn('audio', 'restore failed', { error: errText(e) });
  }
  const active = src.getActiveSource();
  const sel = byId('audiosource');
  if (sel) sel.value = active;
  if (active !== 'off') {
    if (active === 'mic') {
      const an = src.getAnalyser();
      if (an) micBytes = new Uint8Array(an.frequencyBinCount);
    }
    state.audio.enabled = true;
    state.audio.source = active;
    ensureAnimLoop();
    runHook();
  }
  showDeviceRow(active === 'mic');
  if (active === 'mic') refreshMicDevices();
}

/** Test seam. */
export function _resetAudioForTests() {
  micBytes = null;
  pending = null;
  lastUpdate = 0;
  stateHook = null;
  panelWindow = false;
  askRenderWindow = null;
  stopping = null;
  for (const b of Object.values(audioBands)) b.current = b.smooth = 0;
}

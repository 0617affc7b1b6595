// The page half of the agent control surface, render window only. Inside the host it keeps the
// host's state mirror current (a debounced push after every accepted undo push, after every undo
// or redo and after every change that no undo step records: a type pick, a slider's mode,
// speed, range or band), drains the host's agent command queue every 250 ms and runs each command
// through the page functions the user interface uses, and publishes the audio-input summary and
// the band levels on the same tick. In every page it installs `window.__zelv`, the in-page
// interface object.
//
// No command kind and no member evaluates script or writes markup: commands are looked up in a
// fixed table of kinds (anything else is skipped), and agent text reaches the page only as text.
import { VERSION } from '../version.js';
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { hookRegistry } from '../core/hooks.js';
import { apiFetch, invoke, isHosted, retryWaitMs, wellFormedJson } from '../core/runtime.js';
import { animators, scheduleRender } from '../core/scheduler.js';
import { animatorId } from '../core/slider-state.js';
import { TYPES_SCOPES } from '../core/types-scopes.js';
import { getAudioBinData, getAudioFftSize, getAudioSampleRate } from '../audio/audio.js';
import {
  getActiveSource, getSystemCentroidHz, getSystemFlux, getSystemPitchHz, getSystemSpectrumEnergy,
} from '../audio/audio-source.js';
import { startTestTone, stopTestTone, testToneInfo } from '../audio/test-signal.js';
import { audioPcm } from '../audio/audio-pcm.js';
import { getBandPresetLibrary } from '../audio/audio-bands.js';
import { SIDEBAR_TABS, buildTypeControls, getActiveTab, scrollToControl, setActiveTab } from '../controls/ui.js';
import { eula } from '../controls/eula.js';
import { restoreState, snapshotState } from '../scene/preset.js';
import {
  canRedo, canUndo, getRedoDepth, getStackDepth, pushSnapshot, redo, registerHistoryMoveListener,
  registerPostPushHook, registerUnrecordedChangeHook, undo,
} from '../scene/undo.js';
import { resetType } from '../scene/reset-type.js';
import * as mathMode from '../math/math-mode.js';
import * as mathInfo from '../math/math-info.js';
import * as narration from '../math/math-audio.js';
import { feedEnabled, notifyAgent, setFeedEnabled, summarizeApply, syncFeedMenuCheck } from './agent-feed.js';

export const POLL_MS = 250;
export const PUSH_DEBOUNCE_MS = 250;
export const SPECTRUM_BUCKETS = 32;

const unavailable = (what, value) => () => {
  log.warn('agent.api', 'not available yet', { what });
  return value;
};

// Everything the surface calls, so tests can put fakes in their place (setAgentHooks). The agent
// jobs import this module, so their owner, the boot, plugs them in here.
const DEFAULT_HOOKS = {
  isHosted, apiFetch, invoke,
  snapshotState, restoreState, pushSnapshot, undo, redo, canUndo, canRedo, getStackDepth, getRedoDepth,
  registerPostPushHook, registerHistoryMoveListener, registerUnrecordedChangeHook, resetType, scheduleRender,
  setActiveTab, getActiveTab, scrollToControl, buildTypeControls,
  getActiveSource, getAudioBinData, getAudioSampleRate, getAudioFftSize,
  getSystemPitchHz, getSystemCentroidHz, getSystemFlux, getSystemSpectrumEnergy,
  startTestTone, stopTestTone, testToneInfo, audioPcm, getBandPresetLibrary,
  animators: () => animators,
  eula,
  // Activity feed.
  notifyAgent, summarizeApply, feedEnabled, setFeedEnabled, syncFeedMenuCheck,
  // Agent jobs.
  runExport: async () => unavailable('PNG export for agents', { error: 'PNG export for agents is not available yet' })(),
  runHeal: async () => unavailable('auto-reactivity for agents', { error: 'auto-reactivity for agents is not available yet' })(),
  // The queued commands' forms of the two long jobs: they wait for a run under way instead of
  // answering busy, since the host has already told the caller "queued".
  queueExport: (opts) => h.runExport(opts),
  queueHeal: (opts) => h.runHeal(opts),
  saveBand: () => ({ error: 'band presets for agents are not available yet' }),
  applyBand: () => ({ error: 'band presets for agents are not available yet' }),
  // Math Mode: formula tile, info card, narration.
  mathMode: { enable: mathMode.enable, visible: mathMode.visible, snapshot: mathMode.snapshot },
  mathInfo: { open: mathInfo.open, visible: mathInfo.visible, snapshot: mathInfo.snapshot },
  narration: { play: narration.play, stop: narration.stop, current: narration.current },
};

const registry = hookRegistry('setAgentHooks', DEFAULT_HOOKS);
const h = registry.hooks;

/**
 * Replaces some of the functions the surface calls; unknown names throw. The boot registers
 * the agent jobs here.
 */
export const setAgentHooks = registry.set;

const notify = (label) => {
  try {
    h.notifyAgent(label);
  } catch (e) {
    log.warn('agent.api', 'feed notify failed', { label, error: errText(e) });
  }
};

// Rounds to `d` decimals with halves going up, free of binary artefacts (1.005 → 1.01).
function roundTo(x, d) {
  const v = Number(x);
  if (!Number.isFinite(v)) return 0;
  const r = Number(`${Math.round(Number(`${v}e${d}`))}e-${d}`);
  return Number.isFinite(r) ? r : Math.round(v * 10 ** d) / 10 ** d;
}

// ---------------------------------------------------------------------------------------------
// Records.

/** The undo summary {undo, redo, canUndo, canRedo}. */
export function stackSummary() {
  return { undo: h.getStackDepth(), redo: h.getRedoDepth(), canUndo: h.canUndo(), canRedo: h.canRedo() };
}

/**
 * Largest value in each of `count` buckets of `bins`, bucket b covering the bins from
 * floor(b·n/count) up to floor((b+1)·n/count); also the peak and the sum of squares of all bins,
 * in one pass.
 */
export function spectrumBuckets(bins, count = SPECTRUM_BUCKETS) {
  const n = bins ? bins.length : 0;
  const spectrum = new Array(count).fill(0);
  let peak = 0;
  let sumSq = 0;
  const per = n / count;
  for (let b = 0; b < count; b++) {
    const end = Math.floor((b + 1) * per);
    let max = 0;
    for (let i = Math.floor(b * per); i < end; i++) {
      const v = bins[i];
      if (v > max) max = v;
      sumSq += v * v;
    }
    spectrum[b] = max;
    if (max > peak) peak = max;
  }
  return { spectrum, peak, sumSq };
}

/** The live audio-input summary of the active source. */
export function audioSnapshot() {
  const source = h.getActiveSource();
  const bins = h.getAudioBinData();
  const n = bins && bins.length ? bins.length : 0;
  const { spectrum, peak, sumSq } = spectrumBuckets(n ? bins : null);
  return {
    source,
    active: source !== 'off' && n > 0,
    sampleRate: h.getAudioSampleRate(),
    fftSize: h.getAudioFftSize(),
    binCount: n,
    peak,
    rms: n ? roundTo(Math.sqrt(sumSq / n), 2) : 0,
    pitchHz: h.getSystemPitchHz(),
    centroidHz: h.getSystemCentroidHz(),
    flux: h.getSystemFlux(),
    spectrumEnergy: h.getSystemSpectrumEnergy(),
    spectrum,
  };
}

const numOr = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** One level record per audio-bound slider, in registry order. */
export function bandsSnapshot() {
  const out = [];
  for (const a of h.animators()) {
    if (!a || a.mode !== 'audio' || !a.audioBand || typeof a.audioBand !== 'object') continue;
    const band = a.audioBand;
    const peak = numOr(a.levelPeak, 0);
    const ema = numOr(a.levelEMA, 0);
    out.push({
      key: animatorId(a),
      lo: band.lo,
      hi: band.hi,
      signal: band.signal || 'amplitude',
      gain: numOr(band.gain, 1),
      noiseFloor: numOr(band.noiseFloor, null),
      presetName: typeof band.presetName === 'string' && band.presetName ? band.presetName : null,
      level: roundTo(numOr(a.lastLevel, 0), 3),
      peak: roundTo(peak, 3),
      ema: roundTo(ema, 3),
      min: a.min,
      max: a.max,
      saturated: peak >= 0.98,
      lowDynamics: peak - ema < 0.08,
    });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Mirror sync.

let pushTimer = null;
let pollTimer = null;
let started = false;

export { wellFormedJson };

const post = (path, body, signal) =>
  Promise.resolve().then(() => h.apiFetch(path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: wellFormedJson(body), ...(signal ? { signal } : {}),
  }));

const postJson = (path, body) => post(path, body).catch(() => {});

// The state push stays best effort, but a refused one is written to the console: once for each
// run of failures, so a mirror that stopped following the scene says why. A push refused for a
// reason that may pass (503 busy, another 5xx, the host out of reach) goes again, with the scene
// of then, after the reply's Retry-After or a wait that doubles with each failure in a row, unless
// a newer push was scheduled meanwhile: agents never read a scene that one busy moment left behind.
// One push in flight at a time: two at once may reach the host in either order, and the older
// scene arriving last would stay in the mirror. A push due while one is in flight goes as soon as
// that one has its answer, with the scene as it is then. A push unanswered by its deadline is
// cancelled and counts as the host out of reach: a reply that never comes must not hold the
// mirror still for the page's life.
export const PUSH_DEADLINE_MS = 15000;
let pushInFlight = false;
let pushAgain = false;
let statePushFailing = false;
let retryTimer = null;
let pushFailures = 0;
const PUSH_RETRY_MS = 1000;
const PUSH_RETRY_MAX_MS = 30000;
const replyStatus = (res) => (res && typeof res.status === 'number' ? res.status : 200);

// One POST of the mirror record, refused when it is not answered (status and text) in time.
async function exchangeState(body) {
  const abort = typeof AbortController === 'function' ? new AbortController() : null;
  let deadline = null;
  const exchange = (async () => {
    const res = await post('/api/state', body, abort?.signal);
    const status = replyStatus(res);
    if (status >= 200 && status <= 299) return res;
    let text = '';
    try {
      text = typeof res.text === 'function' ? await res.text() : '';
    } catch {
      // The status alone says enough.
    }
    const refused = new Error(`${status}${text ? `: ${text}` : ''}`);
    refused.reply = res;
    throw refused;
  })();
  const late = new Promise((resolve, reject) => {
    deadline = setTimeout(() => {
      abort?.abort();
      reject(new Error(`no answer within ${PUSH_DEADLINE_MS} ms`));
    }, PUSH_DEADLINE_MS);
  });
  try {
    return await Promise.race([exchange, late]);
  } finally {
    clearTimeout(deadline);
  }
}

async function postState(body) {
  try {
    await exchangeState(body);
    statePushFailing = false;
    pushFailures = 0;
  } catch (e) {
    if (!h.isHosted()) return;
    pushFailures++;
    const delay = retryWaitMs(e?.reply, pushFailures, PUSH_RETRY_MS, PUSH_RETRY_MAX_MS);
    if (delay !== null && pushTimer === null && retryTimer === null && !pushAgain) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (pushTimer === null) schedulePush();
      }, delay);
    }
    if (statePushFailing) return;
    statePushFailing = true;
    log.warn('agent.api', 'state push failed', { error: errText(e) });
  }
}

function sendPush() {
  if (pushInFlight) {
    pushAgain = true;
    return;
  }
  let body;
  try {
    body = JSON.stringify({ state: h.snapshotState(), stack: stackSummary() });
  } catch {
    return;
  }
  pushInFlight = true;
  postState(body).finally(() => {
    pushInFlight = false;
    if (!pushAgain) return;
    pushAgain = false;
    sendPush();
  });
}

/** (Re)arms the state push: one POST of the scene and undo summary 250 ms after the last call. */
export function schedulePush() {
  if (pushTimer !== null) clearTimeout(pushTimer);
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  pushTimer = setTimeout(() => {
    pushTimer = null;
    sendPush();
  }, PUSH_DEBOUNCE_MS);
}

/** Posts the audio-input summary while the input is active. */
export function pushAudioSnapshot() {
  let snap;
  try {
    snap = audioSnapshot();
  } catch {
    return;
  }
  if (!snap.active) return;
  postJson('/api/audio/snapshot', JSON.stringify(snap));
}

/** Posts the band levels while any slider is audio-bound. */
export function pushBands() {
  let bands;
  try {
    bands = bandsSnapshot();
  } catch {
    return;
  }
  if (!bands.length) return;
  postJson('/api/audio/bands', JSON.stringify({ bands }));
}

const optsOf = (cmd) => (cmd.opts ? cmd.opts : {});
const jobFailed = (kind) => (e) => console.warn('[agent-api] pending action failed:', kind, e);

// The thirteen command kinds. A kind outside this table, or whose condition fails, is skipped.
const EXECUTORS = new Map([
  ['apply', (cmd) => {
    if (!cmd.snap) return;
    const before = h.snapshotState();
    if (h.restoreState(cmd.snap) === true) {
      h.pushSnapshot('agent:apply(http)');
      notify(h.summarizeApply(before, cmd.snap));
    }
  }],
  ['undo', () => {
    if (h.undo()) notify('Undo');
  }],
  ['redo', () => {
    if (h.redo()) notify('Redo');
  }],
  ['ui.tab', (cmd) => {
    if (!cmd.name) return;
    if (h.setActiveTab(cmd.name)) notify(`Opened ${cmd.name} tab`);
  }],
  ['ui.scroll', (cmd) => {
    if (!cmd.target) return;
    if (h.scrollToControl(cmd.target)) notify(`Scrolled to ${cmd.target}`);
  }],
  ['audio.tone', (cmd) => {
    const info = h.startTestTone(optsOf(cmd));
    if (info && !info.error) notify(`Test tone · ${info.freqHz} Hz @ ${info.bpm} BPM`);
  }],
  ['audio.toneStop', () => {
    h.stopTestTone();
    notify('Stopped test tone');
  }],
  ['audio.heal', (cmd) => {
    Promise.resolve(h.queueHeal(optsOf(cmd))).catch(jobFailed('audio.heal'));
  }],
  ['export.png', (cmd) => {
    Promise.resolve(h.queueExport(optsOf(cmd))).catch(jobFailed('export.png'));
  }],
  ['audio.bandSave', (cmd) => {
    const r = h.saveBand(cmd.name, cmd.key);
    if (r && r.error) console.warn('[agent-api] bandSave:', r.error);
  }],
  ['audio.bandApply', (cmd) => {
    const r = h.applyBand(cmd.name, cmd.key);
    if (r && r.error) console.warn('[agent-api] bandApply:', r.error);
  }],
  ['window.detach', () => {
    Promise.resolve()
      .then(() => h.invoke('open_controls_window'))
      .then(() => notify('Detached control panel'), (e) => console.warn('[agent-api] detach:', e));
  }],
  ['window.reattach', () => {
    Promise.resolve()
      .then(() => h.invoke('close_controls_window'))
      .then(() => notify('Reattached control panel'), (e) => console.warn('[agent-api] reattach:', e));
  }],
]);

/** The command kinds the executor knows, in table order. */
export const COMMAND_KINDS = Object.freeze([...EXECUTORS.keys()]);

/** Runs one batch of drained commands in order; a throwing command does not stop the rest. */
export function executeCommands(list) {
  if (!Array.isArray(list)) return;
  for (const cmd of list) {
    const kind = cmd && typeof cmd === 'object' ? cmd.kind : undefined;
    const run = typeof kind === 'string' ? EXECUTORS.get(kind) : undefined;
    if (!run) continue;
    try {
      run(cmd);
    } catch (e) {
      console.warn('[agent-api] pending action failed:', kind, e);
    }
  }
}

/** Drains the host's queue and runs what it held; every failure to reach the host is silent. */
export async function pollPending() {
  let list;
  try {
    const res = await h.apiFetch('/api/state/pending', { cache: 'no-store' });
    if (!res || res.status < 200 || res.status > 299) return;
    list = await res.json();
  } catch {
    return;
  }
  if (!Array.isArray(list) || !list.length) return;
  executeCommands(list);
}

function tick() {
  pollPending();
  pushAudioSnapshot();
  pushBands();
}

// ---------------------------------------------------------------------------------------------
// The interface object.

const isPlainObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A copy of `base` with `patch` merged in: plain objects merge key by key, anything else in the
 * patch (arrays, null, scalars) replaces whole. `base` is never changed. Keys that would reach
 * an object's prototype are skipped.
 */
export function deepMerge(base, patch) {
  if (!isPlainObject(base) || !isPlainObject(patch)) return patch;
  const out = { ...base };
  for (const key of Object.keys(patch)) {
    if (key === '__proto__' || key === 'constructor' || key === 'prototype') continue;
    const b = base[key];
    const p = patch[key];
    out[key] = isPlainObject(b) && isPlainObject(p) ? deepMerge(b, p) : p;
  }
  return out;
}

function applyScene(snap, label) {
  const before = h.snapshotState();
  const ok = h.restoreState(snap);
  if (ok === true) {
    h.pushSnapshot(label);
    notify(h.summarizeApply(before, snap));
  }
  return ok;
}

function scopeToggleControl(key) {
  if (typeof state.type !== 'string' || !state.type.startsWith('scope-')) return null;
  const entry = Object.prototype.hasOwnProperty.call(TYPES_SCOPES, state.type) ? TYPES_SCOPES[state.type] : null;
  if (!entry || !Array.isArray(entry.controls)) return null;
  return entry.controls.find((c) => isPlainObject(c) && c.kind === 'toggle' && c.key === key) || null;
}

async function setScopeToggle(key, on) {
  const ctrl = scopeToggleControl(key);
  if (!ctrl) return false;
  const next = on ? 1 : 0;
  const prev = Number.parseInt(state.params[key], 10) || 0;
  if (prev === next) return true;
  state.params[key] = next;
  if (typeof ctrl.onChange === 'function') {
    try {
      await ctrl.onChange(next === 1);
    } catch (e) {
      console.warn(`[scope.setToggle:${key}] onChange threw:`, e);
    }
  }
  h.scheduleRender();
  notify(`Scope ${ctrl.label || key}${next ? ' on' : ' off'}`);
  try {
    h.buildTypeControls();
  } catch (e) {
    // The sidebar catches up on the next rebuild.
    log.warn('agent.api', 'type controls rebuild after a scope toggle failed', { key, error: errText(e) });
  }
  return true;
}

function getScopeToggle(key) {
  if (typeof state.type !== 'string' || !state.type.startsWith('scope-')) return null;
  if (!state.params || !Object.prototype.hasOwnProperty.call(state.params, key)) return null;
  return !!state.params[key];
}

/** A new interface object; every member calls the page function the user interface uses. */
export function buildZelvApi() {
  return {
    version: VERSION,
    state: {
      get: () => h.snapshotState(),
      set: (snap) => applyScene(snap, 'agent:set'),
      patch: (partial) => applyScene(deepMerge(h.snapshotState(), partial), 'agent:patch'),
    },
    undo: () => {
      const ok = h.undo();
      if (ok) notify('Undo');
      return ok;
    },
    redo: () => {
      const ok = h.redo();
      if (ok) notify('Redo');
      return ok;
    },
    stack: () => stackSummary(),
    render: () => {
      h.scheduleRender();
      return true;
    },
    resetType: () => {
      const ok = h.resetType();
      if (ok) notify('Reset fractal to defaults');
      return ok;
    },
    audio: {
      snapshot: () => audioSnapshot(),
      bins: () => {
        const bins = h.getAudioBinData();
        return bins && bins.length ? Array.from(bins) : [];
      },
      bands: () => bandsSnapshot(),
      testTone: (opts) => {
        const info = h.startTestTone(opts);
        if (info && !info.error) notify(`Test tone · ${info.freqHz} Hz @ ${info.bpm} BPM`);
        return info;
      },
      stopTone: () => {
        h.stopTestTone();
        notify('Stopped test tone');
        return true;
      },
      toneInfo: () => h.testToneInfo(),
      heal: (opts) => h.runHeal(opts || {}),
      saveBand: (name, key) => h.saveBand(name, key),
      applyBand: (name, toKey) => h.applyBand(name, toKey),
      bandLibrary: () => h.getBandPresetLibrary().map((b) => ({ ...b })),
      pcm: {
        enable: async (opts) => {
          const r = await h.audioPcm.enable(opts);
          notify(`PCM emit · ${r && r.mode === 2 ? 'stereo' : 'mono'}`);
          return r;
        },
        disable: async () => {
          await h.audioPcm.disable();
          notify('PCM emit off');
          return true;
        },
        diagnose: () => h.audioPcm.diagnose(),
        getMode: () => h.audioPcm.getMode(),
        getSampleRate: () => h.audioPcm.getSampleRate(),
      },
    },
    scope: {
      setToggle: (key, on) => setScopeToggle(key, on),
      liveMonitor: (on) => setScopeToggle('live', on),
      autoGain: (on) => setScopeToggle('autoGain', on),
      getToggle: (key) => getScopeToggle(key),
      liveMonitorState: () => getScopeToggle('live'),
      autoGainState: () => getScopeToggle('autoGain'),
    },
    export: {
      png: (opts) => h.runExport(opts || {}),
    },
    eula: h.eula,
    ui: {
      tab: (name) => {
        const ok = h.setActiveTab(name);
        if (ok) notify(`Opened ${name} tab`);
        return ok;
      },
      currentTab: () => h.getActiveTab(),
      tabs: () => [...SIDEBAR_TABS],
      scrollTo: (target) => {
        const ok = h.scrollToControl(target);
        if (ok) notify(`Scrolled to ${target}`);
        return ok;
      },
      math: (on) => {
        const r = h.mathMode.enable(!!on);
        notify(on ? 'Math Mode on' : 'Math Mode off');
        return r;
      },
      mathVisible: () => h.mathMode.visible(),
      mathState: () => h.mathMode.snapshot(),
      mathInfo: (on) => {
        const r = h.mathInfo.open(!!on);
        notify(on ? 'Math Info on' : 'Math Info off');
        return r;
      },
      mathInfoVisible: () => h.mathInfo.visible(),
      mathInfoState: () => h.mathInfo.snapshot(),
      mathAudio: {
        play: (section) => {
          const url = h.narration.play(state.type, section);
          if (url) notify(`Playing ${section} narration`);
          return url || null;
        },
        stop: () => {
          h.narration.stop();
          return true;
        },
        current: () => h.narration.current(),
      },
    },
    feed: {
      enable: (on) => {
        h.setFeedEnabled(!!on);
        return !!on;
      },
      enabled: () => h.feedEnabled(),
      note: (text) => {
        notify(String(text));
        return true;
      },
    },
  };
}

/**
 * Installs `window.__zelv`, syncs the feed's menu check and, inside the host, starts the mirror
 * sync: the post-push, history-move and unrecorded-change hooks, a first push, and the 250 ms poll.
 */
export function installAgentApi() {
  globalThis.__zelv = buildZelvApi();
  const hosted = h.isHosted();
  if (hosted) {
    try {
      Promise.resolve(h.syncFeedMenuCheck(h.feedEnabled())).catch(() => {});
    } catch (e) {
      // The check catches up on the next change.
      log.warn('agent.api', 'feed menu check failed', { error: errText(e) });
    }
  }
  if (!hosted) return;
  if (!started) {
    started = true;
    h.registerPostPushHook(() => schedulePush());
    h.registerHistoryMoveListener(() => schedulePush());
    h.registerUnrecordedChangeHook(() => schedulePush());
  }
  schedulePush();
  if (pollTimer === null) pollTimer = setInterval(tick, POLL_MS);
}

/** Test seam: stops the timers, forgets the start and puts every hook back. */
export function _resetAgentForTests() {
  if (pushTimer !== null) clearTimeout(pushTimer);
  if (retryTimer !== null) clearTimeout(retryTimer);
  if (pollTimer !== null) clearInterval(pollTimer);
  pushTimer = null;
  retryTimer = null;
  pollTimer = null;
  pushInFlight = false;
  pushAgain = false;
  started = false;
  statePushFailing = false;
  pushFailures = 0;
  registry.reset();
}

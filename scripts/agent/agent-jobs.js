// The agent jobs of the render window: a PNG export into the per-user export folder, an
// auto-reactivity run whose report goes to the host's heal mirror, and saving or applying a
// named audio band. Each reuses the engine the user interface uses and answers with a plain
// record ({ok, …}, {error} or {busy, note}); nothing here throws at an agent, except a band
// job handed a name that is not text. The two long jobs run one at a time: a direct call while
// one runs is answered busy, a queued command waits its turn (the host has told its sender
// "queued", so it must run).
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { hookRegistry } from '../core/hooks.js';
import { apiFetch, isHosted } from '../core/runtime.js';
import { animators, scheduleRender } from '../core/scheduler.js';
import { animatorId } from '../core/slider-state.js';
import { getBandPresetLibrary, saveBandPreset } from '../audio/audio-bands.js';
import { healAll } from '../audio/audio-heal.js';
import { resyncSpectrumPopover } from '../controls/audio-spectrum.js';
import { saveFile } from '../core/file-save.js';
import { exportPngAt, nativeStillSize } from '../export/png-export.js';
import { REC_PRESETS } from '../export/png-bytes.js';
import { isRecording } from '../export/export-controls.js';
import { notifyAgent } from './agent-feed.js';
import { schedulePush } from './agent-api.js';

export const PPI_DEFAULT = 72;
export const EXPORT_MIN = 64;
export const EXPORT_MAX = 16384;
const EXPORT_BUSY = Object.freeze({ busy: true, note: 'an export is already running' });
const HEAL_BUSY = Object.freeze({ busy: true, note: 'a heal is already running' });
const EXPORT_RECORDING = Object.freeze({ error: 'a video recording is running; export the PNG once it has stopped' });

// The engines the jobs drive: the PNG exporter, its size presets (key → [width, height]) and
// the recording flag of the export module among them. Tests put fakes here (setJobHooks).
const DEFAULT_HOOKS = {
  exportPngAt,
  recPresets: REC_PRESETS,
  isRecording,
  nativeStillSize, saveFile, healAll, apiFetch, isHosted, schedulePush, scheduleRender,
  getBandPresetLibrary, saveBandPreset, resyncSpectrumPopover, notifyAgent,
  animators: () => animators,
  now: () => Date.now(),
};
const registry = hookRegistry('setJobHooks', DEFAULT_HOOKS);
const h = registry.hooks;

/** Replaces some of the functions the jobs call. Unknown names throw. */
export const setJobHooks = registry.set;

const notify = (label) => {
  try {
    h.notifyAgent(label);
  } catch (e) {
    log.warn('agent.jobs', 'feed notify failed', { label, error: errText(e) });
  }
};

const own = (o, k) => o !== null && typeof o === 'object' && typeof k === 'string' && Object.prototype.hasOwnProperty.call(o, k);

/** Leading-digits integer parse ("300dpi" → 300, 72.9 → 72) clamped to lo..hi; def without one. */
export function clampInt(v, lo, hi, def) {
  const n = Number.parseInt(typeof v === 'string' ? v : String(v), 10);
  if (!Number.isFinite(n)) return def;
  return Math.min(hi, Math.max(lo, n));
}

/** A file name of letters, digits, ".", "_" and "-" only, no leading dot, ending in ".png", ≤ 128. */
export function safePngName(s) {
  let n = String(s ?? '').replace(/[^A-Za-z0-9._-]/g, '-').replace(/^\.+/, '');
  if (!n) return 'frame.png';
  if (!/\.png$/i.test(n)) n += '.png';
  if (n.length > 128) n = n.slice(-128).replace(/^\.+/, '');
  // A cut that left only dots before "png" strips into the extension itself.
  return /\.png$/i.test(n) ? n : 'frame.png';
}

/** The first animator whose locator ("group:key") is `locator`, or null. */
export function animatorByKey(locator) {
  if (typeof locator !== 'string') return null;
  for (const a of h.animators()) if (a && animatorId(a) === locator) return a;
  return null;
}

/** Refreshes the band button and an open band editor of each slider, then the state mirror. */
export function syncKeysUI(locators) {
  for (const loc of Array.isArray(locators) ? locators : []) {
    const a = animatorByKey(loc);
    if (!a) continue;
    if (typeof a.refreshAudioBtn === 'function') a.refreshAudioBtn();
    h.resyncSpectrumPopover(a);
  }
  if (h.isHosted()) h.schedulePush();
}

// ---------------------------------------------------------------------------------------------
// One run at a time.

/**
 * A job that runs one at a time. `run(opts)` starts it, or answers a copy of `busy` while a run
 * is under way; `queue(opts)` waits for the run under way and for every run queued before it,
 * then starts. Both resolve to the job's report.
 */
function oneAtATime(job, busy) {
  let current = null;
  let waiting = Promise.resolve();
  const run = (opts) => {
    if (current) return Promise.resolve({ ...busy });
    const started = job(opts);
    current = started.finally(() => {
      current = null;
    });
    return current;
  };
  const queue = (opts) => {
    const turn = waiting.then(async () => {
      // A direct call can start between two queued runs: wait for that one too.
      while (current) await current.catch(() => {});
      return run(opts);
    });
    waiting = turn.catch(() => {});
    return turn;
  };
  const reset = () => {
    current = null;
    waiting = Promise.resolve();
  };
  return { run, queue, reset };
}

// ---------------------------------------------------------------------------------------------
// PNG export.

function exportSize(opts, native) {
  const cw = native && native.w > 0 ? native.w : 1920;
  const ch = native && native.h > 0 ? native.h : 1080;
  let { w, h: ht } = opts;
  if (own(h.recPresets, opts.res) && Array.isArray(h.recPresets[opts.res])) [w, ht] = h.recPresets[opts.res];
  if (!w || !ht) {
    w = cw;
    ht = ch;
  }
  return { w: clampInt(w, EXPORT_MIN, EXPORT_MAX, cw), h: clampInt(ht, EXPORT_MIN, EXPORT_MAX, ch) };
}

async function exportOnce(opts) {
  const ppi = clampInt(opts.ppi, 1, 2400, PPI_DEFAULT);
  // The canvas size the Export tab's "Native" names, never the live view's adaptive one.
  const { w, h: ht } = exportSize(opts, h.nativeStillSize());
  const blob = await h.exportPngAt(w, ht, ppi);
  if (!blob || typeof blob.size !== 'number') throw new Error(`the PNG could not be rendered at ${w} × ${ht}`);
  const given = opts.name === undefined || opts.name === null ? '' : String(opts.name);
  const name = safePngName(given || `zelv-${state.type}-${state.seed}-${w}x${ht}-${h.now()}.png`);
  if (h.isHosted()) {
    const q = `name=${encodeURIComponent(name)}&w=${w}&h=${ht}&ppi=${ppi}`;
    const res = await h.apiFetch(`/api/export/png/file?${q}`, {
      method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: blob,
    });
    const text = await res.text();
    if (res.status < 200 || res.status > 299) return { error: text || `HTTP ${res.status}`, w, h: ht, ppi };
    return { ok: true, path: text, w, h: ht, ppi, bytes: blob.size, at: h.now() };
  }
  await h.saveFile(name, blob, { extension: 'png' });
  return { ok: true, path: `(download) ${name}`, w, h: ht, ppi, bytes: blob.size, at: h.now() };
}

async function exportJob(opts) {
  // The export renders through the 3D buffer that a running recording reads its frames from.
  if (h.isRecording()) return { ...EXPORT_RECORDING };
  notify('Exporting PNG…');
  let report;
  try {
    report = await exportOnce(opts && typeof opts === 'object' ? opts : {});
  } catch (e) {
    report = { error: errText(e) };
  }
  notify(report.error !== undefined ? `PNG export failed: ${report.error}` : 'PNG exported');
  return report;
}

const pngJobs = oneAtATime(exportJob, EXPORT_BUSY);

/**
 * Renders the viewport as a PNG at the asked size and density and writes it to the export
 * folder; answers busy while another export runs.
 */
export const runExport = (opts) => pngJobs.run(opts);

/** As `runExport`, but an export under way or queued earlier is waited for instead of refused. */
export const queueExport = (opts) => pngJobs.queue(opts);

// ---------------------------------------------------------------------------------------------
// Auto-reactivity.

async function healJob(opts) {
  notify('Auto-Reactivity · tuning bands to audio…');
  let report;
  try {
    report = await h.healAll(opts || {});
    if (!report || typeof report !== 'object') report = { error: 'auto-reactivity returned no report' };
  } catch (e) {
    report = { error: errText(e) };
  }
  // A poller tells a new report from the last one by its time, a failed run's too.
  if (report.error !== undefined && report.at === undefined) report = { ...report, at: h.now() };
  const healed = Array.isArray(report.healed) ? report.healed : [];
  try {
    syncKeysUI(healed.filter((r) => r && typeof r.key === 'string' && r.key).map((r) => r.key));
  } catch (e) {
    // The sliders catch up on their next refresh.
    log.warn('agent.jobs', 'slider resync after the heal failed', { error: errText(e) });
  }
  // Every entry counts, also a band that came back stopped (turned off or replaced during the
  // run): the report the host keeps lists the same entries.
  notify(`Auto-Reactivity · tuned ${healed.length} band(s)`);
  if (h.isHosted()) {
    try {
      await h.apiFetch('/api/audio/heal/report', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(report),
      });
    } catch {
      // The heal mirror keeps its last report.
    }
  }
  return report;
}

const healJobs = oneAtATime(healJob, HEAL_BUSY);

/**
 * Tunes the audio bands to the playing music and posts the report to the host's heal mirror;
 * answers busy while another run tunes them.
 */
export const runHeal = (opts) => healJobs.run(opts);

/** As `runHeal`, but a run under way or queued earlier is waited for instead of refused. */
export const queueHeal = (opts) => healJobs.queue(opts);

// ---------------------------------------------------------------------------------------------
// Band presets.

const trimmed = (name) => (name === undefined || name === null ? '' : name.trim());

/** Saves the audio band of slider `key` ("group:key") to the band library under `name`. */
export function saveBand(name, key) {
  const nm = trimmed(name);
  if (!nm) return { error: 'name required' };
  const a = animatorByKey(key);
  if (!a) return { error: `no slider "${key}"` };
  if (a.mode !== 'audio' || !a.audioBand || typeof a.audioBand !== 'object') return { error: `"${key}" is not in audio mode` };
  h.saveBandPreset(nm, a.audioBand);
  a.audioBand.presetName = nm;
  syncKeysUI([key]);
  notify(`Saved band preset "${nm}"`);
  return { ok: true, name: nm, band: { ...a.audioBand } };
}

/** Puts slider `toKey` in audio mode with the saved band `name`, keeping its own frequency. */
export function applyBand(name, toKey) {
  const nm = trimmed(name);
  const a = animatorByKey(toKey);
  if (!a) return { error: `no slider "${toKey}"` };
  const entry = h.getBandPresetLibrary().find((e) => e && e.name === nm);
  if (!entry) return { error: `no saved band "${nm}"` };
  const { lo, hi, gain, signal, attackMs, releaseMs, scale, noiseFloor } = entry;
  a.setMode('audio', { lo, hi, gain, signal, attackMs, releaseMs, scale, noiseFloor, presetName: entry.name });
  h.scheduleRender();
  syncKeysUI([toKey]);
  notify(`Applied band "${nm}" to ${toKey}`);
  return { ok: true, name: nm, key: toKey, band: a.mode === 'audio' && a.audioBand ? { ...a.audioBand } : null };
}

/** Test seam: clears the busy flags and puts every hook back. */
export function _resetJobsForTests() {
  pngJobs.reset();
  healJobs.reset();
  registry.reset();
}

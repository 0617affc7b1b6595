// The preset library: named scene snapshots under one store key, the two samples listed first,
// and the bundle file that carries the library and the band library out and back in. Every
// change writes the whole library back and waits for the store to confirm it, so a failed
// write is reported instead of passing for success. Names are keys of null-prototype maps:
// "__proto__" or "constructor" are ordinary names.
import { getItem, register, setItem, flushItem } from '../core/store.js';
import { errText, log } from '../core/log.js';
import { $ } from '../core/dom.js';
import { confirmDialog, infoDialog } from '../core/confirm-dialog.js';
import {
  BAND_LIBRARY_KEY, cleanBandEntries, getBandPresetLibrary, replaceBandLibrary,
} from '../audio/audio-bands.js';
import { animators } from '../core/scheduler.js';
import { animatorId } from '../core/slider-state.js';
import { restoreState, snapshotState } from '../scene/preset.js';
import { DEMO_PRESETS, isDemoPreset } from '../scene/demo-presets.js';
import { openFile } from '../core/file-open.js';
import { saveFile } from '../core/file-save.js';

export const PRESET_STORE_KEY = 'zelvoraLabPresets.v1';
export const BUNDLE_SCHEMA = 'zelvora-lab-presets';
export const BUNDLE_FORMAT_VERSION = 1;
register(PRESET_STORE_KEY);

const FLASH_MS = 600;
const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

let activeName = null;
// Who writes the library: this window's store, or, in the detached panel, the render window,
// which applies each change to its own library, writes it and sends the library back, so two
// windows saving at once never overwrite each other.
let writer = null;
let changeListener = null;

/** Hands every later change to `fn(change)` → {ok, error?, …} instead of the store (null: the store). */
export function setLibraryWriter(fn) {
  writer = typeof fn === 'function' ? fn : null;
}

/** Calls `fn()` each time this window writes the library (after its cache holds the change). */
export function setLibraryChangeListener(fn) {
  changeListener = typeof fn === 'function' ? fn : null;
}

/** A null-prototype copy of an object's own entries. */
function nameMap(obj) {
  const out = Object.create(null);
  if (isObj(obj)) for (const k of Object.keys(obj)) out[k] = obj[k];
  return out;
}

/** The library (name → snapshot, null prototype); empty when absent or unreadable. */
export function loadPresetMap() {
  try {
    const raw = getItem(PRESET_STORE_KEY);
    return nameMap(raw == null ? null : JSON.parse(raw));
  } catch {
    return Object.create(null);
  }
}

/** Stores the library; resolves once the store has it, rejects when the write failed. */
export async function savePresetMap(map) {
  setItem(PRESET_STORE_KEY, JSON.stringify(nameMap(map)));
  if (changeListener) {
    try {
      changeListener();
    } catch (e) {
      log.warn('files.presets', 'library listener failed', { error: errText(e) });
    }
  }
  await flushItem(PRESET_STORE_KEY);
}

// Only scene objects are kept from an outside map of presets.
function sceneMap(obj) {
  const out = Object.create(null);
  if (!isObj(obj)) return out;
  for (const k of Object.keys(obj)) {
    const v = obj[k];
    if (v !== null && typeof v === 'object') out[k] = v;
  }
  return out;
}

/**
 * Applies one change to the library this window writes, and waits for the store: {op
 * "savePreset", name, snap}, {op "deletePreset", name} or {op "import", presets, bands}. Resolves
 * to {ok true, …} (an import adds its outcome: message, presetCount, bandCount) or {ok false,
 * error}. The read, the change and the write into the cache happen in one step, so changes
 * arriving together all stay.
 */
export async function applyLibraryChange(change) {
  const op = change && typeof change === 'object' ? change.op : undefined;
  const name = typeof change?.name === 'string' ? change.name : '';
  const lib = loadPresetMap();
  try {
    if (op === 'savePreset') {
      if (!name || !isObj(change.snap)) return { ok: false, error: 'a preset needs a name and a scene' };
      lib[name] = change.snap;
      await savePresetMap(lib);
      return { ok: true };
    }
    if (op === 'deletePreset') {
      if (!own(lib, name)) return { ok: true, removed: false };
      delete lib[name];
      await savePresetMap(lib);
      return { ok: true, removed: true };
    }
    if (op === 'import') {
      const incoming = sceneMap(change.presets);
      // A band list with no valid entry left after cleaning imports nothing and leaves the
      // user's library as it is, exactly as an empty one does.
      const bands = cleanBandEntries(change.bands);
      for (const k of Object.keys(incoming)) lib[k] = incoming[k];
      const saved = savePresetMap(lib);
      let b = 0;
      let bandsSaved = null;
      if (bands.length > 0) {
        replaceBandLibrary(bands);
        b = getBandPresetLibrary().length;
        bandsSaved = flushItem(BAND_LIBRARY_KEY);
      }
      await Promise.all([saved, bandsSaved]);
      const n = Object.keys(incoming).length;
      const message = `Imported ${plural(n, 'preset')}${b > 0 ? ` and ${plural(b, 'band')}.` : '.'}`;
      return { ok: true, message, presetCount: n, bandCount: b };
    }
  } catch (e) {
    return { ok: false, error: errText(e) };
  }
  return { ok: false, error: `unknown library change: ${String(op)}` };
}

// A change goes to whoever writes the library; a writer that throws counts as a failed write.
async function commit(change) {
  try {
    const out = await (writer ? writer(change) : applyLibraryChange(change));
    return out && typeof out === 'object' ? out : { ok: false, error: 'no answer' };
  } catch (e) {
    return { ok: false, error: errText(e) };
  }
}

export const getActivePresetName = () => activeName;

/** A non-empty text becomes the active name; anything else clears it. */
export function setActivePresetName(name) {
  activeName = typeof name === 'string' && name !== '' ? name : null;
  if ($('presetlist')) refreshPresetList();
}

function option(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

/** Rebuilds the list (samples first, then the library) and the status line. */
export function refreshPresetList() {
  const list = $('presetlist');
  const status = $('preset-status');
  if (list) {
    const keep = list.value;
    list.replaceChildren();
    const values = [];
    for (const name of Object.keys(DEMO_PRESETS).sort(byName)) {
      list.appendChild(option(name, `★ ${name === activeName ? '● ' : ''}${name}`));
      values.push(name);
    }
    for (const name of Object.keys(loadPresetMap()).sort(byName)) {
      list.appendChild(option(name, `${name === activeName ? '● ' : ''}${name}`));
      values.push(name);
    }
    if (keep && values.includes(keep)) list.value = keep;
    else if (activeName !== null && values.includes(activeName)) list.value = activeName;
    else if (list.options.length) list.selectedIndex = 0;
  }
  if (status) {
    const summary = status.dataset.lastRestoreSummary;
    if (activeName !== null) {
      status.textContent = `Active: ${activeName}${summary ? ` ${summary}` : ''}`;
      status.classList.add('has-active');
    } else {
      status.textContent = `No preset active.${summary ? ` (last restore: ${summary})` : ''}`;
      status.classList.remove('has-active');
    }
  }
}

/** The bundle object of the library and the band library. */
export function exportAllPresets() {
  return {
    schema: BUNDLE_SCHEMA,
    v: BUNDLE_FORMAT_VERSION,
    exportedAt: new Date().toISOString(),
    appVersion: (typeof window !== 'undefined' && window.ZELVORA_LAB_VERSION) || 'unknown',
    presets: loadPresetMap(),
    bandLibrary: getBandPresetLibrary(),
  };
}

/** "zelvora-lab-presets-YYYY-MM-DDTHH-MM-SS.json" for an export time. */
export const bundleFileName = (iso) => `zelvora-lab-presets-${iso.slice(0, 19).replace(/[:.]/g, '-')}.json`;

/**
 * Reads a bundle (text or parsed) into an import plan: what it adds, what it replaces. Nothing
 * is written. {ok false, message} when it is not a bundle.
 */
export function planImport(json) {
  let data = json;
  if (typeof json === 'string') {
    try {
      data = JSON.parse(json);
    } catch (e) {
      return { ok: false, message: `Couldn't parse file: ${errText(e)}` };
    }
  }
  if (data === null || typeof data !== 'object') return { ok: false, message: 'File is empty or not an object.' };
  const schema = Array.isArray(data) ? undefined : data.schema;
  if (schema !== BUNDLE_SCHEMA) {
    const shown = schema === undefined || schema === null ? 'missing' : String(schema);
    return { ok: false, message: `Not a Zelvora Lab preset file (schema = ${shown}).` };
  }
  const incoming = sceneMap(data.presets);
  const bands = Array.isArray(data.bandLibrary) ? data.bandLibrary : [];
  const current = loadPresetMap();
  const replaced = Object.keys(incoming).filter((k) => own(current, k));
  // Only a list with a valid band replaces the library, so only that one asks about it.
  const bandsReplaced = cleanBandEntries(bands).length > 0 ? getBandPresetLibrary().length : 0;
  return { ok: true, incoming, bands, replaced, bandsReplaced };
}

/** Writes an accepted plan; resolves to the import's outcome record. */
export async function applyImport(plan) {
  const out = await commit({ op: 'import', presets: plan.incoming, bands: plan.bands });
  if (!out.ok) {
    return { ok: false, message: `Import failed: the preset library could not be saved (${out.error})`, presetCount: 0, bandCount: 0 };
  }
  return { ok: true, message: out.message, presetCount: out.presetCount, bandCount: out.bandCount };
}

/** Imports a bundle without asking; resolves to {ok, message, presetCount, bandCount}. */
export async function importAllPresets(json) {
  const plan = planImport(json);
  if (!plan.ok) return { ok: false, message: plan.message, presetCount: 0, bandCount: 0 };
  return applyImport(plan);
}

/** The question an import must ask first, or null when it replaces nothing. */
export function replaceQuestion(plan) {
  const parts = [];
  if (plan.replaced.length) parts.push(`${plural(plan.replaced.length, 'saved preset')} with the same name`);
  if (plan.bandsReplaced) parts.push(`the band library (${plural(plan.bandsReplaced, 'band')})`);
  if (!parts.length) return null;
  return { title: 'Replace saved presets?', message: `This import replaces ${parts.join(' and ')}. Replace them?`, confirmLabel: 'Replace', cancelLabel: 'Cancel' };
}

// A sample names only its moving sliders: every other slider is put at rest with its own range.
function completeSample(snap) {
  const sliders = Object.create(null);
  for (const a of animators) {
    if (a.group === 'typespec') continue;
    const min = a.group === 'audio' && a.key === 'gain' ? 0.5 : a.defaultMin ?? a.min;
    const max = a.group === 'audio' && a.key === 'gain' ? 5 : a.defaultMax ?? a.max;
    sliders[animatorId(a)] = { min, max, mode: 'off', audioBand: null, freq: 0.05, muted: false, soloed: false, inverse: false };
  }
  for (const [k, v] of Object.entries(snap.sliders)) sliders[k] = v;
  return { ...snap, sliders };
}

function flash(...ids) {
  for (const id of ids) {
    const el = $(id);
    if (!el) continue;
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), FLASH_MS);
  }
}

function setStatus(text) {
  const status = $('preset-status');
  if (status) status.textContent = text;
  flash('preset-status');
}

async function onSave() {
  const field = $('presetname');
  const name = field ? field.value.trim() : '';
  if (!name) {
    field?.focus();
    return;
  }
  const lib = loadPresetMap();
  if (own(lib, name)) {
    const ok = await confirmDialog({
      title: 'Overwrite preset?', message: `A preset named "${name}" already exists. Overwrite it?`, confirmLabel: 'Overwrite', cancelLabel: 'Cancel',
    });
    if (!ok) return;
  }
  const out = await commit({ op: 'savePreset', name, snap: snapshotState() });
  if (!out.ok) {
    setStatus(`Save failed: the preset library could not be saved (${out.error})`);
    return;
  }
  if (field) field.value = '';
  setActivePresetName(name);
  const list = $('presetlist');
  if (list) list.value = name;
  flash('presetsave', 'preset-status');
}

function onLoad() {
  const name = $('presetlist')?.value;
  if (!name) return;
  let snap;
  if (isDemoPreset(name)) {
    snap = completeSample(DEMO_PRESETS[name]);
  } else {
    const lib = loadPresetMap();
    if (!own(lib, name)) {
      setStatus(`Preset "${name}" not found.`);
      return;
    }
    snap = lib[name];
  }
  let ok = false;
  try {
    ok = restoreState(snap);
  } catch (e) {
    log.warn('files.presets', 'restore threw', { name, error: errText(e) });
  }
  if (!ok) {
    setStatus(`Load failed: "${name}" couldn't be applied.`);
    return;
  }
  setActivePresetName(name);
  flash('presetload', 'preset-status');
}

async function onDelete() {
  const name = $('presetlist')?.value;
  if (!name) return;
  if (isDemoPreset(name)) {
    setStatus("Sample presets can't be deleted.");
    return;
  }
  const ok = await confirmDialog({
    title: 'Delete preset?', message: `Delete the preset "${name}"? This can't be undone.`, confirmLabel: 'Delete', cancelLabel: 'Cancel',
  });
  if (!ok) return;
  const out = await commit({ op: 'deletePreset', name });
  if (!out.ok) {
    setStatus(`Delete failed: the preset library could not be saved (${out.error})`);
    return;
  }
  if (activeName === name) setActivePresetName(null);
  else refreshPresetList();
  flash('presetdel');
}

async function onExport() {
  try {
    const bundle = exportAllPresets();
    const blob = new Blob([JSON.stringify(bundle, null, 2)], { type: 'application/json' });
    const out = await saveFile(bundleFileName(bundle.exportedAt), blob, { extension: 'json' });
    if (out.cancelled) console.log('[preset export] cancelled');
    else console.log(`[preset export] saved ${out.bytesWritten} bytes → ${out.path}`);
  } catch (e) {
    console.error('preset export failed:', e);
    await infoDialog({ title: 'Preset export failed', message: errText(e) });
  }
}

async function onImport() {
  let file;
  try {
    file = await openFile({ extensions: ['json'], description: 'Zelvora Lab presets' });
  } catch (e) {
    await infoDialog({ title: 'Preset import error', message: errText(e) });
    return;
  }
  if (!file) return;
  const text = typeof file.bytes === 'string' ? file.bytes : new TextDecoder('utf-8').decode(file.bytes);
  const plan = planImport(text);
  if (!plan.ok) {
    await infoDialog({ title: 'Preset import failed', message: plan.message });
    return;
  }
  const question = replaceQuestion(plan);
  if (question && !(await confirmDialog(question))) return;
  const out = await applyImport(plan);
  if (!out.ok) {
    await infoDialog({ title: 'Preset import failed', message: out.message });
    return;
  }
  refreshPresetList();
  const first = Object.keys(plan.incoming).sort(byName)[0];
  const list = $('presetlist');
  if (list && first !== undefined && own(loadPresetMap(), first)) list.value = first;
  setStatus(`Imported: ${out.message} Select one and click ↓ to load.`);
  flash('presetimport');
}

/** Wires the Presets group's buttons and fills the list. */
export function wirePresets() {
  const on = (id, fn) => $(id)?.addEventListener('click', () => {
    Promise.resolve(fn()).catch((e) => log.warn('files.presets', 'button action failed', { id, error: errText(e) }));
  });
  on('presetsave', onSave);
  on('presetload', onLoad);
  on('presetdel', onDelete);
  on('presetexport', onExport);
  on('presetimport', onImport);
  refreshPresetList();
}

/** Test seam: forget the active name. */
export function _resetPresetsForTests() {
  activeName = null;
  writer = null;
  changeListener = null;
}

// The preset and band libraries while the control panel is detached. Both windows show them, but
// only the render window writes them: the panel asks its own questions (overwrite, delete,
// replace on import), then sends the change as "presets:change"; the render window applies it to
// its library, writes it and answers "presets:library" with both libraries as it now holds them.
// It sends the same after every change of its own, and on the panel's handshake, so each
// window's lists stay current and no window writes over the other's change. The boot registers
// each window's side with the libraries: the render window's `broadcastLibraries` as their
// change listener, the panel's `askLibraryChange` as their writer.
import { emit_to, listen } from '../core/runtime.js';
import { adoptItem, flushItem, getItem } from '../core/store.js';
import { errText, log } from '../core/log.js';
import { BAND_LIBRARY_KEY, adoptBandLibrary, deleteBandPreset, getBandPresetLibrary, saveBandPreset } from '../audio/audio-bands.js';
import { PRESET_STORE_KEY, applyLibraryChange, refreshPresetList } from './presets.js';
import { $ } from '../core/dom.js';

export const CHANGE_EVENT = 'presets:change';
export const LIBRARY_EVENT = 'presets:library';
/** How long the panel waits for the render window to confirm a change. */
export const ANSWER_MS = 10000;

const failed = (msg, event) => (e) => log.warn('files.library-link', msg, { event, error: String(errText(e)) });

const libraries = () => ({ presets: getItem(PRESET_STORE_KEY) ?? '{}', bands: getBandPresetLibrary() });

// ---- Render window ------------------------------------------------------------------------

const panelOpen = () => typeof window !== 'undefined' && window.__ZELV_CONTROLS_WINDOW_ALIVE === true;
let answering = false;
let broadcastQueued = false;

function send(payload) {
  Promise.resolve(emit_to('controls', LIBRARY_EVENT, payload)).catch(failed('send failed', LIBRARY_EVENT));
}

/** Render window: changes made here reach the panel once per task, however many entries one action touched. */
export function broadcastLibraries() {
  if (answering || broadcastQueued || !panelOpen()) return;
  broadcastQueued = true;
  queueMicrotask(() => {
    broadcastQueued = false;
    if (panelOpen()) send({ replyTo: null, ok: true, ...libraries() });
  });
}

async function applyBandChange(change) {
  const name = typeof change.name === 'string' ? change.name.trim() : '';
  if (!name) return { ok: false, error: 'a band needs a name' };
  if (change.op === 'saveBand') {
    if (!change.band || typeof change.band !== 'object') return { ok: false, error: 'a band needs its values' };
    saveBandPreset(name, change.band);
  } else deleteBandPreset(change.name);
  try {
    await flushItem(BAND_LIBRARY_KEY);
    return { ok: true };
  } catch (e) {
    return { ok: false, error: errText(e) };
  }
}

/** Render window: applies one change from the panel and answers with both libraries. */
export async function answerChange(payload) {
  if (!payload || typeof payload !== 'object') return;
  const replyTo = Number.isSafeInteger(payload.id) ? payload.id : null;
  let pending;
  // The change enters the cache synchronously; its own broadcast is the answer below.
  answering = true;
  try {
    pending = payload.op === 'saveBand' || payload.op === 'deleteBand' ? applyBandChange(payload) : applyLibraryChange(payload);
  } catch (e) {
    pending = Promise.resolve({ ok: false, error: errText(e) });
  } finally {
    answering = false;
  }
  const out = await pending;
  refreshPresetList();
  send({ ...out, replyTo, ...libraries() });
}

function installRender() {
  const a = listen(CHANGE_EVENT, (e) => answerChange(e?.payload).catch(failed('change failed', CHANGE_EVENT)));
  const b = listen('controls:ready', () => send({ replyTo: null, ok: true, ...libraries() }));
  return Promise.all([a, b]);
}

// ---- Control panel window ------------------------------------------------------------------

let nextId = 0;
const waiting = new Map(); // id → resolve

/** Panel: sends one library change to the render window; resolves to its answer, or a failure after `ANSWER_MS`. */
export function askLibraryChange(change) {
  nextId += 1;
  const id = nextId;
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      resolve({ ok: false, error: 'the main window did not answer' });
    }, ANSWER_MS);
    waiting.set(id, (out) => {
      clearTimeout(timer);
      resolve(out);
    });
    Promise.resolve(emit_to('main', CHANGE_EVENT, { ...change, id })).catch((e) => {
      clearTimeout(timer);
      waiting.delete(id);
      resolve({ ok: false, error: errText(e) });
    });
  });
}

/** Panel: takes the libraries the render window sent, and settles the change they answer. */
export function adoptLibraries(payload) {
  if (!payload || typeof payload !== 'object') return;
  if (typeof payload.presets === 'string') adoptItem(PRESET_STORE_KEY, payload.presets);
  adoptBandLibrary(payload.bands);
  if ($('presetlist')) refreshPresetList();
  const settle = waiting.get(payload.replyTo);
  if (settle) {
    waiting.delete(payload.replyTo);
    const { presets: _p, bands: _b, replyTo: _r, ...out } = payload;
    settle(out);
  }
}

const installPanel = () => listen(LIBRARY_EVENT, (e) => adoptLibraries(e?.payload));

/**
 * Listens for the other window's side of the link in this window's role, which the boot gives:
 * `panel` in the control panel window. The boot calls it once, inside the host, after registering
 * this window's side with the libraries. Resolves once its listeners are registered (the panel's
 * handshake waits for that).
 */
export function installLibraryLink({ panel = false } = {}) {
  return panel ? installPanel() : installRender();
}

/** Test seam: forget pending answers and the numbering. */
export function _resetLibraryLinkForTests() {
  waiting.clear();
  nextId = 0;
  answering = false;
  broadcastQueued = false;
}

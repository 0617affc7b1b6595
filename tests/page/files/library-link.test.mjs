import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import * as store from '../../../scripts/core/store.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';
import { state } from '../../../scripts/core/state.js';
import {
  BAND_LIBRARY_KEY, deleteBandPreset, getBandPresetLibrary, registerBandLibraryListener, saveBandPreset,
  setBandLibraryWriter, _resetBandLibrary,
} from '../../../scripts/audio/audio-bands.js';
import { registerPostRestoreHook } from '../../../scripts/scene/preset.js';
import {
  PRESET_STORE_KEY, loadPresetMap, setLibraryChangeListener, setLibraryWriter, wirePresets, _resetPresetsForTests,
} from '../../../scripts/files/presets.js';
import {
  ANSWER_MS, askLibraryChange, broadcastLibraries, installLibraryLink, _resetLibraryLinkForTests,
} from '../../../scripts/files/library-link.js';

const realFetch = globalThis.fetch;
let page;
let files; // the host's store
let puts; // keys the page wrote, in order
let failWrites;
let sent; // events this window sent: {to, event, payload}
let handlers; // event → listener

async function until(cond, ms = 5000) {
  for (const end = Date.now() + ms; !cond();) {
    if (Date.now() > end) throw new Error(`condition not met within ${ms} ms: ${cond}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

beforeEach(async (t) => {
  page = installScenePage();
  for (const m of ['log', 'warn', 'error']) t.mock.method(console, m, () => {});
  files = new Map();
  puts = [];
  failWrites = false;
  sent = [];
  handlers = new Map();
  page.window.__ZELV_HOST__ = {
    core: { invoke: async () => 't'.repeat(64) },
    event: {
      listen: async (event, fn) => {
        handlers.set(event, fn);
        return () => handlers.delete(event);
      },
      emitTo: async (to, event, payload) => {
        sent.push({ to, event, payload: JSON.parse(JSON.stringify(payload)) });
      },
    },
  };
  globalThis.fetch = async (path, opts = {}) => {
    const url = new URL(path, 'http://h');
    const key = url.searchParams.get('key');
    if (opts.method === 'PUT') {
      puts.push(key);
      if (failWrites) return new Response('write: No space left on device (os error 28)', { status: 500 });
      files.set(key, opts.body);
      return Response.json({ ok: true });
    }
    return Response.json({ value: files.has(key) ? files.get(key) : null });
  };
  _resetTokenForTests();
  store._resetForTests();
  _resetBandLibrary();
  _resetPresetsForTests();
  _resetLibraryLinkForTests();
  registerPostRestoreHook(null);
  await store.hydrate();
  wirePresets();
});
afterEach(() => {
  globalThis.fetch = realFetch;
  page.drain();
  delete page.window.__ZELV_CONTROLS_WINDOW_ALIVE;
  document.querySelectorAll('.recovery-overlay').forEach((o) => o.remove());
});

// This window's side registered with the libraries as the boot does, then the link's listeners.
function link({ panel }) {
  if (panel) {
    setLibraryWriter(askLibraryChange);
    setBandLibraryWriter(askLibraryChange);
  } else {
    setLibraryChangeListener(broadcastLibraries);
    registerBandLibraryListener(broadcastLibraries);
  }
  return installLibraryLink({ panel });
}

const $ = (id) => document.getElementById(id);
const deliver = (event, payload) => handlers.get(event)({ event, payload });
const stored = (key) => JSON.parse(files.get(key) || 'null');
const answers = () => sent.filter((m) => m.event === 'presets:library').map((m) => m.payload);
const answerTo = (id) => answers().find((a) => a.replyTo === id);
const scene = (seed) => ({ v: 10, type: 'rose', seed });
function save(name) {
  $('presetname').value = name;
  page.click($('presetsave'));
}

test('render window: panel changes and its own save arriving together all stay, and each answer carries both libraries', async () => {
  page.window.__ZELV_CONTROLS_WINDOW_ALIVE = true;
  await link({ panel: false });
  deliver('presets:change', { id: 1, op: 'import', presets: { I1: scene(1), junk: 5 }, bands: [{ name: 'wide', lo: 20, hi: 20000 }] });
  deliver('presets:change', { id: 2, op: 'savePreset', name: 'P1', snap: scene(2) });
  save('R');
  deliver('presets:change', { id: 3, op: 'saveBand', name: ' kick2 ', band: { lo: 40, hi: 100, gain: 2 } });
  deliver('presets:change', { id: 4, op: 'deletePreset', name: 'nobody' });
  await until(() => [1, 2, 3, 4].every(answerTo) && stored(PRESET_STORE_KEY)?.R);

  assert.deepEqual(Object.keys(stored(PRESET_STORE_KEY)).sort(), ['I1', 'P1', 'R']);
  assert.deepEqual(stored(BAND_LIBRARY_KEY).map((b) => b.name), ['wide', 'kick2']);
  assert.equal(answerTo(1).message, 'Imported 1 preset and 1 band.');
  assert.deepEqual([1, 2, 3, 4].map((id) => answerTo(id).ok), [true, true, true, true]);
  assert.equal(answerTo(4).removed, false);
  // The last thing the panel hears is the whole of both libraries.
  const last = answers().at(-1);
  assert.deepEqual(Object.keys(JSON.parse(last.presets)).sort(), ['I1', 'P1', 'R']);
  assert.deepEqual(last.bands.map((b) => b.name), ['wide', 'kick2']);
  assert.ok(answers().some((a) => a.replyTo === null), 'its own save reached the panel too');
  assert.ok(sent.every((m) => m.to === 'controls'));
  assert.ok([...$('presetlist').options].some((o) => o.value === 'P1'), 'its own list shows the panel preset');
});

test('render window: refused and failed changes are answered as such, with the library as it stands', async () => {
  page.window.__ZELV_CONTROLS_WINDOW_ALIVE = true;
  await link({ panel: false });
  const cases = [
    [{ id: 1, op: 'savePreset', name: '', snap: scene(1) }, 'a preset needs a name and a scene'],
    [{ id: 2, op: 'savePreset', name: 'x', snap: 'text' }, 'a preset needs a name and a scene'],
    [{ id: 3, op: 'saveBand', name: '  ', band: { lo: 1, hi: 2 } }, 'a band needs a name'],
    [{ id: 4, op: 'saveBand', name: 'b', band: null }, 'a band needs its values'],
    [{ id: 5, op: 'format disk' }, 'unknown library change: format disk'],
  ];
  for (const [change] of cases) deliver('presets:change', change);
  deliver('presets:change', null);
  deliver('presets:change', 'savePreset');
  await until(() => cases.every(([c]) => answerTo(c.id)));
  for (const [c, error] of cases) assert.deepEqual([answerTo(c.id).ok, answerTo(c.id).error], [false, error], JSON.stringify(c));
  assert.deepEqual(puts.filter((k) => k === PRESET_STORE_KEY), [], 'no preset was written');

  failWrites = true;
  deliver('presets:change', { id: 6, op: 'savePreset', name: 'P', snap: scene(3) });
  await until(() => answerTo(6));
  assert.equal(answerTo(6).ok, false);
  assert.match(answerTo(6).error, /^500: write: No space left on device/);
  assert.ok(JSON.parse(answerTo(6).presets).P, 'the answer shows what this window holds');
});

test('render window: its own changes reach the panel only while it is open; the handshake sends the libraries', async () => {
  await link({ panel: false });
  saveBandPreset('solo', { lo: 60, hi: 250 });
  await until(() => stored(BAND_LIBRARY_KEY));
  await Promise.resolve();
  assert.deepEqual(answers(), [], 'no panel, nothing sent');

  page.window.__ZELV_CONTROLS_WINDOW_ALIVE = true;
  deliver('controls:ready', null);
  assert.deepEqual(answers().at(-1).bands.map((b) => b.name), ['solo']);
  saveBandPreset('two', { lo: 1, hi: 2 });
  deleteBandPreset('solo');
  await until(() => answers().length === 2);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(answers().length, 2, 'one message for two changes in one task');
  assert.deepEqual(answers()[1].bands.map((b) => b.name), ['two']);
});

test('panel: saves and deletes go to the render window, which answers with the libraries the panel then shows', async () => {
  files.set(PRESET_STORE_KEY, JSON.stringify({ Old: scene(9) }));
  store._resetForTests();
  await store.hydrate();
  await link({ panel: true });
  save('Mine');
  await until(() => sent.some((m) => m.event === 'presets:change'));
  const ask = sent.find((m) => m.event === 'presets:change');
  assert.equal(ask.to, 'main');
  assert.deepEqual([ask.payload.op, ask.payload.name, ask.payload.snap.type], ['savePreset', 'Mine', state.type]);
  assert.equal($('preset-status').textContent, 'No preset active.', 'nothing shown before the answer');
  // The render window's library meanwhile holds a preset of its own as well.
  deliver('presets:library', {
    replyTo: ask.payload.id, ok: true, presets: JSON.stringify({ Mine: ask.payload.snap, Theirs: scene(4) }), bands: [{ name: 'kick', lo: 40, hi: 100 }],
  });
  await until(() => $('preset-status').textContent === 'Active: Mine');
  assert.deepEqual([...$('presetlist').options].map((o) => o.value).slice(2), ['Mine', 'Theirs']);
  assert.deepEqual(getBandPresetLibrary().map((b) => b.name), ['kick']);

  // A band saved in the panel's editor shows at once and is handed over, never written here.
  saveBandPreset('mine', { lo: 100, hi: 200 });
  assert.deepEqual(getBandPresetLibrary().map((b) => b.name), ['kick', 'mine']);
  await until(() => sent.some((m) => m.payload?.op === 'saveBand'));
  assert.deepEqual(sent.find((m) => m.payload?.op === 'saveBand').payload.band.lo, 100);

  $('presetlist').value = 'Theirs';
  page.click($('presetdel'));
  await until(() => document.querySelector('.recovery-overlay'));
  [...document.querySelectorAll('.recovery-overlay button')].find((b) => b.textContent === 'Delete').click();
  await until(() => sent.some((m) => m.payload?.op === 'deletePreset'));
  const del = sent.find((m) => m.payload?.op === 'deletePreset').payload;
  assert.equal(del.name, 'Theirs');
  deliver('presets:library', { replyTo: del.id, ok: true, presets: JSON.stringify({ Mine: scene(5) }), bands: [] });
  await until(() => ![...$('presetlist').options].some((o) => o.value === 'Theirs'));
  assert.deepEqual(puts, [], 'the panel writes neither library');
  assert.deepEqual(Object.keys(loadPresetMap()), ['Mine']);
});

test('panel: a refusal or no answer is reported, and the name stays for a retry', async (t) => {
  await link({ panel: true });
  save('A');
  await until(() => sent.length === 1);
  deliver('presets:library', { replyTo: sent[0].payload.id, ok: false, error: '500: disk full', presets: '{}', bands: [] });
  await until(() => $('preset-status').textContent.startsWith('Save failed'));
  assert.equal($('preset-status').textContent, 'Save failed: the preset library could not be saved (500: disk full)');

  t.mock.timers.enable({ apis: ['setTimeout'] });
  save('A');
  for (let i = 0; i < 20 && sent.length < 2; i++) await Promise.resolve();
  assert.equal(sent.length, 2);
  t.mock.timers.tick(ANSWER_MS);
  for (let i = 0; i < 20; i++) await Promise.resolve();
  assert.equal($('preset-status').textContent, 'Save failed: the preset library could not be saved (the main window did not answer)');
  assert.equal($('presetname').value, 'A');
});

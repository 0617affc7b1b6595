import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import * as store from '../../../scripts/core/store.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';
import { state } from '../../../scripts/core/state.js';
import { BAND_LIBRARY_KEY, getBandPresetLibrary, _resetBandLibrary } from '../../../scripts/audio/audio-bands.js';
import { registerPostRestoreHook } from '../../../scripts/scene/preset.js';
import { MANDELBULB_SAMPLE, ROSE_SAMPLE } from '../../../scripts/scene/demo-presets.js';
import {
  PRESET_STORE_KEY, bundleFileName, exportAllPresets, importAllPresets, loadPresetMap, planImport, replaceQuestion,
  wirePresets, _resetPresetsForTests,
} from '../../../scripts/files/presets.js';

const realFetch = globalThis.fetch;
let page;
let files; // the host's store
let failWrites; // a store PUT answers 500
let panel; // scripted /api/dialog and /api/file replies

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
  failWrites = false;
  panel = [];
  page.window.__ZELV_HOST__ = { core: { invoke: async () => 't'.repeat(64) } };
  globalThis.fetch = async (path, opts = {}) => {
    const url = new URL(path, 'http://h');
    if (url.pathname === '/api/store') {
      const key = url.searchParams.get('key');
      if (opts.method === 'PUT') {
        if (failWrites) return new Response('write: No space left on device (os error 28)', { status: 500 });
        files.set(key, opts.body);
        return Response.json({ ok: true });
      }
      return Response.json({ value: files.has(key) ? files.get(key) : null });
    }
    const r = panel.shift();
    if (opts.method === 'PUT') r.sent = Buffer.from(await opts.body.arrayBuffer()).toString();
    return new Response(r.body, { status: r.status });
  };
  _resetTokenForTests();
  store._resetForTests();
  _resetBandLibrary();
  _resetPresetsForTests();
  registerPostRestoreHook(null);
  await store.hydrate();
  wirePresets();
});
afterEach(() => {
  globalThis.fetch = realFetch;
  page.drain();
  document.querySelectorAll('.recovery-overlay').forEach((o) => o.remove());
});

const $ = (id) => document.getElementById(id);
const optionTexts = () => [...$('presetlist').options].map((o) => o.textContent);
const click = (id) => page.click($(id));
const answer = async (label) => {
  await until(() => document.querySelector('.recovery-overlay'));
  const btn = [...document.querySelectorAll('.recovery-overlay button')].find((b) => b.textContent === label);
  btn.click();
  await until(() => !document.querySelector('.recovery-overlay'));
};
const dialogText = async () => {
  await until(() => document.querySelector('.recovery-overlay'));
  return [...document.querySelectorAll('.recovery-overlay .recovery-title, .recovery-overlay .recovery-msg')].map((e) => e.textContent);
};
const stored = () => JSON.parse(files.get(PRESET_STORE_KEY) || '{}');
async function save(name) {
  $('presetname').value = name;
  click('presetsave');
}

test('an empty library lists the samples; loading one marks it and leaves a restore summary', async () => {
  assert.deepEqual(optionTexts(), ['★ Layered Rose Demo', '★ Mandelbulb Demo']);
  assert.equal($('preset-status').textContent, 'No preset active.');
  $('presetlist').value = 'Mandelbulb Demo';
  click('presetload');
  assert.equal(state.type, 'mandelbulb');
  assert.deepEqual(optionTexts(), ['★ Layered Rose Demo', '★ ● Mandelbulb Demo']);
  assert.equal($('preset-status').textContent, 'Active: Mandelbulb Demo · 1 audio · 1 sine');
  assert.ok($('preset-status').classList.contains('has-active'));
  assert.equal(state.audio.enabled, false, 'a sample never starts a capture');

  $('presetlist').value = 'Layered Rose Demo';
  click('presetload');
  assert.equal(state.layers.count, 16);
  assert.equal(state.animate, true);
  assert.ok(!Object.isFrozen(state.layers), 'the sample itself is never handed out');
  assert.equal(ROSE_SAMPLE.layers.count, 16);
  assert.equal(MANDELBULB_SAMPLE.audio.source, 'off');
});

test('save asks before overwriting, waits for the store and reports a failed write', async () => {
  await save('A');
  await until(() => stored().A);
  assert.equal(stored().A.type, 'fractal-phyllotaxis');
  assert.equal($('presetname').value, '');
  assert.equal($('preset-status').textContent, 'Active: A');

  state.seed = 7;
  await save('A');
  assert.deepEqual(await dialogText(), ['Overwrite preset?', 'A preset named "A" already exists. Overwrite it?']);
  await answer('Cancel');
  assert.equal(stored().A.seed, 42, 'Cancel keeps the first snapshot');

  failWrites = true;
  await save('B');
  await until(() => $('preset-status').textContent.startsWith('Save failed'));
  assert.equal($('preset-status').textContent, 'Save failed: the preset library could not be saved (500: write: No space left on device (os error 28))');
  assert.equal(stored().B, undefined);
  assert.equal($('presetname').value, 'B', 'the name stays for a retry');
});

test('odd names are ordinary names; samples cannot be deleted; delete asks first', async () => {
  for (const name of ['__proto__', 'constructor', '<b>x</b>']) {
    await save(name);
    await until(() => Object.prototype.hasOwnProperty.call(stored(), name));
  }
  assert.deepEqual(Object.keys(loadPresetMap()).sort(), ['<b>x</b>', '__proto__', 'constructor']);
  assert.equal(Object.getPrototypeOf(loadPresetMap()), null);
  assert.ok(optionTexts().includes('● <b>x</b>'), 'shown as text');
  assert.equal($('presetlist').querySelector('b'), null);

  $('presetlist').value = 'Mandelbulb Demo';
  click('presetdel');
  assert.equal($('preset-status').textContent, "Sample presets can't be deleted.");

  $('presetlist').value = '__proto__';
  click('presetload');
  assert.equal($('preset-status').textContent.startsWith('Active: __proto__'), true);
  click('presetdel');
  assert.deepEqual(await dialogText(), ['Delete preset?', 'Delete the preset "__proto__"? This can\'t be undone.']);
  await answer('Delete');
  await until(() => !Object.prototype.hasOwnProperty.call(stored(), '__proto__'));
  await until(() => $('preset-status').textContent.startsWith('No preset active.'));
  assert.match($('preset-status').textContent, /^No preset active\. \(last restore: · \d+ audio · \d+ sine\)$/);
});

test('bundle import: the outcome table', async () => {
  const bundle = (extra) => JSON.stringify({ schema: 'zelvora-lab-presets', v: 1, ...extra });
  const band = (name) => ({ name, lo: 40, hi: 180, gain: 1 });
  const cases = [
    ['{not json', false, /^Couldn't parse file: /],
    ['null', false, 'File is empty or not an object.'],
    ['[1,2]', false, 'Not a Zelvora Lab preset file (schema = missing).'],
    [JSON.stringify({ schema: 'other' }), false, 'Not a Zelvora Lab preset file (schema = other).'],
    [bundle({ presets: { A: { v: 10 }, B: 5 }, bandLibrary: [] }), true, 'Imported 1 preset.'],
    [bundle({ presets: { C: {}, D: {} }, bandLibrary: [band('x'), band('y'), band('z')] }), true, 'Imported 2 presets and 3 bands.'],
    [bundle({ presets: { constructor: {} }, bandLibrary: [band('k'), { name: 'broken' }] }), true, 'Imported 1 preset and 1 band.'],
    // Not one valid band: nothing is imported, and the library keeps its bands.
    [bundle({ presets: {}, bandLibrary: [{ name: 'broken' }, 5, { lo: 1, hi: 2 }] }), true, 'Imported 0 presets.'],
  ];
  for (const [text, ok, message] of cases) {
    const out = await importAllPresets(text);
    assert.equal(out.ok, ok, text);
    if (message instanceof RegExp) assert.match(out.message, message);
    else assert.equal(out.message, message, text);
  }
  assert.deepEqual(Object.keys(stored()).sort(), ['A', 'C', 'D', 'constructor']);
  assert.deepEqual(getBandPresetLibrary().map((b) => b.name), ['k'], 'bandCount counts the bands kept after cleaning');
  assert.equal(JSON.parse(files.get(BAND_LIBRARY_KEY)).length, 1);
  // Only a band list that would replace the library asks about it.
  assert.equal(replaceQuestion(planImport(bundle({ bandLibrary: [{ name: 'broken' }] }))), null);
  assert.equal(replaceQuestion(planImport(bundle({ bandLibrary: [band('n')] }))).message,
    'This import replaces the band library (1 band). Replace them?');

  failWrites = true;
  const failed = await importAllPresets(bundle({ presets: { E: {} } }));
  assert.equal(failed.ok, false);
  assert.equal(failed.message, 'Import failed: the preset library could not be saved (500: write: No space left on device (os error 28))');
});

test('importing over saved presets asks first; Cancel writes nothing', async () => {
  await save('A');
  await until(() => stored().A);
  const before = files.get(PRESET_STORE_KEY);
  const text = JSON.stringify({ schema: 'zelvora-lab-presets', v: 1, presets: { A: { v: 10, type: 'rose' }, Z: { v: 10 } }, bandLibrary: [] });
  assert.deepEqual(replaceQuestion(planImport(text)), {
    title: 'Replace saved presets?', message: 'This import replaces 1 saved preset with the same name. Replace them?', confirmLabel: 'Replace', cancelLabel: 'Cancel',
  });
  panel = [{ status: 200, body: '/home/u/p.json' }, { status: 200, body: text }];
  click('presetimport');
  await answer('Cancel');
  assert.equal(files.get(PRESET_STORE_KEY), before);

  panel = [{ status: 200, body: '/home/u/p.json' }, { status: 200, body: text }];
  click('presetimport');
  await answer('Replace');
  await until(() => $('preset-status').textContent.startsWith('Imported:'));
  assert.equal($('preset-status').textContent, 'Imported: Imported 2 presets. Select one and click ↓ to load.');
  assert.equal($('presetlist').value, 'A');
  assert.equal(stored().A.type, 'rose');

  panel = [{ status: 200, body: '/home/u/p.json' }, { status: 200, body: '[]' }];
  click('presetimport');
  assert.deepEqual(await dialogText(), ['Preset import failed', 'Not a Zelvora Lab preset file (schema = missing).']);
  await answer('OK');
  panel = [{ status: 500, body: 'boom' }];
  click('presetimport');
  assert.deepEqual(await dialogText(), ['Preset import error', 'open dialog failed (500): boom']);
  await answer('OK');
});

test('export writes the indented bundle through the save panel', async () => {
  window.ZELVORA_LAB_VERSION = '3.3.0';
  await save('A');
  await until(() => stored().A);
  const b = exportAllPresets();
  assert.deepEqual(Object.keys(b), ['schema', 'v', 'exportedAt', 'appVersion', 'presets', 'bandLibrary']);
  assert.equal(b.appVersion, '3.3.0');
  assert.deepEqual(Object.keys(b.presets), ['A'], 'samples are never exported');
  assert.equal(bundleFileName('2026-05-28T14:03:07.412Z'), 'zelvora-lab-presets-2026-05-28T14-03-07.json');

  const put = { status: 200, body: '10' };
  panel = [{ status: 200, body: '/home/u/b.json' }, put];
  click('presetexport');
  await until(() => put.sent);
  const sent = JSON.parse(put.sent);
  assert.equal(sent.schema, 'zelvora-lab-presets');
  assert.ok(put.sent.includes('\n  "v": 1'), 'two-space indentation');

  // The exported file imported into an empty library restores every preset under its name.
  files.delete(PRESET_STORE_KEY);
  store._resetForTests();
  await store.hydrate();
  assert.deepEqual(Object.keys(loadPresetMap()), []);
  assert.equal((await importAllPresets(put.sent)).message, 'Imported 1 preset.');
  assert.deepEqual(Object.keys(loadPresetMap()), ['A']);
});

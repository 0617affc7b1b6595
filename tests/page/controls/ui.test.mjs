import { test, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { TYPES_2D } from '../../../scripts/core/types-2d.js';
import { animators, clearAnimatorsByGroup, resetControlsHooks, setControlsHooks, setRenderFn } from '../../../scripts/core/scheduler.js';
import * as ui from '../../../scripts/controls/ui.js';
import { BUILTIN_BRUSHES } from '../../../scripts/render/2d/brush.js';

const SIDEBAR = `<!doctype html><body><aside>
  <div class="tabs"><button data-tab="source">Source</button><button data-tab="visual">Visual</button>
  <button data-tab="camera">Camera</button><button data-tab="export">Export</button></div>
  <div class="tab-content tab-source active"><div id="audiosmoothctrls"></div><select id="audiopreset"></select></div>
  <div class="tab-content tab-visual"><select id="type"></select><input id="seed">
    <div id="colorctrls"></div><div id="renderctrls"></div><div id="brush-ctrl"><select id="brush-shape"></select>
    <button id="brush-import-svg"></button></div><div id="transformctrls"></div><div id="effectctrls"></div>
    <div id="layerctrls"></div><div id="filtersctrls"></div><h3 id="typespec-title">Shape</h3><div id="typespec"></div></div>
  <div class="tab-content tab-camera"><div id="viewctrls"></div><div id="cameractrls"></div></div>
  <div class="tab-content tab-export"></div></aside></body>`;

let page;
let undo;
const ctl = (loc) => page.document.querySelector(`[data-ctrl="${loc}"]`);
const tick = () => new Promise((r) => setTimeout(r, 5));

// A type of our own whose controls exercise every row kind.
const TEST_TYPE = 'zz-test-type';
let toggled = [];
before(() => {
  TYPES_2D[TEST_TYPE] = {
    label: 'Test type',
    renderer: '2d',
    seed: (r) => ({ n: r.randint(3, 9), rule: 'b', x: r.uniform(0, 1), flag: 0 }),
    controls: [
      ['n', 'Count', 1, 20, 1],
      ['x', 'Shown while rule b', 0, 1, 0.01, { visibleWhen: () => state.params.rule === 'b' }],
      { kind: 'dropdown', key: 'rule', label: 'Rule', options: () => [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }], rebuildOnChange: true },
      { kind: 'toggle', key: 'flag', label: 'Live', onChange: async (on) => { toggled.push(on); if (on) throw new Error('side effect failed'); } },
      { kind: 'mystery' },
    ],
    actions: [
      { label: 'Hidden', handler: () => {}, visibleWhen: () => false },
      { label: 'Import', handler: () => {} },
      { label: 'Delete', icon: '🗑', handler: () => {} },
    ],
  };
});

beforeEach(() => {
  page = installFakePage(SIDEBAR);
  undo = [];
  toggled = [];
  setRenderFn(() => {});
  setControlsHooks({ pushSnapshot: (l) => undo.push(l) });
  state.type = 'archimedean';
  state.seed = 42;
});
afterEach(() => {
  for (const a of [...animators]) clearAnimatorsByGroup(a.group);
  page.drain();
  resetControlsHooks();
  ui.resetUiSources();
});

test('group builders bind each row to its slot; the layer count is stored as an integer', () => {
  for (const b of [ui.buildColorControls, ui.buildRenderControls, ui.buildViewControls, ui.buildCameraControls,
    ui.buildTransformControls, ui.buildEffectControls, ui.buildLayerControls, ui.buildFiltersControls, ui.buildSmoothingControls]) b();
  assert.deepEqual(
    [...new Set(animators.map((a) => a.group))],
    ['color', 'render', 'view', 'camera', 'transform', 'effect', 'layer', 'filters', 'audio-smooth'],
  );
  assert.equal(animators.length, 5 + 2 + 3 + 4 + 3 + 3 + 4 + 4 + 3);
  const drag = (loc, v) => {
    const r = ctl(loc).querySelector('.sl-range');
    r.value = String(v);
    page.fire(r, 'input');
  };
  drag('color:sat', 0.4);
  drag('audio-smooth:mid', 0.3);
  drag('filters:blur', 2.5);
  assert.deepEqual([state.color.sat, state.audio.smoothing.mid, state.filters.blur], [0.4, 0.3, 2.5]);
  const gainHost = page.document.body.appendChild(page.document.createElement('div'));
  ui.buildGainSlider(gainHost);
  drag('audio:gain', 2.5);
  assert.equal(state.audio.gain, 2.5);
  state.audio.gain = 1.5;
  const count = animators.find((a) => a.group === 'layer' && a.key === 'count');
  count.setValue(4.6);
  assert.equal(state.layers.count, 5);
  assert.equal(ui.getColorSyncs().length, 5);
  state.color.sat = 0.85;
  state.layers.count = 1;
  state.audio.smoothing.mid = 0;
  state.filters.blur = 0;
});

test('rebuilding a group gives fresh animators and keeps the others', () => {
  ui.buildColorControls();
  ui.buildCameraControls();
  const cam = animators.filter((a) => a.group === 'camera');
  const color = animators.filter((a) => a.group === 'color');
  ui.buildColorControls();
  assert.deepEqual(animators.filter((a) => a.group === 'camera'), cam);
  assert.ok(animators.filter((a) => a.group === 'color').every((a) => !color.includes(a)));
  assert.equal(page.document.querySelectorAll('#colorctrls .slider').length, 5);
  assert.ok(cam.every((a) => !a.allowInverse));
});

test('the type select lists every type in three groups and selects the active one', () => {
  state.type = 'mandelbox';
  ui.buildTypeSelect();
  const groups = [...page.document.querySelectorAll('#type optgroup')];
  assert.deepEqual(groups.map((g) => g.label), ['2D Spirals & Fractals', '3D Fractals', 'Scopes']);
  assert.deepEqual(groups.map((g) => g.children.length), [15, 14, 4], 'our test type counts as 2D');
  assert.equal(page.document.getElementById('type').value, 'mandelbox');
  assert.ok([...page.document.querySelectorAll('#type option')].every((o) => !o.disabled));
});

test('type controls: rows in order, hidden rows left out, ignored kinds, one action row', () => {
  state.type = TEST_TYPE;
  ui.reseedParams();
  ui.buildTypeControls();
  const host = page.document.getElementById('typespec');
  assert.equal(page.document.getElementById('typespec-title').textContent, 'Test type');
  assert.deepEqual(animators.filter((a) => a.group === 'typespec').map((a) => a.key), ['n', 'x']);
  const rows = host.querySelectorAll('.typespec-actions');
  assert.equal(rows.length, 1);
  assert.deepEqual([...rows[0].children].map((b) => [b.textContent, b.title]), [['Import', ''], ['🗑', 'Delete']]);
  animators.find((a) => a.key === 'n').setValue(6.5);
  assert.equal(state.params.n, 7, 'integer rows round half up');
});

test('a dropdown stores its value as text, pushes its undo step and rebuilds on the next task', async () => {
  state.type = TEST_TYPE;
  ui.reseedParams();
  ui.buildTypeControls();
  const sel = page.document.querySelector('#typespec select');
  sel.value = 'a';
  page.fire(sel, 'change');
  assert.equal(state.params.rule, 'a');
  assert.deepEqual(undo, ['typespec:dropdown:rule=a']);
  assert.ok(ctl('typespec:x'), 'not rebuilt inside the change event');
  await tick();
  assert.equal(ctl('typespec:x'), null, 'the rebuild left the hidden row out');
  ui.reseedParams();
  assert.equal(state.params.rule, 'b');
  state.params.rule = 'gone';
  ui.syncTypespecUI();
  assert.equal(state.params.rule, 'a', 'a value no longer offered falls back to the first option');
});

test('dropdown text reads back as a number for the type maths', () => {
  state.params = { idx: '2', word: 'b', empty: '', n: 3, bad: {} };
  assert.deepEqual(['idx', 'word', 'empty', 'n', 'bad', 'missing'].map((k) => ui.paramNumber(k, -1)), [2, -1, -1, 3, -1, -1]);
  assert.equal(ui.paramNumber('idx') + 1, 3);
});

test('a toggle flips between 1 and 0, starts the loop, awaits its side effect and survives its failure', async () => {
  state.type = TEST_TYPE;
  ui.reseedParams();
  ui.buildTypeControls();
  const btn = page.document.querySelector('#typespec .typespec-toggle');
  assert.equal(btn.textContent, 'Off');
  const warn = console.warn;
  const warned = [];
  console.warn = (...a) => warned.push(a[0]);
  try {
    page.click(btn);
    await tick();
  } finally {
    console.warn = warn;
  }
  assert.equal(state.params.flag, 1);
  assert.equal(btn.textContent, 'On');
  assert.ok(btn.classList.contains('on'));
  assert.deepEqual(toggled, [true]);
  assert.deepEqual(warned, ['[typespec-toggle] onChange threw:']);
  page.click(btn);
  await tick();
  assert.equal(state.params.flag, 0);
  assert.deepEqual(undo, ['typespec:toggle:flag=1', 'typespec:toggle:flag=0']);
});

test('reseeding follows the seed exactly and is a no-op for an unknown type', () => {
  state.type = 'archimedean';
  ui.reseedParams();
  const first = JSON.stringify(state.params);
  state.seed = 43;
  ui.reseedParams();
  assert.notEqual(JSON.stringify(state.params), first);
  state.seed = 42;
  ui.reseedParams();
  assert.equal(JSON.stringify(state.params), first);
  state.type = 'no-such-type';
  ui.reseedParams();
  assert.equal(JSON.stringify(state.params), first);
});

test('brush row: registry order, unknown stamp shows no selection, changes push undo, hidden for 3D', async (t) => {
  // The stamp registry is shared: the test shows two stamps in it and puts the others back after.
  const kept = { ...BUILTIN_BRUSHES };
  for (const id of Object.keys(BUILTIN_BRUSHES)) delete BUILTIN_BRUSHES[id];
  Object.assign(BUILTIN_BRUSHES, { circle: { name: 'Circle' }, square: { name: 'Square' } });
  t.after(() => {
    for (const id of Object.keys(BUILTIN_BRUSHES)) delete BUILTIN_BRUSHES[id];
    Object.assign(BUILTIN_BRUSHES, kept);
  });
  ui.buildBrushControls();
  const sel = page.document.getElementById('brush-shape');
  assert.deepEqual([...sel.options].map((o) => o.textContent), ['Circle', 'Square']);
  sel.value = 'square';
  page.fire(sel, 'change');
  assert.equal(state.brush.shape, 'square');
  assert.deepEqual(undo, ['brush:square']);
  state.brush.shape = 'svg-missing';
  ui.syncBrushUI();
  assert.equal(sel.selectedIndex, -1);
  state.type = 'mandelbulb';
  ui.refreshBrushVisibility();
  assert.equal(page.document.getElementById('brush-ctrl').style.display, 'none');
  state.brush.shape = 'circle';
});

test('a stamp import selects the new stamp and keeps it in the scene\'s stored stamps', async () => {
  // Without a file panel, the button says so.
  ui.buildBrushControls();
  page.fire(page.document.getElementById('brush-import-svg'), 'click');
  for (let i = 0; i < 50 && !/not available yet/.test(page.document.body.textContent); i++) await tick();
  assert.match(page.document.body.textContent, /Importing SVG stamps is not available yet\./);
  page.document.querySelector('.recovery-restore')?.click();
  globalThis.DOMParser = page.window.DOMParser;
  let file = '<html/>';
  state.brush.customPaths = { 'svg-old': { pathData: 'M0 0L1 0L1 1Z' } };
  ui.setUiSources({ openFile: async () => ({ name: 'leaf.svg', bytes: new TextEncoder().encode(file) }) });
  ui.buildBrushControls();
  const paths = state.brush.customPaths;
  const shape = state.brush.shape;
  // A file the importer refuses shows its message and changes nothing.
  page.fire(page.document.getElementById('brush-import-svg'), 'click');
  for (let i = 0; i < 50 && !/SVG import failed/.test(page.document.body.textContent); i++) await tick();
  assert.match(page.document.body.textContent, /parseSvgToGeometry: root element is not <svg>/);
  page.document.querySelector('.recovery-restore')?.click();
  assert.deepEqual([state.brush.shape, state.brush.customPaths, undo], [shape, paths, []]);

  file = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><polygon points="0,0 2,0 2,2"/></svg>';
  page.fire(page.document.getElementById('brush-import-svg'), 'click');
  for (let i = 0; i < 50 && !undo.length; i++) await tick();
  const id = state.brush.shape;
  assert.match(id, /^svg-[0-9a-z]+$/);
  assert.equal(BUILTIN_BRUSHES[id]?.name, 'Custom SVG', 'the stamp is registered under the id the import made');
  assert.deepEqual(undo, [`brush:svg-import:${id}`]);
  assert.deepEqual(Object.keys(state.brush.customPaths), ['svg-old', id]);
  assert.equal(state.brush.customPaths[id].pathData, 'M0 0L2 0L2 2Z', 'the file\'s outline is kept');
  assert.deepEqual(Object.keys(paths), ['svg-old'], 'the map is replaced, not edited');
  delete BUILTIN_BRUSHES[id];
  delete globalThis.DOMParser;
  state.brush.shape = 'circle';
  state.brush.customPaths = {};
});

test('the brush row follows every rebuild of the type controls, the boot\'s last type included', () => {
  const row = page.document.getElementById('brush-ctrl');
  ui.buildBrushControls();
  assert.equal(row.style.display, '');
  for (const [type, shown] of [['mandelbulb', 'none'], ['rose', ''], ['scope-spectrum', ''], ['tpms-gyroid', 'none']]) {
    state.type = type;
    ui.buildTypeControls();
    assert.equal(row.style.display, shown, type);
  }
});

test('tabs: the stored tab is restored, unknown names fall back or are refused', () => {
  ui.initTabs();
  assert.equal(ui.getActiveTab(), 'source');
  assert.equal(ui.setActiveTab('settings'), false);
  assert.equal(ui.getActiveTab(), 'source');
  assert.equal(ui.setActiveTab('camera'), true);
  assert.ok(page.document.querySelector('.tab-camera').classList.contains('active'));
  assert.ok(!page.document.querySelector('.tab-source').classList.contains('active'));
  page.click(page.document.querySelector('button[data-tab="export"]'));
  assert.equal(ui.getActiveTab(), 'export');
});

test('scrollToControl: locator or id, activates the holding tab, never throws on outside text', () => {
  ui.initTabs();
  ui.buildCameraControls();
  assert.equal(ui.scrollToControl('camera:distance'), true);
  assert.equal(ui.getActiveTab(), 'camera');
  assert.equal(ui.scrollToControl('seed'), true);
  assert.equal(ui.getActiveTab(), 'visual');
  for (const bad of ['camera:nope', '"]) x [data-ctrl="', "a'b", '', null]) assert.equal(ui.scrollToControl(bad), false, String(bad));
});

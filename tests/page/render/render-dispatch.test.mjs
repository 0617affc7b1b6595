import { test, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';
import { makeRecordingContext } from '../support/recording-context.mjs';
import { makeFakeThree, fakeCanvas } from '../support/fake-three.mjs';

const HTML = `<!doctype html><body><aside>
  <select id="type"></select><button id="reset-type"></button>
  <div id="seed-group"><input id="seed" value="42"><button id="reseed"></button></div>
  <button id="recolor"></button><div id="colorctrls"></div>
  <input id="bg" type="color" value="#0a0a12"><input id="bg-gradient-enabled" type="checkbox">
  <div id="bg-gradient-row" style="display:none"><input id="bg-gradient-end" type="color"><input id="bg-gradient-angle" type="range" min="0" max="360"></div>
  <input id="composite" type="checkbox"><h3 id="typespec-title"></h3><div id="typespec"></div>
  <div id="brush-ctrl"></div>
  ${['transform', 'effects', 'layers', 'viewport', 'render', 'camera', 'lighting', 'quality'].map((g) => `<div id="${g}-group"></div>`).join('')}
</aside><main><canvas id="stage"></canvas><canvas id="stage3d"></canvas><div id="info"></div></main></body>`;

let page;
let state;
let d;
let ui;
let store;
let rec;
let pcm;
let audioSource;
let host;
let TYPES_3D;
let cameraDistanceOf;
// The 3D host draws through a stand-in of the 3D library onto a canvas of its own, in a render
// area of `area`; `draws()` lists the material of every frame it drew, in order.
let fake;
let canvas3dFake;
let area;
const draws = () => fake.made.renderers[0]?.draws ?? [];
const tick = () => new Promise((r) => setTimeout(r, 0));

before(async () => {
  page = installFakePage(HTML);
  // jsdom has no canvas: every context is a recording look-alike sized by its element.
  page.window.HTMLCanvasElement.prototype.getContext = function getContext() {
    if (!this._ctx) {
      const el = this;
      this._ctx = makeRecordingContext();
      Object.defineProperty(this._ctx, 'canvas', { get: () => el });
    }
    return this._ctx;
  };
  ({ state } = await import('../../../scripts/core/state.js'));
  store = await import('../../../scripts/core/store.js');
  d = await import('../../../scripts/render/render-dispatch.js');
  ui = await import('../../../scripts/controls/ui.js');
  rec = await import('../../../scripts/render/recording.js');
  host = await import('../../../scripts/render/3d/render3d.js');
  pcm = await import('../../../scripts/audio/audio-pcm.js');
  audioSource = await import('../../../scripts/audio/audio-source.js');
  ({ TYPES_3D } = await import('../../../scripts/render/3d/render3d-types.js'));
  ({ cameraDistanceOf } = host);
  // The render window's frame function and the control panel's entry points, wired by the
  // boot's own steps.
  globalThis.__ZELV_NO_BOOT__ = true;
  const boot = await import('../../../scripts/main.js');
  boot.wireOwnerHooks();
  boot.chooseWindowRole();
  const kept = new Map();
  globalThis.localStorage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, String(v)) };
  store.register(d.LAST_TYPE_KEY);
  await store.hydrate();
  ui.buildTypeSelect();
  ui.buildColorControls();
  d.wireTypeControls();
});

beforeEach(() => {
  d.resetDispatchHooks();
  d.useSampleFeed(null);
  host._resetForTests();
  fake = makeFakeThree();
  canvas3dFake = fakeCanvas();
  area = { width: 400, height: 300 };
  host._setEnvForTests({
    loadThree: async () => fake.THREE, canvas: () => canvas3dFake, mainRect: () => area, pixelRatio: () => 1, now: () => 0,
  });
  for (const e of Object.values(TYPES_3D)) e.material = null;
});

afterEach(() => {
  delete page.window.__ZELV_HOST__;
  pcm._resetPcmForTests();
  audioSource._resetAudioSourceForTests();
});

// The render window's sample feed over a stand-in host, which records every sample-channel
// command; `feedOn()` is what the feed is armed with, or null while it is off.
let pcmCommands;
function feedTheScopes() {
  pcmCommands = [];
  page.window.__ZELV_HOST__ = {
    core: { invoke: async (cmd, args) => { pcmCommands.push([cmd, args?.mode]); return null; }, Channel: class {} },
    event: { listen: async () => () => {} },
  };
  d.useSampleFeed(pcm.audioPcm);
}
const feedOn = () => (pcm.isActive() ? { stereo: pcm.getMode() === 2, source: pcm.getSource() } : null);
// The active audio source, as the control panel's mirror of the render window's sets it.
const activeSource = (name) => {
  audioSource.unsubscribeFromMicFanout();
  audioSource.unsubscribeFromSystemAudioFanout();
  if (name === 'mic') audioSource.subscribeToMicFanout();
  if (name === 'system') audioSource.subscribeToSystemAudioFanout();
  assert.equal(audioSource.getActiveSource(), name);
};

const $ = (id) => page.document.getElementById(id);
const shown = (id) => $(id).style.display !== 'none';
const shownRow = (locator) => page.document.querySelector(`[data-ctrl="${locator}"]`).style.display !== 'none';
const pick = async (id) => {
  $('type').value = id;
  page.fire($('type'), 'change');
  await tick();
  await tick();
};

test('picking a type stores it, reseeds, rebuilds its controls and swaps canvas and groups', async () => {
  state.camera.distance = 11;
  await pick('mandelbox');
  assert.equal(state.type, 'mandelbox');
  assert.equal(store.getItem(d.LAST_TYPE_KEY), 'mandelbox');
  // One swap to Mandelbox, with the camera default: the 3D host showed its frame once, at the type's own distance.
  assert.deepEqual(draws(), [TYPES_3D.mandelbox.material]);
  assert.equal(state.camera.distance, cameraDistanceOf(TYPES_3D.mandelbox, state.params));
  assert.notEqual(state.camera.distance, 11);
  assert.deepEqual(['camera-group', 'lighting-group', 'quality-group'].map(shown), [true, true, true]);
  assert.deepEqual(['transform-group', 'effects-group', 'layers-group', 'viewport-group', 'render-group'].map(shown), [false, false, false, false, false]);
  assert.deepEqual([shown('stage'), shown('stage3d'), shown('seed-group'), shownRow('color:ramp'), shownRow('color:hueSpan')], [false, true, true, false, true]);
  await pick('kifs-tetra');
  assert.equal(shown('seed-group'), false);
  await pick('apollonian-gasket');
  assert.deepEqual([shown('stage'), shown('stage3d'), shown('seed-group'), shown('transform-group'), shown('camera-group')], [true, false, true, true, false]);
  assert.deepEqual([shown('render-group'), shownRow('color:ramp')], [true, true]);
  assert.equal(state.params.depth, 6);
  assert.equal($('typespec-title').textContent, 'Apollonian gasket');
  assert.deepEqual([...$('typespec').querySelectorAll('[data-ctrl]')].map((e) => e.getAttribute('data-ctrl')), ['typespec:radius', 'typespec:depth', 'typespec:wobble']);
});

test('a pick in the control panel, which draws nothing, frames the 3D type as the render window does; a mirrored type keeps the camera it came with', async () => {
  d.useCanvas(false);
  try {
    for (const type of ['mandelbox', 'apollonian-3d', 'menger', 'mandelbulb']) {
      state.camera.distance = 4.5;
      await pick(type);
      assert.equal(state.camera.distance, cameraDistanceOf(TYPES_3D[type], state.params), type);
    }
    assert.deepEqual(draws(), [], 'the panel loads no 3D library');
    state.camera.distance = 9;
    state.type = 'menger';
    await d.swapCanvas('menger', false);
    assert.equal(state.camera.distance, 9);
  } finally {
    d.useCanvas(true);
  }
});

test('seed text: leading digits count, other text is ignored; the dice draws 0..999,999,999', async () => {
  await pick('archimedean');
  const seedIn = $('seed');
  seedIn.value = '12abc';
  page.fire(seedIn, 'input');
  assert.equal(state.seed, 12);
  const p12 = { ...state.params };
  seedIn.value = 'abc';
  page.fire(seedIn, 'input');
  assert.equal(state.seed, 12);
  assert.deepEqual(state.params, p12);
  const random = Math.random;
  Math.random = () => 0.9999999999;
  try {
    page.click($('reseed'));
  } finally {
    Math.random = random;
  }
  assert.equal(state.seed, 999999999);
  assert.equal(seedIn.value, '999999999');
  assert.notDeepEqual(state.params, p12);
  assert.equal(d.parseSeed('-7.9'), -7);
});

test('random palette, background, gradient row and composite', () => {
  const draws = [0.5, 0.25, 0.75, 1];
  const color = { ramp: 0.3 };
  d.randomPalette(color, () => draws.shift());
  assert.deepEqual(color, { ramp: 0.3, hueStart: 0.5, hueSpan: 0.25 * 1.4 - 0.7, sat: 0.55 + 0.3, light: 0.4 + 0.3 });
  page.click($('recolor'));
  assert.ok(state.color.sat >= 0.55 && state.color.sat <= 0.95);
  const satSlider = $('colorctrls').querySelector('[data-ctrl="color:sat"] .sl-range');
  assert.equal(Number(satSlider.value).toFixed(2), state.color.sat.toFixed(2), 'the colour sliders were synced');

  assert.equal(shown('bg-gradient-row'), false);
  $('bg-gradient-enabled').checked = true;
  page.fire($('bg-gradient-enabled'), 'change');
  assert.equal(state.bgGradient.enabled, true);
  assert.equal(shown('bg-gradient-row'), true);
  $('bg-gradient-angle').value = '90';
  page.fire($('bg-gradient-angle'), 'input');
  assert.equal(state.bgGradient.angle, 90);
  $('bg').value = '#112233';
  page.fire($('bg'), 'input');
  assert.equal(state.bg, '#112233');
  $('composite').checked = true;
  page.fire($('composite'), 'change');
  assert.equal(state.effects.composite, true);
  Object.assign(state.bgGradient, { enabled: false });
  state.effects.composite = false;
  state.bg = '#0a0a12';
});

test('a type pick and every Visual-tab change tell the scene\'s keepers, with no undo step; a failing keeper stops nothing', async () => {
  const heard = [];
  d.setDispatchHooks({ sceneChanged: (what) => heard.push([what, state.type]) });
  const keep = { bg: state.bg, g: { ...state.bgGradient }, composite: state.effects.composite, seed: state.seed };
  await pick('mandelbox');
  assert.deepEqual(heard, [['type', 'mandelbox'], ['type', 'mandelbox']], 'at the pick and again once the swap has set its camera');
  const changes = [
    ['seed', () => { $('seed').value = '77'; page.fire($('seed'), 'input'); }],
    ['seed', () => page.click($('reseed'))],
    ['palette', () => page.click($('recolor'))],
    ['background', () => { $('bg').value = '#223344'; page.fire($('bg'), 'input'); }],
    ['background', () => { $('bg-gradient-enabled').checked = true; page.fire($('bg-gradient-enabled'), 'change'); }],
    ['background', () => { $('bg-gradient-end').value = '#445566'; page.fire($('bg-gradient-end'), 'input'); }],
    ['background', () => { $('bg-gradient-angle').value = '45'; page.fire($('bg-gradient-angle'), 'input'); }],
    ['composite', () => { $('composite').checked = true; page.fire($('composite'), 'change'); }],
  ];
  for (const [what, act] of changes) {
    heard.length = 0;
    act();
    assert.deepEqual(heard.map((h) => h[0]), [what]);
  }
  d.setDispatchHooks({ sceneChanged: () => { throw new Error('keeper gone'); } });
  const warned = [];
  const warn = console.warn;
  console.warn = (...a) => warned.push(a.join(' '));
  try {
    await pick('menger');
  } finally {
    console.warn = warn;
  }
  assert.equal(state.type, 'menger', 'the pick completes');
  assert.ok(warned.some((w) => /scene-change notice failed/.test(w)), warned.join('\n'));
  Object.assign(state.bgGradient, keep.g);
  Object.assign(state, { bg: keep.bg, seed: keep.seed });
  state.effects.composite = keep.composite;
});

test('resize sizes both 2D canvases at the pixel ratio and keeps drawing in CSS pixels, then the 3D one', async () => {
  await host.getThreeCtx();
  area = { width: 640, height: 360 };
  page.window.devicePixelRatio = 2;
  globalThis.devicePixelRatio = 2;
  $('stage').parentElement.getBoundingClientRect = () => ({ width: 500.7, height: 300.2 });
  d.resize();
  assert.deepEqual([rec.canvas.width, rec.canvas.height, rec.canvas.style.width, rec.canvas.style.height], [1001, 600, '500.7px', '300.2px']);
  assert.deepEqual([rec.offCanvas.width, rec.offCanvas.height], [1001, 600]);
  assert.deepEqual(rec.ctx.getTransform(), { a: 2, b: 0, c: 0, d: 2, e: 0, f: 0 });
  assert.deepEqual(rec.offCtx.getTransform(), { a: 2, b: 0, c: 0, d: 2, e: 0, f: 0 });
  assert.deepEqual([canvas3dFake.width, canvas3dFake.height, canvas3dFake.style.width], [640, 360, '640px'], 'the 3D host resized its canvas');
});

test('unified_render: filters always, then the 2D pipeline, the 3D host or nothing', async () => {
  state.filters.blur = 2;
  state.type = 'no-such-type';
  const before = rec.ctx.calls.length;
  d.unified_render();
  assert.equal($('stage').style.filter, 'blur(2px)');
  assert.equal($('stage3d').style.filter, 'blur(2px)');
  assert.equal(rec.ctx.calls.length, before);
  state.type = 'rose';
  d.unified_render();
  assert.ok(rec.ctx.paints.stroke > 0);
  assert.match($('info').textContent, /^rose {2}• {2}seed \d+ {2}• {2}1\.00× {2}• {2}\d+ms$/);
  state.type = 'mandelbulb';
  d.unified_render();
  await tick();
  assert.deepEqual(draws(), [TYPES_3D.mandelbulb.material], 'one frame of the 3D type');
  assert.match($('info').textContent, /^mandelbulb {2}• {2}seed \d+/);
  state.filters.blur = 0;
});

test('the sample feed follows the scope type and the audio source', async () => {
  feedTheScopes();
  activeSource('mic');
  await d.managePcmForType('scope-lissajous');
  assert.deepEqual(feedOn(), { stereo: true, source: 'mic' });
  activeSource('system');
  await d.managePcmForType('scope-oscilloscope');
  assert.deepEqual(feedOn(), { stereo: false, source: 'system' });
  await d.managePcmForType('scope-spectrum');
  assert.equal(feedOn(), null);
  await d.managePcmForType('scope-oscilloscope');
  await d.managePcmForType('rose');
  assert.equal(feedOn(), null);
  // The control panel window, whose boot never lets it arm the feed, never takes the host's sample channel.
  d.useSampleFeed(null);
  pcmCommands.length = 0;
  await d.managePcmForType('scope-lissajous');
  assert.equal(feedOn(), null);
  assert.deepEqual(pcmCommands, []);
});

test('a 3D swap overtaken by a later pick stops: the info bar, the feed and the canvases stay the later type\'s', async () => {
  feedTheScopes();
  activeSource('system');
  // The 3D library is still loading when the scope is picked.
  let release;
  const loaded = new Promise((resolve) => { release = resolve; });
  host._setEnvForTests({ loadThree: async () => { await loaded; return fake.THREE; } });
  $('info').textContent = 'scope info';
  state.camera.distance = 11;
  const slow = d.swapCanvas('mandelbulb');
  await d.swapCanvas('scope-oscilloscope');
  assert.deepEqual(feedOn(), { stereo: false, source: 'system' });
  release();
  await slow;
  await tick();
  assert.deepEqual([TYPES_3D.mandelbulb.material, draws(), state.camera.distance], [null, [], 11],
    'the 3D half learns that it is stale: no material, no frame, no camera default');
  assert.equal($('info').textContent, 'scope info', 'no 3D info bar over the scope');
  assert.deepEqual(feedOn(), { stereo: false, source: 'system' }, 'the scope keeps its sample feed');
  assert.ok(shown('stage') && !shown('stage3d') && shown('transform-group') && !shown('camera-group'));
});

test('the harmonograph\'s Live side effect runs on the user\'s pick, never on a restore\'s swap or a source change', async () => {
  const { getType } = await import('../../../scripts/core/types.js');
  await import('../../../scripts/render/scopes/render-scopes.js');
  const live = getType('scope-harmonograph').controls.find((c) => c.key === 'live');
  const real = live.onChange;
  const calls = [];
  live.onChange = (on) => calls.push(on);
  try {
    state.type = 'scope-harmonograph';
    state.params = { live: 1 };
    await d.swapCanvas('scope-harmonograph', false);
    await d.managePcmForType('scope-harmonograph');
    await tick();
    assert.deepEqual(calls, [], 'the restored Freq A/B animators stay as the scene has them');
    await pick('rose');
    await pick('scope-harmonograph');
    assert.deepEqual(calls, [true]);
  } finally {
    live.onChange = real;
  }
});

test('the reset button asks first and runs the scene reset only on confirmation', async () => {
  let resets = 0;
  d.setDispatchHooks({ resetType: () => resets++ });
  await pick('fractal-rose');
  for (const [button, want] of [['.recovery-fresh', 0], ['.recovery-restore', 1]]) {
    page.click($('reset-type'));
    await tick();
    const card = page.document.body.lastElementChild;
    assert.match(card.textContent, /Reset this fractal\?/);
    assert.match(card.textContent, /Reset all settings for "Fractal rose" to defaults\? This clears color, transform, effects, layers, reactivity and shape tweaks for the current scene\. You can undo with ⌘Z\./);
    card.querySelector(button).click();
    await tick();
    assert.equal(resets, want);
  }
});

// Every slider a 2D type or a scope shows acts on its picture: each type is picked at seed 42 in
// the real document, and each slider of its own group and of the shared groups the 2D types show
// (colour, render, transform, view, effects, layers, and for the scopes the Audio Gain they read)
// is moved through its thumb to its two ends and its middle (its quarter points when none of
// those changed anything); a slider none of whose positions changes the drawn buffer fails.
// The scopes draw a fixed signal put in place of their feeds: a two-sine mono trace, a stereo
// pair of sines, and a spectrum of peaks on a slope.
//
// Sliders that act only in a condition are swept in that condition:
// - Layers "Hue offset" steps the palette from one layer to the next: swept with two layers.
// - SVG Fractal "Rule param" is shown for the Cesàro and Zigzag rules only and bends the
//   subdivided segments: swept under Cesàro at Iterations 2 (the seed draws the outline itself).
// - Spectrum: its bars take neither the scene's stroke nor its jitter; Stroke and Jitter are
//   swept in its curve style.
// - Audio Gain on the oscilloscope, the Lissajous figure and the spectrum: their auto-gain fits
//   the trace to the stage whatever its level, so with it on the gain only mutes at 0; swept
//   with Auto-gain off.
// - Harmonograph: while Live monitor is on, Freq A and Freq B follow two audio bands and the
//   thumb does not write them; the type is swept with Live monitor off, at the seed's values.
// Left out, because the type draws without them: Density on the types that take no density (the
// five recursive fractals, the SVG Fractal, the Julia set and the three trace scopes), Jitter on
// the Pythagoras tree, the recursive log spiral and the Apollonian gasket, layer Opacity on the two
// phyllotaxis types (their dots keep their own alpha), Stroke, Jitter, Glow, Trails and layer
// Opacity on the Julia set (its raster replaces every pixel of the canvas), and Audio Gain on the
// harmonograph (it reaches the figure only through the bound frequencies, while sound plays). The
// audio smoothing sliders, and Audio Gain on the other types, shape the bands of audio-driven
// sliders and are not swept. The Filters group styles the canvas rather than drawing into it: the
// last test checks it on the page's own pixels, on one type.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBootedStudio, useBrowser } from './support/browser.mjs';
import { inertReport } from './support/slider-sweep.mjs';

const SPIRALS = ['archimedean', 'logarithmic', 'fermat', 'hyperbolic', 'phyllotaxis', 'rose', 'multi-arm'];
const FRACTALS = ['fractal-phyllotaxis', 'fractal-rose', 'pythagoras-tree', 'recursive-log-spiral', 'apollonian-gasket'];
const SCOPES = ['scope-oscilloscope', 'scope-lissajous', 'scope-spectrum', 'scope-harmonograph'];
const TYPES = [...SPIRALS, ...FRACTALS, 'svg-fractal', 'julia', ...SCOPES];
const SHARED = ['color', 'render', 'transform', 'view', 'effect', 'layer'];

const NO_DENSITY = [...FRACTALS, 'svg-fractal', 'julia', 'scope-oscilloscope', 'scope-lissajous', 'scope-spectrum'];
const LEFT_OUT = {
  ...Object.fromEntries(NO_DENSITY.map((id) => [id, ['render:density']])),
  'pythagoras-tree': ['render:density', 'transform:jitter'],
  'recursive-log-spiral': ['render:density', 'transform:jitter'],
  'apollonian-gasket': ['render:density', 'transform:jitter'],
  phyllotaxis: ['layer:opacity'],
  'fractal-phyllotaxis': ['render:density', 'layer:opacity'],
  julia: ['render:density', 'render:stroke', 'transform:jitter', 'effect:glow', 'effect:trails', 'layer:opacity'],
  'scope-harmonograph': ['audio:gain'],
};
// Per type: the conditions some sliders act in. `layers`/`params` are set for the sweep of
// `locs`, `dropdown` [label, value] is chosen (its rebuild shows the rows), and then restored.
const TWO_LAYERS = { locs: ['layer:hueOffset'], layers: { count: 2 } };
// Auto-gain fits a trace to the stage whatever its level, so the source gain shows with it off
// (with it on, Audio Gain 0 mutes the trace and any other value draws the fitted one).
const RAW_GAIN = { locs: ['audio:gain'], params: { autoGain: 0 } };
const CONDITIONS = {
  'scope-oscilloscope': [RAW_GAIN],
  'scope-lissajous': [RAW_GAIN],
  'svg-fractal': [{ locs: ['typespec:ruleParam'], params: { depth: 2 }, dropdown: ['Rule', '1'] }],
  'scope-spectrum': [{ locs: ['render:stroke', 'transform:jitter'], params: { style: 1 } }, RAW_GAIN],
};
// Toggles switched off on entering the type, before its seed picture, once the type change has
// run the toggle's side effect (its first animator has left "off").
const ENTER_OFF = { 'scope-harmonograph': [['Live monitor', 'typespec:a']] };
// SLIDERS2D_TYPES=a,b sweeps only those types, for looking at one type's mend.
const ONLY = process.env.SLIDERS2D_TYPES?.split(',');

const env = useBrowser();

// Runs in the page: puts the fixed signal in place of the scopes' feeds and a small render
// area, once.
async function prepare() {
  const scopes = await import('/scripts/render/scopes/render-scopes.js');
  const N = 4096;
  const mono = new Float32Array(N);
  const l = new Float32Array(N);
  const r = new Float32Array(N);
  for (let i = 0; i < N; i++) {
    mono[i] = 0.55 * Math.sin((2 * Math.PI * i) / 173 + 0.4) + 0.25 * Math.sin((2 * Math.PI * i) / 41);
    l[i] = 0.7 * Math.sin((2 * Math.PI * i) / 150);
    r[i] = 0.6 * Math.sin((2 * Math.PI * i) / 100 + 0.5);
  }
  const bins = new Uint8Array(1024);
  for (let i = 0; i < bins.length; i++) {
    const peak = [12, 40, 95, 230, 480].some((c) => Math.abs(i - c) < 3) ? 150 : 0;
    bins[i] = Math.min(255, Math.round(90 * Math.exp(-i / 300) + peak + 20 * Math.abs(Math.sin(i / 7))));
  }
  const pcm = {
    getMonoSamples: (n) => mono.slice(N - n),
    getStereoSamples: (n) => ({ l: l.slice(N - n), r: r.slice(N - n) }),
    isActive: () => true,
    getMode: () => 2,
    enable: async () => {},
  };
  scopes._setScopeFeeds({ pcm, bins: () => bins, sampleRate: () => 48000, activeSource: () => 'mic' });
  const main = document.querySelector('main');
  main.style.width = '240px';
  main.style.height = '180px';
  (await import('/scripts/render/render-dispatch.js')).resize();
}

// Runs in the page: picks the type at seed 42 and moves each slider; answers, per slider, the
// positions tried with the pixels each changed against the seed's picture.
async function sweepType({ id, shared, leftOut, conditions, enterOff }) {
  const { differ, sliderWidgets, sweepSlider } = await import('/tests/browser/support/slider-sweep.mjs');
  const { render2d } = await import('/scripts/render/2d/render2d.js');
  const { canvas, ctx } = await import('/scripts/render/recording.js');
  const { state } = await import('/scripts/core/state.js');
  const { getType } = await import('/scripts/core/types.js');
  const { makeRng } = await import('/scripts/core/util.js');
  const { warmUpPending } = await import('/scripts/render/2d/svg-fractal-type.js');
  const wait = (ms) => new Promise((res) => setTimeout(res, ms));
  const until = async (what, fn) => {
    const t0 = performance.now();
    while (!fn()) {
      if (performance.now() - t0 > 60000) throw new Error(`${id}: ${what} did not happen`);
      await wait(20);
    }
  };
  const slots = { typespec: () => state.params, color: () => state.color, render: () => state.opts, view: () => state.view,
    transform: () => state.transform, effect: () => state.effects, layer: () => state.layers, audio: () => state.audio };
  state.seed = 42;
  const sel = document.getElementById('type');
  if (sel.value === id) {
    sel.value = 'archimedean' === id ? 'fermat' : 'archimedean';
    sel.dispatchEvent(new Event('change'));
  }
  sel.value = id;
  sel.dispatchEvent(new Event('change'));
  await until('the type change', () => state.type === id && document.getElementById('typespec-title').textContent === getType(id).label);
  const seedParams = getType(id).seed(makeRng(42));
  const { animators, animatorId } = await import('/scripts/controls/controls.js');
  for (const [label, bound] of enterOff) {
    await until(`${bound} bound`, () => animators.some((a) => animatorId(a) === bound && a.mode !== 'off'));
    const row = [...document.querySelectorAll('#typespec .typespec-toggle-row')].find((x) => x.textContent.includes(label));
    if (row.querySelector('button').classList.contains('on')) row.querySelector('button').click();
    await until(`${label} off`, () => !row.querySelector('button').classList.contains('on'));
  }
  for (const [k, v] of Object.entries(seedParams)) if (typeof v === 'number' && !(k in { live: 1 })) state.params[k] = v;
  const draw = async () => {
    render2d();
    return { w: canvas.width, h: canvas.height, px: ctx.getImageData(0, 0, canvas.width, canvas.height).data };
  };
  const offBackground = (p) => {
    const [r, g, b] = p.px;
    let n = 0;
    for (let i = 0; i < p.px.length; i += 4) if (p.px[i] !== r || p.px[i + 1] !== g || p.px[i + 2] !== b) n++;
    return n;
  };
  // The SVG Fractal flattens its outline behind an overlay first: its picture comes after that.
  let seedPicture;
  await until('a drawn picture', () => {
    const p = { w: canvas.width, h: canvas.height, px: (render2d(), ctx.getImageData(0, 0, canvas.width, canvas.height).data) };
    seedPicture = p;
    return !warmUpPending() && offBackground(p) > 0;
  });
  const sweep = async (locs, seedPicture) => {
    const out = [];
    for (const [el, loc] of sliderWidgets()) {
      if (!locs(loc)) continue;
      const [group, key] = loc.split(':');
      out.push({ loc, ...(await sweepSlider(el, slots[group](), key, draw, seedPicture)) });
    }
    return out;
  };
  seedPicture = await draw();
  const drawn = offBackground(seedPicture);
  const inCondition = new Set(conditions.flatMap((c) => c.locs));
  const sliders = await sweep((loc) => (loc.startsWith('typespec:') || shared.includes(loc.split(':')[0]))
    && !leftOut.includes(loc) && !inCondition.has(loc), seedPicture);
  for (const c of conditions) {
    const saved = { layers: { ...state.layers }, params: { ...state.params } };
    Object.assign(state.layers, c.layers || {});
    Object.assign(state.params, c.params || {});
    if (c.dropdown) {
      const [label, value] = c.dropdown;
      const row = [...document.querySelectorAll('#typespec .row')].find((x) => x.querySelector('select') && x.textContent.includes(label));
      const s = row.querySelector('select');
      s.value = value;
      s.dispatchEvent(new Event('change'));
      await until(`the rows of ${label} ${value}`, () => c.locs.every((loc) => sliderWidgets().some(([, l]) => l === loc)));
    }
    const conditionPicture = await draw();
    sliders.push(...(await sweep((loc) => c.locs.includes(loc), conditionPicture)).map((s) => ({ ...s, condition: true })));
    Object.assign(state.layers, saved.layers);
    state.params = saved.params;
  }
  const back = differ(await draw(), seedPicture);
  return { sliders, back, drawn, size: [seedPicture.w, seedPicture.h] };
}

async function openStudio() {
  const studio = await openBootedStudio(env);
  await studio.page.evaluate(prepare);
  return studio;
}

test('every slider of every 2D type and scope changes its picture at seed 42', async () => {
  const { page, problems } = await openStudio();
  const idle = [];
  const report = [];
  for (const id of TYPES.filter((t) => !ONLY || ONLY.includes(t))) {
    const shared = SCOPES.includes(id) ? [...SHARED, 'audio'] : SHARED;
    const conditions = [...(CONDITIONS[id] || []), TWO_LAYERS];
    const r = await page.evaluate(sweepType, { id, shared, leftOut: LEFT_OUT[id] || [], conditions, enterOff: ENTER_OFF[id] || [] });
    assert.ok(r.drawn > 100, `${id}: the seed's picture is drawn (${r.drawn} pixels off the background)`);
    assert.equal(r.back, 0, `${id}: the seed's values do not draw the seed's picture again`);
    assert.ok(r.sliders.some((s) => s.loc.startsWith('typespec:')), `${id}: no sliders of its own`);
    for (const s of r.sliders) idle.push(...inertReport(id, s));
    report.push(`${id} ${r.size.join('×')}: ${r.sliders.length} sliders, ${r.drawn} px drawn`);
  }
  console.log(`# ${report.join('\n# ')}`);
  assert.deepEqual(idle, []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('every Filters slider changes the stage as the page shows it', async () => {
  const { page, problems } = await openStudio();
  // The info bar sits over the stage and shows each frame's time: keep it out of the pictures.
  // The boot trace covers the stage until a moment after init() returns: wait for it to go.
  await page.waitForFunction(() => getComputedStyle(document.getElementById('boot-err')).display === 'none', null, { timeout: 60000 });
  await page.evaluate(async () => {
    const { filterString } = await import('/scripts/render/2d/filters.js');
    const { state } = await import('/scripts/core/state.js');
    window.__filterShown = () => state.type === 'fractal-phyllotaxis'
      && (document.getElementById('stage').style.filter || 'none') === filterString(state.filters);
    document.getElementById('info').style.visibility = 'hidden';
    const sel = document.getElementById('type');
    sel.value = 'fractal-phyllotaxis';
    sel.dispatchEvent(new Event('change'));
  });
  const stage = page.locator('#stage');
  // The filter reaches the canvas with the next frame: wait for its text, then look.
  const shot = async () => {
    await page.waitForFunction(() => window.__filterShown());
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return stage.screenshot();
  };
  const move = (loc, v) => page.evaluate(async ([l, value]) => {
    const { moveThumb } = await import('/tests/browser/support/slider-sweep.mjs');
    moveThumb(document.querySelector(`[data-ctrl="${l}"]`), value);
  }, [loc, v]);
  const seed = await shot();
  const rows = await page.evaluate(() => [...document.querySelectorAll('#filtersctrls [data-ctrl]')].map((el) => {
    const r = el.querySelector('.sl-range');
    return { loc: el.dataset.ctrl, ends: [Number(r.min), (Number(r.min) + Number(r.max)) / 2, Number(r.max)] };
  }));
  assert.equal(rows.length, 4);
  const IDENTITY = { hueRotate: 0, saturate: 1, contrast: 1, blur: 0 };
  const idle = [];
  for (const { loc, ends } of rows) {
    const changed = [];
    for (const v of ends) {
      await move(loc, v);
      changed.push(!(await shot()).equals(seed));
    }
    if (!changed.some(Boolean)) idle.push(`${loc}: no pixel changes at ${ends.join(', ')}`);
    await move(loc, IDENTITY[loc.split(':')[1]]);
  }
  assert.deepEqual(idle, []);
  assert.ok((await shot()).equals(seed), 'the identity filters draw the first picture again');
  assert.deepEqual(problems, []);
  await page.close();
});

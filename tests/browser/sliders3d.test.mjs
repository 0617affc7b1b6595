// Every slider a 3D type shows acts on its picture: each 3D type is picked at seed 42 in the real
// document, and each of its sliders is moved through its thumb to its two ends and its middle
// at the seed camera; a slider none of whose positions changes the drawn buffer fails. (A slider
// may rightly draw the seed's picture at one end: a turn by π of a fold with that symmetry, or the
// steps cap above the type's ray steps; the quarter points are tried before one counts as inert.)
// Surface ε must change it at each of the three positions, each unlike the one before, the hybrid's
// Bulb power at each of them, and the pseudo-Kleinian's Iterations at every step of the slider.
// Left out: the lightness ramp and the Render group, which 3D types do not read, the frame budget,
// which acts only on a frame over budget, and the CSS filters, which style the canvas rather than
// draw into it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBootedStudio, useBrowser } from './support/browser.mjs';
import { inertReport } from './support/slider-sweep.mjs';

const TYPES = [
  'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube', 'pseudo-kleinian',
  'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
];
const SHARED = ['color', 'camera', 'lighting', 'quality'];
const LEFT_OUT = new Set(['color:ramp', 'quality:budgetMs']);
const EVERY_STEP = ['pseudo-kleinian typespec:iterations'];
// Sliders that must change the picture at each of their ends and middle, not only at one of them.
const EVERY_POSITION = new Set(['hybrid-bulbox typespec:uPower']);
// SLIDERS3D_TYPES=a,b sweeps only those types, for looking at one type's mend.
const ONLY = process.env.SLIDERS3D_TYPES?.split(',');

const env = useBrowser();

// Runs in the page: picks the type at seed 42 and moves each slider; answers, per slider, the
// positions tried with the pixels each changed against the seed's picture.
async function sweepType({ id, shared, leftOut, everyStep }) {
  const { differ, sliderWidgets, sweepSlider } = await import('/tests/browser/support/slider-sweep.mjs');
  const r3 = await import('/scripts/render/3d/render3d.js');
  const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
  const { state } = await import('/scripts/core/state.js');
  const slots = { typespec: () => state.params, color: () => state.color, camera: () => state.camera,
    lighting: () => state.lighting, quality: () => state.quality };
  Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: false });
  // A small render area keeps the software renderer's frames short.
  const main = document.querySelector('main');
  main.style.width = '240px';
  main.style.height = '180px';
  r3.resize3d();
  state.seed = 42;
  const ctx = await r3.getThreeCtx();
  const sel = document.getElementById('type');
  const pick = async (pickId) => {
    sel.value = pickId;
    sel.dispatchEvent(new Event('change'));
    const e = TYPES_3D[pickId];
    const t0 = performance.now();
    while (!(e.material && ctx.currentMaterial === e.material && state.type === pickId) && performance.now() - t0 < 60000) {
      await new Promise((res) => setTimeout(res, 20));
    }
    if (ctx.currentMaterial !== e.material) throw new Error(`${pickId} was never bound`);
  };
  if (sel.value === id) await pick('test-3d-screen');
  await pick(id);
  const entry = TYPES_3D[id];
  const draw = async () => {
    await r3.drawFrame3d(entry);
    const gl = ctx.renderer.getContext();
    const w = gl.drawingBufferWidth;
    const h = gl.drawingBufferHeight;
    const px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return { w, h, px };
  };
  const seedPicture = await draw();
  const out = [];
  const sliders = sliderWidgets()
    .filter(([, loc]) => (loc.startsWith('typespec:') || shared.includes(loc.split(':')[0])) && !leftOut.includes(loc));
  for (const [el, loc] of sliders) {
    const [group, key] = loc.split(':');
    const r = await sweepSlider(el, slots[group](), key, draw, seedPicture, { everyStep: everyStep.includes(`${id} ${loc}`) });
    out.push({ loc, ...r });
  }
  const back = differ(await draw(), seedPicture);
  return { sliders: out, back, size: [seedPicture.w, seedPicture.h] };
}

test('every slider of every 3D type changes its picture at the seed camera', async () => {
  const { page, problems } = await openBootedStudio(env);
  const idle = [];
  const report = [];
  for (const id of TYPES.filter((t) => !ONLY || ONLY.includes(t))) {
    const r = await page.evaluate(sweepType, { id, shared: SHARED, leftOut: [...LEFT_OUT], everyStep: EVERY_STEP });
    assert.equal(r.back, 0, `${id}: the seed's values do not draw the seed's picture again`);
    const own = r.sliders.filter((s) => s.loc.startsWith('typespec:'));
    assert.ok(own.length > 0, `${id}: no sliders of its own`);
    for (const s of r.sliders) {
      const what = `${id} ${s.loc} (seed ${s.before})`;
      if (s.loc === 'typespec:epsilon') {
        // Surface ε must act at every position, each unlike the one before.
        const dead = s.tried.filter((t) => t.changed === 0).map((t) => t.value);
        if (s.tried.length === 0) idle.push(`${what}: no position differs from the seed's value`);
        else if (dead.length > 0) idle.push(`${what}: no pixel changes at ${dead.join(', ')}`);
        for (const t of s.tried) if (t.fromLast === 0) idle.push(`${what}: ${t.value} draws what the position before it drew`);
      } else {
        idle.push(...inertReport(id, s));
      }
      if (EVERY_POSITION.has(`${id} ${s.loc}`)) {
        const dead = s.tried.filter((t) => t.changed === 0).map((t) => t.value);
        if (dead.length > 0 && dead.length < s.tried.length) idle.push(`${what}: no pixel changes at ${dead.join(', ')}`);
        report.push(`${id} ${s.loc}: ${s.tried.map((t) => `${t.value}→${t.changed}px`).join(' ')}`);
      }
      if (s.steps.length) report.push(`${id} ${s.loc} steps: ${s.steps.map((t) => `${t.value}:${t.changed}`).join(' ')}`);
    }
    const eps = own.find((s) => s.loc === 'typespec:epsilon');
    report.push(`${id} ${r.size.join('×')}: ${r.sliders.length} sliders${eps ? `, ε ${eps.tried.map((t) => `${t.value}→${t.changed}px/${t.fromLast}px`).join(' ')}` : ''}`);
  }
  console.log(`# ${report.join('\n# ')}`);
  assert.deepEqual(idle, []);
  assert.deepEqual(problems, []);
  await page.close();
});

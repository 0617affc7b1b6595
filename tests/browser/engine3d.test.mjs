import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, useBrowser } from './support/browser.mjs';
import { hitMask } from '../page/support/de-reference.mjs';

const TYPES = [
  'test-3d-screen', 'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube',
  'pseudo-kleinian', 'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
];
const RAY_BOUND = { 'pseudo-kleinian': 200, 'sierpinski-tet': 200, 'hybrid-bulbox': 200 };
const MAGENTA = [255, 0, 255];

const env = useBrowser();
let page;
const problems = [];
before(async () => {
  await env.ready;
  page = await env.context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/tests/browser/fixtures/engine3d.html`);
  await page.waitForFunction(() => window.zlReady === true, null, { timeout: 60000 });
});
const isBg = (px, i, bg) => Math.abs(px[i] - bg[0]) <= 2 && Math.abs(px[i + 1] - bg[1]) <= 2 && Math.abs(px[i + 2] - bg[2]) <= 2;

test('every program compiles and links as GLSL ES 1.00', async () => {
  const out = await page.evaluate(() => window.zl.compileEs100());
  assert.equal(out.error, undefined);
  assert.deepEqual(Object.keys(out).sort(), [...TYPES].sort());
  for (const [id, r] of Object.entries(out)) assert.ok(r.vertex && r.fragment && r.linked, `${id}: ${r.log}`);
});

test('each type at 64 × 36 agrees with the reference on hit or miss for at least 97% of pixels', async () => {
  const report = [];
  for (const id of TYPES.slice(1)) {
    const { w, h, px, uniforms } = await page.evaluate((t) => window.zl.frame(t), id);
    assert.deepEqual([w, h], [64, 36], id);
    const ref = hitMask(id, uniforms, w, h, RAY_BOUND[id] || 256);
    let agree = 0;
    let hits = 0;
    for (let i = 0; i < w * h; i++) {
      const gpuHit = isBg(px, i * 4, MAGENTA) ? 0 : 1;
      hits += gpuHit;
      if (gpuHit === ref[i]) agree++;
    }
    const share = agree / (w * h);
    report.push(`${id} ${(share * 100).toFixed(1)}% (hits ${hits})`);
    assert.ok(share >= 0.97, `${id}: ${(share * 100).toFixed(1)}% agree`);
    assert.ok(hits > 0 || ref.every((v) => v === 0), `${id}: something is hit`);
  }
  console.log(`# hit/miss agreement: ${report.join(', ')}`);
  assert.deepEqual(problems, []);
});

// Settings around the edges of each bounding volume: scales with no bound, huge and tight ones,
// negative ones, the largest surface threshold, the smallest escape radius, a camera inside.
const BOUNDED = [
  ['mandelbox', 'MANDELBOX_PROGRAM', 'mandelbox', {}],
  ['mandelbox', 'MANDELBOX_PROGRAM', 'mandelbox', { uScale: -1.5, epsilon: 0.01 }, 6],
  ['mandelbox', 'MANDELBOX_PROGRAM', 'mandelbox', { uScale: 1.05 }],
  ['mandelbox', 'MANDELBOX_PROGRAM', 'mandelbox', { uScale: 3.0, epsilon: 0.01 }, 3.5],
  ['mandelbox', 'MANDELBOX_PROGRAM', 'mandelbox', { uScale: 0.5 }, 5],
  ['mandelbulb', 'MANDELBULB_PROGRAM', 'mandelbulb', {}],
  ['mandelbulb', 'MANDELBULB_PROGRAM', 'mandelbulb', { bailout: 1.5, epsilon: 0.005, power: 2 }, 2.5],
  ['mandelbulb', 'MANDELBULB_PROGRAM', 'mandelbulb', { bailout: 6 }, 1.6],
  ['hybrid-bulbox', 'HYBRID_BULBOX_PROGRAM', 'hybrid-bulbox', {}],
  ['hybrid-bulbox', 'HYBRID_BULBOX_PROGRAM', 'hybrid-bulbox', { uBlend: 1, uMboxScale: 3.0 }, 4],
  ['hybrid-bulbox', 'HYBRID_BULBOX_PROGRAM', 'hybrid-bulbox', { uBlend: 0, epsilon: 0.005 }, 3],
  ['quaternion-julia', 'QJULIA_PROGRAM', 'qjulia', {}],
  ['quaternion-julia', 'QJULIA_PROGRAM', 'qjulia', { cx: 1.5, cy: -1.5, cz: 1.5, cw: -1.5, sliceW: 1, bailout: 16, epsilon: 0.01 }, 3.2],
  ['quaternion-julia', 'QJULIA_PROGRAM', 'qjulia', { cx: -0.2, cy: 0.6, cz: 0, cw: 0, bailout: 1 }, 3.5],
];

// A volume that the march starts at instead of the camera changes the samples by design; here it
// only skips the rays that miss it and stops those that leave it, which must lose no hit.
test('a bounding volume changes no pixel: each bounded program draws what it draws without one', async () => {
  const report = [];
  for (const [id, specName, file, params, distance] of BOUNDED) {
    const r = await page.evaluate(async ({ id, specName, file, params, distance }) => {
      const { host, state, show } = window.zl;
      const { fractalProgram } = await import('/scripts/render/3d/shaders/common.glsl.js');
      const spec = (await import(`/scripts/render/3d/shaders/${file}.glsl.js`))[specName];
      const e = await show(id, { w: 96, h: 54, params, bg: '#ff00ff' });
      if (distance) state.camera.distance = distance;
      const ctx = await host.getThreeCtx();
      const gl = ctx.renderer.getContext();
      const plain = e.material.clone();
      plain.uniforms = e.material.uniforms;
      plain.fragmentShader = fractalProgram({ ...spec, bound: null });
      const stopOnly = e.material.clone();
      stopOnly.uniforms = e.material.uniforms;
      stopOnly.fragmentShader = fractalProgram({ ...spec, bound: { ...spec.bound, enter: false } });
      const draw = (m) => {
        ctx.mesh.material = m;
        e.updateUniforms(ctx, state.params, null, null);
        ctx.renderer.render(ctx.scene, ctx.camera);
        const px = new Uint8Array(96 * 54 * 4);
        gl.readPixels(0, 0, 96, 54, gl.RGBA, gl.UNSIGNED_BYTE, px);
        return px;
      };
      const a = draw(stopOnly);
      const b = draw(plain);
      ctx.mesh.material = e.material;
      plain.dispose();
      stopOnly.dispose();
      let differ = 0;
      let hits = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differ++;
        if (!(b[i] === 255 && b[i + 1] === 0 && b[i + 2] === 255)) hits++;
      }
      return { differ, hits, bounded: spec.bound !== null && e.material.fragmentShader.includes('tExit') };
    }, { id, specName, file, params, distance });
    const label = `${id} ${JSON.stringify(params)}${distance ? ` at ${distance}` : ''}`;
    assert.ok(r.bounded, `${label}: the program has no bounding volume`);
    assert.equal(r.differ, 0, `${label}: ${r.differ} pixels differ`);
    report.push(`${label}: ${r.hits} hit`);
  }
  console.log(`# bounded = unbounded: ${report.join('; ')}`);
  assert.deepEqual(problems, []);
});

// Every bounded type from 2, 3 and 5 times its start distance and from the far end of the
// Distance slider: the fractal is drawn at every distance, its lit share falling about as the
// square of the distance. Far away the hit test grants a pixel's footprint, so sub-pixel detail
// shows as solid: the share keeps to the outline's. Shares are compared with the one at twice the
// start distance, since near the start the object spans too much of the view for the square law.
const RECEDING = [
  'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube', 'pseudo-kleinian',
  'sierpinski-tet', 'hybrid-bulbox',
];
test('a bounded fractal seen from further away is smaller, never gone', async () => {
  const report = [];
  const bad = [];
  for (const id of RECEDING) {
    const r = await page.evaluate(async (t) => {
      const { host, state, show } = window.zl;
      const e = await show(t, { w: 320, h: 180, bg: '#0a0a12' });
      const pick = state.camera.distance;
      const ctx = await host.getThreeCtx();
      const gl = ctx.renderer.getContext();
      const lit = (d) => {
        state.camera.distance = d;
        e.updateUniforms(ctx, state.params, null, null);
        ctx.renderer.render(ctx.scene, ctx.camera);
        const px = new Uint8Array(320 * 180 * 4);
        gl.readPixels(0, 0, 320, 180, gl.RGBA, gl.UNSIGNED_BYTE, px);
        let n = 0;
        for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - 10) + Math.abs(px[i + 1] - 10) + Math.abs(px[i + 2] - 18) > 6) n++;
        return n;
      };
      return { pick, rows: [1, 2, 3, 5, 80 / pick].map((k) => [k * pick, lit(k * pick)]) };
    }, id);
    const [, base] = r.rows[1];
    report.push(`${id} ${r.rows.map(([d, n]) => `${+d.toFixed(1)}:${n}`).join(' ')}`);
    for (const [d, n] of r.rows) {
      const expected = base * ((2 * r.pick) / d) ** 2;
      if (n === 0 || (d > 2 * r.pick && (n < expected / 1.6 || n > expected * 1.6))) bad.push(`${id} at ${+d.toFixed(1)}: ${n} lit, ${expected.toFixed(0)} expected`);
    }
  }
  console.log(`# lit pixels by distance: ${report.join('; ')}`);
  assert.deepEqual(bad, []);
  assert.deepEqual(problems, []);
});

test('no ray steps gives the background everywhere; the test screen draws its bands', async () => {
  const { px } = await page.evaluate(() => window.zl.frame('mandelbulb', { params: { maxSteps: 0 }, bg: '#0a0a12' }));
  const bg = [10, 10, 18];
  for (let i = 0; i < px.length; i += 4) assert.ok(isBg(px, i, bg), `pixel ${i / 4}: ${px.slice(i, i + 3)}`);
  const screen = await page.evaluate(() => window.zl.frame('test-3d-screen'));
  const distinct = new Set();
  for (let i = 0; i < screen.px.length; i += 4) distinct.add(screen.px.slice(i, i + 3).join());
  assert.ok(distinct.size > 50, `test screen colours: ${distinct.size}`);
});

// An estimator that cannot estimate (here the minimal surface below its least frequency) returns
// the sample's hit threshold: no hit however far the ray has crept, even where one pixel's
// footprint has outgrown the surface threshold, so the pixel ends as background.
test('an estimator guard is never a hit: a frequency under the floor draws only background', async () => {
  const { px } = await page.evaluate(() => window.zl.frame('tpms-gyroid', { params: { uFreq: 5e-5, maxSteps: 200 }, bg: '#0a0a12' }));
  let hits = 0;
  for (let i = 0; i < px.length; i += 4) hits += isBg(px, i, [10, 10, 18]) ? 0 : 1;
  assert.equal(hits, 0, `${hits} pixels hit`);
});

test('context loss then restore rebuilds exactly the active material and draws again', async () => {
  const r = await page.evaluate(async () => {
    const { host, TYPES_3D, show } = window.zl;
    await show('mandelbox');
    await show('menger');
    const ctx = await host.getThreeCtx();
    const canvas = ctx.renderer.domElement;
    let built = 0;
    const entry = TYPES_3D.menger;
    const init = entry.init;
    entry.init = function wrapped(c) {
      if (!this.material) built += 1;
      return init.call(this, c);
    };
    const ext = ctx.renderer.getContext().getExtension('WEBGL_lose_context');
    const lost = new Promise((res) => canvas.addEventListener('webglcontextlost', res, { once: true }));
    ext.loseContext();
    await lost;
    // Restoring is refused while the loss event is still being dispatched.
    await new Promise((res) => setTimeout(res, 50));
    const restored = new Promise((res) => canvas.addEventListener('webglcontextrestored', res, { once: true }));
    ext.restoreContext();
    await restored;
    // The restore handler dropped every material and asked for a frame, which rebuilds one.
    const cleared = Object.values(TYPES_3D).every((e) => e.material === null);
    const t0 = performance.now();
    while (!entry.material && performance.now() - t0 < 60000) await new Promise((res) => requestAnimationFrame(res));
    await new Promise((res) => setTimeout(res, 100));
    const ctx2 = await host.getThreeCtx();
    const gl = ctx2.renderer.getContext();
    const px = new Uint8Array(64 * 36 * 4);
    gl.readPixels(0, 0, 64, 36, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let hits = 0;
    let background = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i] === 255 && px[i + 1] === 0 && px[i + 2] === 255) background++;
      else hits++;
    }
    entry.init = init;
    const withMaterial = Object.entries(TYPES_3D).filter(([, e]) => e.material).map(([id]) => id);
    return { built, cleared, newContext: ctx2 !== ctx, hits, background, withMaterial };
  });
  assert.equal(r.built, 1);
  assert.ok(r.cleared);
  assert.ok(r.newContext);
  assert.deepEqual(r.withMaterial, ['menger']);
  assert.ok(r.hits > 50 && r.background > 1500, `after restore: ${r.hits} hit, ${r.background} background`);
});

// Speckle: the share of lit pixels inside the surface (all four neighbours lit) whose
// brightness (the sum of the channels) stands apart from their neighbours' mean by more than 60.
// A surface shaded from sub-pixel noise, or made of sub-pixel dust, is speckle all over.
async function speckle(id, seed) {
  return page.evaluate(async ({ t, s }) => {
    const bg = [10, 10, 18];
    const { w, h, px } = await window.zl.frame(t, { w: 640, h: 360, seed: s, bg: '#0a0a12' });
    const lum = (i) => px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2];
    const lit = (i) => Math.abs(px[i * 4] - bg[0]) + Math.abs(px[i * 4 + 1] - bg[1]) + Math.abs(px[i * 4 + 2] - bg[2]) > 6;
    let inside = 0;
    let odd = 0;
    for (let y = 1; y < h - 1; y++) {
      for (let x = 1; x < w - 1; x++) {
        const i = y * w + x;
        const nb = [i - 1, i + 1, i - w, i + w];
        if (!lit(i) || !nb.every(lit)) continue;
        inside++;
        if (Math.abs(lum(i) - nb.reduce((a, j) => a + lum(j), 0) / 4) > 60) odd++;
      }
    }
    return { share: odd / Math.max(inside, 1), cover: inside / (w * h) };
  }, { t: id, s: seed });
}

test('surfaces are shaded smoothly at the start camera: few pixels stand apart from their neighbours', async () => {
  const report = [];
  // Shaded through a fixed fine normal tap, and the pseudo-Kleinian folded into sub-pixel dust,
  // these read about 0.55, 0.5, 0.2 and 0.3.
  for (const [id, seed, most] of [['pseudo-kleinian', 42, 0.35], ['pseudo-kleinian', 3, 0.35], ['kifs-tetra', 42, 0.05], ['hybrid-bulbox', 42, 0.08]]) {
    const r = await speckle(id, seed);
    report.push(`${id}@${seed} ${(r.share * 100).toFixed(1)}% of ${(r.cover * 100).toFixed(0)}%`);
    assert.ok(r.share <= most, `${id} at seed ${seed}: ${(r.share * 100).toFixed(1)}% of its surface is speckle`);
  }
  console.log(`# speckle: ${report.join(', ')}`);
  assert.deepEqual(problems, []);
});

test('screenshots of every type at 320 × 180', async () => {
  for (const id of TYPES) {
    const url = await page.evaluate(async (t) => {
      await window.zl.frame(t, { w: 320, h: 180, bg: '#0a0a12' });
      const ctx = await window.zl.host.getThreeCtx();
      return ctx.renderer.domElement.toDataURL('image/png');
    }, id);
    writeFileSync(join(ART, `engine3d-${id}.png`), Buffer.from(url.split(',')[1], 'base64'));
  }
  assert.deepEqual(problems, []);
});

import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../../scripts/core/state.js';
import {
  _resetForTests, _setEnvForTests, activate3d, cappedMaxSteps, drawFrame3d, getLastRenderMs3d, getThreeCtx,
  pinBufferSize, reinitOnContextRestore, render3d, resize3d, setActiveMaterial, useFrameCostProbe,
} from '../../../../scripts/render/3d/render3d.js';
import { createFrameCostProbe } from '../../../../scripts/render/3d/frame-cost.js';
import { TYPES_3D, FRACTAL_SPECS } from '../../../../scripts/render/3d/render3d-types.js';
import { DEFAULT_QUALITY_STATE } from '../../../../scripts/render/3d/quality.js';
import { makeFakeThree, fakeCanvas } from '../../support/fake-three.mjs';

let fake;
let canvas;
let rect;
let clock;
let probe;

function setup({ ratio = 1, loadThree } = {}) {
  _resetForTests();
  fake = makeFakeThree();
  canvas = fakeCanvas();
  rect = { width: 1000, height: 600 };
  clock = 0;
  _setEnvForTests({
    loadThree: loadThree || (async () => fake.THREE),
    canvas: () => canvas,
    mainRect: () => rect,
    pixelRatio: () => ratio,
    now: () => clock,
  });
  probe = createFrameCostProbe({ now: () => clock });
  useFrameCostProbe(probe);
  for (const e of Object.values(TYPES_3D)) e.material = null;
  Object.assign(state.quality, DEFAULT_QUALITY_STATE);
}

beforeEach(() => setup());

test('cappedMaxSteps truncates and caps; a cap of 0 means none; a missing maxSteps draws nothing', () => {
  const cases = [
    [{ maxSteps: 180 }, 120, 120],
    [{ maxSteps: 180 }, 0, 180],
    [{ maxSteps: 96.7 }, 200, 96],
    [{}, 200, 0],
    [{ maxSteps: 'lots' }, 200, 0],
    [{ maxSteps: 300 }, 120.9, 120],
  ];
  for (const [p, cap, want] of cases) {
    state.quality.maxStepsCap = cap;
    assert.equal(cappedMaxSteps(p), want, `${JSON.stringify(p)} cap ${cap}`);
  }
  const q = state.quality;
  state.quality = undefined;
  try {
    assert.equal(cappedMaxSteps({ maxSteps: 5000 }), 5000, 'a missing quality slot caps nothing');
  } finally {
    state.quality = q;
  }
});

test('before the first 3D type the host draws, sizes and binds nothing', () => {
  render3d();
  resize3d();
  setActiveMaterial({});
  assert.equal(getLastRenderMs3d(), 0);
  assert.equal(fake.made.renderers.length, 0);
  assert.deepEqual(canvas.style, {});
});

test('concurrent first calls share one context and one renderer', async () => {
  const [a, b] = await Promise.all([getThreeCtx(), getThreeCtx()]);
  assert.equal(a, b);
  assert.equal(await getThreeCtx(), a);
  assert.equal(fake.made.renderers.length, 1);
  const r = fake.made.renderers[0];
  assert.equal(r.opts.antialias, false);
  assert.equal(r.opts.preserveDrawingBuffer, true);
  assert.equal(a.currentMaterial.opts.color, 0x000000, 'placeholder is black');
});

test('the buffer is the main element times the scale at the pixel ratio; CSS stretches it back', async () => {
  setup({ ratio: 2 });
  const ctx = await getThreeCtx();
  state.quality.resolutionScale = 0.5;
  resize3d();
  assert.deepEqual([canvas.width, canvas.height], [1000, 600]);
  assert.deepEqual(canvas.style, { width: '1000px', height: '600px' });
  const e = TYPES_3D.mandelbulb;
  e.init(ctx);
  e.updateUniforms(ctx, e.seed({ uniform: (a) => a, choice: (l) => l[0] }), null, null);
  const res = e.material.uniforms.uResolution.value;
  assert.deepEqual([res.x, res.y], [500, 300]);
  state.quality.resolutionScale = 0;
  resize3d();
  assert.deepEqual([canvas.width, canvas.height], [2000, 1200], 'scale 0 counts as 1');
});

test('a pinned buffer keeps its exact size through resizes and scale changes, then follows the view again', async () => {
  setup({ ratio: 2 });
  assert.equal(pinBufferSize({ w: 640, h: 360 }), null, 'nothing to pin before the context');
  const e = TYPES_3D.menger;
  await drawFrame3d(e);
  assert.deepEqual(pinBufferSize({ w: 1920, h: 1080 }), { w: 1920, h: 1080 });
  rect = { width: 800, height: 500 };
  resize3d();
  state.quality.resolutionScale = 0.5;
  await drawFrame3d(e);
  assert.deepEqual([canvas.width, canvas.height], [1920, 1080]);
  assert.deepEqual(canvas.style, { width: '800px', height: '500px' }, 'the display size follows the view');
  assert.deepEqual(pinBufferSize(null), { w: 800, h: 500 });
  state.quality.resolutionScale = 1;
  await drawFrame3d(e);
  assert.deepEqual([canvas.width, canvas.height], [1600, 1000], 'back at the pixel ratio of creation');
});

test('a frame after a scale change draws at the new size without an explicit resize', async () => {
  const e = TYPES_3D.menger;
  await drawFrame3d(e);
  assert.equal(canvas.width, 1000);
  state.quality.resolutionScale = 0.5;
  await drawFrame3d(e);
  assert.deepEqual([canvas.width, canvas.height], [500, 300]);
});

test('each type compiles one material, kept across type switches', async () => {
  const bulb = TYPES_3D.mandelbulb;
  await drawFrame3d(bulb);
  const first = bulb.material;
  await drawFrame3d(TYPES_3D.menger);
  await drawFrame3d(bulb);
  assert.equal(fake.made.shaderMaterials.length, 2);
  assert.equal(bulb.material, first);
  const draws = fake.made.renderers[0].draws;
  assert.deepEqual(draws.map((m) => m.fragmentShader === first.fragmentShader), [true, false, true]);
});

test('a context restore drops every material; the next frame rebuilds exactly one on a new renderer', async () => {
  await drawFrame3d(TYPES_3D.mandelbulb);
  await drawFrame3d(TYPES_3D['tpms-gyroid']);
  reinitOnContextRestore();
  assert.ok(Object.values(TYPES_3D).every((e) => e.material === null));
  assert.equal(fake.made.disposed, 2);
  await drawFrame3d(TYPES_3D['tpms-gyroid']);
  assert.equal(fake.made.shaderMaterials.length, 3);
  assert.equal(fake.made.renderers.length, 2);
  assert.equal(fake.made.renderers[1].draws[0], TYPES_3D['tpms-gyroid'].material);
});

test('a failed library load stays failed for every caller until a restore', async () => {
  let loads = 0;
  setup({ loadThree: async () => { loads += 1; throw new Error('no module'); } });
  await assert.rejects(getThreeCtx(), /no module/);
  await assert.rejects(getThreeCtx(), /no module/);
  assert.equal(loads, 1);
  reinitOnContextRestore();
  await assert.rejects(getThreeCtx(), /no module/);
  assert.equal(loads, 2);
});

test('the per-frame push carries state into the shared and own uniforms unchanged', async () => {
  const ctx = await getThreeCtx();
  Object.assign(state.color, { hueStart: 0.9, hueSpan: -0.3, sat: 0.5, light: 0.4 });
  state.hueOffset = 0.35;
  state.bg = '#0a0a12';
  Object.assign(state.camera, { yaw: 0, pitch: 0.3, distance: 4, fov: 1.1, targetX: 0.5, targetY: 0, targetZ: 0 });
  Object.assign(state.lighting, { lightYaw: 0.1, lightPitch: 0.2, ambient: 0.3, fog: 0.4, glow: 0.5 });
  state.quality.maxStepsCap = 64;
  clock = 2500;
  const kifs = TYPES_3D['kifs-cube'];
  kifs.init(ctx);
  kifs.updateUniforms(ctx, { uScale: 2.5, offX: 0.1, offY: 0.2, offZ: 0.3, rotXZ: 1, rotYZ: 2, iterations: 9.8, epsilon: 0.002, maxSteps: 96 }, null, null);
  const u = Object.fromEntries(Object.entries(kifs.material.uniforms).map(([k, v]) => [k, v.value]));
  assert.equal(u.uHueStart, 1.25, 'hue offset added, not wrapped');
  assert.deepEqual([u.uHueSpan, u.uSat, u.uLight], [-0.3, 0.5, 0.4]);
  assert.deepEqual([u.uBg.x, u.uBg.y, u.uBg.z], [10 / 255, 10 / 255, 18 / 255]);
  assert.deepEqual([u.uLightYaw, u.uLightPitch, u.uAmbient, u.uFog, u.uGlow], [0.1, 0.2, 0.3, 0.4, 0.5]);
  assert.deepEqual([u.uIterations, u.uEpsilon, u.uMaxSteps], [9, 0.002, 64]);
  assert.deepEqual([u.uOffset.x, u.uOffset.y, u.uOffset.z, u.uScale, u.uRotXZ, u.uRotYZ], [0.1, 0.2, 0.3, 2.5, 1, 2]);
  assert.ok(Math.abs(u.uCamPos.x - 0.5) < 1e-12 && Math.abs(u.uCamPos.y - 1.1820808) < 1e-7);
  assert.deepEqual([u.uCamTarget.x, u.uCamFov, u.uTime], [0.5, 1.1, 2.5]);
});

test('initial blocks carry the per-type values; the TPMS kinds are fixed and never pushed', async () => {
  const ctx = await getThreeCtx();
  const init = (id) => {
    const b = TYPES_3D[id]._uniforms(fake.THREE);
    return [b.uIterations.value, b.uEpsilon.value, b.uMaxSteps.value];
  };
  assert.deepEqual(init('menger'), [4, 0.001, 128]);
  assert.deepEqual(init('hybrid-bulbox'), [8, 0.0008, 80]);
  assert.equal(TYPES_3D['kifs-octa']._uniforms(fake.THREE).uRotXZ.value, Math.PI / 4);
  const bg = TYPES_3D.mandelbulb._uniforms(fake.THREE).uBg.value;
  assert.deepEqual([bg.x, bg.y, bg.z], [10 / 255, 10 / 255, 18 / 255]);
  for (const [id, kind] of [['tpms-schwarz', 0], ['tpms-gyroid', 1]]) {
    const e = TYPES_3D[id];
    e.init(ctx);
    e.updateUniforms(ctx, { uFreq: 3, uThick: 0.2, iterations: 7, epsilon: 0.001, maxSteps: 80 }, null, null);
    assert.equal(e.material.uniforms.uTpmsKind.value, kind);
    assert.equal(e.material.uniforms.uIterations.value, 1, 'TPMS iterations stay 1');
  }
});

// The slider table of each type, held against its seed, its push and its program: every seed key
// has a row (the minimal surfaces' iterations, which feed nothing, excepted), every row's param
// reaches the uniform the row names, every internal uniform (fed by no row) gets this frame's value
// of its rule, and the push writes no uniform the program does not declare.
test('slider table: every seed key is a row, every row and internal uniform is pushed, every pushed uniform is declared', async () => {
  const ctx = await getThreeCtx();
  state.quality.maxStepsCap = 0;
  const rng = { uniform: (a, b) => (a + b) / 2, choice: (l) => l[0] };
  const declared = (src) => new Set([...src.matchAll(/^\s*uniform\s+\w+\s+(\w+)\s*;/gm)].map((m) => m[1]));
  for (const [id, spec] of Object.entries(FRACTAL_SPECS)) {
    const e = TYPES_3D[id];
    assert.deepEqual(e.controls, spec.rows.map((r) => r.slice(0, 5)), `${id}: the panel's rows are the table's`);
    const rowKeys = e.controls.map((r) => r[0]);
    const params = e.seed(rng);
    for (const key of Object.keys(params)) {
      assert.ok(rowKeys.includes(key) || (key === 'iterations' && !spec.pushIterations), `${id}: seed key ${key} has no row`);
    }
    for (const [key, , min, max] of e.controls) {
      assert.ok(key in params, `${id}: row ${key} is no seed key`);
      assert.ok(min < max, `${id}: ${key} range`);
    }
    e.init(ctx);
    const decl = declared(e.material.fragmentShader);
    // Each row's param gets a value of its own inside its range; every uniform starts as NaN.
    spec.rows.forEach(([key, , min, max, step], i) => {
      const v = min + ((max - min) * (i + 1)) / (spec.rows.length + 1);
      params[key] = step >= 1 ? Math.round(v) : v;
    });
    const real = e.material.uniforms;
    for (const u of Object.values(real)) {
      if (typeof u.value === 'number') u.value = NaN;
      else if (u.value && 'z' in u.value) u.value.set(NaN, NaN, NaN);
    }
    const touched = new Set();
    e.material.uniforms = new Proxy(real, { get: (t, k) => (touched.add(k), t[k]) });
    e.updateUniforms(ctx, params, null, null);
    e.material.uniforms = real;
    for (const name of touched) assert.ok(decl.has(name), `${id}: pushes ${name}, which the program does not declare`);
    for (const [key, , , , , uniform] of spec.rows) {
      const [name, comp] = uniform.split('.');
      assert.ok(decl.has(name), `${id}: row ${key} feeds ${name}, which the program does not declare`);
      const got = comp ? real[name].value[comp] : real[name].value;
      assert.equal(got, params[key], `${id}: row ${key} does not reach ${uniform}`);
    }
    for (const [name, rule] of Object.entries(spec.internal)) {
      assert.ok(decl.has(name) && touched.has(name), `${id}: internal ${name} is not declared or not pushed`);
      assert.ok(Number.isFinite(real[name].value), `${id}: internal ${name} is ${real[name].value} after the push`);
      assert.equal(real[name].value, rule(params), `${id}: internal ${name} is not this frame's value`);
    }
  }
  assert.deepEqual(TYPES_3D['test-3d-screen'].controls, []);
});

test('the test screen ignores a push before its material exists', async () => {
  const ctx = await getThreeCtx();
  TYPES_3D['test-3d-screen'].updateUniforms(ctx, {}, null, null);
  assert.equal(TYPES_3D['test-3d-screen'].material, null);
});

test('a pick applies the type camera distance; a mirrored change keeps the camera', async () => {
  state.camera.distance = 12;
  let synced = 0;
  await activate3d(TYPES_3D['apollonian-3d'], { onCameraChanged: () => synced++ });
  assert.equal(state.camera.distance, 45);
  assert.equal(synced, 1);
  await activate3d(TYPES_3D.mandelbox, { applyCamDefault: false });
  assert.equal(state.camera.distance, 45);
  assert.equal(fake.made.renderers[0].draws.at(-1), TYPES_3D.mandelbox.material);
});

test('a swap or a frame that is no longer current once the context is ready changes nothing', async () => {
  state.camera.distance = 12;
  let synced = 0;
  assert.equal(await activate3d(TYPES_3D['apollonian-3d'], { onCameraChanged: () => synced++, isCurrent: () => false }), false);
  const r = fake.made.renderers[0];
  assert.deepEqual([state.camera.distance, synced, r.draws.length, TYPES_3D['apollonian-3d'].material], [12, 0, 0, null]);
  assert.equal(await drawFrame3d(TYPES_3D.mandelbulb, () => false), false);
  assert.deepEqual([r.draws.length, TYPES_3D.mandelbulb.material], [0, null]);
  assert.equal(await drawFrame3d(TYPES_3D.mandelbulb), true);
  assert.equal(r.draws.length, 1);
});

test('every frame is drawn through the probe: the compiling frame is not measured, a size change measures the next', async () => {
  const e = TYPES_3D.mandelbulb;
  const ctx = await getThreeCtx();
  const r = fake.made.renderers[0];
  // The draw call returns after 1 ms; the read-back waits 20 ms more for the GPU.
  r.render = () => { clock += 1; };
  r.gl.readPixels = () => { clock += 20; r.readbacks += 1; };
  await drawFrame3d(e); // compiles
  assert.deepEqual([probe.latestMs(), r.readbacks], [null, 0]);
  await drawFrame3d(e);
  assert.equal(getLastRenderMs3d(), 1);
  assert.equal(probe.latestMs(), 21);
  const before = r.readbacks;
  await drawFrame3d(e);
  assert.equal(r.readbacks, before, 'the probe\'s own pace: not every frame is read back');
  state.quality.resolutionScale = 0.75;
  await drawFrame3d(e);
  assert.ok(r.readbacks > before, 'the first frame after a size change is measured');
  assert.equal(probe.latestMs(), 21);
  assert.ok(ctx);
});

// The start camera of each type, marched with the reference on a coarse grid: at each of these
// seeds the camera stands outside the solid and part of the stage shows its surface.
async function assertStartCameraShowsSurface(id, seed) {
  const { DE, cameraRay, march } = await import('../../support/de-reference.mjs');
  const { makeRng } = await import('../../../../scripts/core/util.js');
  const { getCameraPosition } = await import('../../../../scripts/render/3d/camera.js');
  const W = 32;
  const H = 20;
  const p = TYPES_3D[id].seed(makeRng(seed));
  state.params = p;
  state.camera.yaw = 0;
  state.camera.pitch = 0.3;
  await activate3d(TYPES_3D[id]);
  assert.ok(state.camera.distance <= 30, `${id} ${seed}: camera beyond the far limit`);
  const c = getCameraPosition();
  const cam = [c.x, c.y, c.z];
  const u = {
    ...p, uIterations: p.iterations, uEpsilon: p.epsilon, uMaxSteps: p.maxSteps, uTpmsKind: id === 'tpms-gyroid' ? 1 : 0,
    uCx: p.cx, uCy: p.cy, uCz: p.cz, uCw: p.cw, uSliceW: p.sliceW, uBailout: p.bailout,
    uResolution: [480, 270], uCamFov: state.camera.fov,
  };
  assert.ok(DE[id](cam, u) > u.uEpsilon, `${id} ${seed}: the camera starts inside the solid`);
  let hits = 0;
  let near = 0;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const { ro, rd } = cameraRay([(x + 0.5) / W, (y + 0.5) / H], [W, H], cam, [0, 0, 0], state.camera.fov);
      const r = march(DE[id], u, ro, rd, 256);
      hits += r.hit;
      near += r.hit && r.steps <= 1;
    }
  }
  assert.ok(hits / (W * H) >= 0.01, `${id} ${seed}: ${hits} of ${W * H} rays reach the surface`);
  assert.ok(near / (W * H) <= 0.25, `${id} ${seed}: a wall fills the view (${near} rays hit at once)`);
}

test('the start camera of the pseudo-Kleinian and the minimal surfaces shows a surface at every seed', async () => {
  for (const id of ['pseudo-kleinian', 'tpms-schwarz', 'tpms-gyroid']) {
    for (const seed of [42, 1, 7, 123]) await assertStartCameraShowsSurface(id, seed);
  }
});

// The pseudo-Kleinian's extent follows its seed: its start distance is searched per seed.
test('the pseudo-Kleinian start camera stands outside the solid and sees its surface at seeds 1 to 30', async () => {
  for (let seed = 1; seed <= 30; seed++) await assertStartCameraShowsSurface('pseudo-kleinian', seed);
});

// The slice of a quaternion Julia set on a 32³ grid over [-1.8, 1.8]³: the points whose orbit
// stays bounded, and the share of them in the largest face-connected piece.
function juliaSliceLargestShare(p, N = 32, R = 1.8) {
  const c = [p.cx, p.cy, p.cz, p.cw];
  const inside = new Uint8Array(N * N * N);
  const at = (i) => -R + (2 * R * (i + 0.5)) / N;
  for (let i = 0; i < N; i++) {
    for (let j = 0; j < N; j++) {
      for (let k = 0; k < N; k++) {
        let [x, y, z, w] = [at(i), at(j), at(k), p.sliceW];
        let n = 0;
        for (; n < p.iterations && x * x + y * y + z * z + w * w <= p.bailout; n++) {
          [x, y, z, w] = [x * x - y * y - z * z - w * w + c[0], 2 * x * y + c[1], 2 * x * z + c[2], 2 * x * w + c[3]];
        }
        inside[(i * N + j) * N + k] = n === p.iterations && x * x + y * y + z * z + w * w <= p.bailout ? 1 : 0;
      }
    }
  }
  const seen = new Uint8Array(N * N * N);
  let total = 0;
  let largest = 0;
  for (let s = 0; s < inside.length; s++) {
    if (!inside[s] || seen[s]) continue;
    let size = 0;
    const stack = [s];
    seen[s] = 1;
    while (stack.length) {
      const v = stack.pop();
      size++;
      const ijk = [Math.floor(v / (N * N)), Math.floor(v / N) % N, v % N];
      for (let a = 0; a < 3; a++) {
        for (const d of [-1, 1]) {
          const q = [...ijk];
          q[a] += d;
          if (q[a] < 0 || q[a] >= N) continue;
          const nv = (q[0] * N + q[1]) * N + q[2];
          if (inside[nv] && !seen[nv]) {
            seen[nv] = 1;
            stack.push(nv);
          }
        }
      }
    }
    total += size;
    largest = Math.max(largest, size);
  }
  return total ? largest / total : 0;
}

test('every quaternion Julia seed from 1 to 30 shows one solid piece from its start camera', async () => {
  const { makeRng } = await import('../../../../scripts/core/util.js');
  const { juliaIsSolid } = await import('../../../../scripts/core/types-3d.js');
  // The main cardioid of the complex constant x + |(y, z, w)| i: its rim on the real axis at 0.25
  // and -0.75, the period-two disk beyond it left out, and only the length of the imaginary part counting.
  const cases = [[[0.24, 0, 0, 0], true], [[0.26, 0, 0, 0], false], [[-0.74, 0, 0, 0], true], [[-0.76, 0, 0, 0], false],
    [[-1, 0.2, 0, 0], false], [[0, 0.3, 0.3, 0.3], true], [[0, 0.52, 0, 0], true], [[0.3033113, -0.1551283, 1.0573974, 0.5092021], false]];
  for (const [c, want] of cases) assert.equal(juliaIsSolid(...c), want, `c = ${c}`);
  for (let seed = 1; seed <= 30; seed++) {
    await assertStartCameraShowsSurface('quaternion-julia', seed);
    const p = TYPES_3D['quaternion-julia'].seed(makeRng(seed));
    const share = juliaSliceLargestShare(p);
    assert.ok(share >= 0.99, `seed ${seed}: the largest piece holds ${(share * 100).toFixed(1)}% of the slice`);
  }
});

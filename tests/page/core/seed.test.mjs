import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeRng, hash11, normalize, drawLineStrip, hexToRgb } from '../../../scripts/core/util.js';
import { TYPES, getType, typeUsesSeed, isSvgable } from '../../../scripts/core/types.js';
import { juliaCriticalPasses } from '../../../scripts/core/types-2d.js';

const firstThree = (seed) => {
  const r = makeRng(seed);
  return [r.random(), r.random(), r.random()];
};

test('makeRng reproduces the reference sequences and reduces seeds to 32 bits', () => {
  assert.deepEqual(firstThree(42), [0.6011037519201636, 0.44829055899754167, 0.8524657934904099]);
  assert.deepEqual(firstThree(1), [0.6270739405881613, 0.002735721180215478, 0.5274470399599522]);
  for (const same of [0, 'not a number', undefined]) assert.deepEqual(firstThree(same), firstThree(1));
  assert.deepEqual(firstThree(4294967338), firstThree(42));
  assert.deepEqual(firstThree(42.9), firstThree(42));
  assert.deepEqual(firstThree(-42.9), firstThree(-42));
  assert.notDeepEqual(firstThree(-42), firstThree(42));
});

test('every generator method consumes one step; randint includes both ends', () => {
  const a = makeRng(7);
  const b = makeRng(7);
  assert.equal(a.choice(['only']), 'only');
  b.random();
  assert.equal(a.random(), b.random());
  const r = makeRng(3);
  const seen = new Set();
  for (let i = 0; i < 20000; i++) seen.add(r.randint(90, 140));
  assert.equal(Math.min(...seen), 90);
  assert.equal(Math.max(...seen), 140);
  assert.equal(seen.size, 51);
});

// Seed-42 parameters of every seeded type, in draw (= key) order.
const SEED42 = {
  archimedean: { places: 10, p: { a: 0.0300551876, b: 0.0178277773, turns: 12.8197263479, rot: 4.2080630889 } },
  logarithmic: { places: 10, p: { a: 0.0140165563, b: 0.1648290559, turns: 5.5573973805, rot: 4.2080630889, direction: -1 } },
  fermat: { places: 10, p: { a: 0.0580331126, turns: 12.48290559, rot: 5.3562005485 } },
  hyperbolic: { places: 10, p: { a: 0.6404415008, thetaMin: 0.8689743354, thetaMax: 37.0493158698, rot: 4.2080630889 } },
  phyllotaxis: { places: 10, p: { drift: 0.000404415, c: 0.0164829056, rot: 5.3562005485 } },
  rose: { places: 10, p: { k: 5, growth: 0.0124829056, turns: 14.8197263479, rot: 4.2080630889 } },
  'multi-arm': { places: 10, p: { arms: 5, a: 0.0144829056, b: 0.1911479476, turns: 3.8394680829, rot0: 1.0983881201, direction: 1 } },
  'fractal-phyllotaxis': { places: 10, p: {
    nOuter: 120, nInner: 40, driftOuter: 0.0005639453, driftInner: 0.0006789362, rotOuter: 1.0983881201,
    rotInnerBase: 3.3086785239, innerScale: 0.0659291198 } },
  'fractal-rose': { places: 10, p: { k: 4, shrink: 0.3558632447, rotInc: 0.2819726348 } },
  'pythagoras-tree': { places: 10, p: { angle: 0.750551876, twist: -0.0258547205, roll: 0.2819726348, spread: 0.9504601062 } },
  'recursive-log-spiral': { places: 10, p: {
    turns: 1.1207726263, growth: 0.2082777727, branches: 4, shrink: 0.4839468083, twist: -0.3902233215, direction: 1 } },
  'apollonian-gasket': { places: 10, p: { radius: 0.8761766003, depth: 6, wobble: 0.1762328967 } },
  julia: { places: 10, p: { cRe: -0.6356125831, cIm: -0.4685686478, iters: 160, zoom: 1.2348670207 } },
  mandelbulb: { places: 7, p: { power: 8.5027594, iterations: 10, bailout: 2, epsilon: 0.0008, maxSteps: 96 } },
  mandelbox: { places: 7, p: { uScale: 2.1011038, iterations: 12, epsilon: 0.001, maxSteps: 96 } },
  'quaternion-julia': { places: 7, p: {
    cx: -0.0142124, cy: 0.3326095, cz: 0.1390862, cw: 0.2678938, sliceW: 0, bailout: 4, iterations: 8,
    epsilon: 0.001, maxSteps: 96 } },
  'hybrid-bulbox': { places: 7, p: {
    uPower: 8.2022075, uBailout: 2, uMboxScale: 2.0689743, uBlend: 0.6409863, iterations: 8, epsilon: 0.0008, maxSteps: 80 } },
  menger: { places: 7, p: { iterations: 4, epsilon: 0.001, maxSteps: 128 } },
  'pseudo-kleinian': { places: 7, p: { uScale: 1.3505519, uSphereScale: 0.2120726, iterations: 14, epsilon: 0.0008, maxSteps: 96 } },
  'sierpinski-tet': { places: 7, p: {
    uScale: 2, offX: 1, offY: 1, offZ: 1, uTwist: 0.0606623, iterations: 14, epsilon: 0.0008, maxSteps: 96 } },
  'apollonian-3d': { places: 7, p: { uK: 1.2303311, iterations: 10, epsilon: 0.0008, maxSteps: 96 } },
  'tpms-schwarz': { places: 7, p: { uFreq: 2.2814349, uThick: 0.1562094, iterations: 1, epsilon: 0.0008, maxSteps: 80 } },
  'tpms-gyroid': { places: 7, p: { uFreq: 2.2814349, uThick: 0.1562094, iterations: 1, epsilon: 0.0008, maxSteps: 80 } },
};

test('seed 42 gives the reference parameters of every seeded type, keys in draw order', () => {
  for (const [id, { places, p }] of Object.entries(SEED42)) {
    const got = getType(id).seed(makeRng(42));
    assert.deepEqual(Object.keys(got), Object.keys(p), id);
    for (const [k, want] of Object.entries(p)) {
      assert.ok(Math.abs(got[k] - want) < 0.5 * 10 ** -places, `${id}.${k}: ${got[k]} vs ${want}`);
    }
  }
});

// A generator stuck at one value finds no constant worth drawing: the redraw gives up after its cap.
const stuck = (v) => ({ random: () => v, uniform: (a, b) => a + (b - a) * v, choice: (l) => l[Math.floor(v * l.length)], randint: (a) => a });
test('a constant that would draw a dust or a wall is drawn again, within a cap', () => {
  for (let seed = 1; seed <= 200; seed++) {
    const j = getType('julia').seed(makeRng(seed));
    assert.ok(juliaCriticalPasses(j.cRe, j.cIm) >= 10 && Math.abs(Math.hypot(j.cRe, j.cIm) - 0.8) <= 0.1, `julia ${seed}`);
    assert.ok(getType('mandelbox').seed(makeRng(seed)).uScale >= 1.8, `mandelbox ${seed}`);
  }
  // c = 0.7 lies far outside the set; a scale of 1.5 walls the view.
  assert.deepEqual([getType('julia').seed(stuck(0)).cRe, getType('julia').seed(stuck(0)).cIm], [-0.8, 0.156]);
  assert.equal(getType('mandelbox').seed(stuck(0)).uScale, 2.0);
  assert.equal(juliaCriticalPasses(0.9, 0), 3);
  assert.equal(juliaCriticalPasses(-1, 0), 10);
});

test('the fixed-parameter types return fresh records that ignore the generator', () => {
  assert.deepEqual(getType('test-3d-screen').seed(makeRng(42)), {});
  assert.deepEqual(getType('svg-fractal').seed(makeRng(42)),
    { presetKey: 'zelvora_logo', customSvgs: {}, ruleIdx: 2, depth: 0, ruleParam: 60 });
  assert.deepEqual(getType('kifs-octa').seed(makeRng(1)).rotXZ, Math.PI / 4);
  assert.deepEqual(getType('scope-harmonograph').seed(), { a: 3, b: 4, p1: 0, p2: Math.PI / 2, decay: 0.002, cycles: 60, live: 1 });
  const a = getType('scope-spectrum').seed();
  a.live = 0;
  assert.equal(getType('scope-spectrum').seed().live, 1, 'a seed result is never shared');
});

test('TYPES lists the 32 ids of the three tables in order and behaves like a record', () => {
  const keys = Object.keys(TYPES);
  assert.deepEqual(keys, [
    'archimedean', 'logarithmic', 'fermat', 'hyperbolic', 'phyllotaxis', 'rose', 'multi-arm',
    'fractal-phyllotaxis', 'fractal-rose', 'pythagoras-tree', 'recursive-log-spiral', 'apollonian-gasket',
    'svg-fractal', 'julia',
    'test-3d-screen', 'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa',
    'kifs-cube', 'pseudo-kleinian', 'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
    'scope-oscilloscope', 'scope-lissajous', 'scope-spectrum', 'scope-harmonograph',
  ]);
  assert.equal(TYPES['scope-spectrum'], getType('scope-spectrum'));
  assert.equal(TYPES['scope-spectrum'].label, 'Spectrum');
  assert.equal(TYPES.nope, undefined);
  assert.ok('mandelbulb' in TYPES && !('nope' in TYPES) && !('toString' in TYPES));
  assert.equal(getType('nope'), null);
  assert.equal(getType('constructor'), null);
  assert.equal(getType('__proto__'), null);
  assert.throws(() => { 'use strict'; TYPES.archimedean = 1; });
  assert.equal(Object.entries(TYPES).length, 32);
  const labels = Object.values(TYPES).map((e) => e.label);
  assert.equal(new Set(labels).size, 32);
  assert.equal(TYPES['hybrid-bulbox'].label, 'Hybrid (Bulb↔Box)');
  assert.equal(TYPES['apollonian-3d'].cameraDistance, 45);
});

test('typeUsesSeed finds the seed-less types by probing, and isSvgable follows renderer and flag', () => {
  const seedless = Object.keys(TYPES).filter((k) => !typeUsesSeed(k));
  assert.deepEqual(seedless, ['svg-fractal', 'test-3d-screen', 'kifs-tetra', 'kifs-octa', 'kifs-cube',
    'scope-oscilloscope', 'scope-lissajous', 'scope-spectrum', 'scope-harmonograph']);
  assert.equal(typeUsesSeed('unknown'), false);
  const cases = { julia: false, archimedean: true, mandelbox: false, 'scope-lissajous': true, unknown: false };
  for (const [id, want] of Object.entries(cases)) assert.equal(isSvgable(id), want, id);
});

test('a throwing seed function counts as seed-dependent', async () => {
  const { TYPES_2D } = await import('../../../scripts/core/types-2d.js');
  TYPES_2D['zz-throws'] = { label: 'x', renderer: '2d', seed: () => { throw new Error('boom'); } };
  try {
    assert.equal(typeUsesSeed('zz-throws'), true);
    assert.ok(Object.keys(TYPES).includes('zz-throws'), 'the registry reads the tables at each call');
  } finally {
    delete TYPES_2D['zz-throws'];
  }
});

test('hash11, normalize and hexToRgb at their edges', () => {
  assert.equal(hash11(0), -0.5);
  for (let x = -50; x < 50; x += 0.37) assert.ok(hash11(x) >= -0.5 && hash11(x) < 0.5);
  assert.deepEqual(normalize([]), []);
  assert.deepEqual(normalize([[3, 4]]), [[0, 0]]);
  assert.deepEqual(normalize([[1, 1], [1, 1]]), [[0, 0], [0, 0]]);
  const input = [[-1, -0.5], [1, 0.5]];
  assert.deepEqual(normalize(input), [[-0.9, -0.45], [0.9, 0.45]]);
  assert.deepEqual(normalize([[10, 0], [10, 4]]), [[0, -0.9], [0, 0.9]]);
  assert.deepEqual(input, [[-1, -0.5], [1, 0.5]]);
  assert.deepEqual(hexToRgb('#abc'), [170, 187, 204]);
  assert.deepEqual(hexToRgb('#0a0a12'), [10, 10, 18]);
  assert.ok(Number.isNaN(hexToRgb('#0g0a12')[0]));
});

function recordingCtx() {
  const calls = [];
  const ctx = new Proxy({}, {
    set(t, k, v) { calls.push(['set', k, v]); t[k] = v; return true; },
    get(t, k) { return k in t ? t[k] : (...args) => calls.push([k, ...args]); },
  });
  return { ctx, calls };
}

test('drawLineStrip strokes one coloured path per segment in order', () => {
  const { ctx, calls } = recordingCtx();
  const ts = [];
  drawLineStrip(ctx, [[0, 0], [0.5, 0], [1, 1]], 100, (t) => { ts.push(t); return `c${t}`; }, 2, 0.8, { jitter: 0 });
  assert.deepEqual(ts, [0.8, 1.3]);
  assert.deepEqual(calls.slice(0, 2), [['set', 'lineWidth', 2], ['set', 'lineCap', 'round']]);
  assert.deepEqual(calls.slice(2).map((c) => c[0] === 'set' ? `${c[1]}=${c[2]}` : `${c[0]}(${c.slice(1)})`), [
    'strokeStyle=c0.8', 'beginPath()', 'moveTo(0,0)', 'lineTo(46,0)', 'stroke()',
    'strokeStyle=c1.3', 'beginPath()', 'moveTo(46,0)', 'lineTo(92,92)', 'stroke()',
  ]);
  const few = recordingCtx();
  drawLineStrip(few.ctx, [[0, 0]], 100, () => 'x', 3);
  assert.deepEqual(few.calls, [['set', 'lineWidth', 3], ['set', 'lineCap', 'round']]);
});

test('with jitter, shared vertices move once and the first vertex by (-j/2, -j/2)', () => {
  const { ctx, calls } = recordingCtx();
  drawLineStrip(ctx, [[0, 0], [0.5, 0], [1, 1]], 100, () => 'x', 1, 0, { jitter: 0.1 });
  const moves = calls.filter((c) => c[0] === 'moveTo');
  const lines = calls.filter((c) => c[0] === 'lineTo');
  const j = 0.1 * 92;
  assert.deepEqual(moves[0].slice(1), [-0.5 * j, -0.5 * j]);
  assert.deepEqual(moves[1].slice(1), lines[0].slice(1));
});

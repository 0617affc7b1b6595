import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';
import { state } from '../../../../scripts/core/state.js';
import { makeRng } from '../../../../scripts/core/util.js';
import { BUILTIN_BRUSHES, drawBrush, paintBrushes, registerCustomBrush } from '../../../../scripts/render/2d/brush.js';

afterEach(() => {
  Object.assign(state.brush, { shape: 'circle', scale: 1, rotation: 0 });
});

const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} ≠ ${b}`);
const stamp = (shape, extra = {}) => {
  Object.assign(state.brush, { shape, scale: 1, rotation: 0, ...extra });
  const ctx = makeRecordingContext();
  drawBrush(ctx, 100, 50, 10);
  return ctx;
};
const points = (ctx) => ctx.calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo').map((c) => [c[1], c[2]]);

test('the six built-in stamps in dropdown order, each one closed path', () => {
  assert.deepEqual(Object.keys(BUILTIN_BRUSHES).slice(0, 6), ['circle', 'square', 'triangle', 'hex', 'star', 'dot-cluster']);
  assert.deepEqual(Object.values(BUILTIN_BRUSHES).slice(0, 6).map((b) => b.name), ['Circle', 'Square', 'Triangle', 'Hexagon', 'Star', 'Dot cluster']);
  for (const id of Object.keys(BUILTIN_BRUSHES)) {
    const ctx = stamp(id);
    assert.equal(ctx.calls[0][0], 'beginPath', id);
    assert.equal(ctx.calls.at(-1)[0], 'closePath', id);
    assert.equal(ctx.paints.fill + ctx.paints.stroke, 0, `${id} only builds the path`);
  }
});

test('stamp geometry: vertices, rotation, scale', () => {
  const [tri] = points(stamp('triangle', { rotation: Math.PI / 2 }));
  near(tri[0], 110);
  near(tri[1], 50);
  const [hex] = points(stamp('hex'));
  near(hex[0], 110);
  near(hex[1], 50);
  const [star, inner] = points(stamp('star'));
  near(star[0], 100);
  near(star[1], 40);
  near(Math.hypot(inner[0] - 100, inner[1] - 50), 4);
  const cluster = callsOf(stamp('dot-cluster'), 'arc');
  assert.equal(cluster.length, 7);
  assert.deepEqual(cluster[0].slice(1, 4), ['arc', 100, 50, 3.2].slice(1));
  near(cluster[1][1], 107);
  near(cluster[1][2], 50);
  assert.deepEqual(callsOf(stamp('circle', { rotation: 1 }), 'arc')[0].slice(1, 4), [100, 50, 10]);
  assert.deepEqual(callsOf(stamp('square', { scale: 2 }), 'rect')[0].slice(1), [80, 30, 40, 40]);
  assert.deepEqual(callsOf(stamp('circle', { scale: 0 }), 'arc')[0][3], 0);
  // The rotated square is built under a saved, turned state that is restored afterwards.
  const turned = stamp('square', { rotation: 0.5 });
  assert.deepEqual(turned.calls.map((c) => c[0]), ['beginPath', 'save', 'translate', 'rotate', 'rect', 'restore', 'closePath']);
});

test('unknown or missing shapes draw circles; a negative size draws nothing instead of throwing', () => {
  for (const shape of ['no-such-stamp', 'svg-123', '__proto__', undefined]) {
    const ctx = stamp(shape);
    assert.equal(callsOf(ctx, 'arc').length, 1, String(shape));
  }
  assert.equal(callsOf(stamp('circle', { scale: -1 }), 'arc')[0][3], 0);
});

test('paintBrushes: stamps apart share one path per colour, circles as separate subpaths', () => {
  const ctx = makeRecordingContext();
  paintBrushes(ctx, [0, 0, 1, 10, 0, 2, 20, 0, 3], ['red', 'blue', 'red'], 'fill');
  assert.deepEqual(ctx.calls.map((c) => c.slice(0, 4).join(':')), [
    'set:fillStyle:red', 'beginPath', 'moveTo:1:0', 'arc:0:0:1', 'moveTo:23:0', 'arc:20:0:3', 'fill',
    'set:fillStyle:blue', 'beginPath', 'moveTo:12:0', 'arc:10:0:2', 'fill',
  ]);
  // Zoomed out four times, the antialiased edge reaches four units: the stamps touch.
  const far = makeRecordingContext();
  far.scale(0.25, 0.25);
  paintBrushes(far, [0, 0, 1, 10, 0, 2, 20, 0, 3], ['red', 'blue', 'red'], 'fill');
  assert.deepEqual(far.calls.filter((c) => c[0] === 'set').map((c) => c[2]), ['red', 'blue', 'red']);
  // A stamp that only draws whole paths is painted one by one.
  registerCustomBrush('zz-whole', { drawAt: (c, x, y) => { c.beginPath(); c.moveTo(x, y); c.closePath(); } });
  state.brush.shape = 'zz-whole';
  const one = makeRecordingContext();
  paintBrushes(one, [0, 0, 1, 10, 0, 2], ['red', 'red'], 'stroke');
  assert.equal(one.paints.stroke, 2);
});

test('paintBrushes paints overlapping stamps in list order and joins only stamps that share no pixel', () => {
  const rng = makeRng(7);
  const n = 600;
  const dots = [];
  const colors = [];
  for (let i = 0; i < n; i++) {
    dots.push(rng.uniform(0, 300), rng.uniform(0, 300), rng.uniform(0.5, 7));
    colors.push(rng.choice(['a', 'b', 'c']));
  }
  const ctx = makeRecordingContext();
  ctx.globalAlpha = 0.5;
  paintBrushes(ctx, dots, colors, 'fill');
  // Which paint each stamp went into, found by its circle's centre.
  const index = new Map(Array.from({ length: n }, (_, i) => [`${dots[3 * i]},${dots[3 * i + 1]}`, i]));
  const paintOf = new Map();
  let path = [];
  let paints = 0;
  for (const c of ctx.calls) {
    if (c[0] === 'beginPath') path = [];
    else if (c[0] === 'arc') path.push(index.get(`${c[1]},${c[2]}`));
    else if (c[0] === 'fill') {
      for (const i of path) paintOf.set(i, paints);
      paints++;
    }
  }
  assert.equal(paintOf.size, n, 'every stamp painted once');
  // Two stamps share a pixel when their edges, each with a pixel of antialiasing, meet.
  let overlaps = 0;
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const d = Math.hypot(dots[3 * i] - dots[3 * j], dots[3 * i + 1] - dots[3 * j + 1]);
      if (d >= dots[3 * i + 2] + dots[3 * j + 2] + 2) continue;
      overlaps++;
      assert.ok(paintOf.get(i) < paintOf.get(j), `stamps ${i} and ${j} overlap: ${i} paints first, apart from ${j}`);
    }
  }
  assert.ok(overlaps > 100, `the fixture overlaps (${overlaps} pairs)`);
  assert.ok(paints < n / 2, `${paints} paints for ${n} stamps`);
});

test('registerCustomBrush: refusals, replacement in place, new ids last', () => {
  const drawAt = (ctx, x, y) => {
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.closePath();
  };
  const keys = () => Object.keys(BUILTIN_BRUSHES);
  const before = keys();
  const warn = console.warn;
  const warned = [];
  console.warn = (m) => warned.push(m);
  try {
    assert.equal(registerCustomBrush('', { drawAt }), false);
    assert.equal(registerCustomBrush(42, { drawAt }), false);
    assert.equal(registerCustomBrush('x', { name: 'X' }), false);
    assert.equal(registerCustomBrush('__proto__', { drawAt }), false);
  } finally {
    console.warn = warn;
  }
  assert.equal(warned.length, 4);
  assert.deepEqual(keys(), before);
  assert.equal(registerCustomBrush('zz-a', { drawAt }), true);
  assert.equal(BUILTIN_BRUSHES['zz-a'].name, 'zz-a');
  registerCustomBrush('square', { name: 'Box', drawAt });
  assert.deepEqual(keys(), [...before, 'zz-a']);
  assert.equal(BUILTIN_BRUSHES.square.name, 'Box');
  assert.deepEqual(points(stamp('square')), [[100, 50]]);
});

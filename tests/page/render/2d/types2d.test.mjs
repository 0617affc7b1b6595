import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';
import { state } from '../../../../scripts/core/state.js';
import { TYPES_2D } from '../../../../scripts/core/types-2d.js';
import { makeRng } from '../../../../scripts/core/util.js';
import { makeColor } from '../../../../scripts/render/2d/color.js';
import { render2d } from '../../../../scripts/render/2d/render2d.js';
import '../../../../scripts/render/2d/spirals.js';
import {
  CAPS, drawFractalRose, drawPythagorasTree, drawRecursiveLogSpiral, gasketCircles,
} from '../../../../scripts/render/2d/fractals2d.js';
import { juliaPixels } from '../../../../scripts/render/2d/julia.js';
import { JULIA_200x150_SHA256 } from '../../support/julia-reference.mjs';

const FRESH = JSON.parse(JSON.stringify(state));
afterEach(() => {
  for (const k of Object.keys(FRESH)) {
    if (FRESH[k] && typeof FRESH[k] === 'object') Object.assign(state[k], JSON.parse(JSON.stringify(FRESH[k])));
    else state[k] = FRESH[k];
  }
});

const seed42 = (id) => TYPES_2D[id].seed(makeRng(42));
const pal = makeColor(0.58, 0.45, 0.85, 0.55, 0);
const opts = (o = {}) => ({ stroke: 1, density: 1, jitter: 0, ...o });
const drawn = (id, o = {}, params = {}, half = 300) => {
  const ctx = makeRecordingContext();
  TYPES_2D[id].draw({ ...seed42(id), ...params }, ctx, half, pal, opts(o));
  return ctx;
};

test('every 2D type but the SVG fractal has a draw function and its control rows', () => {
  const rows = (id) => TYPES_2D[id].controls.map((r) => r[0]);
  for (const [id, e] of Object.entries(TYPES_2D)) {
    if (id === 'svg-fractal') continue;
    assert.equal(typeof e.draw, 'function', id);
    for (const key of rows(id)) assert.ok(key in seed42(id), `${id}.${key} is a parameter`);
  }
  assert.deepEqual(rows('hyperbolic'), ['thetaMax', 'a']);
  assert.deepEqual(rows('recursive-log-spiral'), ['turns', 'growth', 'branches', 'shrink', 'twist']);
  assert.deepEqual(TYPES_2D.julia.controls, [
    ['cRe', 'c real', -1.2, 1.2, 0.005], ['cIm', 'c imag', -1.2, 1.2, 0.005],
    ['iters', 'Iterations', 20, 250, 5], ['zoom', 'Complex zoom', 0.3, 5, 0.02],
  ]);
});

const segments = (ctx) => callsOf(ctx, 'lineTo').length;

test('spiral sample counts follow density with their floors', () => {
  // [type, density, samples]
  const cases = [
    ['archimedean', 1, 1200], ['archimedean', 0.2, 240], ['archimedean', 0.02, 50],
    ['logarithmic', 3, 3600], ['logarithmic', 0.02, 50],
    ['fermat', 0.2, 300], ['fermat', 0.02, 100], ['hyperbolic', 0.2, 300], ['hyperbolic', 0.02, 100],
    ['rose', 0.2, 300], ['rose', 0.02, 200], ['rose', 3, 4500],
  ];
  for (const [id, density, n] of cases) assert.equal(segments(drawn(id, { density })), n - 1, `${id} @ ${density}`);
  assert.equal(callsOf(drawn('phyllotaxis', { density: 0.02 }), 'arc').length, 100);
  assert.equal(callsOf(drawn('phyllotaxis', { density: 0.2 }), 'arc').length, 300);
  // 12 arms at density 0.2: 300 / 12 = 25 per arm, lifted to the 50-sample floor.
  assert.equal(segments(drawn('multi-arm', { density: 0.2 }, { arms: 12 })), 12 * 49);
});

test('curves are fitted to 1.656·half on their larger side, whatever their absolute scale', () => {
  for (const id of ['archimedean', 'logarithmic', 'fermat', 'hyperbolic', 'rose', 'multi-arm']) {
    const pts = drawn(id).calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo');
    const xs = pts.map((c) => c[1]);
    const ys = pts.map((c) => c[2]);
    const span = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
    assert.ok(Math.abs(span - 1.656 * 300) < 1e-6, `${id}: ${span}`);
  }
  const round = (calls) => JSON.stringify(calls.map((c) => c.map((v) => (typeof v === 'number' ? v.toFixed(6) : v))));
  for (const [id, key] of [['logarithmic', 'a'], ['multi-arm', 'a']]) {
    const a = drawn(id).calls;
    const b = drawn(id, {}, { [key]: seed42(id)[key] * 3.7 }).calls;
    assert.equal(round(b), round(a), `${id}.${key} only scales`);
  }
});

test('the hyperbolic pull and the rose growth size the curve about its pole, from the fit at the seed', () => {
  const points = (ctx) => ctx.calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo').map((c) => [c[1], c[2]]);
  for (const [id, key] of [['hyperbolic', 'a'], ['rose', 'growth']]) {
    const seedPts = points(drawn(id));
    assert.deepEqual(points(drawn(id, {}, { [key]: seed42(id)[key] })), seedPts, `${id}: the seed's value draws the seed's fit`);
    // Twice the value: every point twice as far from the pole, which stays where it was.
    const twice = points(drawn(id, {}, { [key]: 2 * seed42(id)[key] }));
    const [px, py] = [0, 1].map((i) => 2 * seedPts[0][i] - twice[0][i]);
    for (let i = 0; i < seedPts.length; i += 97) {
      assert.ok(Math.abs(twice[i][0] - px - 2 * (seedPts[i][0] - px)) < 1e-6, `${id} point ${i} x`);
      assert.ok(Math.abs(twice[i][1] - py - 2 * (seedPts[i][1] - py)) < 1e-6, `${id} point ${i} y`);
    }
    // Another seed keeps its own fit at its own value.
    state.seed = 7;
    const own = TYPES_2D[id].seed(makeRng(7));
    const ctx = makeRecordingContext();
    TYPES_2D[id].draw(own, ctx, 300, pal, opts());
    const xs = points(ctx).map((p) => p[0]);
    const ys = points(ctx).map((p) => p[1]);
    const span = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
    assert.ok(Math.abs(span - 1.656 * 300) < 1e-6, `${id} at seed 7: ${span}`);
    state.seed = 42;
  }
});

test('multi-arm walks the palette from j/arms on each arm; phyllotaxis dots grow and ignore layer opacity', () => {
  const ts = [];
  const p = seed42('multi-arm');
  TYPES_2D['multi-arm'].draw(p, makeRecordingContext(), 300, (t) => (ts.push(t), pal(t)), opts());
  const per = Math.floor(1500 / p.arms);
  for (let j = 0; j < p.arms; j++) {
    assert.equal(ts[j * (per - 1)], j / p.arms);
    assert.equal(ts[(j + 1) * (per - 1) - 1], (per - 2) / (per - 1) + j / p.arms);
  }
  const phyllo = drawn('phyllotaxis');
  const radii = callsOf(phyllo, 'arc').map((c) => c[3]);
  assert.deepEqual([radii[0], radii.at(-1)], [0.75, 2.75]);
  // Dots keep their order (each grows over the last) while neighbours of one colour share a fill.
  assert.ok(radii.every((r, i) => i === 0 || r > radii[i - 1]));
  assert.ok(phyllo.paints.fill < radii.length / 2);
  assert.deepEqual(callsOf(phyllo, 'set:globalAlpha'), [0.92, 1]);
});

test('fractal roses within the 2000-rose cap', () => {
  const roses = (k, shrink) => drawFractalRose({ ...seed42('fractal-rose'), k, shrink }, makeRecordingContext(), 450, pal, opts());
  assert.equal(roses(4, 0.356), 585);
  assert.equal(roses(6, 0.36), 1885);
  assert.equal(roses(6, 0.48), CAPS.roses);
  // k 5 places five children on the root (k 4 eight); with child scale 0.05 they are the last level.
  for (const [k, tips] of [[5, 5], [4, 8]]) {
    const ctx = makeRecordingContext();
    assert.equal(drawFractalRose({ k, shrink: 0.05, rotInc: 0 }, ctx, 450, pal, opts()), 1 + tips);
    assert.equal(segments(ctx), Math.floor(1.2 * 0.42 * 450) - 1 + tips * 23);
  }
});

test('Pythagoras tree: 1023 squares in 2047 calls at π/4; widths thin with depth', () => {
  const ctx = makeRecordingContext();
  const out = drawPythagorasTree({ angle: Math.PI / 4, twist: 0, roll: 0, spread: 1 }, ctx, 450, pal, opts());
  assert.deepEqual(out, { calls: 2047, squares: 1023 });
  const widths = callsOf(ctx, 'set:lineWidth');
  assert.equal(widths[0], 1);
  assert.equal(Math.min(...widths), 1 - 0.55 * (9 / 13));
  // The children grow outward: at π/4 the crown rises about 2.5 trunk sides above the trunk's
  // top and no square's corner falls inside the trunk.
  const ys = ctx.calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo').map((c) => c[2]);
  const s0 = 0.16 * 450;
  const top = 0.55 * 450 - s0;
  assert.ok(Math.min(...ys) < top - 2 * s0, `crown top ${Math.min(...ys)}`);
  const inTrunk = ctx.calls.slice(12).filter((c) => (c[0] === 'moveTo' || c[0] === 'lineTo') && c[2] > top + 1e-6 && Math.abs(c[1]) < s0 / 2);
  assert.deepEqual(inTrunk, []);
  // Width at depth 13 with stroke 1 is 0.45: a narrow angle reaches it along the cos α side.
  const tall = makeRecordingContext();
  drawPythagorasTree({ angle: 0.3, twist: 0, roll: 0, spread: 1 }, tall, 450, pal, opts());
  assert.ok(callsOf(tall, 'set:lineWidth').includes(1 - 0.55));
});

/** The tree's counts and the corners of every square it outlines, scaled by `k`: [x0, y0, … x3, y3]. */
function treeSquares(p, half, k = 1) {
  const ctx = makeRecordingContext();
  const out = drawPythagorasTree(p, ctx, half, pal, opts());
  const xy = ctx.calls.filter((c) => c[0] === 'moveTo' || c[0] === 'lineTo').flatMap((c) => [c[1] * k, c[2] * k]);
  const squares = [];
  for (let i = 0; i < xy.length; i += 8) squares.push(xy.slice(i, i + 8));
  return { ...out, list: squares };
}

test('a Pythagoras tree over the call cap keeps whole levels on both sides: a 4K export holds the screen tree', () => {
  // Half-side 1080 is a 3840 × 2160 export; at 450, a 900-pixel-tall stage, the size floor ends the tree.
  const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-6);
  for (const p of [{ angle: Math.PI / 4, twist: 0, roll: 0, spread: 1 }, seed42('pythagoras-tree')]) {
    const screen = treeSquares(p, 450, 1080 / 450);
    const exported = treeSquares(p, 1080);
    const missing = screen.list.filter((sq) => !exported.list.some((e) => same(sq, e)));
    assert.equal(missing.length, 0, `angle ${p.angle}: ${missing.length} of the screen's ${screen.squares} squares missing from the export`);
    assert.ok(exported.calls <= CAPS.treeCalls && exported.squares === exported.list.length, `${exported.calls} calls`);
    // The symmetric tree's export is the screen tree itself, scaled; the other adds finer tips.
    if (p.angle === Math.PI / 4) assert.deepEqual([exported.calls, exported.squares], [2047, 1023]);
  }
  // However large the stage, the calls stay within the cap.
  for (const half of [2160, 40000]) assert.ok(treeSquares(seed42('pythagoras-tree'), half).calls <= CAPS.treeCalls, `half ${half}`);
});

test('recursive log spiral: branch points along the arm; the 1500-call cap ends it after 303 arms', () => {
  const out = drawRecursiveLogSpiral({ ...seed42('recursive-log-spiral'), branches: 5, shrink: 0.7 }, makeRecordingContext(), 450, pal, opts());
  assert.equal(out.arms, 303);
  assert.ok(out.calls > CAPS.armCalls);
  const ctx = makeRecordingContext();
  drawRecursiveLogSpiral({ turns: 1, growth: 0.2, branches: 3, shrink: 0.1, twist: 0, direction: 1 }, ctx, 450, pal, opts());
  // Root arm 80 segments, three children of 40 (the grandchildren fall below the size floor).
  assert.equal(segments(ctx), 80 + 3 * 40);
  const a0 = 0.08 * 450;
  const moves = callsOf(ctx, 'moveTo');
  [0, 1, 2].forEach((i) => {
    const tb = (2 * Math.PI * (i + 1)) / 3.6;
    const r = a0 * Math.exp(0.2 * tb);
    const cx = r * Math.cos(tb);
    const cy = r * Math.sin(tb);
    const beta = tb + Math.PI / 2;
    const want = [cx + a0 * 0.1 * Math.cos(beta), cy + a0 * 0.1 * Math.sin(beta)];
    assert.ok(moves.some(([, x, y]) => Math.hypot(x - want[0], y - want[1]) < 1e-9), `child ${i + 1} starts on its branch point`);
  });
});

test('Apollonian gasket: every gap filled (56 circles at depth 3), each new circle tangent and disjoint', () => {
  const p = seed42('apollonian-gasket');
  const { circles } = gasketCircles({ ...p, depth: 3 }, 450);
  assert.equal(circles.length, 4 + 4 * (1 + 3 + 9));
  const deep = gasketCircles(p, 450).circles;
  assert.ok(deep.length > 400);
  const R = p.radius * 450;
  const [outer, ...inner] = deep;
  for (let i = 0; i < inner.length; i++) {
    const a = inner[i];
    const ra = 1 / a.k;
    assert.ok(a.k > 0 && Math.hypot(...a.z) + ra <= R * (1 + 1e-9), `circle ${i} lies inside the outer one`);
    for (let j = i + 1; j < inner.length; j++) {
      const b = inner[j];
      const gap = Math.hypot(a.z[0] - b.z[0], a.z[1] - b.z[1]) - ra - 1 / b.k;
      assert.ok(gap > -1e-6 * R, `circles ${i} and ${j} overlap by ${-gap}`);
    }
  }
  assert.equal(outer.k, -1 / R);
  // Drawn as stroked stamps at the layer's alpha, outer circle first in the palette's start colour.
  const ctx = drawn('apollonian-gasket', {}, {}, 450);
  assert.equal(ctx.paints.stroke, deep.length);
  assert.equal(callsOf(ctx, 'set:strokeStyle')[0], pal(0));
  assert.deepEqual(callsOf(ctx, 'set:globalAlpha'), []);
  assert.ok(gasketCircles({ ...p, depth: 9 }, 450).calls <= CAPS.gapCalls + 1);
});

test('fractal phyllotaxis: nOuter·nInner dots with radii 0.3 to 1.1, few fills', () => {
  const p = seed42('fractal-phyllotaxis');
  const ctx = drawn('fractal-phyllotaxis');
  const arcs = callsOf(ctx, 'arc');
  assert.equal(arcs.length, p.nOuter * p.nInner);
  const colors = callsOf(ctx, 'set:fillStyle');
  assert.equal(ctx.paints.fill, colors.length);
  assert.ok(ctx.paints.fill < arcs.length / 4, 'the dots far apart share one fill per colour');
  const radii = arcs.map((c) => c[3]);
  assert.deepEqual([Math.min(...radii), Math.max(...radii)], [0.3, 1.1]);
  assert.deepEqual(callsOf(ctx, 'set:globalAlpha'), [0.92, 1]);
  // The outermost cluster's centre dot lies at 0.86·half; no dot lies beyond its cluster.
  const far = Math.max(...arcs.map((c) => Math.hypot(c[1], c[2])));
  assert.ok(arcs.some((c) => Math.abs(Math.hypot(c[1], c[2]) - 0.86 * 300) < 1e-9));
  assert.ok(far <= 0.86 * 300 * (1 + p.innerScale) + 1e-9);
});

// ---- Julia set --------------------------------------------------------------------------

function referenceJulia(w, h, m, half, p, maxIter) {
  const out = new Uint32Array(w * h);
  const det = m.a * m.d - m.b * m.c;
  const span = 1.5 / p.zoom;
  for (let py = 0; py < h; py++) {
    for (let px = 0; px < w; px++) {
      const ux = (m.d * (px - m.e) - m.c * (py - m.f)) * (1 / det);
      const uy = (-m.b * (px - m.e) + m.a * (py - m.f)) * (1 / det);
      let zr = (ux / half) * span;
      let zi = (uy / half) * span;
      let it = 0;
      while (it < maxIter) {
        const r2 = zr * zr + zi * zi;
        if (r2 > 4) break;
        const nr = r2 - 2 * zi * zi + p.cRe;
        zi = 2 * zr * zi + p.cIm;
        zr = nr;
        it++;
      }
      out[py * w + px] = it;
    }
  }
  return out;
}

test('Julia pixels equal a plain per-pixel reference, mirrored half or not', () => {
  const p = seed42('julia');
  const table = Uint32Array.from({ length: 161 }, (_, i) => i);
  const cases = [
    { a: 1, b: 0, c: 0, d: 1, e: 30, f: 20 },
    { a: 2, b: 0, c: 0, d: 2, e: 30.5, f: 23.5 },
    { a: 0.8, b: 0.6, c: -0.6, d: 0.8, e: 10, f: 40 },
    { a: 1, b: 0, c: 0, d: 1, e: 30.25, f: 20 },
  ];
  for (const m of cases) {
    const got = juliaPixels(new Uint32Array(61 * 47), 61, 47, m, 23.5, p, table);
    assert.deepEqual(got, referenceJulia(61, 47, m, 23.5, p, 160), JSON.stringify(m));
  }
  // Escape at r² > 4 only: z = 2 with c = 0 iterates once more; far points stay at 0; 0 never escapes.
  const one = (e, f) => juliaPixels(new Uint32Array(1), 1, 1, { a: 1, b: 0, c: 0, d: 1, e, f }, 1, { cRe: 0, cIm: 0, zoom: 0.75 }, table)[0];
  assert.deepEqual([one(-1, 0), one(-1.5, 0), one(0, 0)], [1, 0, 160]);
});

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('a 200 × 150 Julia frame at seed 42: one pass per frame whatever the layer count', () => {
  state.type = 'julia';
  state.params = seed42('julia');
  const frame = (layers) => {
    state.layers.count = layers;
    state.effects.glow = 3;
    const ctx = makeRecordingContext({ width: 200, height: 150 });
    const off = makeRecordingContext({ width: 200, height: 150 });
    render2d({ ctx, offCanvas: off.canvas, offCtx: off, w: 200, h: 150 });
    return { ctx, off };
  };
  const { ctx, off } = frame(1);
  const [[, img, x, y]] = callsOf(ctx, 'putImageData');
  assert.deepEqual([img.width, img.height, x, y], [200, 150, 0, 0]);
  assert.equal(off.paints.putImageData, 0, 'the glow pre-pass would be covered: skipped');
  const hash = sha(img.data);
  console.log(`julia 200x150 seed 42 sha256 ${hash}`);
  assert.equal(hash, JULIA_200x150_SHA256);

  // Three layers: one pass, the third layer's rotation and palette.
  const three = frame(3).ctx;
  const puts = callsOf(three, 'putImageData');
  assert.equal(puts.length, 1);
  const m = { a: Math.cos((4 * Math.PI) / 3), b: Math.sin((4 * Math.PI) / 3), e: 100, f: 75 };
  const rot = { ...m, c: -m.b, d: m.a };
  const getColor = makeColor(0.58 + 0.2, 0.45, 0.85, 0.55, 0);
  const want = juliaPixels(new Uint32Array(200 * 150), 200, 150, rot, 75, state.params,
    Uint32Array.from({ length: 161 }, (_, i) => {
      const [r, g, b] = getColor(i / 160).match(/\d+/g).map(Number);
      return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }));
  const got = new Uint32Array(puts[0][1].data.buffer);
  let diff = 0;
  for (let i = 0; i < got.length; i++) if (got[i] !== want[i]) diff++;
  // The recorded transform composes the rotation in its own rounding; allow a few boundary pixels.
  assert.ok(diff < 30, `${diff} pixels differ from the third layer's picture`);
});

test('Julia works at device pixels: a 1000 × 600 stage at ratio 2 computes 2000 × 1200', () => {
  state.type = 'julia';
  state.params = seed42('julia');
  const ctx = makeRecordingContext({ width: 2000, height: 1200 });
  ctx.setTransform(2, 0, 0, 2, 0, 0);
  render2d({ ctx, offCanvas: null, offCtx: null, w: 1000, h: 600 });
  const [[, w, h]] = callsOf(ctx, 'createImageData');
  assert.deepEqual([w, h], [2000, 1200]);
  const data = callsOf(ctx, 'putImageData')[0][1].data;
  // The view centre (1000, 600) is z = 0: its pixel takes the escape count of 0.
  let it = 0;
  for (let zr = 0, zi = 0; it < 160 && zr * zr + zi * zi <= 4; it++) [zr, zi] = [zr * zr - zi * zi + state.params.cRe, 2 * zr * zi + state.params.cIm];
  const i = (600 * 2000 + 1000) * 4;
  const [r, g, b] = makeColor(0.58, 0.45, 0.85, 0.55, 0)(it / 160).match(/\d+/g).map(Number);
  assert.deepEqual([...data.slice(i, i + 4)], [r, g, b, 255]);
});

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';
import { state } from '../../../../scripts/core/state.js';
import { TYPES_2D } from '../../../../scripts/core/types-2d.js';
import { makeColor, hslToRgb } from '../../../../scripts/render/2d/color.js';
import { filterString } from '../../../../scripts/render/2d/filters.js';
import * as r2d from '../../../../scripts/render/2d/render2d.js';
import '../../../../scripts/render/2d/julia.js';
import '../../../../scripts/render/2d/spirals.js';

const FRESH = JSON.parse(JSON.stringify(state));
afterEach(() => {
  for (const k of Object.keys(FRESH)) {
    if (FRESH[k] && typeof FRESH[k] === 'object') Object.assign(state[k], JSON.parse(JSON.stringify(FRESH[k])));
    else state[k] = FRESH[k];
  }
  delete TYPES_2D['zz-probe'];
});

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} ≠ ${b}`);

test('the palette and its colour conversion', () => {
  const pal = makeColor(0.58, 0.45, 0.85, 0.55, 0);
  assert.deepEqual([0, 0.5, 1].map(pal), ['rgb(42,144,237)', 'rgb(204,42,237)', 'rgb(237,77,42)']);
  assert.deepEqual(hslToRgb(0.5, 0, 0.5), [127, 127, 127]);
  // A negative span wraps the hue into [0, 1) instead of producing a negative hue.
  assert.equal(makeColor(0.1, -0.5, 0.8, 0.5)(1), makeColor(0.6, 0, 0.8, 0.5)(0));
  // light 0.9 with ramp 0.6 hits the 0.95 clamp from t = 0.5833…; t above 1 keeps ramping until then.
  const ramped = makeColor(0.3, 0, 0.5, 0.9, 0.6);
  assert.notEqual(ramped(0.58), ramped(0.59));
  assert.equal(ramped(0.59), ramped(3));
});

test('the palette gives exactly the text of hslToRgb of its hue and lightness, out-of-range values included', () => {
  const frac = (x) => ((x % 1) + 1) % 1;
  const slow = (hs, span, sat, light, ramp) => (t) => {
    const [r, g, b] = hslToRgb(frac(hs + span * t), sat, Math.min(0.95, Math.max(0.05, light + ramp * (t - 0.5))));
    return `rgb(${r},${g},${b})`;
  };
  const ts = [0, 1, 0.5, 1 / 3, 2 / 3, 1 / 6, -2.75, 7.1, NaN, Infinity, ...Array.from({ length: 400 }, (_, i) => i / 199 - 0.5)];
  for (const args of [
    [0.58, 0.45, 0.85, 0.55, 0], [0.1, -0.5, 0.8, 0.5, 0], [0.3, 0, 0.5, 0.9, 0.6], [0, 5, 1, 0.1, -0.6],
    [0.77, -5, 0, 0.42, 0.3], [-1.25, 2.5, 1.7, 0.6, 0], [0.2, 1, -0.4, 0.3, 0.1],
  ]) {
    const fast = makeColor(...args);
    const want = slow(...args);
    for (const t of ts) assert.equal(fast(t), want(t), `${args} at ${t}`);
  }
});

test('filter text: identity terms dropped, fixed order, shortest numbers', () => {
  const cases = [
    [{ hueRotate: 0, saturate: 1, contrast: 1, blur: 0 }, 'none'],
    [{ hueRotate: 45, saturate: 1.5, contrast: 0.8, blur: 2 }, 'hue-rotate(45deg) saturate(1.5) contrast(0.8) blur(2px)'],
    [{ blur: 0.1 + 0.2, saturate: 1.0000001 }, 'saturate(1.0000001) blur(0.30000000000000004px)'],
    [{ hueRotate: -10, blur: -1 }, 'hue-rotate(-10deg)'],
    [{}, 'none'],
    [null, 'none'],
  ];
  for (const [f, want] of cases) assert.equal(filterString(f), want);
});

// A probe type that records, per layer, the transform it is handed and its palette's start.
function probe() {
  const seen = [];
  TYPES_2D['zz-probe'] = {
    label: 'Probe', renderer: '2d', seed: () => ({}), controls: [],
    draw: (p, ctx, half, getColor, opts) => {
      seen.push({ m: ctx.getTransform(), alpha: ctx.globalAlpha, c0: getColor(0), half, opts });
      ctx.beginPath();
      ctx.moveTo(0, 0);
      ctx.lineTo(10, 0);
      ctx.stroke();
    },
  };
  state.type = 'zz-probe';
  return seen;
}

const target = (w, h) => {
  const ctx = makeRecordingContext({ width: w, height: h });
  const off = makeRecordingContext({ width: w, height: h });
  return { ctx, off, t: { ctx, offCanvas: off.canvas, offCtx: off, w, h } };
};

test('background: trails wash beats the gradient; the gradient runs on the edge-midpoint ellipse', () => {
  probe();
  state.bgGradient.enabled = true;
  state.bgGradient.angle = 45;
  state.effects.trails = 0.3;
  let { ctx, t } = target(1000, 500);
  r2d.render2d(t);
  assert.deepEqual(callsOf(ctx, 'createLinearGradient'), []);
  assert.equal(callsOf(ctx, 'set:fillStyle')[0], 'rgba(10,10,18,0.7)');
  assert.deepEqual(callsOf(ctx, 'fillRect')[0], ['fillRect', 0, 0, 1000, 500]);

  state.effects.trails = 0;
  ({ ctx, t } = target(1000, 500));
  r2d.render2d(t);
  const [[, x0, y0, x1, y1]] = callsOf(ctx, 'createLinearGradient');
  [[x0, 146.4466094], [y0, 426.7766953], [x1, 853.5533906], [y1, 73.2233047]].forEach(([a, b]) => near(a, b, 1e-6));
  const grad = callsOf(ctx, 'set:fillStyle')[0];
  assert.deepEqual(grad.stops, [[0, '#0a0a12'], [1, '#1a1a2e']]);
});

test('vignette radii, glow pre-pass and the info-bar rule for targets', () => {
  probe();
  state.effects.vignette = 0.4;
  state.effects.glow = 6;
  const before = r2d.lastRenderMs;
  const { ctx, off, t } = target(1000, 500);
  r2d.render2d(t);
  const [[, , , r0, , , r1]] = callsOf(ctx, 'createRadialGradient');
  assert.deepEqual([r0, r1], [175, 750]);
  assert.deepEqual(callsOf(ctx, 'set:fillStyle').at(-1).stops, [[0, 'rgba(0,0,0,0)'], [1, 'rgba(0,0,0,0.4)']]);
  // The scene went into the glow buffer too, which is added blurred before the sharp pass.
  assert.equal(off.paints.stroke, 1);
  assert.deepEqual(callsOf(off, 'clearRect')[0], ['clearRect', 0, 0, 1000, 500]);
  const order = ctx.calls.map((c) => (c[0] === 'set' ? `${c[1]}=${typeof c[2] === 'string' ? c[2] : 'obj'}` : c[0]));
  const di = order.indexOf('drawImage');
  assert.ok(order.slice(0, di).includes('filter=blur(6px)') && order.slice(0, di).includes('globalCompositeOperation=lighter'));
  assert.ok(order.indexOf('stroke') > di);
  assert.equal(r2d.lastRenderMs, before);
});

test('layer transforms, palettes and alpha', () => {
  const seen = probe();
  Object.assign(state.layers, { count: 3, hueOffset: 0.1, opacity: 0.5 });
  state.hueOffset = 0.05;
  r2d.render2d(target(800, 600).t);
  assert.equal(seen.length, 3);
  seen.forEach(({ m, alpha, c0, half }, l) => {
    const a = (l * 2 * Math.PI) / 3;
    near(m.a, Math.cos(a));
    near(m.b, Math.sin(a));
    assert.deepEqual([m.e, m.f, alpha, half], [400, 300, 0.5, 300]);
    assert.equal(c0, makeColor(0.58 + 0.05 + 0.1 * l, 0.45, 0.85, 0.55, 0)(0));
  });

  // One layer with an offset moves along the scene's own x axis, after rotation and squash.
  seen.length = 0;
  Object.assign(state.layers, { count: 1, centerOffset: 40 });
  Object.assign(state.transform, { rotation: Math.PI / 2, squash: 2 });
  Object.assign(state.view, { tx: 5, ty: -7, scale: 1.5 });
  r2d.render2d(target(800, 600).t);
  const [{ m, opts }] = seen;
  // x axis: rotated to screen-down and stretched by squash 2 and zoom 1.5.
  near(m.a, 0);
  near(m.b, 3);
  near(m.c, -0.75);
  near(m.d, 0);
  near(m.e, 405);
  near(m.f, 293 + 40 * 3);
  assert.deepEqual(opts, { stroke: 1, density: 1, jitter: 0 });

  seen.length = 0;
  state.layers.count = 0;
  const { ctx, t } = target(800, 600);
  state.effects.vignette = 0.5;
  r2d.render2d(t);
  assert.equal(seen.length, 0);
  assert.equal(callsOf(ctx, 'fillRect').length, 2);
});

test('additive compositing wraps the scene pass; an unknown type keeps only the frame', () => {
  probe();
  state.effects.composite = true;
  let { ctx, t } = target(300, 200);
  r2d.render2d(t);
  assert.deepEqual(callsOf(ctx, 'set:globalCompositeOperation'), ['lighter', 'source-over']);
  state.type = 'no-such-type';
  ({ ctx, t } = target(300, 200));
  r2d.render2d(t);
  assert.equal(ctx.paints.stroke + ctx.paints.fill, 0);
  assert.equal(ctx.paints.fillRect, 1);
});

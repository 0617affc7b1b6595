// The spiral family: six curves fitted to the view and stroked as coloured strips, and the
// phyllotaxis of stamped dots. Attaches draw functions and control rows to the 2D entries.
import { TYPES_2D } from '../../core/types-2d.js';
import { state } from '../../core/state.js';
import { TAU, hash11, makeRng, normalize } from '../../core/util.js';
import { strokeStrip } from './strokes.js';
import { paintBrushes } from './brush.js';

const GOLDEN = Math.PI * (3 - Math.sqrt(5));
// Round half up, as the sample counts are defined.
const roundUp = (x) => Math.floor(x + 0.5);
const density = (o) => Number(o && o.density);
/** Sample count from the density option, never below the floor. */
export const samples = (base, floor, o) => Math.max(floor, roundUp(base * density(o)) || 0);

/** n points of f(θ) for θ evenly from 0 to θmax, both ends included. */
function curve(n, thetaMax, f) {
  const pts = new Array(n);
  const step = n > 1 ? thetaMax / (n - 1) : 0;
  for (let i = 0; i < n; i++) pts[i] = f(step * i, i);
  return pts;
}

// A parameter that scales every point alike would vanish in the fit. For the two that have a
// slider (the hyperbolic spiral's pull, the coiled rose's growth) the curve keeps the fit it has
// at the seed's own value and grows or shrinks with the slider about its pole: the seed's picture
// is unchanged, and the slider acts.
const SIZE_KEYS = { hyperbolic: 'a', rose: 'growth' };

// The seed's own value of the size parameter, drawn once per type and seed rather than per frame.
let seeded = { id: null, seed: null, value: NaN };
function seedValue(id, key) {
  if (seeded.id !== id || seeded.seed !== state.seed) {
    seeded = { id, seed: state.seed, value: Number(TYPES_2D[id].seed(makeRng(state.seed))[key]) };
  }
  return seeded.value;
}

/** The seed's value of a type's size parameter over the slider's: the fit's scale factor. */
function sizeRatio(id, p) {
  const key = SIZE_KEYS[id];
  return key ? seedValue(id, key) / Number(p[key]) : 1;
}

const stroked = (id, build) => (p, ctx, half, getColor, o) => {
  strokeStrip(ctx, normalize(build(p, o), sizeRatio(id, p)), half, getColor, o.stroke, 0, o);
};

export const SPIRAL_POINTS = {
  archimedean: (p, o) =>
    curve(samples(1200, 50, o), p.turns * TAU, (t) => {
      const r = p.a + p.b * t;
      return [r * Math.cos(t + p.rot), r * Math.sin(t + p.rot)];
    }),
  logarithmic: (p, o) =>
    curve(samples(1200, 50, o), p.turns * TAU, (t) => {
      const r = p.a * Math.exp(p.b * t);
      const a = p.direction * t + p.rot;
      return [r * Math.cos(a), r * Math.sin(a)];
    }),
  fermat: (p, o) =>
    curve(samples(1500, 100, o), p.turns * TAU, (t, i) => {
      const r = (i % 2 === 0 ? 1 : -1) * p.a * Math.sqrt(t);
      return [r * Math.cos(t + p.rot), r * Math.sin(t + p.rot)];
    }),
  hyperbolic: (p, o) => {
    const n = samples(1500, 100, o);
    const pts = new Array(n);
    for (let i = 0; i < n; i++) {
      const t = p.thetaMin + ((p.thetaMax - p.thetaMin) * i) / (n - 1);
      const r = p.a / t;
      pts[i] = [r * Math.cos(t + p.rot), r * Math.sin(t + p.rot)];
    }
    return pts;
  },
  rose: (p, o) =>
    curve(samples(1500, 200, o), p.turns * TAU, (t) => {
      const r = p.growth * t * (0.6 + 0.4 * Math.cos(p.k * t));
      return [r * Math.cos(t + p.rot), r * Math.sin(t + p.rot)];
    }),
};

/** The arms of `multi-arm`, fitted to the view together: an array of point lists. */
export function multiArmPoints(p, o) {
  const arms = Math.max(1, Math.round(p.arms) || 0);
  const perArm = Math.max(50, Math.floor(samples(1500, 200, o) / arms));
  const thetaMax = p.turns * TAU;
  const all = [];
  for (let j = 0; j < arms; j++) {
    const off = p.rot0 + (j * TAU) / arms;
    for (let i = 0; i < perArm; i++) {
      const t = (thetaMax * i) / (perArm - 1);
      const r = p.a * Math.exp(p.b * t);
      const a = p.direction * t + off;
      all.push([r * Math.cos(a), r * Math.sin(a)]);
    }
  }
  const fitted = normalize(all);
  const out = [];
  for (let j = 0; j < arms; j++) out.push(fitted.slice(j * perArm, (j + 1) * perArm));
  return out;
}

function drawMultiArm(p, ctx, half, getColor, o) {
  const arms = multiArmPoints(p, o);
  arms.forEach((pts, j) => strokeStrip(ctx, pts, half, getColor, o.stroke, j / arms.length, o));
}

function drawPhyllotaxis(p, ctx, half, getColor, o) {
  const n = samples(1500, 100, o);
  const g = GOLDEN + p.drift;
  const pts = new Array(n);
  for (let i = 0; i < n; i++) {
    const r = p.c * Math.sqrt(i);
    const t = i * g + p.rot;
    pts[i] = [r * Math.cos(t), r * Math.sin(t)];
  }
  const fitted = normalize(pts);
  const k = 0.92 * half;
  const j = (o.jitter || 0) * k;
  const dots = new Array(3 * n);
  const colors = new Array(n);
  for (let i = 0; i < n; i++) {
    const t = n > 1 ? i / (n - 1) : 0;
    dots[3 * i] = fitted[i][0] * k + (j ? hash11(1.7 * i) * j : 0);
    dots[3 * i + 1] = fitted[i][1] * k + (j ? hash11(3.1 * i) * j : 0);
    dots[3 * i + 2] = ((1.5 + 4.0 * t) * o.stroke) / 2;
    colors[i] = getColor(t);
  }
  // Later, larger dots paint over earlier ones (the stamps keep their order where they overlap).
  ctx.globalAlpha = 0.92;
  paintBrushes(ctx, dots, colors, 'fill');
  ctx.globalAlpha = 1;
}

const ROWS = {
  archimedean: [['turns', 'Turns', 2, 30, 0.1], ['b', 'Spacing', 0.005, 0.05, 0.001]],
  logarithmic: [['turns', 'Turns', 1, 10, 0.1], ['b', 'Growth', 0.05, 0.4, 0.005]],
  fermat: [['turns', 'Turns', 4, 40, 0.5]],
  hyperbolic: [['thetaMax', 'Reach', 5, 80, 1], ['a', 'Pull', 0.2, 1.5, 0.01]],
  phyllotaxis: [['drift', 'Angle drift', -0.012, 0.012, 0.0001]],
  rose: [['k', 'Petals (k)', 2, 12, 1], ['turns', 'Turns', 4, 30, 0.5], ['growth', 'Growth', 0.003, 0.03, 0.001]],
  'multi-arm': [['arms', 'Arms', 2, 12, 1], ['turns', 'Turns', 1, 8, 0.1], ['b', 'Growth', 0.05, 0.35, 0.005]],
};

const DRAWS = {
  ...Object.fromEntries(Object.entries(SPIRAL_POINTS).map(([id, build]) => [id, stroked(id, build)])),
  phyllotaxis: drawPhyllotaxis,
  'multi-arm': drawMultiArm,
};

for (const [id, draw] of Object.entries(DRAWS)) {
  TYPES_2D[id].draw = draw;
  TYPES_2D[id].controls = ROWS[id];
}

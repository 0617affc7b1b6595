// The 2D generators, in the order of the type list. Each seed function draws its parameters in
// a fixed order (the record's key order is that order). Draw functions and control rows are
// attached by the renderer modules.
import { TAU } from './util.js';

const entry = (label, seed, extra = {}) => ({ label, renderer: '2d', seed, controls: [], ...extra });

// The Julia set of a c outside the Mandelbrot set is a dust, and for a c well outside it a dust
// too fine and too sparse to see: the frame is the plain outside colour. The nearer c lies to the
// set, the longer the orbit of 0 stays bounded and the larger the dust's pieces. Draws of c repeat
// until that orbit stays within radius 2 for JULIA_LEAST_PASSES passes; a seed that finds none
// within the cap takes a c on the drawn ring at the edge of the set.
const JULIA_LEAST_PASSES = 10;
const JULIA_TRIES = 200;
const JULIA_FALLBACK = { cRe: -0.8, cIm: 0.156 };
/** How many passes of z ↦ z² + c the orbit of 0 stays within radius 2, at most `most`. */
export function juliaCriticalPasses(cRe, cIm, most = JULIA_LEAST_PASSES) {
  let zr = 0;
  let zi = 0;
  for (let i = 0; i < most; i++) {
    if (zr * zr + zi * zi > 4) return i;
    const t = zr * zr - zi * zi + cRe;
    zi = 2 * zr * zi + cIm;
    zr = t;
  }
  return most;
}
function visibleJuliaC(r) {
  for (let i = 0; i < JULIA_TRIES; i++) {
    const angle = r.uniform(0, TAU);
    const radius = r.uniform(0.7, 0.9);
    const c = { cRe: radius * Math.cos(angle), cIm: radius * Math.sin(angle) };
    if (juliaCriticalPasses(c.cRe, c.cIm) >= JULIA_LEAST_PASSES) return c;
  }
  return { ...JULIA_FALLBACK };
}

export const TYPES_2D = {
  archimedean: entry('Archimedean', (r) => ({
    a: r.uniform(0, 0.05), b: r.uniform(0.012, 0.025), turns: r.uniform(6, 14), rot: r.uniform(0, TAU),
  })),
  logarithmic: entry('Logarithmic', (r) => ({
    a: r.uniform(0.005, 0.02), b: r.uniform(0.12, 0.22), turns: r.uniform(3, 6), rot: r.uniform(0, TAU),
    direction: r.choice([-1, 1]),
  })),
  fermat: entry('Fermat', (r) => ({
    a: r.uniform(0.04, 0.07), turns: r.uniform(8, 18), rot: r.uniform(0, TAU),
  })),
  hyperbolic: entry('Hyperbolic', (r) => ({
    a: r.uniform(0.4, 0.8), thetaMin: r.uniform(0.6, 1.2), thetaMax: r.uniform(20, 40), rot: r.uniform(0, TAU),
  })),
  phyllotaxis: entry('Phyllotaxis', (r) => ({
    drift: r.uniform(-0.002, 0.002), c: r.uniform(0.012, 0.022), rot: r.uniform(0, TAU),
  })),
  rose: entry('Rose (coiled)', (r) => ({
    k: r.choice([2, 3, 4, 5, 6, 7]), growth: r.uniform(0.008, 0.018), turns: r.uniform(8, 16), rot: r.uniform(0, TAU),
  })),
  'multi-arm': entry('Multi-arm', (r) => ({
    arms: r.choice([2, 3, 4, 5, 6]), a: r.uniform(0.01, 0.02), b: r.uniform(0.14, 0.2), turns: r.uniform(2.5, 4.5),
    rot0: r.uniform(0, TAU), direction: r.choice([-1, 1]),
  })),
  'fractal-phyllotaxis': entry('Fractal phyllotaxis', (r) => ({
    nOuter: r.randint(90, 140), nInner: r.randint(28, 55), driftOuter: r.uniform(-0.0008, 0.0008),
    driftInner: r.uniform(-0.002, 0.002), rotOuter: r.uniform(0, TAU), rotInnerBase: r.uniform(0, TAU),
    innerScale: r.uniform(0.055, 0.095),
  })),
  'fractal-rose': entry('Fractal rose', (r) => ({
    k: r.choice([3, 4, 5]), shrink: r.uniform(0.32, 0.4), rotInc: r.uniform(-0.4, 0.4),
  })),
  'pythagoras-tree': entry('Pythagoras tree', (r) => ({
    angle: r.uniform(0.45, 0.95), twist: r.uniform(-0.25, 0.25), roll: r.uniform(-0.4, 0.4), spread: r.uniform(0.85, 1.0),
  })),
  'recursive-log-spiral': entry('Recursive log spiral', (r) => ({
    turns: r.uniform(0.7, 1.4), growth: r.uniform(0.15, 0.28), branches: r.choice([2, 3, 3, 4]),
    shrink: r.uniform(0.35, 0.55), twist: r.uniform(-0.6, 0.6), direction: r.choice([-1, 1]),
  })),
  'apollonian-gasket': entry('Apollonian gasket', (r) => ({
    radius: r.uniform(0.78, 0.94), depth: r.choice([5, 6, 7]), wobble: r.uniform(-0.25, 0.25),
  })),
  'svg-fractal': entry('SVG Fractal', () => ({
    presetKey: 'zelvora_logo', customSvgs: {}, ruleIdx: 2, depth: 0, ruleParam: 60,
  }), { actions: [] }),
  julia: entry('Julia set', (r) => ({
    ...visibleJuliaC(r), iters: r.choice([90, 120, 160]), zoom: r.uniform(0.9, 1.4),
  }), { svgable: false }),
};

// The 2D generators, in the order of the type list. Each seed function draws its parameters in
// a fixed order (the record's key order is that order). Draw functions and control rows are
// attached by the renderer modules.
import { TAU } from './util.js';

const entry = (label, seed, extra = {}) => ({ label, renderer: '2d', seed, controls: [], ...extra });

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
  julia: entry('Julia set', (r) => {
    const angle = r.uniform(0, TAU);
    const radius = r.uniform(0.7, 0.9);
    return { cRe: radius * Math.cos(angle), cIm: radius * Math.sin(angle), iters: r.choice([90, 120, 160]), zoom: r.uniform(0.9, 1.4) };
  }, { svgable: false }),
};

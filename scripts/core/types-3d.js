// The ray-marched types, in the order of the type list. Seed functions draw in the order the
// parameters are listed; constants draw nothing. Materials are built lazily by the 3D host,
// which also attaches `init`, `_uniforms`, `updateUniforms` and the control rows.
import { framedDistance, pseudoKleinianDE } from './framing-3d.js';

const entry = (label, cameraDistance, seed) => ({
  label, renderer: '3d', cameraDistance, seed, controls: [], material: null,
});

const kifs = (uScale, off, rotXZ, rotYZ) => () => ({
  uScale, offX: off, offY: off, offZ: off, rotXZ, rotYZ, iterations: 8, epsilon: 0.001, maxSteps: 96,
});

// The minimal surfaces fill all space, so the camera always stands inside the lattice. Its
// distance is a fixed share of the lattice period: in field units every seed then starts from the
// same spot, clear of the shell and with open channels in view. Schwarz P's cell centre is the
// origin; the gyroid's surface passes through it, so that camera stands further out in a channel.
const periods = (k) => (p) => (k * 2 * Math.PI) / (Number(p && p.uFreq) > 1e-4 ? Number(p.uFreq) : 2.0);

const tpms = (r) => ({
  uFreq: r.uniform(1.5, 2.8), uThick: r.uniform(0.08, 0.25), iterations: 1, epsilon: 0.0008, maxSteps: 80,
});

// The map q -> q² + c commutes with turns of the imaginary parts about the direction of c's
// imaginary part v, and keeps the plane of 1 and that direction, where it is the complex map of
// x + |v| i. The set for c = x + v is connected exactly when that complex constant lies in the
// Mandelbrot set; outside it the set is dust, and the slice shows fragments or nothing. In the main
// cardioid, where the fixed point attracts (|1 - √(1 - 4c)| < 1), the origin's orbit settles on
// it in all four dimensions, and the set is one solid piece around the origin. Draws of c repeat
// until one lands there; a seed that finds none within the cap takes the program's starting c.
const JULIA_TRIES = 2000;
/** Whether the complex constant x + |(y, z, w)| i of c = (x, y, z, w) lies in the main cardioid. */
export function juliaIsSolid(cx, cy, cz, cw) {
  const x = 1 - 4 * cx;
  const y = -4 * Math.hypot(cy, cz, cw);
  const m = Math.hypot(x, y);
  const re = Math.sqrt((m + x) / 2);
  const im = Math.sqrt(Math.max(0, (m - x) / 2));
  return Math.hypot(1 - re, im) < 1;
}
function solidJuliaC(r) {
  for (let i = 0; i < JULIA_TRIES; i++) {
    const c = { cx: r.uniform(-1.5, 1.5), cy: r.uniform(-1.5, 1.5), cz: r.uniform(-1.5, 1.5), cw: r.uniform(-1.5, 1.5) };
    if (juliaIsSolid(c.cx, c.cy, c.cz, c.cw)) return c;
  }
  return { cx: -1.0, cy: 0.2, cz: 0.0, cw: 0.0 };
}

// Every point outside the cube of half side 2 (s + 1) / (s - 1) escapes the box fractal of scale
// s, and the solid swells toward that cube as the scale nears 1: from the start distance a scale
// under 1.8 walls the whole view. Draws of the scale repeat until it is at least BOX_LEAST_SCALE
// (the cube's half side at most 7); a seed that finds none within the cap takes 2.
const BOX_LEAST_SCALE = 1.8;
const BOX_TRIES = 64;
function framedBoxScale(r) {
  for (let i = 0; i < BOX_TRIES; i++) {
    const s = r.uniform(1.5, 2.5);
    if (s >= BOX_LEAST_SCALE) return s;
  }
  return 2.0;
}

export const TYPES_3D = {
  'test-3d-screen': entry('Test 3D screen (M2 validation)', 4, () => ({})),
  mandelbulb: entry('Mandelbulb', 4, (r) => ({
    power: r.uniform(7, 9.5), iterations: r.choice([8, 10, 12]), bailout: 2.0, epsilon: 0.0008, maxSteps: 96,
  })),
  mandelbox: entry('Mandelbox', 16, (r) => ({
    uScale: framedBoxScale(r), iterations: 12, epsilon: 0.001, maxSteps: 96,
  })),
  menger: entry('Menger sponge', 6, (r) => ({
    iterations: r.choice([3, 4, 5]), epsilon: 0.001, maxSteps: 128,
  })),
  'quaternion-julia': entry('Quaternion Julia', 4, (r) => ({
    ...solidJuliaC(r), sliceW: 0.0, bailout: 4.0, iterations: r.choice([8, 10, 12]), epsilon: 0.001, maxSteps: 96,
  })),
  'kifs-tetra': entry('KIFS tetra', 8, kifs(2.0, 1.0, 0.0, 0.0)),
  'kifs-octa': entry('KIFS octa', 8, kifs(2.0, 1.0, Math.PI / 4, 0.0)),
  // Scale 3 with offset 1.2 folds into a dust that spans about a unit around the origin: from 8 it
  // is a speck, from 2.2 it fills the middle of the stage.
  'kifs-cube': entry('KIFS cube', 2.2, kifs(3.0, 1.2, 0.0, Math.PI / 6)),
  // The solid's extent follows the seed (its scale most), so the camera stands outside it at the
  // distance nearest 25 from which the surface covers about half of a coarse grid of rays.
  'pseudo-kleinian': entry('Pseudo-Kleinian', (p, camera = { yaw: 0, pitch: 0.3, fov: 1.2 }) =>
    framedDistance(pseudoKleinianDE, p, camera, { base: 25, min: 8, max: 30, bound: 200, cover: 0.45, epsilonRef: 0.0008 }), (r) => ({
    uScale: r.uniform(1.05, 1.55), uSphereScale: r.uniform(0.1, 0.35), iterations: r.choice([10, 12, 14]),
    epsilon: 0.0008, maxSteps: 96,
  })),
  'sierpinski-tet': entry('Sierpinski tetrahedron', 7, (r) => ({
    uScale: 2.0, offX: 1.0, offY: 1.0, offZ: 1.0, uTwist: r.uniform(-0.3, 0.3), iterations: r.choice([10, 14, 18]),
    epsilon: 0.0008, maxSteps: 96,
  })),
  'apollonian-3d': entry('Apollonian 3D', 45, (r) => ({
    uK: r.uniform(1.05, 1.35), iterations: r.choice([8, 10, 12]), epsilon: 0.0008, maxSteps: 96,
  })),
  'tpms-schwarz': entry('TPMS Schwarz P', periods(0.25), tpms),
  'tpms-gyroid': entry('TPMS Gyroid', periods(0.75), tpms),
  'hybrid-bulbox': entry('Hybrid (Bulb↔Box)', 10, (r) => ({
    uPower: r.uniform(7, 9), uBailout: 2.0, uMboxScale: r.uniform(1.8, 2.4), uBlend: r.uniform(0.3, 0.7),
    iterations: 8, epsilon: 0.0008, maxSteps: 80,
  })),
};

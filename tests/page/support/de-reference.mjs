// Double-precision JavaScript twins of the fragment programs' distance estimators and of their
// sphere tracer, written from the same rules, so tests can check worked values and compare a
// rendered frame's hit/miss pattern pixel by pixel. `u` holds the uniform values by name
// (vectors as arrays). Each estimator is (p, u, t, noHit): t the sample's ray distance, noHit the
// value a guard returns (the sample's hit threshold; uEpsilon when not given).

import { hitThreshold } from '../../../scripts/render/3d/shaders/common.glsl.js';

const len = (v) => Math.hypot(...v);
const add = (a, b) => a.map((x, i) => x + b[i]);
const scale = (a, k) => a.map((x) => x * k);
const dot = (a, b) => a.reduce((s, x, i) => s + x * b[i], 0);
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const fract = (x) => x - Math.floor(x);
const mod = (x, y) => x - y * Math.floor(x / y);
const rot2 = (a, u, v) => [Math.cos(a) * u + Math.sin(a) * v, -Math.sin(a) * u + Math.cos(a) * v];

function bulb(pos, u, guarded, noHit = u.uEpsilon) {
  let z = [...pos];
  let dr = 1;
  let r = 0;
  const P = u.uPower;
  for (let i = 0; i < 32 && i < u.uIterations; i++) {
    r = len(z);
    if (r > u.uBailout) break;
    let theta = Math.acos(z[2] / (guarded ? Math.max(r, 1e-8) : r));
    let phi = Math.atan2(z[1], z[0]);
    dr = r ** (P - 1) * P * dr + 1;
    const zr = r ** P;
    theta *= P;
    phi *= P;
    z = add(scale([Math.sin(theta) * Math.cos(phi), Math.sin(phi) * Math.sin(theta), Math.cos(theta)], zr), pos);
  }
  if (r <= 0) return noHit;
  return (0.5 * Math.log(r) * r) / (guarded ? Math.max(dr, 1e-8) : dr);
}

function box(pos, u, S, noHit = u.uEpsilon) {
  let z = [...pos];
  let dr = 1;
  for (let i = 0; i < 16 && i < u.uIterations; i++) {
    z = z.map((c) => clamp(c, -1, 1) * 2 - c);
    const r2 = dot(z, z);
    if (r2 < 0.25) {
      z = scale(z, 4);
      dr *= 4;
    } else if (r2 < 1) {
      z = scale(z, 1 / r2);
      dr /= r2;
    }
    z = add(scale(z, S), pos);
    dr = dr * Math.abs(S) + 1;
  }
  if (Math.abs(dr) <= 0) return noHit;
  return len(z) / Math.abs(dr);
}

const qmul = (a, b) => [
  a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
  a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
  a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
  a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0],
];

const boxSDF = (p, b) => {
  const d = p.map((c, i) => Math.abs(c) - b[i]);
  return Math.min(Math.max(...d), 0) + len(d.map((c) => Math.max(c, 0)));
};
const crossSDF = (p) =>
  Math.min(boxSDF(p, [1e6, 1, 1]), boxSDF([p[1], p[2], p[0]], [1, 1e6, 1]), boxSDF([p[2], p[0], p[1]], [1, 1, 1e6]));

/**
 * The hybrid's two values that follow from its uniforms alone, which the program reads from the
 * uniforms the page computes once a frame: the bulb's estimate on its escape sphere (uEscapeGap)
 * and the top of its first pass's range on the lobe sphere (uLobeTop).
 */
export const hybridEscapeGap = (u) => 0.5 * u.uBailout * Math.log(u.uBailout);
export function hybridLobeTop(u) {
  const R = Math.min(u.uBailout, 1.2);
  const P = u.uPower;
  const firstPass = (z) => (0.5 * Math.log(z) * z) / Math.max(P * R ** (P - 1) + 1, 1e-8);
  const farthest = firstPass(R ** P + R);
  return farthest - 0.05 * (farthest - firstPass(Math.max(R ** P - R, 1e-3)));
}

export const DE = {
  mandelbulb: (p, u, t, noHit) => bulb(p, u, false, noHit),
  mandelbox: (p, u, t, noHit) => box(p, u, u.uScale, noHit),
  'quaternion-julia': (pos, u, t, noHit = u.uEpsilon) => {
    let z = [...pos, u.uSliceW];
    const c = [u.uCx, u.uCy, u.uCz, u.uCw];
    let dz = [1, 0, 0, 0];
    for (let i = 0; i < 16 && i < u.uIterations; i++) {
      dz = scale(qmul(z, dz), 2);
      z = add(qmul(z, z), c);
      if (dot(z, z) > u.uBailout) break;
    }
    const zl = len(z);
    const dzl = len(dz);
    if (zl <= 0 || dzl <= 0) return noHit;
    return (0.5 * zl * Math.log(zl)) / dzl;
  },
  // `tap` marks one of the normal's taps, which always takes the bulb's carving; a sample of the
  // march leaves it out where the mix alone is no hit.
  'hybrid-bulbox': (p, u, t, noHit = u.uEpsilon, tap = false) => {
    const r = len(p);
    const B = u.uBailout;
    const swell = u.uBlend * (1 - u.uBlend) * 4;
    const dx = box(p, u, u.uMboxScale, noHit);
    if (!(B > 1 && r > B)) return bulb(p, u, true, noHit) * (1 - u.uBlend) + dx * u.uBlend - swell;
    const d = Math.hypot(hybridEscapeGap(u), r - B) * (1 - u.uBlend) + dx * u.uBlend - swell;
    if (d >= noHit && !tap) return d;
    const R = Math.min(B, 1.2);
    return d + (1 - u.uBlend) * 3 * Math.max(bulb(scale(p, R / r), u, true, noHit) - hybridLobeTop(u), 0);
  },
  menger: (p, u) => {
    let d = boxSDF(p, [1, 1, 1]);
    let s = 1;
    for (let i = 0; i < 6 && i < u.uIterations; i++) {
      const a = p.map((c) => mod(c * s, 2) - 1);
      s *= 3;
      const r = a.map((c) => Math.abs(1 - 3 * Math.abs(c)));
      d = Math.max(d, crossSDF(r) / s);
    }
    return d;
  },
  kifs: (p0, u, t, noHit = u.uEpsilon) => {
    const s = Math.abs(u.uScale);
    if (s <= 0) return noHit;
    let p = [...p0];
    for (let i = 0; i < 16 && i < u.uIterations; i++) {
      p = p.map(Math.abs);
      if (p[0] < p[1]) p = [p[1], p[0], p[2]];
      if (p[0] < p[2]) p = [p[2], p[1], p[0]];
      if (p[1] < p[2]) p = [p[0], p[2], p[1]];
      p = p.map((c, k) => c * u.uScale - u.uOffset[k]);
      [p[0], p[2]] = rot2(u.uRotXZ, p[0], p[2]);
      [p[1], p[2]] = rot2(u.uRotYZ, p[1], p[2]);
    }
    return (len(p) - 1) * s ** -u.uIterations;
  },
  'sierpinski-tet': (z0, u, t, noHit = u.uEpsilon) => {
    const s = Math.abs(u.uScale);
    if (s <= 0) return noHit;
    let z = [...z0];
    for (let i = 0; i < 24 && i < u.uIterations; i++) {
      [z[0], z[2]] = rot2(u.uTwist, z[0], z[2]);
      if (z[0] + z[1] < 0) z = [-z[1], -z[0], z[2]];
      if (z[0] + z[2] < 0) z = [-z[2], z[1], -z[0]];
      if (z[1] + z[2] < 0) z = [z[0], -z[2], -z[1]];
      z = z.map((c, k) => c * u.uScale - u.uOffset[k] * (u.uScale - 1));
    }
    return (len(z) - 2) * s ** -u.uIterations;
  },
  'pseudo-kleinian': (pos, u, t = 0, noHit = u.uEpsilon) => {
    const detail = Math.min(t * ((2 * Math.tan(u.uCamFov * 0.5)) / 360), 0.05);
    const cSize = [1, 1, 1.3];
    let z = [...pos];
    let sc = 1;
    for (let i = 0; i < 16 && i < u.uIterations; i++) {
      z = z.map((c, k) => 2 * clamp(c, -cSize[k], cSize[k]) - c);
      const r2 = dot(z, z);
      const k = Math.max(u.uSphereScale / Math.max(r2, 1e-6), 1);
      z = scale(z, k);
      sc *= k;
      z = add(scale(z, u.uScale), pos);
      sc = sc * Math.abs(u.uScale) + 1;
      if (dot(z, z) > 16 * 16) return len(z) / Math.abs(sc);
      if (Math.abs(sc) * detail > 2 ** ((Math.trunc(u.uIterations) - 14) * 0.25)) break;
    }
    const l = Math.hypot(z[0], z[1]);
    let rxy = l - 4;
    const n = l * z[2];
    rxy = Math.max(rxy, -n / 4);
    if (Math.abs(sc) <= 0) return noHit;
    return rxy / Math.abs(sc);
  },
  'apollonian-3d': (p0, u, t, noHit = u.uEpsilon) => {
    let p = [...p0];
    let sc = 1;
    for (let i = 0; i < 12 && i < u.uIterations; i++) {
      p = p.map((c) => -1 + 2 * fract(0.5 * c + 0.5));
      const r2 = Math.max(dot(p, p), 1e-6);
      const k = u.uK / r2;
      p = scale(p, k);
      sc *= k;
    }
    if (sc < 1e-6) return noHit;
    return (0.25 * Math.abs(p[1])) / sc;
  },
  tpms: (p, u, t, noHit = u.uEpsilon) => {
    if (u.uFreq < 1e-4) return noHit;
    const q = scale(p, u.uFreq);
    const field = u.uTpmsKind === 0
      ? Math.cos(q[0]) + Math.cos(q[1]) + Math.cos(q[2])
      : Math.sin(q[0]) * Math.cos(q[1]) + Math.sin(q[1]) * Math.cos(q[2]) + Math.sin(q[2]) * Math.cos(q[0]);
    return (Math.abs(field) - u.uThick) / (u.uFreq * 1.7320508);
  },
};
for (const k of ['kifs-tetra', 'kifs-octa', 'kifs-cube']) DE[k] = DE.kifs;
for (const k of ['tpms-schwarz', 'tpms-gyroid']) DE[k] = DE.tpms;

const normalize = (v) => scale(v, 1 / len(v));
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

/** The camera ray through buffer coordinate uv ∈ [0, 1]². */
export function cameraRay(uv, res, camPos, camTarget, fov) {
  const px = (uv[0] - 0.5) * 2 * (res[0] / Math.max(res[1], 1e-6));
  const py = (uv[1] - 0.5) * 2;
  const forward = normalize(camTarget.map((c, i) => c - camPos[i]));
  const right = normalize(cross(forward, [0, 1, 0]));
  const up = cross(right, forward);
  const focal = 1 / Math.tan(fov * 0.5);
  const rd = normalize(add(add(scale(right, px), scale(up, py)), scale(forward, focal)));
  return { ro: [...camPos], rd };
}

/** The angle one pixel spans, from the uniforms' fov and logical height; 0 without them. */
export function pixelAngle(u) {
  return u.uResolution && u.uCamFov ? (2 * Math.tan(u.uCamFov * 0.5)) / Math.max(u.uResolution[1], 1) : 0;
}

/**
 * Sphere-traces one ray: {hit, steps, t}. `bound` is the program's constant ray-march bound,
 * `epsilonRef` the surface threshold at which the program grants one pixel's footprint (the
 * type's starting one; by default the threshold in use). A sample hits under its hit threshold.
 */
export function march(de, u, ro, rd, bound = 256, epsilonRef = u.uEpsilon) {
  let t = 0;
  let steps = 0;
  const angle = pixelAngle(u);
  for (let i = 0; i < bound && i < u.uMaxSteps; i++) {
    const threshold = hitThreshold(t, angle, u.uEpsilon, epsilonRef);
    const d = de(add(ro, scale(rd, t)), u, t, threshold);
    steps = i;
    if (d < threshold) return { hit: true, steps, t };
    if (t > 30) break;
    t += d;
  }
  return { hit: false, steps, t };
}

/** The hit mask of a w × h buffer, row 0 at the bottom as the drawing buffer stores it. */
export function hitMask(type, u, w, h, bound, epsilonRef = u.uEpsilon) {
  const de = DE[type];
  const mask = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const { ro, rd } = cameraRay([(x + 0.5) / w, (y + 0.5) / h], u.uResolution, u.uCamPos, u.uCamTarget, u.uCamFov);
      mask[y * w + x] = march(de, u, ro, rd, bound, epsilonRef).hit ? 1 : 0;
    }
  }
  return mask;
}

/** The float form of the palette's HSL conversion. */
export function hslToRgb(h, s, l) {
  if (s === 0) return [l, l, l];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const hue = (t) => {
    t = fract(t);
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [hue(h + 1 / 3), hue(h), hue(h - 1 / 3)];
}

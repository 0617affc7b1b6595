// Start distances found by marching: for a solid whose extent changes with its seed, the camera
// distance nearest the type's own from which the camera stands outside the solid and a coarse
// grid of rays reaches the surface within the step budget, with no wall filling the view.

const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, k) => [a[0] * k, a[1] * k, a[2] * k];
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const norm = (a) => scale(a, 1 / (Math.hypot(a[0], a[1], a[2]) || 1));
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

// Rows of the view whose pixel sizes the pseudo-Kleinian's detail, and the Iterations value at
// which its finest level is one such pixel, a quarter octave of running scale finer per iteration
// more (as in its fragment program).
const PK_DETAIL_ROWS = 360;
const PK_DETAIL_ITERATIONS = 14;

/** The world size of one detail pixel at distance 1 for a camera of vertical field of view `fov`. */
export const detailAngle = (fov) => (2 * Math.tan(fov * 0.5)) / PK_DETAIL_ROWS;

/**
 * The pseudo-Kleinian estimator in double precision, from the same rules as its fragment program;
 * `detail` is the size of a detail pixel at the sample, capped like the hit test's footprint (0:
 * every iteration runs).
 */
export function pseudoKleinianDE(pos, p, detail = 0) {
  const size = [1, 1, 1.3];
  let z = [...pos];
  let sc = 1;
  for (let i = 0; i < 16 && i < p.iterations; i++) {
    z = z.map((c, k) => 2 * clamp(c, -size[k], size[k]) - c);
    const k = Math.max(p.uSphereScale / Math.max(z[0] * z[0] + z[1] * z[1] + z[2] * z[2], 1e-6), 1);
    z = scale(z, k);
    sc *= k;
    z = add(scale(z, p.uScale), pos);
    sc = sc * Math.abs(p.uScale) + 1;
    if (z[0] * z[0] + z[1] * z[1] + z[2] * z[2] > 16 * 16) return Math.hypot(z[0], z[1], z[2]) / Math.abs(sc);
    if (Math.abs(sc) * Math.min(detail, FOOTPRINT_CAP) > 2 ** ((Math.trunc(p.iterations) - PK_DETAIL_ITERATIONS) * 0.25)) break;
  }
  const l = Math.hypot(z[0], z[1]);
  const rxy = Math.max(l - 4, -(l * z[2]) / 4);
  return Math.abs(sc) <= 0 ? p.epsilon : rxy / Math.abs(sc);
}

// The fragment programs' hit test: under the surface threshold or under one pixel's footprint at
// the sample's distance, capped at 0.05, both scaled by the square root of the surface threshold's
// ratio to the type's starting one (`k`); the footprint is that of a stage FRAME_ROWS px high.
const FRAME_ROWS = 270;
const FOOTPRINT_CAP = 0.05;
const FOOTPRINT_LIMIT = 0.18;

// Steps the ray takes to the surface, or -1 when it leaves the stage or runs out of steps.
function stepsToSurface(de, p, ro, rd, budget, angle, lod, k) {
  let t = 0;
  for (let i = 0; i < budget; i++) {
    const d = de(add(ro, scale(rd, t)), p, t * lod);
    if (d < Math.max(p.epsilon, Math.min(t * angle * k, FOOTPRINT_CAP * k, FOOTPRINT_LIMIT))) return i;
    if (t > 30) break;
    t += d;
  }
  return -1;
}

const GRID_W = 8;
const GRID_H = 5;

// Whether a camera at `pos` looking at `target` stands clear of the solid and sees its surface
// on at least the share `cover` of the grid's rays.
function frames(de, p, pos, target, fov, budget, cover, k) {
  if (de(pos, p) <= p.epsilon) return false;
  const forward = norm([target[0] - pos[0], target[1] - pos[1], target[2] - pos[2]]);
  const right = norm(cross(forward, [0, 1, 0]));
  const up = cross(right, forward);
  const focal = 1 / Math.tan(fov * 0.5);
  const angle = (2 * Math.tan(fov * 0.5)) / FRAME_ROWS;
  let hits = 0;
  let walls = 0;
  for (let y = 0; y < GRID_H; y++) {
    for (let x = 0; x < GRID_W; x++) {
      const px = (((x + 0.5) / GRID_W) - 0.5) * 2 * (GRID_W / GRID_H);
      const py = (((y + 0.5) / GRID_H) - 0.5) * 2;
      const rd = norm(add(add(scale(right, px), scale(up, py)), scale(forward, focal)));
      const s = stepsToSurface(de, p, pos, rd, budget, angle, detailAngle(fov), k);
      if (s >= 0) hits++;
      if (s >= 0 && s <= 1) walls++;
    }
  }
  return hits >= Math.max(2, cover * GRID_W * GRID_H) && walls <= (GRID_W * GRID_H) / 4;
}

/**
 * The distance nearest `base` (tried outward first, in `step`s within [min, max]) at which the
 * camera, at its yaw and pitch about its target, frames the surface on at least the share
 * `cover` of a coarse grid of rays; `base` when none does. `epsilonRef` is the type's starting
 * surface threshold.
 */
export function framedDistance(de, p, camera, { base, min, max, step = 0.5, bound = 200, cover = 0, epsilonRef = p.epsilon }) {
  const foot = Math.sqrt(p.epsilon / epsilonRef) || 1;
  const budget = Math.min(Number(p.maxSteps) || bound, bound);
  const target = [camera.targetX || 0, camera.targetY || 0, camera.targetZ || 0];
  const cp = Math.cos(camera.pitch);
  const at = (d) => add(target, [d * cp * Math.sin(camera.yaw), d * Math.sin(camera.pitch), d * cp * Math.cos(camera.yaw)]);
  for (let k = 0; base + k * step <= max || base - k * step >= min; k++) {
    for (const d of k === 0 ? [base] : [base + k * step, base - k * step]) {
      if (d >= min && d <= max && frames(de, p, at(d), target, camera.fov, budget, cover, foot)) return d;
    }
  }
  return base;
}

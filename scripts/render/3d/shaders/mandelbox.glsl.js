// Mandelbox: box fold, sphere fold and scale, with no escape test.
import { fractalProgram } from './common.glsl.js';

/** The estimator text, with the scale read from the uniform named `S`. */
export function mandelboxEstimator(S) {
  return `float mandelboxDE(vec3 pos) {
  vec3 z = pos;
  float dr = 1.0;
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    z = clamp(z, -1.0, 1.0) * 2.0 - z;
    float r2 = dot(z, z);
    // Sphere fold as one factor: 4 inside the minimum radius, 1/r2 up to the fixed one, 1
    // beyond (1/0.25 and 1/1 are exact, so the clamp gives the same factors as the branches).
    float k = 1.0 / clamp(r2, 0.25, 1.0);
    z *= k;
    dr *= k;
    z = ${S} * z + pos;
    dr = dr * abs(${S}) + 1.0;
  }
  if (abs(dr) <= 0.0) return gNoHit;
  return length(z) / abs(dr);
}
`;
}

/**
 * Half side of a cube around the box fractal of scale `S`, or -1 when it has none. For |S| > 1
 * every point outside the cube of half side 2 (|S| + 1) / (|S| - 1) escapes; half a unit more
 * keeps the estimate there at 0.1 or above, a unit more at about 0.19 or above. The smaller
 * margin serves while the hit test's footprint cap (`footCap` of the tracer) is under 0.09, as at
 * the starting surface threshold; the larger one every threshold the hit test grants
 * (FOOTPRINT_LIMIT). Scales from -1 to 1 have no bound.
 */
export const mandelboxBound = (S) =>
  `(abs(${S}) > 1.0 ? 2.0 * (abs(${S}) + 1.0) / (abs(${S}) - 1.0) + (footCap < 0.09 ? 0.5 : 1.0) : -1.0)`;

/** The parts of the program, for building it with or without its bounding volume. */
export const MANDELBOX_PROGRAM = {
  ownUniforms: 'uniform float uScale;\n',
  estimator: mandelboxEstimator('uScale'),
  deName: 'mandelboxDE',
  marchBound: 256,
  epsilonRef: 0.001,
  bound: { cube: mandelboxBound('uScale') },
};

export const MANDELBOX_FRAGMENT = fractalProgram(MANDELBOX_PROGRAM);

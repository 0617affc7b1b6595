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
    // Sphere fold as one factor: 4 inside the minimum radius, 1/r2 up to the fixed one.
    float k = r2 < 0.25 ? 4.0 : (r2 < 1.0 ? 1.0 / r2 : 1.0);
    z *= k;
    dr *= k;
    z = ${S} * z + pos;
    dr = dr * abs(${S}) + 1.0;
  }
  if (abs(dr) <= 0.0) return uEpsilon;
  return length(z) / abs(dr);
}
`;
}

export const MANDELBOX_FRAGMENT = fractalProgram({
  ownUniforms: 'uniform float uScale;\n',
  estimator: mandelboxEstimator('uScale'),
  deName: 'mandelboxDE',
  marchBound: 256,
});

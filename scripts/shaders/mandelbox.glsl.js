// Mandelbox: box fold, sphere fold and scale, with no escape test.
import { fractalProgram } from './common.glsl.js';

export const MANDELBOX_FRAGMENT = fractalProgram({
  ownUniforms: 'uniform float uScale;\n',
  estimator: `float mandelboxDE(vec3 pos) {
  vec3 z = pos;
  float dr = 1.0;
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    z = clamp(z, -1.0, 1.0) * 2.0 - z;
    float r2 = dot(z, z);
    if (r2 < 0.25) {
      z *= 4.0;
      dr *= 4.0;
    } else if (r2 < 1.0) {
      z /= r2;
      dr /= r2;
    }
    z = uScale * z + pos;
    dr = dr * abs(uScale) + 1.0;
  }
  if (abs(dr) <= 0.0) return uEpsilon;
  return length(z) / abs(dr);
}
`,
  deName: 'mandelboxDE',
  marchBound: 256,
});

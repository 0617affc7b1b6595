// Menger sponge: the exact distance field of a cube with a cross removed at every level.
import { fractalProgram } from './common.glsl.js';

export const MENGER_FRAGMENT = fractalProgram({
  estimator: `float boxSDF(vec3 p, vec3 b) {
  vec3 d = abs(p) - b;
  return min(max(d.x, max(d.y, d.z)), 0.0) + length(max(d, 0.0));
}

float crossSDF(vec3 p) {
  float a = boxSDF(p, vec3(1e6, 1.0, 1.0));
  float b = boxSDF(p.yzx, vec3(1.0, 1e6, 1.0));
  float c = boxSDF(p.zxy, vec3(1.0, 1.0, 1e6));
  return min(a, min(b, c));
}

float mengerDE(vec3 p) {
  float d = boxSDF(p, vec3(1.0));
  float s = 1.0;
  for (int i = 0; i < 6; i++) {
    if (i >= uIterations) break;
    vec3 a = mod(p * s, 2.0) - 1.0;
    s *= 3.0;
    vec3 r = abs(1.0 - 3.0 * abs(a));
    d = max(d, crossSDF(r) / s);
  }
  return d;
}
`,
  deName: 'mengerDE',
  // The unit cube's corners; the estimate is never under the distance to the cube.
  extent: '1.7320508',
  marchBound: 256,
  epsilonRef: 0.001,
});

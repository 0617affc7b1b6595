// Apollonian 3D: a modular fold into the unit cell and a sphere inversion, a packing of spheres.
import { fractalProgram } from './common.glsl.js';

export const APOLLONIAN_3D_FRAGMENT = fractalProgram({
  ownUniforms: 'uniform float uK;\n',
  estimator: `float apollonianDE(vec3 p) {
  float scale = 1.0;
  for (int i = 0; i < 12; i++) {
    if (i >= uIterations) break;
    p = -1.0 + 2.0 * fract(0.5 * p + 0.5);
    float r2 = max(dot(p, p), 1e-6);
    float k = uK / r2;
    p *= k;
    scale *= k;
  }
  if (scale < 1e-6) return gNoHit;
  return 0.25 * abs(p.y) / scale;
}
`,
  deName: 'apollonianDE',
  marchBound: 256,
  epsilonRef: 0.0008,
});

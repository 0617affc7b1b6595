// Pseudo-Kleinian: box fold, max-form sphere fold and scale, capped by a tube.
import { fractalProgram } from './common.glsl.js';

export const PSEUDO_KLEINIAN_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uScale;
uniform float uSphereScale;
`,
  estimator: `float pseudoKleinianDE(vec3 pos) {
  const vec3 cSize = vec3(1.0, 1.0, 1.3);
  vec3 z = pos;
  float scale = 1.0;
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    z = 2.0 * clamp(z, -cSize, cSize) - z;
    float r2 = dot(z, z);
    float k = max(uSphereScale / max(r2, 1e-6), 1.0);
    z *= k;
    scale *= k;
    z = z * uScale + pos;
    scale = scale * abs(uScale) + 1.0;
  }
  float l = length(z.xy);
  float rxy = l - 4.0;
  float n = l * z.z;
  rxy = max(rxy, -n / 4.0);
  if (abs(scale) <= 0.0) return uEpsilon;
  return rxy / abs(scale);
}
`,
  deName: 'pseudoKleinianDE',
  marchBound: 200,
});

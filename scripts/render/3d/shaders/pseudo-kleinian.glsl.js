// Pseudo-Kleinian: box fold, max-form sphere fold and scale, capped by a tube.
import { fractalProgram } from './common.glsl.js';

/** Orbit radius beyond which a point counts as escaped (outside the structure). */
export const PK_ESCAPE_RADIUS = 16;

export const PSEUDO_KLEINIAN_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uScale;
uniform float uSphereScale;
`,
  estimator: `const float PK_ESCAPE2 = ${PK_ESCAPE_RADIUS.toFixed(1)} * ${PK_ESCAPE_RADIUS.toFixed(1)};
float pseudoKleinianDE(vec3 pos) {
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
    // An orbit that has left the structure keeps growing: the point lies outside, and |z| over the
    // running scale bounds its distance, as for the box fractal. Without this far field every ray
    // crawls through the tiny estimates around the structure and spends its steps before it.
    if (dot(z, z) > PK_ESCAPE2) return length(z) / abs(scale);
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

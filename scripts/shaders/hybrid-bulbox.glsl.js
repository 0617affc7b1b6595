// Hybrid: a blend of a Mandelbulb and a Mandelbox estimate over the same iteration count.
import { fractalProgram } from './common.glsl.js';

export const HYBRID_BULBOX_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uPower;
uniform float uBailout;
uniform float uMboxScale;
uniform float uBlend;
`,
  estimator: `float mandelbulbDE(vec3 pos) {
  vec3 z = pos;
  float dr = 1.0;
  float r = 0.0;
  for (int i = 0; i < 32; i++) {
    if (i >= uIterations) break;
    r = length(z);
    if (r > uBailout) break;
    float theta = acos(z.z / max(r, 1e-8));
    float phi = atan(z.y, z.x);
    dr = pow(r, uPower - 1.0) * uPower * dr + 1.0;
    float zr = pow(r, uPower);
    theta *= uPower;
    phi *= uPower;
    z = zr * vec3(sin(theta) * cos(phi), sin(phi) * sin(theta), cos(theta)) + pos;
  }
  if (r <= 0.0) return uEpsilon;
  return 0.5 * log(r) * r / max(dr, 1e-8);
}

float mandelboxDE(vec3 pos) {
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
    z = uMboxScale * z + pos;
    dr = dr * abs(uMboxScale) + 1.0;
  }
  if (abs(dr) <= 0.0) return uEpsilon;
  return length(z) / abs(dr);
}

float hybridDE(vec3 p) {
  return mix(mandelbulbDE(p), mandelboxDE(p), uBlend);
}
`,
  deName: 'hybridDE',
  marchBound: 200,
});

// Triply periodic minimal surfaces as thickened shells: Schwarz P (kind 0) and the gyroid (kind 1).
import { fractalProgram } from './common.glsl.js';

export const TPMS_FRAGMENT = fractalProgram({
  ownUniforms: `uniform int uTpmsKind;
uniform float uFreq;
uniform float uThick;
`,
  estimator: `float tpmsDE(vec3 p) {
  if (uFreq < 1e-4) return uEpsilon;
  vec3 q = p * uFreq;
  float field;
  if (uTpmsKind == 0) {
    field = cos(q.x) + cos(q.y) + cos(q.z);
  } else {
    field = sin(q.x) * cos(q.y) + sin(q.y) * cos(q.z) + sin(q.z) * cos(q.x);
  }
  // The field's gradient grows with the frequency; 1.2 is a margin against over-stepping.
  return (abs(field) - uThick) / (uFreq * 1.2);
}
`,
  deName: 'tpmsDE',
  marchBound: 256,
});

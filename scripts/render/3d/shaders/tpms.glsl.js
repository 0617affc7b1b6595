// Triply periodic minimal surfaces as thickened shells: Schwarz P (kind 0) and the gyroid (kind 1).
import { fractalProgram } from './common.glsl.js';

export const TPMS_FRAGMENT = fractalProgram({
  ownUniforms: `uniform int uTpmsKind;
uniform float uFreq;
uniform float uThick;
`,
  estimator: `float tpmsDE(vec3 p) {
  if (uFreq < 1e-4) return gNoHit;
  vec3 q = p * uFreq;
  float field;
  if (uTpmsKind == 0) {
    field = cos(q.x) + cos(q.y) + cos(q.z);
  } else {
    field = sin(q.x) * cos(q.y) + sin(q.y) * cos(q.z) + sin(q.z) * cos(q.x);
  }
  // Both fields change by at most sqrt(3) per unit of q (the gradient reaches that length where
  // the three terms peak together), so dividing by sqrt(3) times the frequency gives a step no
  // longer than the distance to the shell: a ray never jumps through a thin wall.
  return (abs(field) - uThick) / (uFreq * 1.7320508);
}
`,
  deName: 'tpmsDE',
  marchBound: 256,
  epsilonRef: 0.0008,
});

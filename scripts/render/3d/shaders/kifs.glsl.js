// Kaleidoscopic IFS: octant fold, sort, scale and offset, two rotations; one program for the
// tetra, octa and cube variants, which differ only in their uniforms.
import { fractalProgram } from './common.glsl.js';

export const KIFS_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uScale;
uniform vec3 uOffset;
uniform float uRotXZ;
uniform float uRotYZ;
`,
  estimator: `float kifsDE(vec3 p) {
  float s = abs(uScale);
  if (s <= 0.0) return gNoHit;
  mat2 rxz = rot2(uRotXZ);
  mat2 ryz = rot2(uRotYZ);
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    p = abs(p);
    if (p.x < p.y) p.xy = p.yx;
    if (p.x < p.z) p.xz = p.zx;
    if (p.y < p.z) p.yz = p.zy;
    p = p * uScale - uOffset;
    p.xz = rxz * p.xz;
    p.yz = ryz * p.yz;
  }
  return (length(p) - 1.0) * pow(s, -float(uIterations));
}
`,
  deName: 'kifsDE',
  marchBound: 256,
  epsilonRef: 0.001,
});

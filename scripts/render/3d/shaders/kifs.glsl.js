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
  // The folds and turns keep |p|, so a pass maps |p| to at least s |p| - |offset|: beyond
  // |offset| / (s - 1) the orbit grows by s a pass, and the estimate stays over the distance
  // to that sphere less one.
  extent: '(abs(uScale) > 1.0 ? length(uOffset) / (abs(uScale) - 1.0) + 1.0 : -1.0)',
  marchBound: 256,
  epsilonRef: 0.001,
});

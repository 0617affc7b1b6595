// Sierpinski tetrahedron: a twist, three plane folds and a scale about the offset vertex.
import { fractalProgram } from './common.glsl.js';

export const SIERPINSKI_TET_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uScale;
uniform vec3 uOffset;
uniform float uTwist;
`,
  estimator: `float sierpinskiTetDE(vec3 z) {
  float s = abs(uScale);
  if (s <= 0.0) return gNoHit;
  mat2 tw = rot2(uTwist);
  for (int i = 0; i < 24; i++) {
    if (i >= uIterations) break;
    z.xz = tw * z.xz;
    if (z.x + z.y < 0.0) z.xy = -z.yx;
    if (z.x + z.z < 0.0) z.xz = -z.zx;
    if (z.y + z.z < 0.0) z.yz = -z.zy;
    z = z * uScale - uOffset * (uScale - 1.0);
  }
  return (length(z) - 2.0) * pow(s, -float(uIterations));
}
`,
  deName: 'sierpinskiTetDE',
  // The twist and the folds keep |z|, so a pass maps |z| to at least s |z| - (s - 1) |offset|:
  // beyond |offset| the orbit's excess grows by s a pass, and the estimate stays over the
  // distance to that sphere less two.
  extent: '(abs(uScale) > 1.0 ? length(uOffset) + 2.0 : -1.0)',
  marchBound: 200,
  epsilonRef: 0.0008,
});

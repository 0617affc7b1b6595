// Quaternion Julia set: the squaring map in four dimensions, cut at a fixed fourth coordinate.
import { fractalProgram } from './common.glsl.js';

/** The parts of the program, for building it with or without its bounding volume. */
export const QJULIA_PROGRAM = {
  ownUniforms: `uniform float uCx;
uniform float uCy;
uniform float uCz;
uniform float uCw;
uniform float uSliceW;
uniform float uBailout;
`,
  estimator: `vec4 qmul(vec4 a, vec4 b) {
  return vec4(
    a.x * b.x - a.y * b.y - a.z * b.z - a.w * b.w,
    a.x * b.y + a.y * b.x + a.z * b.w - a.w * b.z,
    a.x * b.z - a.y * b.w + a.z * b.x + a.w * b.y,
    a.x * b.w + a.y * b.z - a.z * b.y + a.w * b.x);
}

float qjuliaDE(vec3 pos) {
  vec4 z = vec4(pos, uSliceW);
  vec4 c = vec4(uCx, uCy, uCz, uCw);
  vec4 dz = vec4(1.0, 0.0, 0.0, 0.0);
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    dz = 2.0 * qmul(z, dz);
    z = qmul(z, z) + c;
    if (dot(z, z) > uBailout) break;
  }
  float zlen = length(z);
  float dzlen = length(dz);
  if (zlen <= 0.0 || dzlen <= 0.0) return gNoHit;
  return 0.5 * zlen * log(zlen) / dzlen;
}
`,
  deName: 'qjuliaDE',
  // Beyond |z| = 3 the first pass lands at |z|² - |c| >= 6 (|c| is at most 3 on the sliders),
  // past every escape level of the Bailout slider, with an estimate of 0.9 or more.
  // Within 4 of the origin the first pass's estimate (2.77 at 4) falls short of the set.
  bound: { sphere: '3.0', enter: '4.0' },
  marchBound: 256,
  epsilonRef: 0.001,
};

export const QJULIA_FRAGMENT = fractalProgram(QJULIA_PROGRAM);

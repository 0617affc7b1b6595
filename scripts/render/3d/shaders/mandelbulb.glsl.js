// Mandelbulb: the spherical power map with the running-derivative distance estimate.
import { fractalProgram } from './common.glsl.js';

/**
 * The estimator text. `guarded` adds the floors the hybrid needs: the polar angle's divisor and
 * the final derivative never reach zero.
 */
export function mandelbulbEstimator({ guarded = false } = {}) {
  const r = guarded ? 'max(r, 1e-8)' : 'r';
  const dr = guarded ? 'max(dr, 1e-8)' : 'dr';
  return `float mandelbulbDE(vec3 pos) {
  vec3 z = pos;
  float dr = 1.0;
  float r = 0.0;
  for (int i = 0; i < 32; i++) {
    if (i >= uIterations) break;
    r = length(z);
    if (r > uBailout) break;
    float theta = acos(z.z / ${r});
    float phi = atan(z.y, z.x);
    dr = pow(r, uPower - 1.0) * uPower * dr + 1.0;
    float zr = pow(r, uPower);
    theta *= uPower;
    phi *= uPower;
    z = zr * vec3(sin(theta) * cos(phi), sin(phi) * sin(theta), cos(theta)) + pos;
  }
  if (r <= 0.0) return gNoHit;
  return 0.5 * log(r) * r / ${dr};
}
`;
}

/**
 * Radius of a sphere around the bulb, or -1 when it has none: a point beyond the escape radius
 * stops before its first pass with the estimate 0.5 r ln r, at least 0.2 (over every hit
 * threshold) for an escape radius above 1.4.
 */
export const mandelbulbBound = '(uBailout > 1.4 ? uBailout : -1.0)';

/** The parts of the program, for building it with or without its bounding volume. */
export const MANDELBULB_PROGRAM = {
  ownUniforms: 'uniform float uPower;\nuniform float uBailout;\n',
  estimator: mandelbulbEstimator(),
  deName: 'mandelbulbDE',
  marchBound: 256,
  epsilonRef: 0.0008,
  // Within 4 of the origin the estimate 0.5 r ln r (2.77 at 4) still falls short of the bulb.
  bound: { sphere: mandelbulbBound, enter: '4.0' },
};

export const MANDELBULB_FRAGMENT = fractalProgram(MANDELBULB_PROGRAM);

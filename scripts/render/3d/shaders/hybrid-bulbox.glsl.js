// Hybrid: a blend of a Mandelbulb and a Mandelbox estimate over the same iteration count.
import { fractalProgram } from './common.glsl.js';
import { mandelbulbEstimator, mandelbulbBound } from './mandelbulb.glsl.js';
import { mandelboxEstimator, mandelboxBound } from './mandelbox.glsl.js';

/** The parts of the program, for building it with or without its bounding volume. */
export const HYBRID_BULBOX_PROGRAM = {
  ownUniforms: `uniform float uPower;
uniform float uBailout;
uniform float uMboxScale;
uniform float uBlend;
`,
  estimator: `${mandelbulbEstimator({ guarded: true })}
${mandelboxEstimator('uMboxScale')}
float hybridDE(vec3 p) {
  return mix(mandelbulbDE(p), mandelboxDE(p), uBlend);
}
`,
  deName: 'hybridDE',
  marchBound: 200,
  // A blend within 0..1 is at least the smaller of the two estimates, so outside both volumes
  // (the box's cube inside its circumscribed sphere) it stays above every surface threshold.
  bound: {
    sphere: `(uBlend >= 0.0 && uBlend <= 1.0 && ${mandelbulbBound} > 0.0 && ${mandelboxBound('uMboxScale')} > 0.0
      ? max(${mandelbulbBound}, 1.7320508 * ${mandelboxBound('uMboxScale')}) : -1.0)`,
  },
};

export const HYBRID_BULBOX_FRAGMENT = fractalProgram(HYBRID_BULBOX_PROGRAM);

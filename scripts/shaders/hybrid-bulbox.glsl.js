// Hybrid: a blend of a Mandelbulb and a Mandelbox estimate over the same iteration count.
import { fractalProgram } from './common.glsl.js';
import { mandelbulbEstimator } from './mandelbulb.glsl.js';
import { mandelboxEstimator } from './mandelbox.glsl.js';

export const HYBRID_BULBOX_FRAGMENT = fractalProgram({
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
});

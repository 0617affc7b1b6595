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
// Beyond the escape radius no pass runs and the bulb's estimate is 0.5 r ln r, which outgrows the
// distance to the bulb from about twice that radius out: from the camera a ray would jump past the
// whole bulb. The bulb lies inside the escape sphere, so the distance is at least the hypotenuse
// of the gap to the sphere and the estimate on it.
//
// Both estimates fall only to about zero inside their solids but rise to whole units outside, so
// a plain mix shows little more than where both are solid, and the box's rooms only at the box
// end. Taking t (1 - t) HYBRID_SWELL off the mix swells the surface out from between the two, and
// the amount vanishes at both ends, so each end is its fractal alone. The offset is a constant at
// a given blend, so the result still changes no faster than the mix: safe to march.
//
// The swell puts the visible surface beyond the escape sphere, where the hypotenuse is a plain
// sphere that no power changes; so there the bulb part also takes HYBRID_LOBE_WEIGHT of the bulb's
// own estimate on the sphere of radius HYBRID_LOBES (where its lobes lie) along the same direction,
// and the bulb's shape at its power carries out to the surface. The term is never negative, so no
// ray stops at the escape sphere at the bulb end. Where the mix without it is HYBRID_LOBE_REACH
// (past every hit threshold and normal tap) from the surface, leaving it out only shortens a step,
// and saves the bulb's passes on most of a ray's way in.
const float HYBRID_SWELL = 4.0;
const float HYBRID_LOBES = 1.2;
const float HYBRID_LOBE_WEIGHT = 0.25;
const float HYBRID_LOBE_REACH = 0.25;
float hybridDE(vec3 p) {
  float r = length(p);
  float swell = uBlend * (1.0 - uBlend) * HYBRID_SWELL;
  float box = mandelboxDE(p);
  if (uBailout > 1.0 && r > uBailout) {
    float d = mix(length(vec2(0.5 * uBailout * log(uBailout), r - uBailout)), box, uBlend) - swell;
    if (d > HYBRID_LOBE_REACH) return d;
    float lobes = max(mandelbulbDE(p * (min(uBailout, HYBRID_LOBES) / r)), 0.0);
    return d + (1.0 - uBlend) * HYBRID_LOBE_WEIGHT * lobes;
  }
  return mix(mandelbulbDE(p), box, uBlend) - swell;
}
`,
  deName: 'hybridDE',
  marchBound: 200,
  epsilonRef: 0.0008,
  // Outside the box's cube (inside its circumscribed sphere) the box's estimate stays at 0.1 or
  // above (0.19 with the cube's larger margin), and HYBRID_SWELL beyond the escape sphere the
  // bulb's is at least HYBRID_SWELL, so for a blend t within 0..1 the result is at least
  // 0.1 t + HYBRID_SWELL (1 - t)², never under 0.099 (0.187): above the hit threshold either way.
  bound: {
    sphere: `(uBlend >= 0.0 && uBlend <= 1.0 && ${mandelbulbBound} > 0.0 && ${mandelboxBound('uMboxScale')} > 0.0
      ? max(${mandelbulbBound} + HYBRID_SWELL, 1.7320508 * ${mandelboxBound('uMboxScale')}) : -1.0)`,
  },
};

export const HYBRID_BULBOX_FRAGMENT = fractalProgram(HYBRID_BULBOX_PROGRAM);

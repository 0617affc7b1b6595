// Hybrid: a blend of a Mandelbulb and a Mandelbox estimate over the same iteration count.
import { fractalProgram } from './common.glsl.js';
import { mandelbulbEstimator, mandelbulbBound } from './mandelbulb.glsl.js';
import { mandelboxEstimator, mandelboxBound } from './mandelbox.glsl.js';

const HYBRID_LOBES = 1.2;
const HYBRID_LOBE_TOP = 0.05;

/**
 * The bulb's estimate 0.5 ln|z| |z| / dr after its first pass from the lobe sphere, at the top
 * HYBRID_LOBE_TOP of its range between the farthest landing R^P + R and the nearest R^P - R
 * (floored at 1e-3): the carving threshold of the program's uLobeTop. It depends on the power and
 * the escape radius alone, so it is computed once a frame instead of on every sample.
 */
export function hybridLobeTop(power, bailout) {
  const R = Math.min(bailout, HYBRID_LOBES);
  const rp = R ** power;
  const dr = Math.max((power * rp) / R + 1, 1e-8);
  const landing = (z) => z * Math.log(z);
  const farthest = landing(rp + R);
  const nearest = landing(Math.max(rp - R, 1e-3));
  return (0.5 * (farthest - HYBRID_LOBE_TOP * (farthest - nearest))) / dr;
}

/** The bulb's estimate on its escape sphere, 0.5 B ln B: the program's uEscapeGap. */
export const hybridEscapeGap = (bailout) => 0.5 * bailout * Math.log(bailout);

/** The parts of the program, for building it with or without its bounding volume. */
export const HYBRID_BULBOX_PROGRAM = {
  // uLobeTop and uEscapeGap follow from the power and the escape radius; no slider sets them.
  ownUniforms: `uniform float uPower;
uniform float uBailout;
uniform float uMboxScale;
uniform float uBlend;
uniform float uLobeTop;
uniform float uEscapeGap;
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
// sphere that no power changes; so there the bulb's lobes at the slider's power carve the surface.
// The bulb's estimate on the sphere of radius HYBRID_LOBES (where its lobes lie) along the same
// direction is largest in the gaps between the lobes; in the top HYBRID_LOBE_TOP of its range on
// that sphere the bulb part adds HYBRID_LOBE_WEIGHT times the excess, and elsewhere nothing, so
// the surface at the seed's power is the plain mix's over most of it while every power carves its
// gaps elsewhere. The range comes from the bulb's first pass on the sphere, which lands between
// R^P - R and R^P + R from the origin; where it lands beyond the escape radius (at the seed's
// radius, the whole top of the range at every power of the slider) that pass is the estimate's
// last. Its top (uLobeTop, see hybridLobeTop) and the estimate on the escape sphere (uEscapeGap)
// depend on the uniforms alone, so the page computes them once a frame. The term is never
// negative, so no ray stops at the escape sphere at the bulb end, and it changes no faster than
// the bulb's estimate times the weight and the lobe sphere's share of the radius. A sample of the
// march that the mix alone puts at or past its hit threshold is no hit with the term either, so
// there the term is left out, which only shortens the step and saves the bulb's pass on all of a
// ray's way in; the normal's taps always take it, so all six see the same field. The bulb's
// estimator is inlined once per call, for both sides of the escape sphere.
const float HYBRID_SWELL = 4.0;
const float HYBRID_LOBES = ${HYBRID_LOBES.toFixed(1)};
const float HYBRID_LOBE_WEIGHT = 3.0;
float hybridDE(vec3 p) {
  float r = length(p);
  float swell = uBlend * (1.0 - uBlend) * HYBRID_SWELL;
  float box = mandelboxDE(p);
  bool beyond = uBailout > 1.0 && r > uBailout;
  float R = min(uBailout, HYBRID_LOBES);
  float d = 0.0;
  if (beyond) {
    d = mix(length(vec2(uEscapeGap, r - uBailout)), box, uBlend) - swell;
    if (d >= gNoHit && !gNormalTap) return d;
  }
  float bulb = mandelbulbDE(beyond ? p * (R / r) : p);
  if (!beyond) return mix(bulb, box, uBlend) - swell;
  return d + (1.0 - uBlend) * HYBRID_LOBE_WEIGHT * max(bulb - uLobeTop, 0.0);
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
    enter: true,
  },
};

export const HYBRID_BULBOX_FRAGMENT = fractalProgram(HYBRID_BULBOX_PROGRAM);

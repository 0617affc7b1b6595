// The pseudo-Kleinian's sliders and the uniforms they feed.
import { PSEUDO_KLEINIAN_FRAGMENT } from './pseudo-kleinian.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const PSEUDO_KLEINIAN_TYPE = fractalType({
  fragment: PSEUDO_KLEINIAN_FRAGMENT,
  rows: [
    ['uScale', 'Scale', 0.5, 2.5, 0.005, 'uScale', 1.27],
    ['uSphereScale', 'Sphere fold', 0.02, 0.8, 0.005, 'uSphereScale', 0.2],
    iterationsRow(4, 16, 12),
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 96),
  ],
});

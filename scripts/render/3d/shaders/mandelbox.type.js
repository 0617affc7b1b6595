// The Mandelbox's sliders and the uniforms they feed.
import { MANDELBOX_FRAGMENT } from './mandelbox.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const MANDELBOX_TYPE = fractalType({
  fragment: MANDELBOX_FRAGMENT,
  rows: [
    ['uScale', 'Scale', -1.5, 3.0, 0.01, 'uScale', 2.0],
    iterationsRow(4, 16, 12),
    epsilonRow(0.01, 0.001),
    stepsRow(32, 256, 96),
  ],
});

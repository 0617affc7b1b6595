// The Menger sponge's sliders: the shared three only.
import { MENGER_FRAGMENT } from './menger.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const MENGER_TYPE = fractalType({
  fragment: MENGER_FRAGMENT,
  rows: [iterationsRow(3, 6, 4), epsilonRow(0.01, 0.001), stepsRow(32, 256, 128)],
});

// Apollonian 3D's sliders and the uniform they feed.
import { APOLLONIAN_3D_FRAGMENT } from './apollonian-3d.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const APOLLONIAN_3D_TYPE = fractalType({
  fragment: APOLLONIAN_3D_FRAGMENT,
  rows: [
    ['uK', 'Inversion K', 0.7, 1.7, 0.005, 'uK', 1.18],
    iterationsRow(3, 12, 10),
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 96),
  ],
});

// The Sierpinski tetrahedron's sliders and the uniforms they feed.
import { SIERPINSKI_TET_FRAGMENT } from './sierpinski-tet.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const SIERPINSKI_TET_TYPE = fractalType({
  fragment: SIERPINSKI_TET_FRAGMENT,
  rows: [
    ['uScale', 'Scale', 1.2, 3.5, 0.01, 'uScale', 2.0],
    ['offX', 'Offset X', 0.0, 2.0, 0.01, 'uOffset.x', 1],
    ['offY', 'Offset Y', 0.0, 2.0, 0.01, 'uOffset.y', 1],
    ['offZ', 'Offset Z', 0.0, 2.0, 0.01, 'uOffset.z', 1],
    ['uTwist', 'Twist', -3.14, 3.14, 0.01, 'uTwist', 0],
    iterationsRow(4, 24, 14),
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 96),
  ],
});

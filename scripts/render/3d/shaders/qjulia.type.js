// The quaternion Julia set's sliders and the uniforms they feed.
import { QJULIA_FRAGMENT } from './qjulia.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const QJULIA_TYPE = fractalType({
  fragment: QJULIA_FRAGMENT,
  rows: [
    ['cx', 'c.x', -1.5, 1.5, 0.01, 'uCx', -1.0],
    ['cy', 'c.y', -1.5, 1.5, 0.01, 'uCy', 0.2],
    ['cz', 'c.z', -1.5, 1.5, 0.01, 'uCz', 0.0],
    ['cw', 'c.w', -1.5, 1.5, 0.01, 'uCw', 0.0],
    ['sliceW', 'Slice w', -1, 1, 0.01, 'uSliceW', 0.0],
    ['bailout', 'Bailout', 1, 16, 0.5, 'uBailout', 4.0],
    iterationsRow(4, 16, 10),
    epsilonRow(0.01, 0.001),
    stepsRow(32, 256, 96),
  ],
});

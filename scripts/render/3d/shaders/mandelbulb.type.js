// The Mandelbulb's sliders and the uniforms they feed.
import { MANDELBULB_FRAGMENT } from './mandelbulb.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const MANDELBULB_TYPE = fractalType({
  fragment: MANDELBULB_FRAGMENT,
  rows: [
    ['power', 'Power', 2, 16, 0.05, 'uPower', 8.0],
    iterationsRow(3, 20, 10),
    ['bailout', 'Bailout', 1.5, 6, 0.05, 'uBailout', 2.0],
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 96),
  ],
});

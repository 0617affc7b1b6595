// The hybrid's sliders and the uniforms they feed.
import { HYBRID_BULBOX_FRAGMENT, hybridLobeTop, hybridEscapeGap } from './hybrid-bulbox.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

export const HYBRID_BULBOX_TYPE = fractalType({
  fragment: HYBRID_BULBOX_FRAGMENT,
  rows: [
    ['uBlend', 'Blend (Bulb↔Box)', 0.0, 1.0, 0.005, 'uBlend', 0.5],
    ['uPower', 'Bulb power', 2.0, 16.0, 0.05, 'uPower', 8.0],
    ['uMboxScale', 'Box scale', -1.5, 3.0, 0.01, 'uMboxScale', 2.0],
    ['uBailout', 'Bulb bailout', 1.5, 6.0, 0.05, 'uBailout', 2.0],
    iterationsRow(4, 14, 8),
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 80),
  ],
  internal: {
    uLobeTop: (p) => hybridLobeTop(p.uPower, p.uBailout),
    uEscapeGap: (p) => hybridEscapeGap(p.uBailout),
  },
});

// The two minimal surfaces: the same sliders over one program. The kind is fixed when the
// material is built, and the iterations uniform, which the program never reads, stays 1.
import { TPMS_FRAGMENT } from './tpms.glsl.js';
import { fractalType, epsilonRow, stepsRow } from './type-rows.js';

const tpms = (kind) => fractalType({
  fragment: TPMS_FRAGMENT,
  rows: [
    ['uFreq', 'Frequency', 0.5, 5.0, 0.01, 'uFreq', 2.0],
    ['uThick', 'Thickness', 0.01, 0.7, 0.005, 'uThick', 0.15],
    epsilonRow(0.005, 0.0008),
    stepsRow(16, 200, 80),
  ],
  fixed: { uTpmsKind: kind, uIterations: 1 },
});

export const TPMS_SCHWARZ_TYPE = tpms(0);
export const TPMS_GYROID_TYPE = tpms(1);

// The three KIFS types: the same sliders over one program, with their own initial uniforms.
import { KIFS_FRAGMENT } from './kifs.glsl.js';
import { fractalType, iterationsRow, epsilonRow, stepsRow } from './type-rows.js';

const kifs = ({ scale, off, rotXZ, rotYZ }) => fractalType({
  fragment: KIFS_FRAGMENT,
  rows: [
    ['uScale', 'Scale', 1.5, 3.5, 0.01, 'uScale', scale],
    ['offX', 'Offset x', 0, 2, 0.01, 'uOffset.x', off],
    ['offY', 'Offset y', 0, 2, 0.01, 'uOffset.y', off],
    ['offZ', 'Offset z', 0, 2, 0.01, 'uOffset.z', off],
    ['rotXZ', 'Rot xz', -Math.PI, Math.PI, 0.01, 'uRotXZ', rotXZ],
    ['rotYZ', 'Rot yz', -Math.PI, Math.PI, 0.01, 'uRotYZ', rotYZ],
    iterationsRow(5, 12, 8),
    epsilonRow(0.01, 0.001),
    stepsRow(32, 256, 96),
  ],
});

export const KIFS_TETRA_TYPE = kifs({ scale: 2.0, off: 1, rotXZ: 0.0, rotYZ: 0.0 });
export const KIFS_OCTA_TYPE = kifs({ scale: 2.0, off: 1, rotXZ: Math.PI / 4, rotYZ: 0.0 });
export const KIFS_CUBE_TYPE = kifs({ scale: 3.0, off: 1.2, rotXZ: 0.0, rotYZ: Math.PI / 6 });

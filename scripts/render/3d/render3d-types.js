// The shader side of every 3D type entry: its sliders, its uniform block, the material it
// builds once and the per-frame push of its own uniforms. Attached to the entries of the type
// table when this module is first evaluated.
import { TYPES_3D } from '../../core/types-3d.js';
import { VERTEX_SHADER } from './shaders/common.glsl.js';
import { VERTEX, TEST_FRAGMENT } from './shaders/test-screen.glsl.js';
import { MANDELBULB_FRAGMENT } from './shaders/mandelbulb.glsl.js';
import { MANDELBOX_FRAGMENT } from './shaders/mandelbox.glsl.js';
import { MENGER_FRAGMENT } from './shaders/menger.glsl.js';
import { QJULIA_FRAGMENT } from './shaders/qjulia.glsl.js';
import { KIFS_FRAGMENT } from './shaders/kifs.glsl.js';
import { PSEUDO_KLEINIAN_FRAGMENT } from './shaders/pseudo-kleinian.glsl.js';
import { SIERPINSKI_TET_FRAGMENT } from './shaders/sierpinski-tet.glsl.js';
import { APOLLONIAN_3D_FRAGMENT } from './shaders/apollonian-3d.glsl.js';
import { TPMS_FRAGMENT } from './shaders/tpms.glsl.js';
import { HYBRID_BULBOX_FRAGMENT } from './shaders/hybrid-bulbox.glsl.js';
import { logicalSize, pushFrameUniforms, sharedUniforms } from './render3d.js';

const PI = Math.PI;
const f = (value) => ({ value });
const EPS = (max) => ['epsilon', 'Surface ε', 0.0001, max, 0.0001];
const STEPS = (min, max) => ['maxSteps', 'Ray steps', min, max, 1];
const ITER = (min, max) => ['iterations', 'Iterations', min, max, 1];

const KIFS_ROWS = [
  ['uScale', 'Scale', 1.5, 3.5, 0.01],
  ['offX', 'Offset x', 0, 2, 0.01],
  ['offY', 'Offset y', 0, 2, 0.01],
  ['offZ', 'Offset z', 0, 2, 0.01],
  ['rotXZ', 'Rot xz', -PI, PI, 0.01],
  ['rotYZ', 'Rot yz', -PI, PI, 0.01],
  ITER(5, 12), EPS(0.01), STEPS(32, 256),
];
const TPMS_ROWS = [['uFreq', 'Frequency', 0.5, 5.0, 0.01], ['uThick', 'Thickness', 0.01, 0.7, 0.005], EPS(0.005), STEPS(16, 200)];

const kifsOwn = (THREE, scale, off, rotXZ, rotYZ) => ({
  uScale: f(scale), uOffset: f(new THREE.Vector3(off, off, off)), uRotXZ: f(rotXZ), uRotYZ: f(rotYZ),
});
const kifsPush = (u, p) => {
  u.uScale.value = p.uScale;
  u.uOffset.value.set(p.offX, p.offY, p.offZ);
  u.uRotXZ.value = p.rotXZ;
  u.uRotYZ.value = p.rotYZ;
};
const tpmsOwn = (kind) => () => ({ uTpmsKind: f(kind), uFreq: f(2.0), uThick: f(0.15) });
const tpmsPush = (u, p) => {
  u.uFreq.value = p.uFreq;
  u.uThick.value = p.uThick;
};

/**
 * Per fractal type: fragment program, slider rows, initial iterations/epsilon/steps, own
 * uniforms with their initial values, and the push of params into them.
 */
export const FRACTAL_SPECS = {
  mandelbulb: {
    fragment: MANDELBULB_FRAGMENT,
    controls: [['power', 'Power', 2, 16, 0.05], ITER(3, 20), ['bailout', 'Bailout', 1.5, 6, 0.05], EPS(0.005), STEPS(16, 200)],
    init: { iterations: 10, epsilon: 0.0008, maxSteps: 96 },
    own: () => ({ uPower: f(8.0), uBailout: f(2.0) }),
    push: (u, p) => {
      u.uPower.value = p.power;
      u.uBailout.value = p.bailout;
    },
  },
  mandelbox: {
    fragment: MANDELBOX_FRAGMENT,
    controls: [['uScale', 'Scale', -1.5, 3.0, 0.01], ITER(4, 16), EPS(0.01), STEPS(32, 256)],
    init: { iterations: 12, epsilon: 0.001, maxSteps: 96 },
    own: () => ({ uScale: f(2.0) }),
    push: (u, p) => {
      u.uScale.value = p.uScale;
    },
  },
  menger: {
    fragment: MENGER_FRAGMENT,
    controls: [ITER(3, 6), EPS(0.01), STEPS(32, 256)],
    init: { iterations: 4, epsilon: 0.001, maxSteps: 128 },
    own: () => ({}),
    push: () => {},
  },
  'quaternion-julia': {
    fragment: QJULIA_FRAGMENT,
    controls: [
      ['cx', 'c.x', -1.5, 1.5, 0.01], ['cy', 'c.y', -1.5, 1.5, 0.01], ['cz', 'c.z', -1.5, 1.5, 0.01],
      ['cw', 'c.w', -1.5, 1.5, 0.01], ['sliceW', 'Slice w', -1, 1, 0.01], ['bailout', 'Bailout', 1, 16, 0.5],
      ITER(4, 16), EPS(0.01), STEPS(32, 256),
    ],
    init: { iterations: 10, epsilon: 0.001, maxSteps: 96 },
    own: () => ({ uCx: f(-1.0), uCy: f(0.2), uCz: f(0.0), uCw: f(0.0), uSliceW: f(0.0), uBailout: f(4.0) }),
    push: (u, p) => {
      u.uCx.value = p.cx;
      u.uCy.value = p.cy;
      u.uCz.value = p.cz;
      u.uCw.value = p.cw;
      u.uSliceW.value = p.sliceW;
      u.uBailout.value = p.bailout;
    },
  },
  'kifs-tetra': {
    fragment: KIFS_FRAGMENT, controls: KIFS_ROWS, init: { iterations: 8, epsilon: 0.001, maxSteps: 96 },
    own: (THREE) => kifsOwn(THREE, 2.0, 1, 0.0, 0.0), push: kifsPush,
  },
  'kifs-octa': {
    fragment: KIFS_FRAGMENT, controls: KIFS_ROWS, init: { iterations: 8, epsilon: 0.001, maxSteps: 96 },
    own: (THREE) => kifsOwn(THREE, 2.0, 1, PI / 4, 0.0), push: kifsPush,
  },
  'kifs-cube': {
    fragment: KIFS_FRAGMENT, controls: KIFS_ROWS, init: { iterations: 8, epsilon: 0.001, maxSteps: 96 },
    own: (THREE) => kifsOwn(THREE, 3.0, 1.2, 0.0, PI / 6), push: kifsPush,
  },
  'pseudo-kleinian': {
    fragment: PSEUDO_KLEINIAN_FRAGMENT,
    controls: [['uScale', 'Scale', 0.5, 2.5, 0.005], ['uSphereScale', 'Sphere fold', 0.02, 0.8, 0.005], ITER(4, 16), EPS(0.005), STEPS(16, 200)],
    init: { iterations: 12, epsilon: 0.0008, maxSteps: 96 },
    own: () => ({ uScale: f(1.27), uSphereScale: f(0.2) }),
    push: (u, p) => {
      u.uScale.value = p.uScale;
      u.uSphereScale.value = p.uSphereScale;
    },
  },
  'sierpinski-tet': {
    fragment: SIERPINSKI_TET_FRAGMENT,
    controls: [
      ['uScale', 'Scale', 1.2, 3.5, 0.01], ['offX', 'Offset X', 0.0, 2.0, 0.01], ['offY', 'Offset Y', 0.0, 2.0, 0.01],
      ['offZ', 'Offset Z', 0.0, 2.0, 0.01], ['uTwist', 'Twist', -3.14, 3.14, 0.01], ITER(4, 24), EPS(0.005), STEPS(16, 200),
    ],
    init: { iterations: 14, epsilon: 0.0008, maxSteps: 96 },
    own: (THREE) => ({ uScale: f(2.0), uOffset: f(new THREE.Vector3(1, 1, 1)), uTwist: f(0) }),
    push: (u, p) => {
      u.uScale.value = p.uScale;
      u.uOffset.value.set(p.offX, p.offY, p.offZ);
      u.uTwist.value = p.uTwist;
    },
  },
  'apollonian-3d': {
    fragment: APOLLONIAN_3D_FRAGMENT,
    controls: [['uK', 'Inversion K', 0.7, 1.7, 0.005], ITER(3, 12), EPS(0.005), STEPS(16, 200)],
    init: { iterations: 10, epsilon: 0.0008, maxSteps: 96 },
    own: () => ({ uK: f(1.18) }),
    push: (u, p) => {
      u.uK.value = p.uK;
    },
  },
  'tpms-schwarz': {
    fragment: TPMS_FRAGMENT, controls: TPMS_ROWS, init: { iterations: 1, epsilon: 0.0008, maxSteps: 80 },
    own: tpmsOwn(0), push: tpmsPush, pushIterations: false,
  },
  'tpms-gyroid': {
    fragment: TPMS_FRAGMENT, controls: TPMS_ROWS, init: { iterations: 1, epsilon: 0.0008, maxSteps: 80 },
    own: tpmsOwn(1), push: tpmsPush, pushIterations: false,
  },
  'hybrid-bulbox': {
    fragment: HYBRID_BULBOX_FRAGMENT,
    controls: [
      ['uBlend', 'Blend (Bulb↔Box)', 0.0, 1.0, 0.005], ['uPower', 'Bulb power', 2.0, 16.0, 0.05],
      ['uMboxScale', 'Box scale', -1.5, 3.0, 0.01], ['uBailout', 'Bulb bailout', 1.5, 6.0, 0.05],
      ITER(4, 14), EPS(0.005), STEPS(16, 200),
    ],
    init: { iterations: 8, epsilon: 0.0008, maxSteps: 80 },
    own: () => ({ uPower: f(8.0), uBailout: f(2.0), uMboxScale: f(2.0), uBlend: f(0.5) }),
    push: (u, p) => {
      u.uPower.value = p.uPower;
      u.uBailout.value = p.uBailout;
      u.uMboxScale.value = p.uMboxScale;
      u.uBlend.value = p.uBlend;
    },
  },
};

function attachFractal(entry, spec) {
  entry.controls = spec.controls.map((row) => [...row]);
  entry._uniforms = (THREE) => sharedUniforms(THREE, spec.init, spec.own(THREE));
  entry.init = function init(ctx) {
    if (this.material) return;
    this.material = new ctx.THREE.ShaderMaterial({
      uniforms: this._uniforms(ctx.THREE),
      vertexShader: VERTEX_SHADER,
      fragmentShader: spec.fragment,
    });
  };
  entry.updateUniforms = function updateUniforms(ctx, params) {
    pushFrameUniforms(ctx, this.material, params, spec.push, spec.pushIterations !== false);
  };
}

function attachTestScreen(entry) {
  entry.controls = [];
  entry._uniforms = (THREE) => ({ uTime: f(0), uResolution: f(new THREE.Vector2(0, 0)) });
  entry.init = function init(ctx) {
    if (this.material) return;
    this.material = new ctx.THREE.ShaderMaterial({
      uniforms: this._uniforms(ctx.THREE),
      vertexShader: VERTEX,
      fragmentShader: TEST_FRAGMENT,
    });
  };
  entry.updateUniforms = function updateUniforms(ctx) {
    if (!this.material) return;
    const u = this.material.uniforms;
    logicalSize(ctx, u.uResolution.value);
    u.uTime.value = performance.now() / 1000;
  };
}

for (const [id, entry] of Object.entries(TYPES_3D)) {
  if (id === 'test-3d-screen') attachTestScreen(entry);
  else if (FRACTAL_SPECS[id]) attachFractal(entry, FRACTAL_SPECS[id]);
  else throw new Error(`3D type "${id}" has no shader set-up`);
}
for (const id of Object.keys(FRACTAL_SPECS)) {
  if (!TYPES_3D[id]) throw new Error(`shader set-up for unknown 3D type "${id}"`);
}

export { TYPES_3D };

// The shader side of every 3D type entry: its sliders, its uniform block, the material it
// builds once and the per-frame push of its own uniforms. Attached to the entries of the type
// table when this module is first evaluated.
import { TYPES_3D } from '../../core/types-3d.js';
import { VERTEX_SHADER } from './shaders/common.glsl.js';
import { VERTEX, TEST_FRAGMENT } from './shaders/test-screen.glsl.js';
import { MANDELBULB_TYPE } from './shaders/mandelbulb.type.js';
import { MANDELBOX_TYPE } from './shaders/mandelbox.type.js';
import { MENGER_TYPE } from './shaders/menger.type.js';
import { QJULIA_TYPE } from './shaders/qjulia.type.js';
import { KIFS_TETRA_TYPE, KIFS_OCTA_TYPE, KIFS_CUBE_TYPE } from './shaders/kifs.type.js';
import { PSEUDO_KLEINIAN_TYPE } from './shaders/pseudo-kleinian.type.js';
import { SIERPINSKI_TET_TYPE } from './shaders/sierpinski-tet.type.js';
import { APOLLONIAN_3D_TYPE } from './shaders/apollonian-3d.type.js';
import { TPMS_SCHWARZ_TYPE, TPMS_GYROID_TYPE } from './shaders/tpms.type.js';
import { HYBRID_BULBOX_TYPE } from './shaders/hybrid-bulbox.type.js';
import { logicalSize, pushFrameUniforms, sharedUniforms } from './render3d.js';

const f = (value) => ({ value });

/**
 * Per fractal type: fragment program, slider rows (`controls` as the panel reads them, `rows`
 * with the uniform each feeds), initial iterations/epsilon/steps, the own uniforms with their
 * initial values, and the push of params into them. Each lives beside its shader module.
 */
export const FRACTAL_SPECS = {
  mandelbulb: MANDELBULB_TYPE,
  mandelbox: MANDELBOX_TYPE,
  menger: MENGER_TYPE,
  'quaternion-julia': QJULIA_TYPE,
  'kifs-tetra': KIFS_TETRA_TYPE,
  'kifs-octa': KIFS_OCTA_TYPE,
  'kifs-cube': KIFS_CUBE_TYPE,
  'pseudo-kleinian': PSEUDO_KLEINIAN_TYPE,
  'sierpinski-tet': SIERPINSKI_TET_TYPE,
  'apollonian-3d': APOLLONIAN_3D_TYPE,
  'tpms-schwarz': TPMS_SCHWARZ_TYPE,
  'tpms-gyroid': TPMS_GYROID_TYPE,
  'hybrid-bulbox': HYBRID_BULBOX_TYPE,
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
    pushFrameUniforms(ctx, this.material, params, spec.push, spec.pushIterations);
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

// The 3D path's test screen: colour bands that move with time, with no ray marching at all.
import { VERTEX_SHADER } from './common.glsl.js';

/** The test screen's vertex program: the shared pass-through without a precision line. */
export const VERTEX = VERTEX_SHADER.replace(/^precision highp float;\n/, '');

export const TEST_FRAGMENT = `precision highp float;
varying vec2 vUv;
uniform float uTime;
uniform vec2 uResolution;
void main() {
  gl_FragColor = vec4(
    0.5 + 0.5 * sin(uTime + 6.28318 * vUv.x),
    0.5 + 0.5 * sin(1.3 * uTime + 6.28318 * vUv.y),
    0.5 + 0.5 * sin(0.7 * uTime),
    1.0);
}
`;

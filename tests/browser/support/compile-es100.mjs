// Compiles and links every 3D program as GLSL ES 1.00 on a WebGL 1 context, with the two
// attributes the library declares ahead of a vertex program. Runs in a page: the browser
// fixture and the real host's webview both import it from the page server.
import { FRACTAL_SPECS } from '/scripts/render/3d/render3d-types.js';
import { VERTEX_SHADER } from '/scripts/render/3d/shaders/common.glsl.js';
import { VERTEX, TEST_FRAGMENT } from '/scripts/render/3d/shaders/test-screen.glsl.js';

/** Per type id: whether each stage compiled, whether the program linked, and the logs. */
export function compileEs100() {
  const gl = document.createElement('canvas').getContext('webgl');
  if (!gl) return { error: 'no WebGL 1 context' };
  const attrs = 'attribute vec3 position;\nattribute vec2 uv;\n';
  const shader = (type, src) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    return { s, ok: gl.getShaderParameter(s, gl.COMPILE_STATUS), log: gl.getShaderInfoLog(s) };
  };
  const out = {};
  const programs = { 'test-3d-screen': [TEST_FRAGMENT, VERTEX] };
  for (const [id, s] of Object.entries(FRACTAL_SPECS)) programs[id] = [s.fragment, VERTEX_SHADER];
  for (const [id, [frag, vert]] of Object.entries(programs)) {
    const v = shader(gl.VERTEX_SHADER, attrs + vert);
    const f = shader(gl.FRAGMENT_SHADER, frag);
    const p = gl.createProgram();
    gl.attachShader(p, v.s);
    gl.attachShader(p, f.s);
    gl.linkProgram(p);
    out[id] = { vertex: v.ok, fragment: f.ok, linked: gl.getProgramParameter(p, gl.LINK_STATUS), log: `${v.log || ''}${f.log || ''}${gl.getProgramInfoLog(p) || ''}` };
  }
  return out;
}

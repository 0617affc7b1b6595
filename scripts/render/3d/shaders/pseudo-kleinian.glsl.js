// Pseudo-Kleinian: box fold, max-form sphere fold and scale, capped by a tube.
import { FOOTPRINT_CAP, fractalProgram } from './common.glsl.js';

/** Orbit radius beyond which a point counts as escaped (outside the structure). */
export const PK_ESCAPE_RADIUS = 16;

/**
 * Rows of the view whose pixel sizes the estimator's detail: the fold stops once the running
 * scale would make the next level finer than one such pixel at the sample's distance (or than
 * the hit test's largest footprint).
 */
export const PK_DETAIL_ROWS = 360;

/**
 * The Iterations value at which the finest level folded is one detail pixel. Each iteration more
 * lets the fold's running scale grow by a further quarter octave before it stops, each one fewer
 * stops it a quarter octave sooner: every step of the slider then changes the picture at any
 * distance, not only the steps below where the detail stops, and the slider's low end still
 * folds past the first pass at the start camera.
 */
export const PK_DETAIL_ITERATIONS = 14;

/** Octaves of the running scale per step of Iterations. */
export const PK_DETAIL_OCTAVES_PER_ITERATION = 0.25;

export const PSEUDO_KLEINIAN_FRAGMENT = fractalProgram({
  ownUniforms: `uniform float uScale;
uniform float uSphereScale;
`,
  estimator: `const float PK_ESCAPE2 = ${PK_ESCAPE_RADIUS.toFixed(1)} * ${PK_ESCAPE_RADIUS.toFixed(1)};
float pseudoKleinianDE(vec3 pos) {
  const vec3 cSize = vec3(1.0, 1.0, 1.3);
  vec3 z = pos;
  float scale = 1.0;
  // Each pass shrinks the structure's features by the running scale. Past the level where they
  // are finer than a pixel the tube cap pulls its preimages out of sub-pixel dust that fills the
  // whole body, so every ray would stop on the first speck and the shapes would drown in it.
  // The detail is the hit test's footprint in a view of that many rows.
  float detail = min(gRayT * 2.0 * tan(uCamFov * 0.5) / ${PK_DETAIL_ROWS.toFixed(1)}, ${FOOTPRINT_CAP.toFixed(2)});
  // Iterations sets the finest level: one detail pixel at PK_DETAIL_ITERATIONS, a quarter octave
  // per step.
  float detailLimit = exp2(float(uIterations - ${PK_DETAIL_ITERATIONS}) * ${PK_DETAIL_OCTAVES_PER_ITERATION.toFixed(2)});
  for (int i = 0; i < 16; i++) {
    if (i >= uIterations) break;
    z = 2.0 * clamp(z, -cSize, cSize) - z;
    float r2 = dot(z, z);
    float k = max(uSphereScale / max(r2, 1e-6), 1.0);
    z *= k;
    scale *= k;
    z = z * uScale + pos;
    scale = scale * abs(uScale) + 1.0;
    // An orbit that has left the structure keeps growing: the point lies outside, and |z| over the
    // running scale bounds its distance, as for the box fractal. Without this far field every ray
    // crawls through the tiny estimates around the structure and spends its steps before it.
    if (dot(z, z) > PK_ESCAPE2) return length(z) / abs(scale);
    if (abs(scale) * detail > detailLimit) break;
  }
  float l = length(z.xy);
  float rxy = l - 4.0;
  float n = l * z.z;
  rxy = max(rxy, -n / 4.0);
  if (abs(scale) <= 0.0) return gNoHit;
  return rxy / abs(scale);
}
`,
  deName: 'pseudoKleinianDE',
  // Found by sampling the estimator: beyond 25 it stays over 0.2 across the slider's scales (at
  // a scale of exactly 1 the solid never ends; there the far limit is as long as anywhere else).
  extent: '30.0',
  marchBound: 200,
  epsilonRef: 0.0008,
});

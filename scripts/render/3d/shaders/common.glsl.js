// Shared GLSL of the ray-marched types: the pass-through vertex program of the full-screen quad,
// the helper block spliced into every fractal fragment program, and the program skeleton that
// walks a ray over a distance estimator and shades the hit.
//
// Every program is GLSL ES 1.00 text (varying, gl_FragColor, no version line); the 3D library
// adds the version line and translates these words when it compiles for a newer context. Loops
// have constant bounds and leave early on a uniform, since an ES 1.00 loop cannot be bounded by
// a uniform.

/** The quad's vertex program: the plane already spans clip space, so no matrix is applied. */
export const VERTEX_SHADER = `precision highp float;
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position, 1.0);
}
`;

/** Uniforms that every fractal program declares, in the order the 3D host pushes them. */
export const SHARED_UNIFORMS_GLSL = `uniform vec2 uResolution;
uniform vec3 uCamPos;
uniform vec3 uCamTarget;
uniform float uCamFov;
uniform int uIterations;
uniform float uEpsilon;
uniform int uMaxSteps;
uniform float uHueStart;
uniform float uHueSpan;
uniform float uSat;
uniform float uLight;
uniform vec3 uBg;
uniform float uTime;
uniform float uLightYaw;
uniform float uLightPitch;
uniform float uAmbient;
uniform float uFog;
uniform float uGlow;
`;

/** Helpers: 2D rotation, HSL to RGB and the pinhole camera ray. No precision line of its own. */
export const COMMON_GLSL = `mat2 rot2(float a) {
  float c = cos(a);
  float s = sin(a);
  return mat2(c, -s, s, c);
}

float hueHelper(float p, float q, float t) {
  t = fract(t);
  if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  return p;
}

vec3 hslToRgb(vec3 hsl) {
  float h = hsl.x;
  float s = hsl.y;
  float l = hsl.z;
  if (s == 0.0) return vec3(l);
  float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
  float p = 2.0 * l - q;
  return vec3(hueHelper(p, q, h + 1.0 / 3.0), hueHelper(p, q, h), hueHelper(p, q, h - 1.0 / 3.0));
}

void computeCameraRay(vec2 uv, vec2 res, vec3 camPos, vec3 camTarget, float fov, out vec3 ro, out vec3 rd) {
  vec2 p = (uv - 0.5) * 2.0;
  // Before the first size push the resolution is (0, 0); keep the ray finite meanwhile.
  p.x *= res.x / max(res.y, 1e-6);
  vec3 forward = normalize(camTarget - camPos);
  vec3 right = normalize(cross(forward, vec3(0.0, 1.0, 0.0)));
  vec3 up = cross(right, forward);
  float focal = 1.0 / tan(fov * 0.5);
  ro = camPos;
  rd = normalize(p.x * right + p.y * up + focal * forward);
}
`;

/**
 * The far limit of a ray, in world units: of every ray of a space-filling type, and the least one
 * of a bounded type, whose rays reach on to the camera's distance from the origin plus the type's
 * extent, so that a fractal seen from further away is smaller, never gone.
 */
export const FAR_LIMIT = 30.0;

/**
 * The largest footprint the hit test grants at a type's starting surface threshold, in world
 * units. A ray counts as on the surface once the estimate is under the surface threshold or under
 * the width of one pixel at the ray's distance, whichever is larger: detail finer than a pixel
 * then shows as solid surface instead of per-pixel hit-or-miss speckle. The footprint is capped
 * here; a bounding volume keeps the estimate above any threshold the hit test grants, so a
 * bound still changes no pixel.
 */
export const FOOTPRINT_CAP = 0.05;

/**
 * The cap of a footprint scaled up by the surface threshold (at most 0.05 times the largest
 * scale, √10): still under the about 0.19 that every bounding volume keeps the estimate above.
 */
export const FOOTPRINT_LIMIT = 0.18;

/**
 * How the surface threshold scales the footprint: by the square root of its ratio to the type's
 * starting threshold. The starting value draws one pixel's footprint; the slider's ends draw about
 * a third of a pixel (finer detail) and two and a half to three pixels (smoother surfaces), so
 * the slider acts at every distance, not only where a pixel is finer than the threshold.
 * @param {number} epsilon the surface threshold
 * @param {number} reference the type's starting surface threshold
 */
export function footprintScale(epsilon, reference) {
  return Math.sqrt(epsilon / reference);
}

/**
 * The hit threshold of a sample at ray distance `t`: the surface threshold, or the footprint of
 * `pixelAngle` at that distance scaled by `footprintScale`, whichever is larger, the footprint
 * capped at FOOTPRINT_CAP times the scale (and never past FOOTPRINT_LIMIT).
 */
export function hitThreshold(t, pixelAngle, epsilon, reference) {
  const k = footprintScale(epsilon, reference);
  return Math.max(epsilon, Math.min(t * pixelAngle * k, FOOTPRINT_CAP * k, FOOTPRINT_LIMIT));
}

// The stretch of the ray inside a volume outside which the estimator never falls below the
// largest hit threshold (the largest surface threshold, 0.01, or FOOTPRINT_LIMIT): a ray that
// misses it is background without a single sample, and one that has left it stops there, since
// no later sample could hit. With `enter` (a sphere's only: true, or the GLSL radius, at least
// the volume's, of a sphere within which the estimate is a safe step) a ray from outside takes its
// first sample where it enters that sphere: the escape-time estimators need it, since far from the
// set their estimate outgrows the distance (for the bulb 0.5 r ln r is 11.5 at r = 10) and a first
// step from a distant camera would jump past the whole object; a camera inside it marches from
// where it stands. Without it the samples are those taken without the volume, step for step. `size` is a GLSL expression of the uniforms, not positive
// for "no bound at these settings"; `extent` is then the radius of a sphere around the origin
// that holds the volume.
function boundingVolume(bound) {
  if (!bound) return '';
  if (bound.sphere) {
    return `  {
    float radius = ${bound.sphere};
    if (radius > 0.0) {
      float b = dot(ro, rd);
      float disc = b * b - (dot(ro, ro) - radius * radius);
      outside = disc < 0.0;
      float root = outside ? 0.0 : sqrt(disc);
      tExit = outside ? -1.0 : -b + root;${bound.enter ? `
      float reach = max(radius, ${bound.enter === true ? 'radius' : bound.enter});
      float discEnter = b * b - (dot(ro, ro) - reach * reach);
      tEnter = -b - sqrt(max(discEnter, 0.0));` : ''}
      outside = outside || tExit < 0.0;
      extent = radius;
    }
  }
`;
  }
  return `  {
    float halfSide = ${bound.cube};
    if (halfSide > 0.0) {
      // An axis-parallel ray meets the slabs at (nearly) infinite distances, never 1/0.
      vec3 dir = vec3(rd.x == 0.0 ? 1e-20 : rd.x, rd.y == 0.0 ? 1e-20 : rd.y, rd.z == 0.0 ? 1e-20 : rd.z);
      vec3 t1 = (-halfSide - ro) / dir;
      vec3 t2 = (halfSide - ro) / dir;
      vec3 tNear = min(t1, t2);
      vec3 tFar = max(t1, t2);
      tExit = min(min(tFar.x, tFar.y), tFar.z);
      outside = tExit < max(max(max(tNear.x, tNear.y), tNear.z), 0.0);
      extent = 1.7320508 * halfSide;
    }
  }
`;
}

/**
 * One fractal fragment program: precision and vUv, the shared and own uniforms, the helper
 * block, the estimator text (which defines `deName`), the normal and the sphere tracer.
 * `bound`, when given, is a bounding volume of the estimator: {sphere: radius} or {cube: half
 * side}, each a GLSL expression centred on the origin; a sphere's `enter` starts the march where
 * the ray enters it (true) or a larger sphere (its radius). `extent`, for a type whose estimator is a true distance bound and needs no
 * volume, is the radius (a GLSL expression, not positive for "unknown at these settings") of a
 * sphere around the origin outside which the estimate is at least the distance to that sphere; a
 * type with neither fills space, and its rays keep the fixed far limit. `epsilonRef` is the
 * surface threshold the type starts at, where the hit test grants one pixel's footprint.
 * @param {{ownUniforms?: string, estimator: string, deName: string, marchBound: number,
 *   epsilonRef: number, bound?: {sphere?: string, cube?: string, enter?: boolean|string}, extent?: string}} spec
 */
export function fractalProgram({ ownUniforms = '', estimator, deName, marchBound, epsilonRef, bound = null, extent = null }) {
  if (!Number.isInteger(marchBound) || marchBound < 1) throw new Error(`fractalProgram: bad ray-march bound ${marchBound}`);
  if (!(epsilonRef > 0)) throw new Error(`fractalProgram: bad starting surface threshold ${epsilonRef}`);
  const bounded = !!bound;
  const boundSetup = `  float extent = ${bounded || !extent ? '-1.0' : extent};
${bounded ? `  float tEnter = -1.0;
  float tExit = 1e9;
  bool outside = false;
${boundingVolume(bound)}${bound.enter ? '  t = max(tEnter, 0.0);\n' : ''}` : ''}  // A unit past the extent, where the estimate is over every hit threshold; never nearer than the
  // fixed limit, so a camera at its usual distance draws what it always drew.
  float farLimit = extent > 0.0 ? max(${FAR_LIMIT.toFixed(1)}, length(ro) + extent + 1.0) : ${FAR_LIMIT.toFixed(1)};
`;
  return `precision highp float;
varying vec2 vUv;
${SHARED_UNIFORMS_GLSL}${ownUniforms}
// The distance along the ray of the point being estimated, for an estimator that sizes its
// detail by it.
float gRayT;
// The hit threshold of the sample being estimated. An estimator that cannot estimate (a division
// by zero, a logarithm of zero) returns it: never under the threshold, so the sample is no hit
// and the ray moves on by it.
float gNoHit;
// Whether the estimate being taken is one of the normal's taps rather than a sample of the march:
// an estimator may leave out a term that raises its value when no hit test could need it, but
// the six taps must all see the same field.
bool gNormalTap;
// The surface threshold at which the hit test grants one pixel's footprint.
const float EPSILON_REF = ${epsilonRef.toExponential()};
${COMMON_GLSL}
${estimator}
// The least tap of the normal's central differences. At a distance the tap is one pixel's
// footprint (capped like the hit test): a tap far finer than a pixel reads the estimator's
// sub-pixel noise and shades a smooth surface with speckle.
const float NORMAL_TAP = 0.0005;
vec3 estimateNormal(vec3 p, float e) {
  return normalize(vec3(
    ${deName}(p + vec3(e, 0.0, 0.0)) - ${deName}(p - vec3(e, 0.0, 0.0)),
    ${deName}(p + vec3(0.0, e, 0.0)) - ${deName}(p - vec3(0.0, e, 0.0)),
    ${deName}(p + vec3(0.0, 0.0, e)) - ${deName}(p - vec3(0.0, 0.0, e))));
}

void main() {
  vec3 ro;
  vec3 rd;
  computeCameraRay(vUv, uResolution, uCamPos, uCamTarget, uCamFov, ro, rd);
  gNormalTap = false;
  float t = 0.0;
  float dist = 1e9;
  float steps = 0.0;
  bool hit = false;
  // The angle one pixel of the logical size spans; its footprint at distance t is t times it.
  float pixelAngle = 2.0 * tan(uCamFov * 0.5) / max(uResolution.y, 1.0);
  // The surface threshold scales the footprint (see footprintScale), so it acts at every distance.
  float footScale = sqrt(max(uEpsilon, 0.0) / EPSILON_REF);
  float footCap = min(${FOOTPRINT_CAP.toFixed(2)} * footScale, ${FOOTPRINT_LIMIT.toFixed(2)});
${boundSetup}  for (int i = 0; i < ${marchBound}; i++) {
    if (i >= uMaxSteps) break;${bounded ? '\n    if (outside) break;' : ''}
    vec3 p = ro + rd * t;
    gRayT = t;
    gNoHit = max(uEpsilon, min(t * pixelAngle * footScale, footCap));
    dist = ${deName}(p);
    steps = float(i);
    if (dist < gNoHit) {
      hit = true;
      break;
    }
    if (t > farLimit) break;
    t += dist;${bounded ? '\n    if (t > tExit) break;' : ''}
  }
  vec3 col = uBg;
  float f = 0.0;
  if (hit) {
    vec3 p = ro + rd * t;
    gNormalTap = true;
    vec3 n = estimateNormal(p, max(NORMAL_TAP, min(t * pixelAngle, ${FOOTPRINT_CAP.toFixed(2)})));
    float cp = cos(uLightPitch);
    vec3 L = vec3(cp * cos(uLightYaw), sin(uLightPitch), cp * sin(uLightYaw));
    float diff = max(0.0, dot(n, L));
    float colT = steps / float(uMaxSteps);
    float ao = 1.0 - colT;
    float shade = uAmbient + (1.0 - uAmbient) * diff * ao;
    float hue = fract(uHueStart + uHueSpan * colT);
    col = hslToRgb(vec3(hue, uSat, uLight * shade));
    col += vec3(uGlow * colT * colT * 0.3);
    f = 1.0 - exp(-uFog * t);
  }
  col = col * (1.0 - f) + uBg * f;
  gl_FragColor = vec4(col, 1.0);
}
`;
}

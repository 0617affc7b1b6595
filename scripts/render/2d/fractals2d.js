// The recursive 2D fractals, drawn in view units around the origin and scaled by `half`. Each
// recursion is depth-first and bounded by a size floor and a call cap, so a frame's work is
// bounded whatever the sliders say. Attaches draw functions and control rows to the entries.
import { TYPES_2D } from '../../core/types-2d.js';
import { TAU, hash11 } from '../../core/util.js';
import { drawBrush, paintBrushes } from './brush.js';
import { segmentRuns } from './strokes.js';

const GOLDEN = Math.PI * (3 - Math.sqrt(5));

export const CAPS = { roses: 2000, treeCalls: 4000, armCalls: 1500, gapCalls: 2500 };

function drawFractalPhyllotaxis(p, ctx, half, getColor, o) {
  const angO = GOLDEN + p.driftOuter;
  const angI = GOLDEN + p.driftInner;
  const outerR = 0.86 * half;
  const cO = outerR / Math.sqrt(Math.max(1, p.nOuter - 1));
  const innerR = outerR * p.innerScale;
  const cI = innerR / Math.sqrt(Math.max(1, p.nInner - 1));
  const A = (o.jitter || 0) * half;
  const dots = [];
  const colors = [];
  for (let i = 0; i < p.nOuter; i++) {
    const r = cO * Math.sqrt(i);
    const th = i * angO + p.rotOuter;
    const cx = r * Math.cos(th);
    const cy = r * Math.sin(th);
    const tO = i / Math.max(1, p.nOuter - 1);
    const rho = p.rotInnerBase + 0.6 * th;
    for (let j = 0; j < p.nInner; j++) {
      const ir = cI * Math.sqrt(j);
      const phi = j * angI + rho;
      const m = 173 * i + j;
      const x = cx + ir * Math.cos(phi) + (A ? hash11(1.7 * m) * A : 0);
      const y = cy + ir * Math.sin(phi) + (A ? hash11(3.1 * m) * A : 0);
      const tI = j / Math.max(1, p.nInner - 1);
      colors.push(getColor((tO + 0.35 * tI) % 1));
      dots.push(x, y, ((0.6 + 1.6 * tI) * o.stroke) / 2);
    }
  }
  // Thousands of tiny dots that do not overlap at the usual sizes: one fill per colour where
  // they do not.
  ctx.globalAlpha = 0.92;
  paintBrushes(ctx, dots, colors, 'fill');
  ctx.globalAlpha = 1;
}

/** Strokes one rose of the tree around (cx, cy); `id` is its place in the tree, which seeds its jitter. */
function strokeRose(ctx, runs, k, rose, jitter, getColor, stroke, cx = rose[0], cy = rose[1]) {
  const [, , scale, rot, phase, id] = rose;
  const nPts = Math.max(24, Math.floor(1.2 * scale));
  runs.end();
  ctx.lineWidth = Math.max(0.4, 0.022 * scale) * stroke;
  const jl = jitter * Math.min(1, scale / 80);
  let px = 0;
  let py = 0;
  for (let i = 0; i < nPts; i++) {
    const th = (TAU * i) / (nPts - 1);
    const r = Math.cos(k * th) * scale;
    let x = cx + r * Math.cos(th + rot);
    let y = cy + r * Math.sin(th + rot);
    if (jl !== 0) {
      const s = id * 1009 + i;
      x += hash11(1.7 * s) * jl;
      y += hash11(3.1 * s) * jl;
    }
    if (i > 0) runs.seg(px, py, x, y, getColor((i / (nPts - 1) + phase) % 1));
    px = x;
    py = y;
  }
}

// Small roses repeat. All roses of one level have one size, and a rose's turn and colour phase
// depend only on the sum of the tip numbers on its way down, so the thousands of small roses of
// a large frame are a few dozen distinct ones, each at many places. On a raster canvas each
// distinct small rose (at each half-pixel position) is stroked once into an atlas, and every
// rose that repeats one is a pixel-for-pixel copy of its atlas cell at a whole-pixel offset,
// in paint order. Painting over (or adding to) a copy of strokes composited onto transparency
// gives the pixels of the strokes painted one by one, so the copies differ from the strokes
// only where the rose's place was rounded to the half pixel (antialiasing moved by a quarter
// pixel at most). Roses below 21 units, about those at the 24-point floor, are the ones that
// come in such numbers.
const STAMP_BELOW = 21;
const STAMP_STEPS = 2;
const ATLAS_W = 2048;
const ATLAS_MAX_H = 2048;
let atlas = null;

/** True for a canvas's own 2D context with nothing set that would paint a copy otherwise than the strokes. */
function stampable(ctx) {
  const isCanvas2d = (typeof CanvasRenderingContext2D !== 'undefined' && ctx instanceof CanvasRenderingContext2D) ||
    (typeof OffscreenCanvasRenderingContext2D !== 'undefined' && ctx instanceof OffscreenCanvasRenderingContext2D);
  if (!isCanvas2d || typeof document === 'undefined') return false;
  const op = ctx.globalCompositeOperation;
  return (op === 'source-over' || op === 'lighter') && (ctx.filter === undefined || ctx.filter === 'none') &&
    !(ctx.shadowBlur > 0 || ctx.shadowOffsetX || ctx.shadowOffsetY);
}

/** The atlas canvas, at least w × h, its used part cleared. */
function atlasOf(w, h) {
  if (!atlas) atlas = document.createElement('canvas');
  if (atlas.width < w || atlas.height < h) {
    atlas.width = Math.max(atlas.width, w);
    atlas.height = Math.max(atlas.height, h);
  }
  const actx = atlas.getContext('2d');
  actx.setTransform(1, 0, 0, 1, 0, 0);
  actx.globalAlpha = 1;
  actx.globalCompositeOperation = 'source-over';
  actx.clearRect(0, 0, w, h);
  return actx;
}

/**
 * For each planned rose, its copy [atlas x, y, width, height, canvas x, y] or null when it is
 * stroked: the small roses whose rounded place and look another small rose shares. Strokes
 * the distinct ones into the atlas. Null when no rose repeats.
 */
function stampRoses(ctx, plan, k, getColor, stroke) {
  const m = ctx.getTransform();
  const n = plan.length;
  // A number names each look and place: depth (which fixes the size), turn and phase to a
  // millionth, and the half-pixel steps.
  const keys = new Float64Array(n).fill(-1);
  const at = new Int32Array(2 * n);
  const count = new Map();
  for (let i = 0; i < n; i++) {
    const [cx, cy, scale, rot, phase, , depth] = plan[i];
    if (!(scale < STAMP_BELOW)) continue;
    const qx = Math.round((m.a * cx + m.c * cy + m.e) * STAMP_STEPS);
    const qy = Math.round((m.b * cx + m.d * cy + m.f) * STAMP_STEPS);
    if (!(Math.abs(qx) < 2 ** 30 && Math.abs(qy) < 2 ** 30)) continue;
    const fx = ((qx % STAMP_STEPS) + STAMP_STEPS) % STAMP_STEPS;
    const fy = ((qy % STAMP_STEPS) + STAMP_STEPS) % STAMP_STEPS;
    at[2 * i] = (qx - fx) / STAMP_STEPS;
    at[2 * i + 1] = (qy - fy) / STAMP_STEPS;
    const turn = ((rot % TAU) + TAU) % TAU;
    const key = ((depth * 8388608 + Math.round(turn * 1e6)) * 1048576 + Math.round(phase * 1e6)) * STAMP_STEPS ** 2 +
      fx * STAMP_STEPS + fy;
    keys[i] = key;
    count.set(key, (count.get(key) || 0) + 1);
  }
  // Shelves of cells, each a rose's device box with a margin for the caps and the smoothing.
  const cells = new Map();
  let x = 0;
  let y = 0;
  let shelf = 0;
  for (let i = 0; i < n; i++) {
    const key = keys[i];
    if (key < 0 || count.get(key) < 2 || cells.has(key)) continue;
    const reach = plan[i][2] + (Math.max(0.4, 0.022 * plan[i][2]) * stroke) / 2 + 2;
    const padX = Math.ceil(reach * Math.hypot(m.a, m.c)) + 1;
    const padY = Math.ceil(reach * Math.hypot(m.b, m.d)) + 1;
    const w = 2 * padX + 2;
    const h = 2 * padY + 2;
    if (x + w > ATLAS_W) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    if (w > ATLAS_W || y + h > ATLAS_MAX_H) break;
    cells.set(key, { i, x, y, w, h, padX, padY });
    x += w;
    shelf = Math.max(shelf, h);
  }
  if (cells.size === 0) return null;
  const actx = atlasOf(ATLAS_W, y + shelf);
  actx.globalAlpha = ctx.globalAlpha;
  actx.globalCompositeOperation = ctx.globalCompositeOperation;
  actx.lineCap = 'round';
  actx.lineJoin = 'round';
  const runs = segmentRuns(actx);
  for (const [key, cell] of cells) {
    const fx = Math.floor((key % STAMP_STEPS ** 2) / STAMP_STEPS) / STAMP_STEPS;
    const fy = (key % STAMP_STEPS) / STAMP_STEPS;
    actx.setTransform(m.a, m.b, m.c, m.d, cell.x + cell.padX + fx, cell.y + cell.padY + fy);
    strokeRose(actx, runs, k, plan[cell.i], 0, getColor, stroke, 0, 0);
  }
  runs.end();
  const copies = new Array(n).fill(null);
  for (let i = 0; i < n; i++) {
    const cell = keys[i] < 0 ? undefined : cells.get(keys[i]);
    if (cell) copies[i] = [cell.x, cell.y, cell.w, cell.h, at[2 * i] - cell.padX, at[2 * i + 1] - cell.padY];
  }
  return copies;
}

/** Draws the recursive roses; answers how many roses were drawn. */
export function drawFractalRose(p, ctx, half, getColor, o) {
  const k = p.k;
  const nTips = k % 2 === 1 ? k : 2 * k;
  const j = (o.jitter || 0) * half;
  // The roses in paint order (depth first), each [cx, cy, scale, turn, colour phase, number, depth].
  const plan = [];
  const rose = (cx, cy, scale, rot, phase, depth) => {
    if (!(scale >= 6)) return;
    if (plan.length >= CAPS.roses) return;
    plan.push([cx, cy, scale, rot, phase, plan.length + 1, depth]);
    for (let m = 0; m < nTips; m++) {
      const tau = (TAU * m) / nTips;
      rose(cx + scale * Math.cos(tau + rot), cy + scale * Math.sin(tau + rot), scale * p.shrink, tau + rot + p.rotInc,
        (phase + (0.3 * m) / nTips + 0.08) % 1, depth + 1);
    }
  };
  rose(0, 0, 0.42 * half, 0, 0, 0);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const copies = j === 0 && stampable(ctx) ? stampRoses(ctx, plan, k, getColor, o.stroke) : null;
  const runs = segmentRuns(ctx);
  if (!copies) {
    for (const r of plan) strokeRose(ctx, runs, k, r, j, getColor, o.stroke);
    runs.end();
    return plan.length;
  }
  const m = ctx.getTransform();
  const alpha = ctx.globalAlpha;
  let copying = false;
  for (let i = 0; i < plan.length; i++) {
    const c = copies[i];
    if (c) {
      runs.end();
      if (!copying) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        copying = true;
      }
      ctx.drawImage(atlas, c[0], c[1], c[2], c[3], c[4], c[5], c[2], c[3]);
      continue;
    }
    if (copying) {
      ctx.setTransform(m.a, m.b, m.c, m.d, m.e, m.f);
      ctx.globalAlpha = alpha;
      copying = false;
    }
    strokeRose(ctx, runs, k, plan[i], j, getColor, o.stroke);
  }
  runs.end();
  if (copying) {
    ctx.setTransform(m.a, m.b, m.c, m.d, m.e, m.f);
    ctx.globalAlpha = alpha;
  }
  return plan.length;
}

const TREE_DEPTH = 13;
const TREE_MIN_SIDE = 2.5;

/**
 * The deepest level, at most 13, to which the whole tree fits in the call cap. Every square
 * drawn makes two calls, so a tree cut after level D takes 1 + 2·(squares drawn through D)
 * calls. Which squares are drawn depends on their sides alone, so the levels are counted over
 * the sides, computed in the same order as the recursion computes them. A cap spent
 * depth-first would instead finish the first branch and cut off the crown's other side; a
 * level limit keeps the tree whole and balanced, as the size floor of a smaller canvas does.
 */
function treeDepthLimit(s0, ca, sa, spread) {
  let level = [s0];
  let calls = 1;
  for (let d = 0; d <= TREE_DEPTH; d++) {
    const drawn = level.filter((s) => s >= TREE_MIN_SIDE);
    calls += 2 * drawn.length;
    if (calls > CAPS.treeCalls) return d - 1;
    if (drawn.length === 0) break;
    level = drawn.flatMap((s) => [s * ca * spread, s * sa * spread]);
  }
  return TREE_DEPTH;
}

/** Draws the square-and-triangle tree; answers {calls, squares}. */
export function drawPythagorasTree(p, ctx, half, getColor, o) {
  let calls = 0;
  let squares = 0;
  const s0 = 0.16 * half;
  const y0 = 0.55 * half;
  const ca = Math.cos(p.angle);
  const sa = Math.sin(p.angle);
  const maxDepth = treeDepthLimit(s0, ca, sa, p.spread);
  ctx.lineJoin = 'round';
  const square = (bx, by, s, g, d) => {
    calls += 1;
    if (calls > CAPS.treeCalls || d > maxDepth || !(s >= TREE_MIN_SIDE)) return;
    const ux = Math.cos(g + Math.PI / 2);
    const uy = Math.sin(g + Math.PI / 2);
    const vx = Math.cos(g);
    const vy = Math.sin(g);
    const brx = bx + s * ux;
    const bry = by + s * uy;
    const tlx = bx + s * vx;
    const tly = by + s * vy;
    const t = d / TREE_DEPTH;
    ctx.strokeStyle = getColor(t);
    ctx.lineWidth = Math.max(0.4, o.stroke * (1 - 0.55 * t));
    ctx.beginPath();
    ctx.moveTo(bx, by);
    ctx.lineTo(brx, bry);
    ctx.lineTo(brx + s * vx, bry + s * vy);
    ctx.lineTo(tlx, tly);
    ctx.closePath();
    ctx.stroke();
    squares += 1;
    // The triangle's apex lies beyond the top edge: TL → apex is the bottom edge turned away
    // from the square (by −angle: y grows downward), so the children grow outward instead
    // of folding back over their parent.
    const wx = ux * ca + uy * sa;
    const wy = uy * ca - ux * sa;
    square(tlx, tly, s * ca * p.spread, g - p.angle + p.twist, d + 1);
    square(tlx + s * ca * wx, tly + s * ca * wy, s * sa * p.spread, g - p.angle + Math.PI / 2 + p.twist, d + 1);
  };
  square(-s0 / 2, y0, s0, -Math.PI / 2 + p.roll, 0);
  return { calls, squares };
}

/** Draws the branching log-spiral arms; answers {calls, arms}. */
export function drawRecursiveLogSpiral(p, ctx, half, getColor, o) {
  let calls = 0;
  let arms = 0;
  const thetaMax = p.turns * TAU;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const runs = segmentRuns(ctx);
  const arm = (cx, cy, a, rho, d, phase) => {
    calls += 1;
    if (calls > CAPS.armCalls || d > 6 || !(a >= 1.5)) return;
    arms += 1;
    const segN = Math.max(40, Math.floor(80 / (d + 1)));
    runs.end();
    ctx.lineWidth = Math.max(0.4, o.stroke * Math.pow(0.7, d));
    let px = cx + a * Math.cos(rho);
    let py = cy + a * Math.sin(rho);
    for (let i = 1; i <= segN; i++) {
      const th = (thetaMax * i) / segN;
      const r = a * Math.exp(p.growth * th);
      const ang = p.direction * th + rho;
      const x = cx + r * Math.cos(ang);
      const y = cy + r * Math.sin(ang);
      runs.seg(px, py, x, y, getColor((i / segN + phase) % 1));
      px = x;
      py = y;
    }
    for (let i = 1; i <= p.branches; i++) {
      const tb = (thetaMax * i) / (p.branches + 0.6);
      const rb = a * Math.exp(p.growth * tb);
      const beta = p.direction * tb + rho;
      arm(cx + rb * Math.cos(beta), cy + rb * Math.sin(beta), a * p.shrink, beta + p.twist + Math.PI / 2, d + 1,
        (phase + 0.13 * i) % 1);
    }
  };
  arm(0, 0, 0.08 * half, 0, 0, 0);
  runs.end();
  return { calls, arms };
}

// ---- Apollonian gasket ------------------------------------------------------------------

const cmul = (a, b) => [a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]];

/** The principal square root of a complex number [re, im]. */
export function cSqrt([re, im]) {
  const m = Math.hypot(re, im);
  const x = Math.sqrt((m + re) / 2);
  const y = Math.sqrt(Math.max(0, (m - re) / 2));
  return [x, im < 0 ? -y : y];
}

/**
 * How far circle n is from touching circle c: 0 when they are tangent, inside (one within the
 * other, a negative bend marking the enclosing circle) or outside.
 */
function tangencyError(n, c) {
  const d = Math.hypot(n.z[0] - c.z[0], n.z[1] - c.z[1]);
  const rn = 1 / Math.abs(n.k);
  const rc = 1 / Math.abs(c.k);
  const want = c.k < 0 || n.k < 0 ? Math.abs(rc - rn) : rc + rn;
  return Math.abs(d - want) / Math.max(rn, rc);
}

/**
 * The circle tangent to c1, c2 and c3 other than p, or null. Both bend roots pair with both
 * centre roots; the pairing whose circle touches all three wins, and among those the one
 * farthest from p (the circle already filling the gap).
 */
export function descartes(c1, c2, c3, p) {
  const sigma = c1.k + c2.k + c3.k;
  const root = 2 * Math.sqrt(Math.max(0, c1.k * c2.k + c2.k * c3.k + c3.k * c1.k));
  const K1 = [c1.k * c1.z[0], c1.k * c1.z[1]];
  const K2 = [c2.k * c2.z[0], c2.k * c2.z[1]];
  const K3 = [c3.k * c3.z[0], c3.k * c3.z[1]];
  const ks = [K1[0] + K2[0] + K3[0], K1[1] + K2[1] + K3[1]];
  const a = cmul(K1, K2);
  const b = cmul(K2, K3);
  const c = cmul(K3, K1);
  const Q = cSqrt([a[0] + b[0] + c[0], a[1] + b[1] + c[1]]);
  let best = null;
  for (const k of [sigma + root, sigma - root]) {
    if (Math.abs(k) < 1e-6) continue;
    for (const sq of [1, -1]) {
      const z = [(ks[0] + 2 * sq * Q[0]) / k, (ks[1] + 2 * sq * Q[1]) / k];
      const n = { z, k };
      const err = Math.max(tangencyError(n, c1), tangencyError(n, c2), tangencyError(n, c3));
      const score = Math.hypot(z[0] - p.z[0], z[1] - p.z[1]) + Math.abs(1 / Math.abs(k) - 1 / Math.abs(p.k));
      // Tangency decides first (to a tolerance that absorbs rounding); the score breaks ties.
      const better = !best || err < best.err - 1e-6 || (Math.abs(err - best.err) <= 1e-6 && score > best.score);
      if (better) best = { n, err, score };
    }
  }
  return best && best.err < 1e-3 ? best.n : null;
}

/** The gasket's circles in drawing order (outer circle first), within the call cap. */
export function gasketCircles(p, half) {
  const R = p.radius * half;
  const rmin = Math.max(0.6, 0.004 * R);
  const outer = { z: [0, 0], k: -1 / R };
  const r = (R * Math.sqrt(3)) / (Math.sqrt(3) + 2);
  const inner = [0, 1, 2].map((i) => {
    const a = (TAU * i) / 3 - Math.PI / 2 + p.wobble;
    return { z: [(R - r) * Math.cos(a), (R - r) * Math.sin(a)], k: 1 / r };
  });
  const list = [outer, ...inner];
  let calls = 0;
  const expand = (c1, c2, c3, q, d) => {
    calls += 1;
    if (calls > CAPS.gapCalls || d >= p.depth) return;
    const n = descartes(c1, c2, c3, q);
    if (!n) return;
    const rn = 1 / Math.abs(n.k);
    if (rn < rmin || Math.hypot(n.z[0], n.z[1]) > R + rn + 1) return;
    list.push(n);
    expand(c1, c2, n, c3, d + 1);
    expand(c1, c3, n, c2, d + 1);
    expand(c2, c3, n, c1, d + 1);
  };
  const [i0, i1, i2] = inner;
  expand(outer, i0, i1, i2, 0);
  expand(outer, i1, i2, i0, 0);
  expand(outer, i0, i2, i1, 0);
  expand(i0, i1, i2, outer, 0);
  return { circles: list, calls };
}

function drawGasket(p, ctx, half, getColor, o) {
  const { circles } = gasketCircles(p, half);
  ctx.lineCap = 'round';
  ctx.lineWidth = o.stroke;
  const N = circles.length;
  for (let i = 0; i < N; i++) {
    const c = circles[i];
    ctx.strokeStyle = getColor(i / Math.max(1, N - 1));
    drawBrush(ctx, c.z[0], c.z[1], 1 / Math.abs(c.k));
    ctx.stroke();
  }
}

const ROWS = {
  'fractal-phyllotaxis': [
    ['nOuter', 'Outer count', 30, 250, 1], ['nInner', 'Inner count', 10, 100, 1],
    ['innerScale', 'Inner size', 0.02, 0.18, 0.005], ['driftInner', 'Inner drift', -0.01, 0.01, 0.0001],
  ],
  'fractal-rose': [['k', 'Petals (k)', 3, 6, 1], ['shrink', 'Child scale', 0.22, 0.48, 0.01], ['rotInc', 'Twist', -1.5, 1.5, 0.05]],
  'pythagoras-tree': [
    ['angle', 'Branch angle', 0.15, 1.4, 0.01], ['twist', 'Per-level twist', -0.6, 0.6, 0.01],
    ['roll', 'Trunk tilt', -1.2, 1.2, 0.02], ['spread', 'Size spread', 0.5, 1.0, 0.01],
  ],
  'recursive-log-spiral': [
    ['turns', 'Arc length (turns)', 0.3, 3, 0.05], ['growth', 'Growth b', 0.08, 0.4, 0.01],
    ['branches', 'Branches', 1, 5, 1], ['shrink', 'Child scale', 0.2, 0.7, 0.01], ['twist', 'Twist', -1.5, 1.5, 0.02],
  ],
  'apollonian-gasket': [['radius', 'Outer radius', 0.4, 0.98, 0.01], ['depth', 'Recursion depth', 3, 9, 1], ['wobble', 'Wobble', -0.6, 0.6, 0.02]],
};

const DRAWS = {
  'fractal-phyllotaxis': drawFractalPhyllotaxis,
  'fractal-rose': drawFractalRose,
  'pythagoras-tree': drawPythagorasTree,
  'recursive-log-spiral': drawRecursiveLogSpiral,
  'apollonian-gasket': drawGasket,
};

for (const [id, draw] of Object.entries(DRAWS)) {
  TYPES_2D[id].draw = draw;
  TYPES_2D[id].controls = ROWS[id];
}

// The seeded generator that makes every type's parameters reproducible from its seed, and the
// small geometry helpers the 2D types share. Pure: no DOM, importable by Node.

export const TAU = Math.PI * 2;

/**
 * A mulberry32 generator seeded from `seed` (truncated to a 32-bit integer; non-numbers count
 * as 0, and a zero state becomes 1). Every method consumes exactly one step.
 */
export function makeRng(seed) {
  let s = Number(seed) | 0;
  if (s === 0) s = 1;
  const next = () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    random: next,
    uniform: (a, b) => a + (b - a) * next(),
    randint: (a, b) => Math.floor(a + next() * (b - a + 1)),
    choice: (list) => list[Math.floor(next() * list.length)],
  };
}

/** A frame-stable hash in [-0.5, 0.5): jitter built from it does not flicker. */
export function hash11(x) {
  const v = Math.sin(127.1 * x) * 43758.5453;
  return v - Math.floor(v) - 0.5;
}

/**
 * A new point list fitted to [-0.9, 0.9]² around its bounding box's centre. With a scale k the
 * fit is the one the points would get at k times their size, so a curve drawn at 1/k of a
 * reference size keeps the reference's fit and shows 1/k as large (k not a positive finite
 * number counts as 1).
 */
export function normalize(points, k = 1) {
  if (points.length === 0) return [];
  if (!(k > 0) || !Number.isFinite(k)) k = 1;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const [x, y] of points) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  const span = Math.max(maxX - minX, maxY - minY) * k || 1;
  const cx = ((minX + maxX) / 2) * k;
  const cy = ((minY + maxY) / 2) * k;
  const s = 1.8 / span;
  return points.map(([x, y]) => [(x - cx) * s, (y - cy) * s]);
}

// Canvas 2D prunes zero-length segments before stroking (WebKit does so; Chromium draws their
// round caps), so a segment whose ends coincide is lengthened by a hundredth of a pixel: its
// round caps then draw the dot the picture means (a silent scope's baseline, a still trace).
const DOT = 0.01;

/** Strokes one segment in the current style; a zero-length one still shows as a round dot. */
export function strokeSegment(ctx, x0, y0, x1, y1) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x0 === x1 && y0 === y1 ? x1 + DOT : x1, y1);
  ctx.stroke();
}

/**
 * Strokes a normalised point list as one path per segment, each in its own palette colour, so
 * the curve carries a continuous gradient. Shared vertices get one jitter displacement.
 */
export function drawLineStrip(ctx, points, half, getColor, stroke, phase = 0, opts = {}) {
  ctx.lineWidth = stroke;
  ctx.lineCap = 'round';
  const n = points.length;
  if (n < 2) return;
  const k = 0.92 * half;
  const j = ((opts && opts.jitter) || 0) * k;
  const vx = (i) => points[i][0] * k + (j ? hash11(1.7 * i) * j : 0);
  const vy = (i) => points[i][1] * k + (j ? hash11(3.1 * i) * j : 0);
  let x0 = vx(0);
  let y0 = vy(0);
  for (let i = 0; i < n - 1; i++) {
    const x1 = vx(i + 1);
    const y1 = vy(i + 1);
    ctx.strokeStyle = getColor(i / (n - 1) + phase);
    strokeSegment(ctx, x0, y0, x1, y1);
    x0 = x1;
    y0 = y1;
  }
}

/** "#abc" or "#aabbcc" → [r, g, b]; an unreadable pair gives NaN in its place. */
export function hexToRgb(text) {
  const h = String(text).replace('#', '');
  // Number('0x..') refuses a half-readable pair such as "0g", which parseInt would read as 0.
  if (h.length === 3) return [...h].map((c) => Number('0x' + c + c));
  return [0, 2, 4].map((i) => Number('0x' + h.slice(i, i + 2)));
}

// The filled Julia set of z ↦ z² + c, a raster: every device pixel of the canvas is mapped back
// through the drawing transform and coloured by its escape time through the layer's palette.
// Attaches the draw function and control rows to the `julia` entry.
import { TYPES_2D } from '../../core/types-2d.js';

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** The palette as packed opaque RGBA words, one per escape count 0..maxIter. */
function paletteTable(getColor, maxIter) {
  const table = new Uint32Array(maxIter + 1);
  for (let i = 0; i <= maxIter; i++) {
    const m = String(getColor(i / maxIter)).match(/\d+/g) || [];
    const r = Number(m[0]) & 255;
    const g = Number(m[1]) & 255;
    const b = Number(m[2]) & 255;
    table[i] = LITTLE_ENDIAN ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  return table;
}

/**
 * Fills `counts` (w·h entries) with the escape count, 0..maxIter, of every pixel for the
 * transform (a..f) in device pixels. The set is symmetric under z → −z and the iteration of −z
 * is bit for bit that of z, so when the view centre sits on a pixel corner or half-way between,
 * the pixel mirrored through it takes the same count and only half the rows are iterated.
 */
export function juliaCounts(counts, w, h, m, half, p, maxIter) {
  const span = 1.5 / p.zoom;
  const { a, b, c, d, e, f } = m;
  const inv = 1 / (a * d - b * c);
  const cRe = p.cRe;
  const cIm = p.cIm;
  // The pixel's corner is mapped, not its centre. Without a turn (b = c = 0) the real part
  // depends on the column alone and the imaginary part on the row alone: each is computed
  // once, by the same operations as for a single pixel (up to the sign of a zero, which no
  // count sees), so every count stays the same.
  const upright = b === 0 && c === 0;
  const reCol = new Float64Array(upright ? w : 0);
  for (let px = 0; px < reCol.length; px++) reCol[px] = (((d * (px - e) - c * 0) * inv) / half) * span;
  const fillRow = (row, py, from, to, step) => {
    const dy = py - f;
    const zi0 = (((-b * 0 + a * dy) * inv) / half) * span;
    for (let px = from; px !== to; px += step) {
      let zr;
      let zi;
      if (upright) {
        zr = reCol[px];
        zi = zi0;
      } else {
        const dx = px - e;
        zr = (((d * dx - c * dy) * inv) / half) * span;
        zi = (((-b * dx + a * dy) * inv) / half) * span;
      }
      counts[row + px] = escapeCount(zr, zi, cRe, cIm, maxIter);
    }
  };
  const ex = 2 * e;
  const fy = 2 * f;
  // The pixel mirrored through the view centre is (2e − px, 2f − py) when both are whole.
  const mirror = Number.isInteger(ex) && Number.isInteger(fy);
  const done = mirror ? new Uint8Array(h) : null;
  for (let py = 0; py < h; py++) {
    if (mirror && done[py]) continue;
    const my = fy - py;
    const row = py * w;
    fillRow(row, py, 0, w, 1);
    if (!(mirror && my >= 0 && my < h && my !== py)) continue;
    // The mirrored row, backwards: its pixel mx is the row's pixel ex − mx.
    const mrow = my * w;
    const lo = Math.max(0, ex - (w - 1));
    const hi = Math.min(w - 1, ex);
    for (let mx = lo; mx <= hi; mx++) counts[mrow + mx] = counts[row + ex - mx];
    // Columns whose mirror lies outside the canvas are computed.
    if (lo > 0) fillRow(mrow, my, 0, Math.min(lo, w), 1);
    if (hi < w - 1) fillRow(mrow, my, Math.max(hi + 1, 0), w, 1);
    done[my] = 1;
  }
  return counts;
}

/** The escape count of z under z ↦ z² + c: iterations until |z|² > 4, at most maxIter. */
function escapeCount(zr, zi, cRe, cIm, maxIter) {
  let it = 0;
  while (it < maxIter) {
    const r2 = zr * zr + zi * zi;
    if (r2 > 4) break;
    const nzr = r2 - 2 * zi * zi + cRe;
    zi = 2 * zr * zi + cIm;
    zr = nzr;
    it++;
  }
  return it;
}

/** Fills `out` (w·h words) with the palette words of every pixel; see `juliaCounts`. */
export function juliaPixels(out, w, h, m, half, p, table) {
  const counts = juliaCounts(new Uint16Array(w * h), w, h, m, half, p, table.length - 1);
  for (let i = 0; i < counts.length; i++) out[i] = table[counts[i]];
  return out;
}

// The image of the last live-sized frame, kept for the next one with the escape counts and
// the palette it was coloured with: putting pixels copies them, so one buffer serves every frame
// of that size without a fresh 8 MB allocation each time; a frame of the same set and view
// only colours the counts again when the palette moved (a hue cycle, a colour slider), and
// reuses the image when nothing did. Export-sized images (above 4K) are made for the frame and
// dropped.
const KEEP_MAX_PIXELS = 3840 * 2160;
let kept = null;

function imageFor(ctx, w, h) {
  if (kept && kept.img.width === w && kept.img.height === h) return kept;
  const img = ctx.createImageData(w, h);
  const out = { img, words: new Uint32Array(img.data.buffer, img.data.byteOffset, w * h), counts: new Uint16Array(w * h), key: null, table: null };
  if (w * h <= KEEP_MAX_PIXELS) kept = out;
  return out;
}

const sameWords = (x, y) => {
  if (!x || x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
};

function drawJulia(p, ctx, half, getColor) {
  const w = ctx.canvas.width;
  const h = ctx.canvas.height;
  const maxIter = Math.max(20, Math.round(p.iters) || 0);
  const table = paletteTable(getColor, maxIter);
  const m = ctx.getTransform();
  const image = imageFor(ctx, w, h);
  const key = [w, h, m.a, m.b, m.c, m.d, m.e, m.f, half, p.cRe, p.cIm, p.zoom, maxIter].join(',');
  if (image.key !== key) {
    image.key = null;
    juliaCounts(image.counts, w, h, m, half, p, maxIter);
    image.key = key;
    image.table = null;
  }
  if (!sameWords(image.table, table)) {
    const { counts, words } = image;
    for (let i = 0; i < counts.length; i++) words[i] = table[counts[i]];
    image.table = table;
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.putImageData(image.img, 0, 0);
  ctx.restore();
}

Object.assign(TYPES_2D.julia, {
  draw: drawJulia,
  coversCanvas: true,
  controls: [
    ['cRe', 'c real', -1.2, 1.2, 0.005],
    ['cIm', 'c imag', -1.2, 1.2, 0.005],
    ['iters', 'Iterations', 20, 250, 5],
    ['zoom', 'Complex zoom', 0.3, 5, 0.02],
  ],
});

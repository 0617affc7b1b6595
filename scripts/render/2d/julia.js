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
 * Fills `out` (w·h words) with the palette words of every pixel for the transform (a..f) in
 * device pixels. The set is symmetric under z → −z and the iteration of −z is bit for bit that
 * of z, so when the view centre sits on a pixel corner or half-way between, the pixel mirrored
 * through it takes the same count and only half the rows are iterated.
 */
export function juliaPixels(out, w, h, m, half, p, table) {
  const maxIter = table.length - 1;
  const span = 1.5 / p.zoom;
  const { a, b, c, d, e, f } = m;
  const inv = 1 / (a * d - b * c);
  const cRe = p.cRe;
  const cIm = p.cIm;
  // The pixel's corner is mapped, not its centre.
  const countAt = (px, py) => {
    const dx = px - e;
    const dy = py - f;
    let zr = (((d * dx - c * dy) * inv) / half) * span;
    let zi = (((-b * dx + a * dy) * inv) / half) * span;
    let it = 0;
    while (it < maxIter) {
      const r2 = zr * zr + zi * zi;
      if (r2 > 4) break;
      const nzr = r2 - 2 * zi * zi + cRe;
      zi = 2 * zr * zi + cIm;
      zr = nzr;
      it++;
    }
    return table[it];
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
    if (!(mirror && my >= 0 && my < h && my !== py)) {
      for (let px = 0; px < w; px++) out[row + px] = countAt(px, py);
      continue;
    }
    const mrow = my * w;
    for (let px = 0; px < w; px++) {
      const word = countAt(px, py);
      out[row + px] = word;
      const mx = ex - px;
      if (mx >= 0 && mx < w) out[mrow + mx] = word;
    }
    // Columns whose mirror lies outside the canvas are still missing in the mirrored row.
    for (let mx = 0; mx < w; mx++) {
      const src = ex - mx;
      if (src < 0 || src >= w) out[mrow + mx] = countAt(mx, my);
    }
    done[my] = 1;
  }
  return out;
}

// The image of the last live-sized frame, kept for the next one: putting pixels copies them,
// so one buffer serves every frame of that size without a fresh 8 MB allocation each time.
// Export-sized images (above 4K) are made for the frame and dropped.
const KEEP_MAX_PIXELS = 3840 * 2160;
let kept = null;

function imageFor(ctx, w, h) {
  if (kept && kept.img.width === w && kept.img.height === h) return kept;
  const img = ctx.createImageData(w, h);
  const out = { img, words: new Uint32Array(img.data.buffer, img.data.byteOffset, w * h) };
  if (w * h <= KEEP_MAX_PIXELS) kept = out;
  return out;
}

function drawJulia(p, ctx, half, getColor) {
  const w = ctx.canvas.width;
  const h = ctx.canvas.height;
  const maxIter = Math.max(20, Math.round(p.iters) || 0);
  const table = paletteTable(getColor, maxIter);
  const m = ctx.getTransform();
  const { img, words } = imageFor(ctx, w, h);
  juliaPixels(words, w, h, m, half, p, table);
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.putImageData(img, 0, 0);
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

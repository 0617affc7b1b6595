// Reference drawings of the 2D types whose frames were made faster, each one as it drew before
// (the Julia set with every count computed afresh for each frame, every small fractal rose
// stroked where it stands), so that a test sets today's frame beside the old one and the 2D
// benchmark times both in the same run. Loaded into a page by URL.
import { TAU, hash11, normalize } from '/scripts/core/util.js';
import { CAPS } from '/scripts/render/2d/fractals2d.js';
import { segmentRuns } from '/scripts/render/2d/strokes.js';
import { SPIRAL_POINTS } from '/scripts/render/2d/spirals.js';

// The Julia set as it was drawn before its counts were kept: every pixel's count computed per
// frame, through the transform for each pixel, mirrored rows filled pixel by pixel.
function juliaWords(out, w, h, m, half, p, table) {
  const maxIter = table.length - 1;
  const span = 1.5 / p.zoom;
  const { a, b, c, d, e, f } = m;
  const inv = 1 / (a * d - b * c);
  const cRe = p.cRe;
  const cIm = p.cIm;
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
    for (let mx = 0; mx < w; mx++) {
      const src = ex - mx;
      if (src < 0 || src >= w) out[mrow + mx] = countAt(mx, my);
    }
    done[my] = 1;
  }
  return out;
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
let kept = null;

function drawJulia(p, ctx, half, getColor) {
  const w = ctx.canvas.width;
  const h = ctx.canvas.height;
  const maxIter = Math.max(20, Math.round(p.iters) || 0);
  const table = new Uint32Array(maxIter + 1);
  for (let i = 0; i <= maxIter; i++) {
    const m = String(getColor(i / maxIter)).match(/\d+/g) || [];
    const [r, g, b] = [0, 1, 2].map((k) => Number(m[k]) & 255);
    table[i] = LITTLE_ENDIAN ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  if (!kept || kept.width !== w || kept.height !== h) kept = ctx.createImageData(w, h);
  juliaWords(new Uint32Array(kept.data.buffer, kept.data.byteOffset, w * h), w, h, ctx.getTransform(), half, p, table);
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.putImageData(kept, 0, 0);
  ctx.restore();
}

// The fractal rose as it was drawn before small roses were copied: every rose stroked segment
// by segment where it stands.
function drawFractalRose(p, ctx, half, getColor, o) {
  const k = p.k;
  const nTips = k % 2 === 1 ? k : 2 * k;
  const j = (o.jitter || 0) * half;
  let counter = 0;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const runs = segmentRuns(ctx);
  const rose = (cx, cy, scale, rot, phase) => {
    if (!(scale >= 6)) return;
    counter += 1;
    if (counter > CAPS.roses) return;
    const nPts = Math.max(24, Math.floor(1.2 * scale));
    runs.end();
    ctx.lineWidth = Math.max(0.4, 0.022 * scale) * o.stroke;
    const jl = j * Math.min(1, scale / 80);
    let px = 0;
    let py = 0;
    for (let i = 0; i < nPts; i++) {
      const th = (TAU * i) / (nPts - 1);
      const r = Math.cos(k * th) * scale;
      let x = cx + r * Math.cos(th + rot);
      let y = cy + r * Math.sin(th + rot);
      if (jl !== 0) {
        const s = counter * 1009 + i;
        x += hash11(1.7 * s) * jl;
        y += hash11(3.1 * s) * jl;
      }
      if (i > 0) runs.seg(px, py, x, y, getColor((i / (nPts - 1) + phase) % 1));
      px = x;
      py = y;
    }
    for (let m = 0; m < nTips; m++) {
      const tau = (TAU * m) / nTips;
      rose(cx + scale * Math.cos(tau + rot), cy + scale * Math.sin(tau + rot), scale * p.shrink, tau + rot + p.rotInc,
        (phase + (0.3 * m) / nTips + 0.08) % 1);
    }
  };
  rose(0, 0, 0.42 * half, 0, 0);
  runs.end();
  return Math.min(counter, CAPS.roses);
}

/** The reference draw function of each type that has one. */
export const REFERENCE_DRAWS = {
  julia: drawJulia,
  'fractal-rose': drawFractalRose,
};

// Fermat's chords as the canvas takes them with no colour runs: the same points, scaled as the
// type scales them, stroked as one path in one colour. The benchmark sets it beside the type's
// own frame, to show how much of that frame is the chords' length itself.
function fermatOnePath(p, ctx, half, getColor, o) {
  const pts = normalize(SPIRAL_POINTS.fermat(p, o));
  const k = 0.92 * half;
  ctx.lineWidth = o.stroke;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.strokeStyle = getColor(0);
  ctx.beginPath();
  ctx.moveTo(pts[0][0] * k, pts[0][1] * k);
  for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i][0] * k, pts[i][1] * k);
  ctx.stroke();
}

/** The same geometry in one path and one colour, for the types whose frame is mostly the canvas's own stroking. */
export const FLOOR_DRAWS = {
  fermat: fermatOnePath,
};

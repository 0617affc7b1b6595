// Coloured polylines with one stroke per run of equal colour. A curve coloured segment by
// segment repeats a colour over several neighbouring segments (the palette is made of byte
// colours). Where paint is opaque and covers what is under it (alpha 1, source-over), those
// segments share one path, drawn in the same order: a pixel covered twice by one colour looks
// as covered once, so the picture is the one of a stroke per segment at a fraction of the
// draw calls. Joins are round, like the round caps that one-segment paths overlap at each
// vertex. Under a layer opacity below 1 or additive compositing an overlap shows (the round
// caps at every vertex are painted twice), so there every segment is its own stroke.
import { hash11 } from '../../core/util.js';

/** True when painting a spot twice in one colour gives the same pixels as painting it once. */
export const overlapsInvisible = (ctx) => ctx.globalAlpha === 1 && ctx.globalCompositeOperation === 'source-over';

/** Starts a run of segments on `ctx`; `seg` adds one, `end` strokes what is open. */
export function segmentRuns(ctx) {
  let color = null;
  let lastX = NaN;
  let lastY = NaN;
  const end = () => {
    if (color !== null) ctx.stroke();
    color = null;
  };
  if (!overlapsInvisible(ctx)) {
    return {
      seg: (x0, y0, x1, y1, c) => {
        if (c !== color) ctx.strokeStyle = c;
        color = c;
        ctx.beginPath();
        ctx.moveTo(x0, y0);
        ctx.lineTo(x1, y1);
        ctx.stroke();
      },
      end: () => {
        color = null;
      },
    };
  }
  const seg = (x0, y0, x1, y1, c) => {
    if (c !== color) {
      end();
      ctx.strokeStyle = c;
      color = c;
      ctx.beginPath();
      ctx.moveTo(x0, y0);
    } else if (x0 !== lastX || y0 !== lastY) {
      ctx.moveTo(x0, y0);
    }
    ctx.lineTo(x1, y1);
    lastX = x1;
    lastY = y1;
  };
  return { seg, end };
}

/**
 * Strokes a normalised point list scaled by 0.92·half: segment i in colour
 * getColor(i / (n − 1) + phase), vertices jittered by the frame-stable hash.
 */
export function strokeStrip(ctx, points, half, getColor, stroke, phase = 0, opts = {}) {
  ctx.lineWidth = stroke;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const n = points.length;
  if (n < 2) return;
  const k = 0.92 * half;
  const j = ((opts && opts.jitter) || 0) * k;
  const runs = segmentRuns(ctx);
  let x0 = points[0][0] * k + (j ? hash11(0) * j : 0);
  let y0 = points[0][1] * k + (j ? hash11(0) * j : 0);
  for (let i = 1; i < n; i++) {
    const x1 = points[i][0] * k + (j ? hash11(1.7 * i) * j : 0);
    const y1 = points[i][1] * k + (j ? hash11(3.1 * i) * j : 0);
    runs.seg(x0, y0, x1, y1, getColor((i - 1) / (n - 1) + phase));
    x0 = x1;
    y0 = y1;
  }
  runs.end();
}

// The stamp registry of the types that draw dots and circles. A stamp only builds a closed
// path around a point; the calling type fills or strokes it and picks colour, alpha and width.
import { state } from './state.js';

const TAU = Math.PI * 2;

function polygon(ctx, x, y, rr, n, start, radiusAt = () => rr) {
  ctx.beginPath();
  for (let k = 0; k < n; k++) {
    const a = start + (k * TAU) / n;
    const r = radiusAt(k);
    const px = x + r * Math.cos(a);
    const py = y + r * Math.sin(a);
    if (k === 0) ctx.moveTo(px, py);
    else ctx.lineTo(px, py);
  }
  ctx.closePath();
}

/** Built-in stamps and imported ones, id → {name, drawAt(ctx, x, y, r, {scale, rotation})}. */
export const BUILTIN_BRUSHES = {
  circle: {
    name: 'Circle',
    drawAt(ctx, x, y, r, o) {
      ctx.beginPath();
      // A negative radius would make arc throw and end the frame: draw nothing instead.
      ctx.arc(x, y, Math.max(0, r * o.scale), 0, TAU);
      ctx.closePath();
    },
  },
  square: {
    name: 'Square',
    drawAt(ctx, x, y, r, o) {
      const rr = r * o.scale;
      ctx.beginPath();
      if (o.rotation === 0) {
        ctx.rect(x - rr, y - rr, 2 * rr, 2 * rr);
      } else {
        // The path keeps the turn after the state is restored.
        ctx.save();
        ctx.translate(x, y);
        ctx.rotate(o.rotation);
        ctx.rect(-rr, -rr, 2 * rr, 2 * rr);
        ctx.restore();
      }
      ctx.closePath();
    },
  },
  triangle: {
    name: 'Triangle',
    drawAt: (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 3, -Math.PI / 2 + o.rotation),
  },
  hex: {
    name: 'Hexagon',
    drawAt: (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 6, o.rotation),
  },
  star: {
    name: 'Star',
    drawAt(ctx, x, y, r, o) {
      const rr = r * o.scale;
      polygon(ctx, x, y, rr, 10, -Math.PI / 2 + o.rotation, (k) => (k % 2 === 0 ? rr : 0.4 * rr));
    },
  },
  'dot-cluster': {
    name: 'Dot cluster',
    drawAt(ctx, x, y, r, o) {
      const rr = r * o.scale;
      const cr = Math.max(0, 0.32 * rr);
      ctx.beginPath();
      const dot = (cx, cy) => {
        ctx.moveTo(cx + cr, cy);
        ctx.arc(cx, cy, cr, 0, TAU);
      };
      dot(x, y);
      for (let k = 0; k < 6; k++) {
        const a = o.rotation + (k * Math.PI) / 3;
        dot(x + 0.7 * rr * Math.cos(a), y + 0.7 * rr * Math.sin(a));
      }
      ctx.closePath();
    },
  },
};

const hasEntry = (id) => Object.prototype.hasOwnProperty.call(BUILTIN_BRUSHES, id);
// One options record reused by every stamp of a frame: stamps are drawn thousands of times.
const opts = { scale: 1, rotation: 0 };

/** Builds the active stamp's path about (x, y) at radius r; an unknown shape draws a circle. */
export function drawBrush(ctx, x, y, r) {
  const b = state.brush || {};
  const id = b.shape == null ? 'circle' : b.shape;
  const entry = typeof id === 'string' && hasEntry(id) ? BUILTIN_BRUSHES[id] : BUILTIN_BRUSHES.circle;
  opts.scale = typeof b.scale === 'number' ? b.scale : 1;
  opts.rotation = typeof b.rotation === 'number' ? b.rotation : 0;
  entry.drawAt(ctx, x, y, r, opts);
}

/**
 * Adds a stamp under `id`, or replaces the entry of that id in place (it keeps its place in
 * the order). A definition without `name` is named by its id. An empty or non-text id, or a
 * definition without `drawAt`, is refused with a console warning.
 */
export function registerCustomBrush(id, definition) {
  if (typeof id !== 'string' || id === '') {
    console.warn('[brush] registerCustomBrush: the id must be non-empty text; ignored');
    return false;
  }
  if (!definition || typeof definition.drawAt !== 'function') {
    console.warn(`[brush] registerCustomBrush: "${id}" has no drawAt function; ignored`);
    return false;
  }
  if (id === '__proto__' || id === 'constructor' || id === 'prototype') {
    console.warn(`[brush] registerCustomBrush: "${id}" is not a usable id; ignored`);
    return false;
  }
  BUILTIN_BRUSHES[id] = { ...definition, name: definition.name == null ? id : definition.name };
  return true;
}

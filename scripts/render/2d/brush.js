// The stamp registry of the types that draw dots and circles. A stamp only builds a closed
// path around a point; the calling type fills or strokes it and picks colour, alpha and width.
import { state } from '../../core/state.js';

const TAU = Math.PI * 2;

function polygon(ctx, x, y, rr, n, start, radiusAt = () => rr) {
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

// Each built-in stamp is its subpaths (`addTo`), which a caller may gather into one path for
// many stamps of one colour; `drawAt` is the stamp as a path of its own.
const stamp = (name, addTo) => ({
  name,
  addTo,
  drawAt(ctx, x, y, r, o) {
    ctx.beginPath();
    addTo(ctx, x, y, r, o);
    ctx.closePath();
  },
});

/** Built-in stamps and imported ones, id → {name, drawAt(ctx, x, y, r, {scale, rotation})}. */
export const BUILTIN_BRUSHES = {
  circle: stamp('Circle', (ctx, x, y, r, o) => {
    // A negative radius would make arc throw and end the frame: draw nothing instead.
    const rr = Math.max(0, r * o.scale);
    ctx.moveTo(x + rr, y);
    ctx.arc(x, y, rr, 0, TAU);
  }),
  square: stamp('Square', (ctx, x, y, r, o) => {
    const rr = r * o.scale;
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
  }),
  triangle: stamp('Triangle', (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 3, -Math.PI / 2 + o.rotation)),
  hex: stamp('Hexagon', (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 6, o.rotation)),
  star: stamp('Star', (ctx, x, y, r, o) => {
    const rr = r * o.scale;
    polygon(ctx, x, y, rr, 10, -Math.PI / 2 + o.rotation, (k) => (k % 2 === 0 ? rr : 0.4 * rr));
  }),
  'dot-cluster': stamp('Dot cluster', (ctx, x, y, r, o) => {
    const rr = r * o.scale;
    const cr = Math.max(0, 0.32 * rr);
    const dot = (cx, cy) => {
      ctx.moveTo(cx + cr, cy);
      ctx.arc(cx, cy, cr, 0, TAU);
    };
    dot(x, y);
    for (let k = 0; k < 6; k++) {
      const a = o.rotation + (k * Math.PI) / 3;
      dot(x + 0.7 * rr * Math.cos(a), y + 0.7 * rr * Math.sin(a));
    }
  }),
};

const hasEntry = (id) => Object.prototype.hasOwnProperty.call(BUILTIN_BRUSHES, id);
// One options record reused by every stamp of a frame: stamps are drawn thousands of times.
const opts = { scale: 1, rotation: 0 };

function activeEntry() {
  const b = state.brush || {};
  const id = b.shape == null ? 'circle' : b.shape;
  opts.scale = typeof b.scale === 'number' ? b.scale : 1;
  opts.rotation = typeof b.rotation === 'number' ? b.rotation : 0;
  return typeof id === 'string' && hasEntry(id) ? BUILTIN_BRUSHES[id] : BUILTIN_BRUSHES.circle;
}

/** Builds the active stamp's path about (x, y) at radius r; an unknown shape draws a circle. */
export function drawBrush(ctx, x, y, r) {
  activeEntry().drawAt(ctx, x, y, r, opts);
}

/**
 * Paints stamps grouped by colour: `dots` is a flat list of x, y, r per stamp and `colors`
 * the colour of each. Stamps of one colour become one path and one paint call (`paint` is
 * "fill" or "stroke"); a stamp without subpaths of its own is painted one by one. With
 * `keepOrder` only neighbours in the list share a path, so every stamp still paints over
 * the ones before it; otherwise all stamps of a colour paint together, in the order their
 * colours first appear.
 */
export function paintBrushes(ctx, dots, colors, paint, { keepOrder = false } = {}) {
  const entry = activeEntry();
  const groups = [];
  const byColor = new Map();
  for (let i = 0; i < colors.length; i++) {
    const c = colors[i];
    const g = keepOrder ? (groups.length && groups[groups.length - 1][0] === c ? groups[groups.length - 1] : null) : byColor.get(c);
    if (g) g[1].push(i);
    else {
      const fresh = [c, [i]];
      groups.push(fresh);
      if (!keepOrder) byColor.set(c, fresh);
    }
  }
  const style = paint === 'stroke' ? 'strokeStyle' : 'fillStyle';
  for (const [color, list] of groups) {
    ctx[style] = color;
    if (typeof entry.addTo === 'function') {
      ctx.beginPath();
      for (const i of list) entry.addTo(ctx, dots[3 * i], dots[3 * i + 1], dots[3 * i + 2], opts);
      ctx[paint]();
    } else {
      for (const i of list) {
        entry.drawAt(ctx, dots[3 * i], dots[3 * i + 1], dots[3 * i + 2], opts);
        ctx[paint]();
      }
    }
  }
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

// The stamp registry of the types that draw dots and circles. A stamp only builds a closed
// path around a point; the calling type fills or strokes it and picks colour, alpha and width.
import { state } from '../../core/state.js';
import { log } from '../../core/log.js';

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
// many stamps of one colour; `drawAt` is the stamp as a path of its own. `reach` bounds how far
// the shape goes from its centre, in radii (times the brush scale) at any rotation.
const stamp = (name, reach, addTo) => ({
  name,
  reach,
  addTo,
  drawAt(ctx, x, y, r, o) {
    ctx.beginPath();
    addTo(ctx, x, y, r, o);
    ctx.closePath();
  },
});

/** Built-in stamps and imported ones, id → {name, drawAt(ctx, x, y, r, {scale, rotation})}. */
export const BUILTIN_BRUSHES = {
  circle: stamp('Circle', 1, (ctx, x, y, r, o) => {
    // A negative radius would make arc throw and end the frame: draw nothing instead.
    const rr = Math.max(0, r * o.scale);
    ctx.moveTo(x + rr, y);
    ctx.arc(x, y, rr, 0, TAU);
  }),
  square: stamp('Square', Math.SQRT2, (ctx, x, y, r, o) => {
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
  triangle: stamp('Triangle', 1, (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 3, -Math.PI / 2 + o.rotation)),
  hex: stamp('Hexagon', 1, (ctx, x, y, r, o) => polygon(ctx, x, y, r * o.scale, 6, o.rotation)),
  star: stamp('Star', 1, (ctx, x, y, r, o) => {
    const rr = r * o.scale;
    polygon(ctx, x, y, rr, 10, -Math.PI / 2 + o.rotation, (k) => (k % 2 === 0 ? rr : 0.4 * rr));
  }),
  'dot-cluster': stamp('Dot cluster', 1.02, (ctx, x, y, r, o) => {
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

// How far one device pixel reaches in the context's own units: the antialiased edge of a shape
// touches pixels up to that far out. Without a transform to read, one unit.
function pixelInUnits(ctx) {
  if (typeof ctx.getTransform !== 'function') return 1;
  const { a, b, c, d } = ctx.getTransform();
  const s = a * a + b * b + c * c + d * d;
  const det = Math.abs(a * d - b * c);
  const small = Math.sqrt(Math.max(0, (s - Math.sqrt(Math.max(0, s * s - 4 * det * det))) / 2));
  return small > 0 ? 1 / small : Infinity;
}

// ---------------------------------------------------------------------------------------------
// Sprites of filled stamps that are costly paths (imported stamps hold up to thousands of
// triangles and are drawn thousands of times a frame): each stamp, colour and device radius is
// drawn once into a cell of one atlas canvas, and every stamp after that is one image copy.
// Cells are packed in shelves; a full atlas is cleared and refilled, so its size bounds the
// memory. Only real canvases take sprites: SVG export and strokes keep the stamp's own path.

const ATLAS_SIDE = 2048;
/** Stamps wider than this many device pixels (radius) are painted as paths. */
export const MAX_SPRITE_RADIUS = 48;
const SPRITE_PAD = 2; // transparent border, so sampling never reaches a neighbouring cell
const SPRITE_STEPS = 4; // sprite radii are kept in quarter pixels

let atlas = null; // {canvas, ctx, x, y, shelf, cells: Map(key → cell)}
const spriteIds = new WeakMap(); // stamp entry → its number in sprite keys
let spriteSerial = 0;

function newCanvas(w, h) {
  if (typeof document !== 'undefined' && typeof document.createElement === 'function') {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }
  return typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : null;
}

function spriteAtlas() {
  if (atlas) return atlas;
  const canvas = newCanvas(ATLAS_SIDE, ATLAS_SIDE);
  const actx = canvas && canvas.getContext('2d');
  if (!actx) return null;
  atlas = { canvas, ctx: actx, x: 0, y: 0, shelf: 0, cells: new Map() };
  return atlas;
}

function clearAtlas(a) {
  a.ctx.setTransform(1, 0, 0, 1, 0, 0);
  a.ctx.clearRect(0, 0, ATLAS_SIDE, ATLAS_SIDE);
  a.cells.clear();
  a.x = 0;
  a.y = 0;
  a.shelf = 0;
}

let spritesOn = true;

/**
 * Test and bench seam: forgets every sprite (the atlas is drawn again on demand); with
 * `enabled` false, filled stamps are painted as paths until it is called with true.
 */
export function resetStampSprites({ enabled = true } = {}) {
  if (atlas) clearAtlas(atlas);
  masks.clear();
  maskPixels = 0;
  spritesOn = enabled;
}

/** Sprites held now; a test seam. */
export const stampSpriteCount = () => (atlas ? atlas.cells.size : 0);

// Where a cell of `side` pixels goes next in the shelves, or null when the atlas is full.
function nextSlot(a, side) {
  let { x, y, shelf } = a;
  if (x + side > ATLAS_SIDE) {
    x = 0;
    y += shelf;
    shelf = 0;
  }
  return y + side > ATLAS_SIDE ? null : { x, y, shelf };
}

// A stamp's shape at one sprite radius, rasterised once into a canvas of its own as coverage
// (opaque where the shape is). A colour's cell is that coverage painted in the colour, so a
// stamp of thousands of triangles is filled once per size, not once per size and colour: the
// first frame of thousands of colours, or a turning hue, costs image copies. The masks outlive
// an atlas refill; their pixels are bounded apart.
const masks = new Map(); // `${sprite id}\0${q}` → canvas of `side` pixels
const MAX_MASK_PIXELS = 4 * 1024 * 1024;
let maskPixels = 0;

function maskFor(id, entry, q, side) {
  const key = `${id}\u0000${q}`;
  const held = masks.get(key);
  if (held) return held;
  if (maskPixels + side * side > MAX_MASK_PIXELS) {
    masks.clear();
    maskPixels = 0;
  }
  const canvas = newCanvas(side, side);
  const mctx = canvas && canvas.getContext('2d');
  if (!mctx) return null;
  mctx.fillStyle = '#000';
  entry.drawAt(mctx, side / 2, side / 2, q, opts);
  mctx.fill();
  masks.set(key, canvas);
  maskPixels += side * side;
  return canvas;
}

function addCell(a, key, id, entry, color, q, side, slot) {
  const cell = { sx: slot.x, sy: slot.y, side, q };
  a.x = slot.x + side;
  a.y = slot.y;
  a.shelf = Math.max(slot.shelf, side);
  const c = a.ctx;
  c.setTransform(1, 0, 0, 1, 0, 0);
  const mask = maskFor(id, entry, q, side);
  if (mask) {
    // The coverage copied into the cell, then the colour kept only where it is (source-in:
    // colour × coverage, the alpha of a fill of the shape). The clip keeps the rest of the
    // atlas out of reach of the compositing.
    c.save();
    c.beginPath();
    c.rect(cell.sx, cell.sy, side, side);
    c.clip();
    c.drawImage(mask, cell.sx, cell.sy);
    c.globalCompositeOperation = 'source-in';
    c.fillStyle = color;
    c.fillRect(cell.sx, cell.sy, side, side);
    c.restore();
  } else {
    c.fillStyle = color;
    entry.drawAt(c, cell.sx + side / 2, cell.sy + side / 2, q, opts);
    c.fill();
  }
  a.cells.set(key, cell);
  return cell;
}

const isCanvasContext = (ctx) =>
  (typeof CanvasRenderingContext2D === 'function' && ctx instanceof CanvasRenderingContext2D) ||
  (typeof OffscreenCanvasRenderingContext2D === 'function' && ctx instanceof OffscreenCanvasRenderingContext2D);

// Paints the stamps as sprites; answers false (having painted nothing) when this context or
// stamp size does not take them.
function paintSprites(ctx, entry, dots, colors) {
  if (!isCanvasContext(ctx)) return false;
  const { a, b, c, d } = ctx.getTransform();
  const scale = Math.sqrt(Math.abs(a * d - b * c));
  const n = colors.length;
  let far = 0;
  for (let i = 0; i < n; i++) far = Math.max(far, Math.abs(dots[3 * i + 2]));
  if (!(scale > 0) || !(far * scale <= MAX_SPRITE_RADIUS)) return false;
  const at = spriteAtlas();
  if (!at) return false;
  // Keyed by the entry itself, not its id: an id registered again draws its new shape.
  let id = spriteIds.get(entry);
  if (id === undefined) spriteIds.set(entry, (id = ++spriteSerial));
  // Cells are drawn into the atlas first and copied out after, so the atlas is not changed
  // between copies (an engine may snapshot a canvas source that changed since its last copy).
  const cells = new Array(n);
  let done = 0;
  const copyUpTo = (end) => {
    for (let i = done; i < end; i++) {
      const cell = cells[i];
      // The cell spans `side` sprite pixels, q of them per stamp radius r.
      const k = Math.abs(dots[3 * i + 2]) / cell.q;
      const half = (cell.side / 2) * k;
      ctx.drawImage(at.canvas, cell.sx, cell.sy, cell.side, cell.side, dots[3 * i] - half, dots[3 * i + 1] - half, cell.side * k, cell.side * k);
    }
    done = end;
  };
  for (let i = 0; i < n; i++) {
    const q = Math.max(1, Math.round(Math.abs(dots[3 * i + 2]) * scale * SPRITE_STEPS)) / SPRITE_STEPS;
    const key = `${id}\u0000${colors[i]}\u0000${q}`;
    let cell = at.cells.get(key);
    if (!cell) {
      const side = Math.ceil(2 * q) + 2 * SPRITE_PAD;
      let slot = nextSlot(at, side);
      if (!slot) {
        // Full: paint what the atlas holds for the stamps so far, then start it afresh.
        copyUpTo(i);
        clearAtlas(at);
        slot = nextSlot(at, side);
      }
      cell = addCell(at, key, id, entry, colors[i], q, side, slot);
    }
    cells[i] = cell;
  }
  copyUpTo(n);
  return true;
}

/**
 * Paints stamps in list order: `dots` is a flat list of x, y, r per stamp and `colors` the
 * colour of each; `paint` is "fill" or "stroke". The picture is the one of a path and a paint
 * per stamp, whatever the alpha and compositing: stamps are gathered into batches of stamps
 * that touch no pixel in common, and a batch paints one path per colour. A stamp that overlaps
 * one of its batch starts the next batch, so it still paints over the ones before it. A stamp
 * without subpaths of its own is painted one by one, filled ones that allow it as sprites.
 */
export function paintBrushes(ctx, dots, colors, paint) {
  const entry = activeEntry();
  const style = paint === 'stroke' ? 'strokeStyle' : 'fillStyle';
  const n = colors.length;
  if (typeof entry.addTo !== 'function') {
    if (spritesOn && paint === 'fill' && entry.sprite === true && paintSprites(ctx, entry, dots, colors)) return;
    for (let i = 0; i < n; i++) {
      ctx[style] = colors[i];
      entry.drawAt(ctx, dots[3 * i], dots[3 * i + 1], dots[3 * i + 2], opts);
      ctx[paint]();
    }
    return;
  }
  // Each stamp's reach: its shape's, plus half the line when stroking (a mitred corner reaches
  // further), plus one device pixel of antialiased edge.
  const joinReach = ctx.lineJoin === 'miter' ? Math.max(1, Number(ctx.miterLimit) || 10) : 1;
  const pad = pixelInUnits(ctx) + (paint === 'stroke' ? ((Number(ctx.lineWidth) || 0) / 2) * joinReach : 0);
  const k = entry.reach * Math.abs(opts.scale);
  const reach = new Float64Array(n);
  let far = 0;
  for (let i = 0; i < n; i++) {
    reach[i] = k * Math.abs(dots[3 * i + 2]) + pad;
    if (reach[i] > far) far = reach[i];
  }
  // A grid of cells two reaches wide: a stamp can touch only stamps of its own and the eight
  // neighbouring cells. The cells are buckets of a small hash table of linked stamp indices
  // (a shared bucket only adds candidates), reset bucket by bucket when a batch is painted.
  const cell = 2 * far;
  const usable = Number.isFinite(cell) && cell > 0;
  let size = 64;
  while (size < 2 * n) size *= 2;
  const mask = size - 1;
  const head = new Int32Array(size).fill(-1);
  const next = new Int32Array(n);
  const bucketOf = new Int32Array(n);
  const bucket = (cx, cy) => ((cx * 73856093) ^ (cy * 19349663)) & mask;
  let batch = [];
  const flush = () => {
    const groups = new Map();
    for (const i of batch) {
      head[bucketOf[i]] = -1;
      const g = groups.get(colors[i]);
      if (g) g.push(i);
      else groups.set(colors[i], [i]);
    }
    for (const [color, list] of groups) {
      ctx[style] = color;
      ctx.beginPath();
      for (const i of list) entry.addTo(ctx, dots[3 * i], dots[3 * i + 1], dots[3 * i + 2], opts);
      ctx[paint]();
    }
    batch = [];
  };
  for (let i = 0; i < n; i++) {
    const x = dots[3 * i];
    const y = dots[3 * i + 1];
    const cx = Math.floor(x / cell) | 0;
    const cy = Math.floor(y / cell) | 0;
    let touches = !usable;
    for (let dx = -1; dx <= 1 && !touches; dx++) {
      for (let dy = -1; dy <= 1 && !touches; dy++) {
        for (let j = head[bucket(cx + dx, cy + dy)]; j !== -1; j = next[j]) {
          const ex = x - dots[3 * j];
          const ey = y - dots[3 * j + 1];
          const r = reach[i] + reach[j];
          if (!(ex * ex + ey * ey >= r * r)) {
            touches = true;
            break;
          }
        }
      }
    }
    if (touches && batch.length) flush();
    batch.push(i);
    const b = bucket(cx, cy);
    bucketOf[i] = b;
    next[i] = head[b];
    head[b] = i;
  }
  if (batch.length) flush();
}

/**
 * Adds a stamp under `id`, or replaces the entry of that id in place (it keeps its place in
 * the order). A definition without `name` is named by its id. An empty or non-text id, or a
 * definition without `drawAt`, is refused with a console warning.
 */
export function registerCustomBrush(id, definition) {
  if (typeof id !== 'string' || id === '') {
    log.warn('render.brush', 'custom brush ignored: the id must be non-empty text', { id: String(id) });
    return false;
  }
  if (!definition || typeof definition.drawAt !== 'function') {
    log.warn('render.brush', 'custom brush ignored: no drawAt function', { id });
    return false;
  }
  if (id === '__proto__' || id === 'constructor' || id === 'prototype') {
    log.warn('render.brush', 'custom brush ignored: not a usable id', { id });
    return false;
  }
  BUILTIN_BRUSHES[id] = { ...definition, name: definition.name == null ? id : definition.name };
  return true;
}

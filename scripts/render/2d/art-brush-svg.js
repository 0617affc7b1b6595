// SVG files as brush stamps: the drawable elements flattened into closed polygons, each
// triangulated by itself, and the triangles registered as a stamp scaled to the stamp radius by
// the view box. Also registers the placeholder "svg" so the Brush dropdown always offers it.
import earcut from '../../vendor/earcut.js';
import { errText, log } from '../../core/log.js';
import { BUILTIN_BRUSHES, registerCustomBrush } from './brush.js';
import { adaptiveSimplify, flattenPathData } from './svg-fractal.js';
import { drawableOutlines, parseSvgDocument } from './svg-shapes.js';

export const SVG_TESSELLATION_CURVE_STEPS = 32;
/**
 * Triangles one stamp may hold. Filled stamps are copied from the sprite cache, so the count
 * sets the cost of drawing each sprite once (and of stamps too large for a sprite, or
 * stroked); common icons hold a few hundred to a few thousand.
 */
export const MAX_STAMP_TRIANGLES = 4096;

function viewBoxOf(root) {
  const parts = String(root.getAttribute('viewBox') || '')
    .split(/[\s,]+/)
    .filter((s) => s !== '')
    .map(Number)
    .filter(Number.isFinite);
  if (parts.length === 4) return { minX: parts[0], minY: parts[1], w: parts[2], h: parts[3] };
  const size = (name) => {
    const v = parseFloat(root.getAttribute(name));
    return Number.isFinite(v) && v !== 0 ? v : 1;
  };
  return { minX: 0, minY: 0, w: size('width'), h: size('height') };
}

// A path's subpaths as polygons: curves at the stamp's step count, arcs as one straight edge.
const stampPathOutlines = (d) => flattenPathData(d, SVG_TESSELLATION_CURVE_STEPS, 1, 3);

// Each polygon by itself; `kept` lists the polygons that gave triangles, in vertex order.
function triangulate(polygons) {
  const verts = [];
  const idx = [];
  const kept = [];
  for (const poly of polygons) {
    const flat = poly.flat();
    const tris = earcut(flat, undefined, 2);
    if (!tris.length) continue;
    const base = verts.length / 2;
    for (const v of flat) verts.push(v);
    for (const t of tris) idx.push(t + base);
    kept.push(poly);
  }
  return { verts, idx, kept };
}

function geometryOf(polygons, viewBox) {
  const { verts, idx, kept } = triangulate(polygons);
  if (!verts.length || !idx.length) return null;
  const vertices = new Float32Array(verts);
  const indices = vertices.length / 2 > 65535 ? new Uint32Array(idx) : new Uint16Array(idx);
  return { geometry: { vertices, indices, viewBox }, kept };
}

/**
 * Flattens and triangulates an SVG document into stamp geometry {vertices, indices, viewBox};
 * answers null when nothing triangulates. Throws for an empty text, a parser error or a root
 * that is not <svg>. With `maxTriangles`, polygons are thinned first when the plain
 * triangulation holds more.
 */
export function parseSvgToGeometry(svgSource, { maxTriangles = Infinity } = {}) {
  const out = buildGeometry(svgSource, maxTriangles);
  return out ? out.geometry : null;
}

function buildGeometry(svgSource, maxTriangles) {
  const doc = parseSvgDocument(svgSource, 'parseSvgToGeometry');
  const root = doc.documentElement;
  const viewBox = viewBoxOf(root);
  const shapes = { pathOutlines: stampPathOutlines, circleSteps: SVG_TESSELLATION_CURVE_STEPS, minPoints: 3 };
  let polygons = drawableOutlines(root, 'art-brush-svg', shapes).map((o) => o.points);
  if (!polygons.length) return null;
  const first = geometryOf(polygons, viewBox);
  if (!first || first.geometry.indices.length / 3 <= maxTriangles) return first;
  const minDist = Math.max(Math.abs(viewBox.w), Math.abs(viewBox.h)) / 256;
  polygons = polygons.map((p) => adaptiveSimplify(p, minDist)).filter((p) => p.length >= 3);
  return geometryOf(polygons, viewBox);
}

function stampOf(geometry) {
  const { vertices: v, indices: t, viewBox: vb } = geometry;
  const cx = vb.minX + vb.w / 2;
  const cy = vb.minY + vb.h / 2;
  const span = Math.max(vb.w, vb.h) || 1;
  return {
    name: 'Custom SVG',
    geometry,
    // Filled, the stamp may be painted from a sprite (see paintBrushes).
    sprite: true,
    drawAt(ctx, x, y, r) {
      const s = (2 * r) / span;
      ctx.beginPath();
      for (let i = 0; i + 2 < t.length; i += 3) {
        const a = 2 * t[i];
        const b = 2 * t[i + 1];
        const c = 2 * t[i + 2];
        ctx.moveTo(x + (v[a] - cx) * s, y + (v[a + 1] - cy) * s);
        ctx.lineTo(x + (v[b] - cx) * s, y + (v[b + 1] - cy) * s);
        ctx.lineTo(x + (v[c] - cx) * s, y + (v[c + 1] - cy) * s);
        ctx.closePath();
      }
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Stored stamps. An import is kept in `state.brush.customPaths` as id → {name, pathData,
// viewBox}: its triangulated polygons as closed path data in view-box units, so every scene,
// the session included, carries the stamps it may name and a later run registers them again.

/** Imported stamps kept in `customPaths`; beyond it the oldest is dropped from the map. */
export const MAX_STORED_STAMPS = 16;
// Characters of one stored stamp's path data: an import whose record is longer is refused, and
// a stored entry longer than this is not parsed. Sixteen of them stay well inside the scene's
// one store write, beside the imported outlines of the SVG Fractal type.
export const MAX_PATH_DATA = 98304;
const STORED_ID = /^svg-[0-9a-z]{1,16}(-[0-9]{1,4})?$/;
const refused = new Map(); // id → the path data that failed to register
// Seven significant digits: the Float32 vertices hold no more.
const coord = (v) => String(Number(v.toPrecision(7)));

function storedRecord(polygons, viewBox) {
  const d = polygons.map((poly) => `M${poly.map(([x, y]) => `${coord(x)} ${coord(y)}`).join('L')}Z`).join('');
  return { name: 'Custom SVG', pathData: d, viewBox: { ...viewBox } };
}

/**
 * A new `customPaths` map: `current`'s stamps with `record` added under `id` (replacing an
 * entry of that id), the oldest dropped beyond MAX_STORED_STAMPS.
 */
export function withStoredStamp(current, id, record) {
  const out = {};
  const ids = current && typeof current === 'object' ? Object.keys(current).filter((k) => k !== id) : [];
  for (const k of ids.slice(Math.max(0, ids.length - (MAX_STORED_STAMPS - 1)))) {
    if (k === '__proto__') continue;
    out[k] = current[k];
  }
  out[id] = record;
  return out;
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

function storedGeometry(rec) {
  if (!rec || typeof rec !== 'object') throw new Error('not a record');
  if (typeof rec.pathData !== 'string' || rec.pathData === '') throw new Error('no path data');
  if (rec.pathData.length > MAX_PATH_DATA) throw new Error(`path data of ${rec.pathData.length} characters (limit ${MAX_PATH_DATA})`);
  const vb = rec.viewBox;
  if (!vb || !['minX', 'minY', 'w', 'h'].every((k) => finite(vb[k])) || !(vb.w > 0) || !(vb.h > 0)) throw new Error('no usable view box');
  const polygons = stampPathOutlines(rec.pathData).map((o) => o.points);
  const out = geometryOf(polygons, { minX: vb.minX, minY: vb.minY, w: vb.w, h: vb.h });
  if (!out) throw new Error('nothing to draw');
  const n = out.geometry.indices.length / 3;
  if (n > MAX_STAMP_TRIANGLES) throw new Error(`${n} triangles (limit ${MAX_STAMP_TRIANGLES})`);
  return out.geometry;
}

/**
 * Registers the stamps a scene carries (`state.brush.customPaths`) that this run lacks. An
 * entry that is damaged or too large is skipped with a console warning; answers the ids
 * registered.
 */
export function registerStoredStamps(customPaths) {
  const added = [];
  if (!customPaths || typeof customPaths !== 'object' || Array.isArray(customPaths)) return added;
  for (const id of Object.keys(customPaths).slice(0, 4 * MAX_STORED_STAMPS)) {
    if (!STORED_ID.test(id) || Object.prototype.hasOwnProperty.call(BUILTIN_BRUSHES, id)) continue;
    const rec = customPaths[id];
    const seen = rec && typeof rec === 'object' ? rec.pathData : rec;
    // Every restore passes here (undo, the mirrored window 20 times a second): a damaged
    // entry is tried and reported once.
    if (refused.has(id) && refused.get(id) === seen) continue;
    try {
      if (registerCustomBrush(id, stampOf(storedGeometry(rec)))) added.push(id);
    } catch (err) {
      if (refused.size >= 256) refused.clear();
      refused.set(id, seen);
      log.warn('render.art-brush-svg', 'stored stamp skipped', { id, error: errText(err) });
    }
  }
  return added;
}

/**
 * Imports SVG text as the stamp `id` ("svg" when not given): registers it and answers
 * {id, geometry, error: '', stored}, with `stored` the record that keeps it in a scene's
 * `customPaths`; or registers nothing and answers {id, geometry: null, error}.
 */
export function importSvgBrush(svgText, id = 'svg') {
  let built;
  try {
    built = buildGeometry(svgText, MAX_STAMP_TRIANGLES);
  } catch (err) {
    return { id, geometry: null, error: errText(err) };
  }
  if (!built) return { id, geometry: null, error: 'no drawable elements in SVG' };
  const { geometry, kept } = built;
  const n = geometry.indices.length / 3;
  if (n > MAX_STAMP_TRIANGLES) return { id, geometry: null, error: `stamp too complex: ${n} triangles (limit ${MAX_STAMP_TRIANGLES})` };
  // What is kept must come back in a later run, under the same bounds as the restore.
  const stored = storedRecord(kept, geometry.viewBox);
  const chars = stored.pathData.length;
  if (chars > MAX_PATH_DATA) {
    return { id, geometry: null, error: `stamp too complex: its outline takes ${chars} characters to keep (limit ${MAX_PATH_DATA})` };
  }
  registerCustomBrush(id, stampOf(geometry));
  return { id, geometry, error: '', stored };
}

/** Registers the "svg" placeholder, so the Brush dropdown offers it before any import. */
export function registerSvgPlaceholder() {
  registerCustomBrush('svg', {
    name: 'Custom SVG (none imported)',
    drawAt(ctx, x, y, r) {
      const rr = Math.max(0, r);
      ctx.beginPath();
      ctx.moveTo(x + rr, y);
      ctx.arc(x, y, rr, 0, 2 * Math.PI);
    },
  });
}

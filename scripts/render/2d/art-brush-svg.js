// SVG files as brush stamps: the drawable elements flattened into closed polygons, each
// triangulated by itself, and the triangles registered as a stamp scaled to the stamp radius by
// the view box. Also registers the placeholder "svg" so the Brush dropdown always offers it.
import earcut from '../../vendor/earcut.js';
import { registerCustomBrush } from './brush.js';
import { adaptiveSimplify, DRAWABLE, flattenPathData, parsePointList, parseSvgDocument } from './svg-fractal.js';

export const SVG_TESSELLATION_CURVE_STEPS = 32;
/** Triangles one stamp may hold: a stamp is drawn once per dot, thousands of times a frame. */
export const MAX_STAMP_TRIANGLES = 256;

const num = (el, name) => {
  const v = parseFloat(el.getAttribute(name));
  return Number.isFinite(v) ? v : 0;
};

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

function ellipse(cx, cy, rx, ry) {
  const out = [];
  for (let i = 0; i < SVG_TESSELLATION_CURVE_STEPS; i++) {
    const a = (2 * Math.PI * i) / SVG_TESSELLATION_CURVE_STEPS;
    out.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return out;
}

function elementPolygons(el) {
  const tag = String(el.tagName).toLowerCase();
  if (tag === 'path') return flattenPathData(el.getAttribute('d') || '', SVG_TESSELLATION_CURVE_STEPS, 1, 3).map((o) => o.points);
  if (tag === 'polygon' || tag === 'polyline') return [parsePointList(el.getAttribute('points'))];
  if (tag === 'rect') {
    const [x, y, w, h] = ['x', 'y', 'width', 'height'].map((n) => num(el, n));
    return w > 0 && h > 0 ? [[[x, y], [x + w, y], [x + w, y + h], [x, y + h]]] : [];
  }
  if (tag === 'circle') {
    const r = num(el, 'r');
    return r > 0 ? [ellipse(num(el, 'cx'), num(el, 'cy'), r, r)] : [];
  }
  if (tag === 'ellipse') {
    const rx = num(el, 'rx');
    const ry = num(el, 'ry');
    return rx > 0 && ry > 0 ? [ellipse(num(el, 'cx'), num(el, 'cy'), rx, ry)] : [];
  }
  return [];
}

function triangulate(polygons) {
  const verts = [];
  const idx = [];
  for (const poly of polygons) {
    const flat = poly.flat();
    const tris = earcut(flat, undefined, 2);
    if (!tris.length) continue;
    const base = verts.length / 2;
    for (const v of flat) verts.push(v);
    for (const t of tris) idx.push(t + base);
  }
  return { verts, idx };
}

/**
 * Flattens and triangulates an SVG document into stamp geometry {vertices, indices, viewBox};
 * answers null when nothing triangulates. Throws for an empty text, a parser error or a root
 * that is not <svg>. With `maxTriangles`, polygons are thinned first when the plain
 * triangulation holds more.
 */
export function parseSvgToGeometry(svgSource, { maxTriangles = Infinity } = {}) {
  const doc = parseSvgDocument(svgSource, 'parseSvgToGeometry');
  const root = doc.documentElement;
  const viewBox = viewBoxOf(root);
  let polygons = [];
  for (const el of root.querySelectorAll(DRAWABLE)) {
    try {
      for (const p of elementPolygons(el)) if (p.length >= 3) polygons.push(p);
    } catch (err) {
      console.warn(`art-brush-svg: skipping <${el.tagName}> — ${err && err.message ? err.message : err}`);
    }
  }
  if (!polygons.length) return null;
  let { verts, idx } = triangulate(polygons);
  if (idx.length / 3 > maxTriangles) {
    const minDist = Math.max(Math.abs(viewBox.w), Math.abs(viewBox.h)) / 256;
    polygons = polygons.map((p) => adaptiveSimplify(p, minDist)).filter((p) => p.length >= 3);
    ({ verts, idx } = triangulate(polygons));
  }
  if (!verts.length || !idx.length) return null;
  const vertices = new Float32Array(verts);
  const indices = vertices.length / 2 > 65535 ? new Uint32Array(idx) : new Uint16Array(idx);
  return { vertices, indices, viewBox };
}

function stampOf(geometry) {
  const { vertices: v, indices: t, viewBox: vb } = geometry;
  const cx = vb.minX + vb.w / 2;
  const cy = vb.minY + vb.h / 2;
  const span = Math.max(vb.w, vb.h) || 1;
  return {
    name: 'Custom SVG',
    geometry,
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

/**
 * Imports SVG text as the stamp `id` ("svg" when not given): registers it and answers
 * {id, geometry, error: ''}, or registers nothing and answers {id, geometry: null, error}.
 */
export function importSvgBrush(svgText, id = 'svg') {
  let geometry;
  try {
    geometry = parseSvgToGeometry(svgText, { maxTriangles: MAX_STAMP_TRIANGLES });
  } catch (err) {
    return { id, geometry: null, error: String(err && err.message ? err.message : err) };
  }
  if (!geometry) return { id, geometry: null, error: 'no drawable elements in SVG' };
  const n = geometry.indices.length / 3;
  if (n > MAX_STAMP_TRIANGLES) return { id, geometry: null, error: `stamp too complex: ${n} triangles (limit ${MAX_STAMP_TRIANGLES})` };
  registerCustomBrush(id, stampOf(geometry));
  return { id, geometry, error: '' };
}

registerCustomBrush('svg', {
  name: 'Custom SVG (none imported)',
  drawAt(ctx, x, y, r) {
    const rr = Math.max(0, r);
    ctx.beginPath();
    ctx.moveTo(x + rr, y);
    ctx.arc(x, y, rr, 0, 2 * Math.PI);
  },
});

// SVG files and documents read as shapes: the file panel asked for one image, the parser's
// checks, the drawable elements in document order and the outline of each one. The SVG fractal
// (open and closed outlines) and the imported brush stamp (polygons to triangulate) both read
// their files here; each passes its own path flattener, circle step count and smallest outline.
import { errText } from '../../core/log.js';

export const DRAWABLE = 'path, polygon, polyline, rect, circle, ellipse';

const NUMBER = /-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?/g;

/** The numbers of a `points` attribute paired into points; a trailing odd number is dropped. */
export function parsePointList(text) {
  const nums = (String(text == null ? '' : text).match(NUMBER) || []).map(Number);
  const out = [];
  for (let i = 0; i + 1 < nums.length; i += 2) out.push([nums[i], nums[i + 1]]);
  return out;
}

/**
 * Parses an SVG document with the XML parser and checks it: a blank text, a parser error or a
 * root that is not <svg> throws with `who` + the reason.
 */
export function parseSvgDocument(svgSource, who) {
  if (typeof svgSource !== 'string' || svgSource.trim() === '') throw new Error(`${who}: empty source`);
  const doc = new DOMParser().parseFromString(svgSource, 'image/svg+xml');
  const err = doc.getElementsByTagName('parsererror')[0];
  if (err) throw new Error(`${who}: SVG parse error — ${String(err.textContent || '').slice(0, 120)}`);
  const root = doc.documentElement;
  if (!root || String(root.tagName).toLowerCase() !== 'svg') throw new Error(`${who}: root element is not <svg>`);
  return doc;
}

const attrNum = (el, name) => {
  const v = parseFloat(el.getAttribute(name));
  return Number.isFinite(v) ? v : 0;
};

function ellipsePoints(cx, cy, rx, ry, steps) {
  const out = [];
  for (let i = 0; i < steps; i++) {
    const a = (2 * Math.PI * i) / steps;
    out.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return out;
}

function elementOutlines(el, pathOutlines, circleSteps) {
  const tag = String(el.tagName).toLowerCase();
  if (tag === 'path') return pathOutlines(el.getAttribute('d') || '');
  if (tag === 'polygon' || tag === 'polyline') return [{ points: parsePointList(el.getAttribute('points')), closed: tag === 'polygon' }];
  if (tag === 'rect') {
    const [x, y, w, h] = ['x', 'y', 'width', 'height'].map((n) => attrNum(el, n));
    return w > 0 && h > 0 ? [{ points: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]], closed: true }] : [];
  }
  if (tag === 'circle') {
    const r = attrNum(el, 'r');
    return r > 0 ? [{ points: ellipsePoints(attrNum(el, 'cx'), attrNum(el, 'cy'), r, r, circleSteps), closed: true }] : [];
  }
  if (tag === 'ellipse') {
    const rx = attrNum(el, 'rx');
    const ry = attrNum(el, 'ry');
    return rx > 0 && ry > 0 ? [{ points: ellipsePoints(attrNum(el, 'cx'), attrNum(el, 'cy'), rx, ry, circleSteps), closed: true }] : [];
  }
  return [];
}

/**
 * The outlines ({points, closed}) of every drawable element below `root`, in document order, at
 * any depth; transforms and styles are ignored. `pathOutlines(d)` flattens a path's data; circles
 * and ellipses take `circleSteps` points; an outline of fewer than `minPoints` points is dropped.
 * An element whose handling throws is skipped with the console warning
 * "`who`: skipping <tag> — message".
 */
export function drawableOutlines(root, who, { pathOutlines, circleSteps, minPoints }) {
  const out = [];
  for (const el of root.querySelectorAll(DRAWABLE)) {
    try {
      for (const o of elementOutlines(el, pathOutlines, circleSteps)) if (o.points.length >= minPoints) out.push(o);
    } catch (err) {
      console.warn(`${who}: skipping <${el.tagName}> — ${errText(err)}`);
    }
  }
  return out;
}

/**
 * Asks `openFile` (the native file panel) for one SVG image and answers {name, text}, its bytes
 * read as UTF-8, or null when the panel was cancelled.
 */
export async function openSvgFile(openFile) {
  const file = await openFile({ extensions: ['svg'], description: 'SVG image' });
  if (!file) return null;
  const bytes = file.bytes;
  return { name: file.name, text: typeof bytes === 'string' ? bytes : new TextDecoder('utf-8').decode(bytes) };
}

// Outline geometry of the SVG fractal: seven edge-subdivision rules, their repeated
// application to outlines under a vertex budget, distance thinning, and the flattening of an
// SVG document into outline polylines (its elements read by svg-shapes.js). Everything but the
// flattener is pure; the flattener needs the XML parser and, where the engine has it, SVG path
// measuring.

import { drawableOutlines, parseSvgDocument } from './svg-shapes.js';

const DEG = Math.PI / 180;
const SQRT3_6 = Math.sqrt(3) / 6;

export const CURVE_STEPS = 16;
export const ARC_STEPS = 24;
export const MIN_SAMPLES = 256;
export const MAX_SAMPLES = 8000;
const GAP_FACTOR = 1.6;

/** Subdivision stops at the depth whose next iteration would pass this many points. */
export const MAX_SUBDIVIDED_POINTS = 1048576;
/** Thinning keeps at most this many drawn points, doubling its distance until it does. */
export const MAX_DRAWN_POINTS = 200000;
export const MIN_DIST = 0.25;

const theta = (p) => (typeof p === 'number' && Number.isFinite(p) ? p : 60) * DEG;

function bump(ax, ay, bx, by, h) {
  const tx = bx - ax;
  const ty = by - ay;
  const L = Math.hypot(tx, ty);
  if (L === 0) return [ax, ay];
  const nx = -ty / L;
  const ny = tx / L;
  return [ax, ay, ax + tx / 3, ay + ty / 3, ax + tx / 2 + h * nx, ay + ty / 2 + h * ny, ax + (2 * tx) / 3, ay + (2 * ty) / 3];
}

const len = (ax, ay, bx, by) => Math.hypot(bx - ax, by - ay);

/** The edge rules, by name, in their fixed index order (scenes store the index). */
export const RULES = {
  koch: (ax, ay, bx, by) => bump(ax, ay, bx, by, len(ax, ay, bx, by) * SQRT3_6),
  cesaro: (ax, ay, bx, by, p) => {
    const tc = Math.min(Math.PI - 0.05, Math.max(0.05, theta(p)));
    return bump(ax, ay, bx, by, (len(ax, ay, bx, by) * Math.tan(tc / 2)) / 2);
  },
  smooth: (ax, ay, bx, by) => {
    const tx = bx - ax;
    const ty = by - ay;
    return [ax + tx / 4, ay + ty / 4, ax + (3 * tx) / 4, ay + (3 * ty) / 4];
  },
  'levy-c': (ax, ay, bx, by) => {
    const tx = bx - ax;
    const ty = by - ay;
    const L = Math.hypot(tx, ty);
    if (L === 0) return [ax, ay];
    return [ax, ay, ax + tx / 2 - ty / 2, ay + ty / 2 + tx / 2];
  },
  'koch-square': (ax, ay, bx, by) => {
    const tx = bx - ax;
    const ty = by - ay;
    const L = Math.hypot(tx, ty);
    if (L === 0) return [ax, ay];
    // (L/3)·n = (−ty, tx)/3 and (L/3)·t/L = t/3.
    const p1x = ax + tx / 3, p1y = ay + ty / 3;
    const p2x = p1x - ty / 3, p2y = p1y + tx / 3;
    const p3x = p2x + tx / 3, p3y = p2y + ty / 3;
    return [ax, ay, p1x, p1y, p2x, p2y, p3x, p3y, p3x + ty / 3, p3y - tx / 3];
  },
  'koch-inward': (ax, ay, bx, by) => bump(ax, ay, bx, by, -len(ax, ay, bx, by) * SQRT3_6),
  zigzag: (ax, ay, bx, by, p) => {
    const tx = bx - ax;
    const ty = by - ay;
    const L = Math.hypot(tx, ty);
    if (L === 0) return [ax, ay];
    const h = L * Math.sin(theta(p) / 2) * 0.5;
    const nx = -ty / L;
    const ny = tx / L;
    return [ax, ay, ax + tx / 3 + h * nx, ay + ty / 3 + h * ny, ax + (2 * tx) / 3 - h * nx, ay + (2 * ty) / 3 - h * ny];
  },
};

/** Points a rule emits per segment, by name. */
export const RULE_GROWTH = { koch: 4, cesaro: 4, smooth: 2, 'levy-c': 2, 'koch-square': 5, 'koch-inward': 4, zigzag: 3 };

const clampDepth = (depth) => {
  const d = Math.trunc(Number(depth));
  return Number.isFinite(d) ? Math.min(7, Math.max(0, d)) : 0;
};

/** Point count after one iteration of a rule that emits k points per segment. */
export const nextCount = (v, k, closed) => (v < 2 ? v : closed ? v * k : (v - 1) * k + 1);

function iterate(flat, rule, ruleParam, closed, k) {
  const n = flat.length / 2;
  const segs = closed ? n : n - 1;
  // Sized for k points per segment; a zero-length segment emits fewer, so trim at the end.
  let out = new Float64Array(2 * (segs * k + 1));
  let w = 0;
  for (let i = 0; i < segs; i++) {
    const j = i + 1 === n ? 0 : i + 1;
    const pts = rule(flat[2 * i], flat[2 * i + 1], flat[2 * j], flat[2 * j + 1], ruleParam);
    if (w + pts.length > out.length) {
      const grown = new Float64Array(2 * out.length + pts.length);
      grown.set(out);
      out = grown;
    }
    for (let q = 0; q < pts.length; q++) out[w++] = pts[q];
  }
  if (!closed) {
    out[w++] = flat[2 * n - 2];
    out[w++] = flat[2 * n - 1];
  }
  return out.subarray(0, w);
}

/**
 * Subdivides several outlines together, each by itself, stopping before the iteration that
 * would take their summed point count past `maxPoints`.
 * @returns {{outlines: {points: number[][], closed: boolean}[], depth: number, limited: boolean}}
 */
export function subdivideOutlines(outlines, ruleName, depth, ruleParam, maxPoints = MAX_SUBDIVIDED_POINTS, { flat = false } = {}) {
  const name = Object.prototype.hasOwnProperty.call(RULES, ruleName) ? ruleName : 'koch';
  const rule = RULES[name];
  const d = clampDepth(depth);
  const list = (Array.isArray(outlines) ? outlines : []).filter((o) => o && Array.isArray(o.points));
  let flats = list.map((o) => (o.points.length < 2 ? null : Float64Array.from(o.points.flat())));
  let counts = list.map((o) => o.points.length);
  let reached = 0;
  for (; reached < d; reached++) {
    const next = counts.map((v, i) => (flats[i] ? nextCount(v, RULE_GROWTH[name], !!list[i].closed) : v));
    if (next.reduce((a, b) => a + b, 0) > maxPoints) break;
    flats = flats.map((f, i) => (f ? iterate(f, rule, ruleParam, !!list[i].closed, RULE_GROWTH[name]) : f));
    counts = next;
  }
  if (flat) return { outlines: list.map((o, i) => ({ flat: flats[i], points: flats[i] ? null : o.points, closed: !!o.closed })), depth: reached, limited: reached < d };
  const result = list.map((o, i) => {
    if (!flats[i]) return { points: o.points, closed: !!o.closed };
    const f = flats[i];
    const points = new Array(f.length / 2);
    for (let k = 0; k < points.length; k++) points[k] = [f[2 * k], f[2 * k + 1]];
    return { points, closed: !!o.closed };
  });
  return { outlines: result, depth: reached, limited: reached < d };
}

/**
 * Replaces every segment of an outline by the rule's figure, `depth` times (0..7). Pure.
 * Stops early at the depth whose next iteration would pass 1,048,576 points.
 */
export function subdividePolyline(points, ruleName, depth, ruleParam, closed) {
  if (!Array.isArray(points)) return [];
  if (points.length < 2) return points;
  return subdivideOutlines([{ points, closed }], ruleName, depth, ruleParam).outlines[0].points;
}

/** Keeps the points at least `minDist` from the last kept one, and always the last point. */
export function adaptiveSimplify(points, minDist) {
  if (!Array.isArray(points) || points.length < 2 || !(typeof minDist === 'number' && minDist > 0)) return points;
  const d2 = minDist * minDist;
  const out = [points[0]];
  let [lx, ly] = points[0];
  for (let i = 1; i < points.length; i++) {
    const p = points[i];
    const dx = p[0] - lx;
    const dy = p[1] - ly;
    if (dx * dx + dy * dy >= d2) {
      out.push(p);
      lx = p[0];
      ly = p[1];
    }
  }
  const last = points[points.length - 1];
  const kept = out[out.length - 1];
  if (kept !== last && (kept[0] !== last[0] || kept[1] !== last[1])) out.push(last);
  return out;
}

// adaptiveSimplify over a flat coordinate list, answering new points.
function simplifyFlat(f, minDist) {
  const n = f.length / 2;
  if (n < 2) return n ? [[f[0], f[1]]] : [];
  const d2 = minDist * minDist;
  const out = [[f[0], f[1]]];
  let lx = f[0];
  let ly = f[1];
  for (let i = 1; i < n; i++) {
    const dx = f[2 * i] - lx;
    const dy = f[2 * i + 1] - ly;
    if (dx * dx + dy * dy >= d2) {
      lx = f[2 * i];
      ly = f[2 * i + 1];
      out.push([lx, ly]);
    }
  }
  const ex = f[2 * n - 2];
  const ey = f[2 * n - 1];
  if (lx !== ex || ly !== ey) out.push([ex, ey]);
  return out;
}

/**
 * Thins every outline with `adaptiveSimplify` at `minDist`, doubling the distance until the
 * outlines hold at most `maxPoints` together (each keeps at least its ends).
 * @returns {{outlines: {points: number[][], closed: boolean}[], minDist: number}}
 */
export function simplifyOutlines(outlines, minDist = MIN_DIST, maxPoints = MAX_DRAWN_POINTS) {
  let dist = minDist;
  for (;;) {
    const out = outlines.map((o) => ({ points: o.flat ? simplifyFlat(o.flat, dist) : adaptiveSimplify(o.points, dist), closed: o.closed }));
    const total = out.reduce((a, o) => a + o.points.length, 0);
    if (total <= maxPoints || total <= 2 * out.length || !Number.isFinite(dist * 2)) return { outlines: out, minDist: dist };
    dist *= 2;
  }
}

// ---------------------------------------------------------------------------------------------
// Path data.

const TOKEN = /([MLHVZCSQTAmlhvzcsqta])|(-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)/g;
const ARGS = { M: 2, L: 2, H: 1, V: 1, Z: 0, C: 6, S: 4, Q: 4, T: 2, A: 7 };

/** Path data as a token list: {cmd} for letters, {num} for numbers. */
export function tokenizePath(d) {
  const out = [];
  for (const m of String(d == null ? '' : d).matchAll(TOKEN)) out.push(m[1] ? { cmd: m[1] } : { num: Number(m[2]) });
  return out;
}

/**
 * Walks path data command by command, keeping the current point, the subpath start and the
 * stored control point. `visit(kind, args, state)` sees absolute coordinates; kinds are
 * 'M', 'L', 'C' (x1 y1 x2 y2 x y), 'Q' (x1 y1 x y), 'A' (x y) and 'Z'. A number no command takes
 * is skipped.
 */
export function walkPath(d, visit) {
  const toks = tokenizePath(d);
  const st = { x: 0, y: 0, sx: 0, sy: 0, cx: 0, cy: 0, moves: 0 };
  let cmd = null;
  let i = 0;
  while (i < toks.length) {
    const t = toks[i];
    if (t.cmd) {
      cmd = t.cmd;
      i += 1;
      if (cmd === 'M' || cmd === 'm') st.moves += 1;
      if (cmd === 'Z' || cmd === 'z') {
        visit('Z', null, st);
        st.x = st.sx;
        st.y = st.sy;
      }
      continue;
    }
    const up = cmd ? cmd.toUpperCase() : null;
    const n = up ? ARGS[up] : 0;
    if (!n || i + n > toks.length || toks.slice(i, i + n).some((q) => q.cmd)) {
      i += 1; // a stray number
      continue;
    }
    const a = toks.slice(i, i + n).map((q) => q.num);
    i += n;
    const rel = cmd !== up;
    const ox = rel ? st.x : 0;
    const oy = rel ? st.y : 0;
    if (up === 'M') {
      st.x = a[0] + ox;
      st.y = a[1] + oy;
      st.sx = st.x;
      st.sy = st.y;
      visit('M', [st.x, st.y], st);
      cmd = rel ? 'l' : 'L';
    } else if (up === 'L' || up === 'H' || up === 'V') {
      const x = up === 'V' ? st.x : a[0] + ox;
      const y = up === 'H' ? st.y : up === 'V' ? a[0] + oy : a[1] + oy;
      visit('L', [x, y], st);
      st.x = x;
      st.y = y;
    } else if (up === 'C' || up === 'S') {
      let x1, y1, x2, y2, x, y;
      if (up === 'C') [x1, y1, x2, y2, x, y] = [a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy];
      else [x1, y1, x2, y2, x, y] = [2 * st.x - st.cx, 2 * st.y - st.cy, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy];
      visit('C', [x1, y1, x2, y2, x, y], st);
      st.cx = x2;
      st.cy = y2;
      st.x = x;
      st.y = y;
    } else if (up === 'Q' || up === 'T') {
      let x1, y1, x, y;
      if (up === 'Q') [x1, y1, x, y] = [a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy];
      else [x1, y1, x, y] = [2 * st.x - st.cx, 2 * st.y - st.cy, a[0] + ox, a[1] + oy];
      visit('Q', [x1, y1, x, y], st);
      st.cx = x1;
      st.cy = y1;
      st.x = x;
      st.y = y;
    } else if (up === 'A') {
      const x = a[5] + ox;
      const y = a[6] + oy;
      visit('A', [x, y], st);
      st.x = x;
      st.y = y;
    }
  }
}

/**
 * Flattens path data into outlines with the given curve and arc step counts: curves sampled at
 * s/steps, arcs replaced by chords. Subpaths of fewer than `minPoints` points are dropped.
 * @returns {{points: number[][], closed: boolean}[]}
 */
export function flattenPathData(d, curveSteps = CURVE_STEPS, arcSteps = ARC_STEPS, minPoints = 2) {
  const outlines = [];
  let cur = [];
  const end = (closed) => {
    if (cur.length >= minPoints) outlines.push({ points: cur, closed });
    cur = [];
  };
  walkPath(d, (kind, a, st) => {
    if (kind === 'M') {
      end(false);
      cur.push([a[0], a[1]]);
    } else if (kind === 'L') {
      if (!cur.length) cur.push([st.x, st.y]);
      cur.push([a[0], a[1]]);
    } else if (kind === 'Z') {
      end(true);
    } else {
      const x0 = st.x;
      const y0 = st.y;
      if (!cur.length) cur.push([x0, y0]);
      if (kind === 'C') {
        for (let s = 1; s <= curveSteps; s++) {
          const t = s / curveSteps;
          const u = 1 - t;
          cur.push([
            u * u * u * x0 + 3 * u * u * t * a[0] + 3 * u * t * t * a[2] + t * t * t * a[4],
            u * u * u * y0 + 3 * u * u * t * a[1] + 3 * u * t * t * a[3] + t * t * t * a[5],
          ]);
        }
      } else if (kind === 'Q') {
        for (let s = 1; s <= curveSteps; s++) {
          const t = s / curveSteps;
          const u = 1 - t;
          cur.push([u * u * x0 + 2 * u * t * a[0] + t * t * a[2], u * u * y0 + 2 * u * t * a[1] + t * t * a[3]]);
        }
      } else if (kind === 'A') {
        if (arcSteps <= 1) cur.push([a[0], a[1]]);
        else for (let s = 1; s <= arcSteps; s++) {
          const t = s / arcSteps;
          cur.push([x0 + (a[0] - x0) * t, y0 + (a[1] - y0) * t]);
        }
      }
    }
  });
  end(false);
  return outlines;
}

/** The flattener of engines without path measuring: 16 steps per curve, 24 chord steps per arc. */
export const fallbackPathOutlines = (d) => flattenPathData(d, CURVE_STEPS, ARC_STEPS, 2);

/**
 * Splits path data into subpaths that each stand alone: every subpath begins with an absolute
 * move to its start (a relative move after Z counts from the previous subpath's start, after
 * an open subpath from its end), and a relative move's trailing pairs stay relative lines.
 * @returns {string[]}
 */
export function splitSubpaths(d) {
  const text = String(d == null ? '' : d);
  const starts = [];
  for (const m of text.matchAll(/[Mm]/g)) starts.push(m.index);
  if (!starts.length) return [];
  const pieces = starts.map((s, i) => text.slice(s, i + 1 < starts.length ? starts[i + 1] : text.length));
  // The absolute start of each move letter's subpath, from one walk over the whole data.
  const absStart = [];
  walkPath(text, (kind, a, st) => {
    if (kind === 'M' && absStart[st.moves - 1] === undefined) absStart[st.moves - 1] = a;
  });
  const out = [];
  for (let p = 0; p < pieces.length; p++) {
    const piece = pieces[p];
    const start = absStart[p];
    if (!start) continue;
    const body = piece.slice(1);
    const toks = [...body.matchAll(TOKEN)];
    // Skip the move's own two numbers; anything after them keeps its text.
    let cut = 0;
    let taken = 0;
    for (const m of toks) {
      if (m[1] || taken === 2) break;
      taken += 1;
      cut = m.index + m[0].length;
    }
    const rest = body.slice(cut);
    const restTrim = rest.trimStart().replace(/^,/, '').trimStart();
    const implicit = restTrim !== '' && !/^[A-Za-z]/.test(restTrim);
    out.push(`M${start[0]} ${start[1]}${implicit ? (piece[0] === 'm' ? ' l ' : ' L ') : ' '}${restTrim}`);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The flattener.

let measurer = null;

function measuringPath() {
  if (measurer && measurer.isConnected) return measurer;
  if (typeof document === 'undefined' || !document.body) return null;
  const NS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('width', '0');
  svg.setAttribute('height', '0');
  svg.setAttribute('aria-hidden', 'true');
  svg.style.position = 'absolute';
  svg.style.left = '-99999px';
  svg.style.visibility = 'hidden';
  const path = document.createElementNS(NS, 'path');
  svg.appendChild(path);
  document.body.appendChild(svg);
  measurer = path;
  return path;
}

/** Sample count for a measured length. */
export const sampleCount = (L) => Math.max(MIN_SAMPLES, Math.min(MAX_SAMPLES, Math.ceil(L)));

/**
 * Samples path data along its measured length: one sample budget for the whole element, cut
 * wherever two samples lie more than 1.6 steps apart. Each subpath is measured in the path
 * element on its own (a point query costs in proportion to the subpath count), with the
 * element-wide lengths mapped onto the subpaths. Answers null when measuring is unavailable.
 * @returns {number[][][] | null}
 */
export function measurePathSamples(d, path = measuringPath()) {
  if (!path || typeof path.getTotalLength !== 'function' || typeof path.getPointAtLength !== 'function') return null;
  let subs;
  try {
    subs = splitSubpaths(d).map((sd) => {
      path.setAttribute('d', sd);
      return { d: sd, len: Number(path.getTotalLength()) };
    });
  } catch {
    return null;
  }
  if (subs.some((s) => !Number.isFinite(s.len))) return null;
  const sum = subs.reduce((a, s) => a + s.len, 0);
  if (!(sum > 0)) return [];
  // The element's own total (a single query) fixes the budget; the subpath lengths are scaled
  // onto it, so every sample falls where the whole-path measure puts it.
  let L = sum;
  try {
    path.setAttribute('d', String(d));
    const whole = Number(path.getTotalLength());
    if (whole > 0 && Number.isFinite(whole)) L = whole;
  } catch {
    L = sum;
  }
  for (const s of subs) s.span = (s.len * L) / sum;
  const N = sampleCount(L);
  const step = L / (N - 1);
  const g = GAP_FACTOR * step + 1e-9;
  const lines = [];
  let cur = [];
  let prev = null;
  let k = -1;
  let base = 0;
  for (let i = 0; i < N; i++) {
    const at = (i / (N - 1)) * L;
    // Advance to the subpath holding this length (the last one takes the end).
    let moved = false;
    while (k < 0 || (at > base + subs[k].span && k + 1 < subs.length)) {
      if (k >= 0) base += subs[k].span;
      k += 1;
      moved = true;
    }
    if (moved) path.setAttribute('d', subs[k].d);
    let pt;
    try {
      const p = path.getPointAtLength(Math.min(subs[k].len, (Math.max(0, at - base) * sum) / L));
      pt = [p.x, p.y];
    } catch {
      continue;
    }
    if (prev && Math.hypot(pt[0] - prev[0], pt[1] - prev[1]) > g) {
      if (cur.length >= 2) lines.push(cur);
      cur = [];
    }
    cur.push(pt);
    prev = pt;
  }
  if (cur.length >= 2) lines.push(cur);
  return lines;
}

function pathOutlines(d) {
  let lines;
  try {
    lines = measurePathSamples(d);
  } catch {
    lines = null;
  }
  if (lines === null) return fallbackPathOutlines(d);
  return lines.map((points) => ({ points, closed: false }));
}

/**
 * Flattens an SVG document into outlines ({points, closed}) in document order; transforms and
 * styles are ignored. Throws for an empty text, a parser error or a root that is not <svg>.
 */
export function parseSvgToPolylines(svgSource) {
  const doc = parseSvgDocument(svgSource, 'parseSvgToPolylines');
  return drawableOutlines(doc.documentElement, 'svg-fractal', { pathOutlines, circleSteps: CURVE_STEPS, minPoints: 2 });
}

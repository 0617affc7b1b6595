// In-page harness of the 2D tier and the 2D frame benchmark: draws one 2D type into a canvas
// of its own through the pipeline's render-target path, optionally through the recording
// look-alike (which forwards to the real context and predicts the painted box), and reads the
// covered pixels back. Loaded into a page by URL; imports the page modules by URL.
import { state } from '/scripts/core/state.js';

export { state };
import { TYPES_2D } from '/scripts/core/types-2d.js';
import { makeRng, hexToRgb } from '/scripts/core/util.js';
import { render2d } from '/scripts/render/2d/render2d.js';
import '/scripts/render/2d/spirals.js';
import '/scripts/render/2d/fractals2d.js';
import '/scripts/render/2d/julia.js';
import { makeRecordingContext } from '/tests/page/support/recording-context.mjs';
import { FLOOR_DRAWS, REFERENCE_DRAWS } from './reference-2d.mjs';

/** The 2D types that draw, in type-list order. */
export const DRAWN_TYPES = Object.keys(TYPES_2D).filter((id) => typeof TYPES_2D[id].draw === 'function');

const canvas = document.createElement('canvas');
const ctx = canvas.getContext('2d', { willReadFrequently: false });
const off = document.createElement('canvas');
const offCtx = off.getContext('2d');

// The fresh look apart from the type: what a new studio starts with. A page that has run for a
// while (the live studio) gets it back from `freshLook` before its frames are compared with
// those of a bare page.
const LOOK = {
  color: { hueStart: 0.58, hueSpan: 0.45, sat: 0.85, light: 0.55, ramp: 0 },
  opts: { stroke: 1, density: 1 },
  transform: { rotation: 0, squash: 1, jitter: 0 },
  view: { tx: 0, ty: 0, scale: 1 },
  bgGradient: { enabled: false, endColor: '#1a1a2e', angle: 0 },
  brush: { shape: 'circle', scale: 1, rotation: 0 },
};

/** Sets the look (colours, stroke, transform, view, background, brush) to the fresh values. */
export function freshLook() {
  for (const [slot, values] of Object.entries(LOOK)) Object.assign(state[slot], values);
  state.bg = '#0a0a12';
  state.hueOffset = 0;
  state.animate = false;
}

/** Puts a type at a seed into the state, with effects from `effects` over the fresh values. */
export function setup(type, { seed = 42, effects = {}, layers = {} } = {}) {
  state.type = type;
  state.seed = seed;
  state.params = TYPES_2D[type].seed(makeRng(seed));
  Object.assign(state.effects, { glow: 0, trails: 0, vignette: 0, composite: false }, effects);
  Object.assign(state.layers, { count: 1, hueOffset: 0.1, opacity: 1, centerOffset: 0 }, layers);
}

function size(w, h) {
  for (const c of [canvas, off]) {
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  offCtx.setTransform(1, 0, 0, 1, 0, 0);
}

/** One frame of w × h at ratio 1; with `record`, answers the predicted painted box. */
export function frame(w, h, { record = false } = {}) {
  size(w, h);
  const rec = record ? makeRecordingContext({ target: ctx }) : null;
  const offRec = record ? makeRecordingContext({ target: offCtx }) : null;
  render2d({ ctx: rec || ctx, offCanvas: off, offCtx: offRec || offCtx, w, h });
  return rec ? { box: rec.paintedBox(), paints: rec.paints } : null;
}

/** The box of pixels that differ from the background by more than `tol` in some channel. */
export function coveredBox(tol = 2) {
  const { width: w, height: h } = canvas;
  const data = ctx.getImageData(0, 0, w, h).data;
  const [br, bg, bb] = hexToRgb(state.bg);
  let minX = w;
  let minY = h;
  let maxX = -1;
  let maxY = -1;
  let count = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      if (Math.abs(data[i] - br) > tol || Math.abs(data[i + 1] - bg) > tol || Math.abs(data[i + 2] - bb) > tol) {
        count++;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
  }
  return count ? { minX, minY, maxX, maxY, count } : { count };
}

/** The canvas's pixels as bytes (for hashing) and as a PNG data address. */
export const pixels = () => Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
export const png = () => canvas.toDataURL('image/png');

/**
 * Median and least milliseconds per frame of the current state at w × h over `runs` frames after three
 * warm-up frames; `vary` names a numeric parameter to nudge before each frame, `reference`
 * draws with the type's reference drawing (the plain way it drew before), and `floor` with the
 * same geometry in one path and one colour. Each frame ends with a one-pixel read, which makes
 * the canvas rasterise the frame's drawing inside the timing rather than later.
 */
export function timeFrames(w, h, runs = 15, { vary = null, reference = false, floor = false } = {}) {
  const entry = TYPES_2D[state.type];
  const own = entry.draw;
  if (reference) entry.draw = REFERENCE_DRAWS[state.type];
  if (floor) entry.draw = FLOOR_DRAWS[state.type];
  try {
    return timed(w, h, runs, vary);
  } finally {
    entry.draw = own;
  }
}

function timed(w, h, runs, vary) {
  size(w, h);
  let flip = 1;
  const once = () => {
    // `vary` names a parameter nudged by a hair before every frame, so that no frame is the
    // one before it again (a type that keeps work across equal frames pays for each).
    if (vary) state.params[vary] += (flip = -flip) * 1e-9;
    const t0 = performance.now();
    render2d({ ctx, offCanvas: off, offCtx, w, h });
    ctx.getImageData(0, 0, 1, 1);
    return performance.now() - t0;
  };
  for (let i = 0; i < 3; i++) once();
  const times = [];
  for (let i = 0; i < runs; i++) times.push(once());
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], min: times[0] };
}

/**
 * The current state's frame with one path per stroked segment and per filled stamp: the calls
 * that the pipeline makes are recorded, then replayed onto the canvas with every path split
 * into its subpaths (a subpath of straight segments into its segments), each painted on its
 * own in the recorded order. Set-ups with glow, a gradient or a raster type are not replayed.
 */
export function perPathFrame(w, h) {
  size(w, h);
  const rec = makeRecordingContext({ width: w, height: h });
  render2d({ ctx: rec, offCanvas: off, offCtx: makeRecordingContext({ width: w, height: h }), w, h });
  let subpaths = [];
  const replay = (list) => {
    for (const [name, ...args] of list) ctx[name](...args);
  };
  for (const [name, ...args] of rec.calls) {
    if (name === 'set') {
      if (typeof args[1] !== 'object') ctx[args[0]] = args[1];
    } else if (name === 'beginPath') {
      subpaths = [];
    } else if (name === 'moveTo') {
      subpaths.push([[name, ...args]]);
    } else if (['lineTo', 'arc', 'rect', 'closePath'].includes(name)) {
      if (!subpaths.length || name === 'rect') subpaths.push([]);
      subpaths.at(-1).push([name, ...args]);
    } else if (name === 'fill' || name === 'stroke') {
      for (const sp of subpaths) {
        const straight = name === 'stroke' && sp.every(([n]) => n === 'moveTo' || n === 'lineTo');
        if (!straight) {
          ctx.beginPath();
          replay(sp);
          ctx[name]();
          continue;
        }
        for (let i = 1; i < sp.length; i++) {
          ctx.beginPath();
          ctx.moveTo(sp[i - 1][1], sp[i - 1][2]);
          ctx.lineTo(sp[i][1], sp[i][2]);
          ctx.stroke();
        }
      }
    } else {
      ctx[name](...args);
    }
  }
}

/** How many pixels of the canvas differ from `before` (bytes as `pixels` gives them) by more than `tol`. */
export function pixelsDiffering(before, tol = 2) {
  const now = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  let n = 0;
  for (let i = 0; i < now.length; i += 4) {
    if (Math.abs(now[i] - before[i]) > tol || Math.abs(now[i + 1] - before[i + 1]) > tol || Math.abs(now[i + 2] - before[i + 2]) > tol) n++;
  }
  return n;
}

/**
 * Draws the current state's w × h frame twice, with the type's draw function and with `draw`
 * in its place, and compares the two: pixels whose channels differ by more than `tol`, the
 * largest difference, the largest difference of the frames' means over `block` × `block`
 * squares (where edges that moved by a fraction of a pixel cancel out and a changed stroke
 * does not), each frame's covered pixels and mean colour over them, and both frames as PNG
 * data addresses scaled down by `shrink`.
 */
export function compareWith(draw, w, h, { tol = 2, shrink = 4, block = 4 } = {}) {
  const entry = TYPES_2D[state.type];
  const own = entry.draw;
  frame(w, h);
  const mine = ctx.getImageData(0, 0, w, h).data;
  const minePng = scaled(shrink);
  entry.draw = draw;
  try {
    frame(w, h);
  } finally {
    entry.draw = own;
  }
  const ref = ctx.getImageData(0, 0, w, h).data;
  const refPng = scaled(shrink);
  const [br, bg, bb] = hexToRgb(state.bg);
  const stats = (data) => {
    let n = 0;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - br) > 2 || Math.abs(data[i + 1] - bg) > 2 || Math.abs(data[i + 2] - bb) > 2) {
        n++;
        sum[0] += data[i];
        sum[1] += data[i + 1];
        sum[2] += data[i + 2];
      }
    }
    return { covered: n, mean: sum.map((s) => s / Math.max(1, n)) };
  };
  let differ = 0;
  let maxDiff = 0;
  for (let i = 0; i < mine.length; i += 4) {
    const dd = Math.max(Math.abs(mine[i] - ref[i]), Math.abs(mine[i + 1] - ref[i + 1]), Math.abs(mine[i + 2] - ref[i + 2]));
    if (dd > tol) differ++;
    if (dd > maxDiff) maxDiff = dd;
  }
  let maxBlockDiff = 0;
  for (let by = 0; by + block <= h; by += block) {
    for (let bx = 0; bx + block <= w; bx += block) {
      const sum = [0, 0, 0];
      for (let y = by; y < by + block; y++) {
        for (let x = bx; x < bx + block; x++) {
          const i = (y * w + x) * 4;
          for (let c = 0; c < 3; c++) sum[c] += mine[i + c] - ref[i + c];
        }
      }
      for (let c = 0; c < 3; c++) maxBlockDiff = Math.max(maxBlockDiff, Math.abs(sum[c]) / (block * block));
    }
  }
  return { differ, maxDiff, maxBlockDiff, mine: stats(mine), ref: stats(ref), minePng, refPng };
}

function scaled(shrink) {
  const small = document.createElement('canvas');
  small.width = Math.ceil(canvas.width / shrink);
  small.height = Math.ceil(canvas.height / shrink);
  small.getContext('2d').drawImage(canvas, 0, 0, small.width, small.height);
  return small.toDataURL('image/png');
}

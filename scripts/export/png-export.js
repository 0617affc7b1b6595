// Renders stills of the current scene at any pixel size: the 2D stage or the 3D drawing buffer
// is resized for the one frame, encoded as PNG and put back, so a large still is a sharp new
// render rather than an upscaled copy of the screen. Also owns the 2D video recording target.
import { state } from '../core/state.js';
import { getType } from '../core/types.js';
import { canvas, ctx, offCanvas, offCtx, recCanvas, recCtx, recOffCtx, _recOffCanvas as recOffCanvas } from '../render/recording.js';
import { render2d } from '../render/2d/render2d.js';
import { getThreeCtx, render3d } from '../render/3d/render3d.js';
import { userResolutionScale } from '../render/3d/quality.js';
import { injectPpiIntoPng } from './png-bytes.js';

const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

/** Renders one frame of the active scene with its renderer; resolves when it is drawn. */
export async function renderActive() {
  const entry = getType(state.type);
  if (entry?.renderer === '3d') {
    const ctx3 = await getThreeCtx();
    if (!entry.material) entry.init(ctx3);
    entry.updateUniforms(ctx3, state.params, null, null);
    render3d();
    return;
  }
  render2d();
}

/** Draws one complete 2D frame into the recording canvas; the live canvas stays untouched. */
export function renderRecFrame2D() {
  if (!recCanvas || !recCtx || !recOffCanvas || !recOffCtx) return;
  const dpr = ratio();
  if (recOffCanvas.width !== recCanvas.width) recOffCanvas.width = recCanvas.width;
  if (recOffCanvas.height !== recCanvas.height) recOffCanvas.height = recCanvas.height;
  recCtx.setTransform(dpr, 0, 0, dpr, 0, 0);
  recOffCtx.setTransform(dpr, 0, 0, dpr, 0, 0);
  render2d({ ctx: recCtx, offCanvas: recOffCanvas, offCtx: recOffCtx, w: recCanvas.width / dpr, h: recCanvas.height / dpr });
}

/**
 * The pixel size of a still "at the canvas size", {w, h, is3d}. A 2D type's is its stage
 * canvas. A 3D type's is the stage's pixel size times the Resolution scale the user set: the
 * live drawing buffer follows the adaptive rule's scale of the moment, which keeps the view
 * smooth and has no say in a still.
 */
export function nativeStillSize() {
  const w = canvas?.width || 0;
  const h = canvas?.height || 0;
  if (getType(state.type)?.renderer !== '3d') return { w, h, is3d: false };
  const s = Number(userResolutionScale(state));
  const scale = Number.isFinite(s) && s > 0 ? s : 1;
  return { w: Math.round(w * scale), h: Math.round(h * scale), is3d: true };
}

/** Promise of the canvas's PNG; rejects when the encoder yields nothing (a size beyond its limits). */
export function canvasToPng(cv) {
  return new Promise((resolve, reject) => {
    cv.toBlob((blob) => {
      if (blob && blob.size > 0) resolve(blob);
      else reject(new Error(`the ${cv.width} × ${cv.height} image could not be encoded`));
    }, 'image/png');
  });
}

function checkSize(w, h, gotW, gotH) {
  if (gotW !== w || gotH !== h) throw new Error(`the canvas could not be sized to ${w} × ${h} (got ${gotW} × ${gotH})`);
}

async function export3d(entry, w, h) {
  const ctx3 = await getThreeCtx();
  const { renderer } = ctx3;
  const size = renderer.getSize(new ctx3.THREE.Vector2());
  const pixelRatio = renderer.getPixelRatio();
  if (!entry.material) entry.init(ctx3);
  try {
    renderer.setPixelRatio(1);
    renderer.setSize(w, h, false);
    const gl = renderer.getContext();
    checkSize(w, h, gl.drawingBufferWidth, gl.drawingBufferHeight);
    entry.updateUniforms(ctx3, state.params, null, null);
    render3d();
    return await canvasToPng(renderer.domElement);
  } finally {
    renderer.setPixelRatio(pixelRatio);
    renderer.setSize(size.x, size.y, false);
    entry.updateUniforms(ctx3, state.params, null, null);
    render3d();
  }
}

async function export2d(entry, w, h) {
  if (!canvas || !ctx) throw new Error('the 2D stage canvas is missing');
  entry?.prepareStill?.(state.params);
  const dpr = ratio();
  const keep = {
    w: canvas.width, h: canvas.height, ow: offCanvas?.width, oh: offCanvas?.height,
    cssW: canvas.style.width, cssH: canvas.style.height,
  };
  try {
    canvas.width = w;
    canvas.height = h;
    if (offCanvas) {
      offCanvas.width = w;
      offCanvas.height = h;
    }
    checkSize(w, h, canvas.width, canvas.height);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    offCtx?.setTransform(dpr, 0, 0, dpr, 0, 0);
    render2d();
    return await canvasToPng(canvas);
  } finally {
    canvas.width = keep.w;
    canvas.height = keep.h;
    canvas.style.width = keep.cssW;
    canvas.style.height = keep.cssH;
    if (offCanvas) {
      offCanvas.width = keep.ow;
      offCanvas.height = keep.oh;
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    offCtx?.setTransform(dpr, 0, 0, dpr, 0, 0);
    render2d();
  }
}

let queue = Promise.resolve();

/**
 * Promise of a PNG blob of exactly targetW × targetH pixels of the current scene, with a
 * density chunk for `ppi`. Exports run one at a time; the live view is restored in every case.
 */
export function exportPngAt(targetW, targetH, ppi) {
  const run = async () => {
    const entry = getType(state.type);
    const blob = entry?.renderer === '3d' ? await export3d(entry, targetW, targetH) : await export2d(entry, targetW, targetH);
    return injectPpiIntoPng(blob, ppi);
  };
  const result = queue.then(run, run);
  queue = result.catch(() => {});
  return result;
}

// The 2D render pipeline: one finished frame of the active 2D type (background, optional glow
// pre-pass, the layered scene, optional vignette) on the stage canvas or on a render target.
//
// The draw contract: a 2D type entry's draw(params, ctx, half, getColor, opts) is called once
// per layer with (0, 0) at the view centre and one unit one CSS pixel at zoom 1; it sets the
// widths, caps, colours and alphas it needs, and the context is restored after each layer.
// An entry flagged `coversCanvas` replaces every pixel of the canvas on each draw (a raster
// type), so only its last layer and no glow pre-pass can reach the picture.
import { state } from '../../core/state.js';
import { getType } from '../../core/types.js';
import { hexToRgb, TAU } from '../../core/util.js';
import { makeColor } from './color.js';
import { setInfo } from '../../core/info-bar.js';
import { canvas, ctx as stageCtx, offCanvas, offCtx } from '../recording.js';

/** Milliseconds taken by the last on-screen frame; 0 before the first. */
export let lastRenderMs = 0;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

function fillBackground(ctx, w, h) {
  const fx = state.effects || {};
  if (fx.trails > 0) {
    const [r, g, b] = hexToRgb(state.bg);
    ctx.fillStyle = `rgba(${r},${g},${b},${1 - fx.trails})`;
  } else if (state.bgGradient && state.bgGradient.enabled) {
    const a = ((Number(state.bgGradient.angle) || 0) * Math.PI) / 180;
    const cx = w / 2;
    const cy = h / 2;
    const hx = (Math.sin(a) * w) / 2;
    const hy = (-Math.cos(a) * h) / 2;
    const grad = ctx.createLinearGradient(cx - hx, cy - hy, cx + hx, cy + hy);
    grad.addColorStop(0, state.bg);
    grad.addColorStop(1, state.bgGradient.endColor || '#1a1a2e');
    ctx.fillStyle = grad;
  } else {
    ctx.fillStyle = state.bg;
  }
  ctx.fillRect(0, 0, w, h);
}

function drawVignette(ctx, w, h, amount) {
  const grad = ctx.createRadialGradient(w / 2, h / 2, 0.35 * Math.min(w, h), w / 2, h / 2, 0.75 * Math.max(w, h));
  grad.addColorStop(0, 'rgba(0,0,0,0)');
  grad.addColorStop(1, `rgba(0,0,0,${amount})`);
  ctx.fillStyle = grad;
  ctx.fillRect(0, 0, w, h);
}

/** The draw options handed to every type: density and stroke, with the transform's jitter. */
function drawOptions() {
  return { ...state.opts, jitter: state.transform.jitter };
}

/** Draws the layered scene of the active type into any 2D drawing context. */
export function drawScene2D(ctx, w, h, half) {
  const view = state.view;
  const tf = state.transform;
  const layers = state.layers;
  const composite = !!(state.effects && state.effects.composite);
  ctx.save();
  ctx.translate(w / 2 + view.tx, h / 2 + view.ty);
  ctx.scale(view.scale, view.scale);
  ctx.rotate(tf.rotation);
  ctx.scale(tf.squash, 1 / tf.squash);
  if (composite) ctx.globalCompositeOperation = 'lighter';
  const entry = getType(state.type);
  if (entry && typeof entry.draw === 'function') {
    const count = layers.count;
    const opts = drawOptions();
    const c = state.color;
    // Every draw of a covering type replaces the whole canvas: the earlier layers would be
    // painted over unseen, so only the last one is drawn.
    const first = entry.coversCanvas && count > 1 ? Math.ceil(count) - 1 : 0;
    for (let l = first; l < count; l++) {
      ctx.save();
      if (count > 1) ctx.rotate((l * TAU) / count);
      if (layers.centerOffset !== 0) ctx.translate(layers.centerOffset, 0);
      ctx.globalAlpha = layers.opacity;
      const getColor = makeColor(c.hueStart + state.hueOffset + l * layers.hueOffset, c.hueSpan, c.sat, c.light, c.ramp);
      entry.draw(state.params, ctx, half, getColor, opts);
      ctx.restore();
    }
  }
  if (composite) ctx.globalCompositeOperation = 'source-over';
  ctx.restore();
}

export { drawScene2D as drawScene };

/**
 * Draws one complete frame. Without a target: the stage canvas and its glow buffer, and the
 * frame's time goes to `lastRenderMs` and the info bar. A target {ctx, offCanvas, offCtx, w, h}
 * draws elsewhere (the caller sets its transforms) and changes neither.
 */
export function render2d(target = null) {
  const t0 = now();
  let ctx;
  let glowCanvas;
  let glowCtx;
  let w;
  let h;
  if (target) {
    ({ ctx, offCanvas: glowCanvas, offCtx: glowCtx, w, h } = target);
  } else {
    if (!canvas || !stageCtx) return;
    ctx = stageCtx;
    glowCanvas = offCanvas;
    glowCtx = offCtx;
    const dpr = ratio();
    w = canvas.width / dpr;
    h = canvas.height / dpr;
  }
  const half = Math.min(w, h) / 2;
  const fx = state.effects || {};

  fillBackground(ctx, w, h);
  const entry = getType(state.type);
  if (fx.glow > 0 && glowCtx && glowCanvas && !(entry && entry.coversCanvas)) {
    glowCtx.clearRect(0, 0, w, h);
    drawScene2D(glowCtx, w, h, half);
    ctx.save();
    ctx.filter = `blur(${fx.glow}px)`;
    ctx.globalCompositeOperation = 'lighter';
    ctx.drawImage(glowCanvas, 0, 0, w, h);
    ctx.restore();
  }
  drawScene2D(ctx, w, h, half);
  if (fx.vignette > 0) drawVignette(ctx, w, h, fx.vignette);

  if (!target) {
    lastRenderMs = now() - t0;
    setInfo({ type: state.type, seed: state.seed, scale: state.view.scale, ms: lastRenderMs });
  }
}

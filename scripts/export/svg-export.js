// SVG stills: the 2D scene drawn once more through the scene function into a recording context,
// over a solid background of the scene's colour, in the live canvas's user space.
import { state } from '../core/state.js';
import { getType, isSvgable } from '../core/types.js';
import { canvas } from '../render/recording.js';
import { drawScene } from '../render/2d/render2d.js';
import { SvgContext, xmlAttr } from './svg-context.js';

const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

/** The reason a type cannot be vectorised, or null when it can. */
export function svgRefusal(typeKey) {
  if (isSvgable(typeKey)) return null;
  const entry = getType(typeKey);
  if (entry?.renderer === '3d') return "3D fractals can't be vectorized — use PNG or video export instead.";
  return `${entry?.label ?? typeKey} is a raster fractal — use PNG export instead.`;
}

/** The SVG document of the current 2D scene at the given display size; throws for types it cannot draw. */
export function exportSvg(targetW, targetH) {
  const refusal = svgRefusal(state.type);
  if (refusal) throw new Error(refusal);
  const dpr = ratio();
  const userW = (canvas?.width || 0) / dpr;
  const userH = (canvas?.height || 0) / dpr;
  const half = Math.min(userW, userH) / 2;
  const ctx = new SvgContext();
  getType(state.type)?.prepareStill?.(state.params);
  drawScene(ctx, userW, userH, half);
  const root = `<svg xmlns="http://www.w3.org/2000/svg" width="${xmlAttr(targetW)}" height="${xmlAttr(targetH)}" ` +
    `viewBox="0 0 ${userW.toFixed(2)} ${userH.toFixed(2)}" preserveAspectRatio="xMidYMid meet">`;
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    root,
    `  <rect width="100%" height="100%" fill="${xmlAttr(state.bg)}"/>`,
    `  ${ctx.parts.join('\n  ')}`,
    '</svg>',
    '',
  ].join('\n');
}

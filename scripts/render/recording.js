// The canvases every renderer draws into, created once when this module is first evaluated and
// never replaced. The stage elements are looked up directly by id: modules that import this one
// may not have finished loading when it runs.
import { state } from '../core/state.js';
import { getType } from '../core/types.js';

const doc = typeof document === 'undefined' ? null : document;
const offscreen = () => (doc ? doc.createElement('canvas') : null);

export const canvas = doc?.getElementById('stage') ?? null;
export const ctx = canvas?.getContext('2d') ?? null;
export const canvas3d = doc?.getElementById('stage3d') ?? null;
export const offCanvas = offscreen();
export const offCtx = offCanvas?.getContext('2d') ?? null;
export const recCanvas = offscreen();
export const recCtx = recCanvas?.getContext('2d') ?? null;
const recOffCanvas = offscreen();
export const recOffCtx = recOffCanvas?.getContext('2d') ?? null;
export { recOffCanvas as _recOffCanvas };

/** The canvas that shows the active type: the WebGL stage for 3D types, else the 2D stage. */
export function getActiveCanvas() {
  return getType(state.type)?.renderer === '3d' ? canvas3d : canvas;
}

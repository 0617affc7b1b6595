// In-page harness of the seed sweep: draws a seeded type at a seed, 2D types through the 2D
// pipeline and 3D types through the 3D host of the engine fixture, and judges whether the picture
// has structure. Loaded into the engine fixture's page by URL.
import { TYPES_2D } from '/scripts/core/types-2d.js';
import { TYPES_3D } from '/scripts/core/types-3d.js';
import { typeUsesSeed } from '/scripts/core/types.js';
import { DRAWN_TYPES, freshLook, setup, frame, pixels } from './stage2d.mjs';

const BG = [10, 10, 18];

/** Every type whose seed changes its picture, 2D then 3D, in type-list order. */
export const SEEDED_TYPES = [
  ...DRAWN_TYPES.filter(typeUsesSeed),
  ...Object.keys(TYPES_3D).filter(typeUsesSeed),
];

/** Types whose picture fills all space, so that no background need show around it. */
export const SPACE_FILLING = new Set(['apollonian-3d', 'tpms-schwarz', 'tpms-gyroid']);

/**
 * What a picture holds, from RGBA bytes, with colour distances summed over the three channels:
 * `cover`, the share of pixels unlike its commonest colour (the background, or the colour a
 * raster type paints outside its set) by more than 24; `bg`, the share of pixels within 24 of the
 * background colour `bg`; `edges`, the share of pixels whose colour jumps by more than 48 to the
 * pixel right of or below it; `speckle`, the share of covered pixels unlike each of their four
 * neighbours by more than 90, as in a frame of noise or a dust of single pixels (a one-pixel line
 * has like neighbours along it).
 */
export function structureOf(px, w, h, bg) {
  const counts = new Map();
  for (let i = 0; i < px.length; i += 4) {
    const k = ((px[i] >> 3) << 10) | ((px[i + 1] >> 3) << 5) | (px[i + 2] >> 3);
    counts.set(k, (counts.get(k) || 0) + 1);
  }
  let top = 0;
  let most = -1;
  for (const [k, n] of counts) if (n > most) [top, most] = [k, n];
  const common = [((top >> 10) << 3) + 4, (((top >> 5) & 31) << 3) + 4, ((top & 31) << 3) + 4];
  const far = (i, c) => Math.abs(px[i * 4] - c[0]) + Math.abs(px[i * 4 + 1] - c[1]) + Math.abs(px[i * 4 + 2] - c[2]);
  const apart = (i, j) => Math.abs(px[i * 4] - px[j * 4]) + Math.abs(px[i * 4 + 1] - px[j * 4 + 1]) + Math.abs(px[i * 4 + 2] - px[j * 4 + 2]);
  let cover = 0;
  let onBg = 0;
  let edges = 0;
  let speckle = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      if (far(i, bg) <= 24) onBg++;
      if ((x + 1 < w && apart(i, i + 1) > 48) || (y + 1 < h && apart(i, i + w) > 48)) edges++;
      if (far(i, common) <= 24) continue;
      cover++;
      if (x > 0 && y > 0 && x + 1 < w && y + 1 < h && [i - 1, i + 1, i - w, i + w].every((j) => apart(i, j) > 90)) speckle++;
    }
  }
  const n = w * h;
  return { cover: cover / n, bg: onBg / n, edges: edges / n, speckle: speckle / Math.max(cover, 1) };
}

/**
 * Whether a picture's figures show structure: at least 0.2 % of the frame unlike its commonest
 * colour (a small line drawing covers about 0.3 %), edges on at least 0.3 % of it, at most 40 % of
 * what it covers speckle, and, for a solid (a 3D type that does not fill space), a quarter of the
 * frame left to the background, so that the solid stands in the frame rather than walling it.
 */
export const hasStructure = (s, type) => s.cover >= 0.002 && s.edges >= 0.003 && s.speckle <= 0.4
  && (SPACE_FILLING.has(type) || !TYPES_3D[type] || s.bg >= 0.25);

/**
 * The figures of `type`'s picture at `seed`: 2D at 320 × 180, where a one-pixel line is thin
 * enough to tell from a wall, 3D at 160 × 90, which the software renderer draws quickly.
 */
export async function judge(type, seed, { w = TYPES_2D[type] ? 320 : 160, h = TYPES_2D[type] ? 180 : 90 } = {}) {
  if (TYPES_2D[type]) {
    freshLook();
    setup(type, { seed });
    frame(w, h);
    return structureOf(pixels(), w, h, BG);
  }
  const { px, w: fw, h: fh } = await window.zl.frame(type, { w, h, seed, bg: '#0a0a12' });
  return structureOf(px, fw, fh, BG);
}

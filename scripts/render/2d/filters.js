// The CSS filter overlay of the two display canvases. A display effect only: no export
// carries it.
import { state } from '../../core/state.js';

const TERMS = [
  ['hueRotate', (v) => v !== 0, 'hue-rotate(', 'deg)'],
  ['saturate', (v) => v !== 1, 'saturate(', ')'],
  ['contrast', (v) => v !== 1, 'contrast(', ')'],
  ['blur', (v) => v > 0, 'blur(', 'px)'],
];

/**
 * The CSS filter text of a filters record, identity terms dropped so an unchanged look keeps
 * one short text; "none" when nothing is left.
 */
export function filterString(filters) {
  if (!filters || typeof filters !== 'object') return 'none';
  const out = [];
  for (const [key, keep, pre, post] of TERMS) {
    const v = filters[key];
    // A missing or non-numeric field is left out rather than written as "NaN".
    if (typeof v !== 'number' || Number.isNaN(v) || !keep(v)) continue;
    out.push(pre + String(v) + post);
  }
  return out.length ? out.join(' ') : 'none';
}

/** Sets the filter text of `state.filters` on both stage canvases, whichever exist. */
export function applyCssFilters() {
  if (typeof document === 'undefined') return;
  const text = filterString(state.filters || {});
  for (const id of ['stage', 'stage3d']) {
    const el = document.getElementById(id);
    if (el && el.style.filter !== text) el.style.filter = text;
  }
}

// The formula library: for every render type its title, its governing formula in LaTeX, the
// range it is swept over, a plain-text description, the symbols with the scene parameter each
// stands for, and a template of the formula with live values filled in. It also turns scene
// values into display text. The records live in one data module per type family; this module
// joins them (2D, then 3D, then the scopes) and holds the functions. No state, no DOM.
import { FORMULAS_2D } from './formulas/formulas-2d.js';
import { FORMULAS_3D } from './formulas/formulas-3d.js';
import { FORMULAS_SCOPES } from './formulas/formulas-scopes.js';

function deepFreeze(v) {
  if (v && typeof v === 'object' && !Object.isFrozen(v)) {
    for (const k of Object.keys(v)) deepFreeze(v[k]);
    Object.freeze(v);
  }
  return v;
}

/**
 * Formula records by render type id; read-only. The table has no prototype, so an id such as
 * "constructor" finds no record rather than an inherited member.
 */
export const MATH_FORMULAS = deepFreeze(Object.assign(Object.create(null), FORMULAS_2D, FORMULAS_3D, FORMULAS_SCOPES));

const isObject = (v) => v !== null && typeof v === 'object';

/**
 * The value at a dot path ("params.b") inside `state`, as it is stored, or null when a step
 * of the path is missing or not an object.
 */
export function resolvePath(state, path) {
  if (state === null || state === undefined || typeof path !== 'string' || path === '') return null;
  let cur = state;
  for (const seg of path.split('.')) {
    if (!isObject(cur)) return null;
    cur = cur[seg];
  }
  return cur === undefined ? null : cur;
}

const DASH = '—';

/**
 * The display text of a live value: "—" for anything but a finite number, "0" for either zero,
 * the exponential form d.dde±x outside [0.001, 1000), else three significant digits. Rounding
 * works on the exact binary value, ties away from zero.
 */
export function fmt(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DASH;
  if (value === 0) return '0';
  const a = Math.abs(value);
  if (a >= 1000 || a < 0.001) return value.toExponential(2);
  // Past 999.5 the three digits round up to 1000, which toPrecision writes as 1.00e+3.
  return value.toPrecision(3);
}

const TOKEN = /\{\{(\w+)\}\}/g;
const own = (o, k) => isObject(o) && Object.prototype.hasOwnProperty.call(o, k);

/**
 * The template with every {{name}} token replaced by the formatted own value of that name in
 * `values` ("—" when the name has none); text outside tokens stays. Not a string gives "".
 */
export function substituteEvaluated(template, values) {
  if (typeof template !== 'string') return '';
  return template.replace(TOKEN, (_, name) => fmt(own(values, name) ? values[name] : null));
}

/**
 * A map from each symbol's last path segment to its value in `state`, for one formula record;
 * a later symbol with the same segment wins. Symbols without a string path are skipped.
 */
export function resolveSymbols(entry, state) {
  const out = Object.create(null);
  if (!entry || !Array.isArray(entry.symbols)) return out;
  for (const sym of entry.symbols) {
    if (typeof sym?.path !== 'string') continue;
    const segs = sym.path.split('.');
    out[segs[segs.length - 1]] = resolvePath(state, sym.path);
  }
  return out;
}

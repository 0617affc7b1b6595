// One lookup surface over the three type tables. The tables are read at each call, never
// copied at load: the 3D table's module can import this one before the table exists.
import { TYPES_2D } from './types-2d.js';
import { TYPES_3D } from './types-3d.js';
import { TYPES_SCOPES } from './types-scopes.js';
import { makeRng } from './util.js';

const tables = () => [TYPES_2D, TYPES_3D, TYPES_SCOPES];
const own = (t, k) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(t, k);

/** The entry with that id, or null. */
export function getType(typeKey) {
  for (const t of tables()) if (t && own(t, typeKey)) return t[typeKey];
  return null;
}

function allKeys() {
  const seen = new Set();
  for (const t of tables()) for (const k of Object.keys(t || {})) seen.add(k);
  return [...seen];
}

/** A read-only record-like view of every entry by id, in 2D, 3D, scope order. */
export const TYPES = new Proxy(Object.create(null), {
  get: (_, k) => getType(k) ?? undefined,
  has: (_, k) => getType(k) !== null,
  ownKeys: () => allKeys(),
  getOwnPropertyDescriptor: (_, k) => {
    const e = getType(k);
    return e ? { value: e, enumerable: true, configurable: true, writable: false } : undefined;
  },
  set: () => false,
  defineProperty: () => false,
  deleteProperty: () => false,
});

/** Whether the seed changes the type's scene: probes the seed function with two seeds. */
export function typeUsesSeed(typeKey) {
  const e = getType(typeKey);
  if (!e || typeof e.seed !== 'function') return false;
  try {
    return JSON.stringify(e.seed(makeRng(1))) !== JSON.stringify(e.seed(makeRng(987654321)));
  } catch {
    return true;
  }
}

/** Whether SVG export can vectorise the type. */
export function isSvgable(typeKey) {
  const e = getType(typeKey);
  if (!e || e.renderer === '3d') return false;
  return e.svgable !== false;
}

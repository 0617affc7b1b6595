// The SVG Fractal type: an outline (a baked preset or an imported SVG) flattened once,
// subdivided by an edge rule and drawn as coloured strips in one common fit. Three single-slot
// caches keep flattening and subdivision out of the frame loop; the first flatten of a heavy
// source is announced by a busy overlay and run two frames later, so the overlay is painted
// first. Once a source is parsed every configuration of it is computed in the frame, so a
// moving parameter draws every frame.
// Attaches draw, controls and actions to the type entry.
import { TYPES_2D } from '../../core/types-2d.js';
import { state } from '../../core/state.js';
import { hookRegistry } from '../../core/hooks.js';
import { normalize } from '../../core/util.js';
import { pushUndo, scheduleRender } from '../../core/scheduler.js';
import { infoDialog } from '../../core/confirm-dialog.js';
import { errText, log } from '../../core/log.js';
import { strokeStrip } from './strokes.js';
import {
  parseSvgToPolylines, subdivideOutlines, simplifyOutlines, MAX_SUBDIVIDED_POINTS,
} from './svg-fractal.js';
import { SVG_FRACTAL_PRESETS, SVG_FRACTAL_PRESET_KEYS } from './svg-fractal-presets.js';
import { openSvgFile } from './svg-shapes.js';

export const SVG_FRACTAL_RULE_NAMES = ['koch', 'cesaro', 'smooth', 'levy-c', 'koch-square', 'koch-inward', 'zigzag'];
export const SVG_FRACTAL_RULE_LABELS = ['Koch', 'Cesàro', 'Smooth', 'Lévy-C', 'Koch-square', 'Koch-inward', 'Zigzag'];

const CUSTOM = '_custom:';
const HEAVY_SOURCE = 8000;
// The rules that read the rule parameter; for the others it plays no part in the key.
const PARAM_RULES = new Set(['cesaro', 'zigzag']);
const OVERLAY_TEXT = 'Rendering vector art…';

// Scenes from before the Preset dropdown stored an index into this older list, whose last
// slot was the one imported outline.
const LEGACY_PRESETS = ['triangle', 'square', 'star-5', 'circle', 'heart', 'butterfly', 'tree', `${CUSTOM}Custom`];

const HOOK_DEFAULTS = {
  openFile: null, // ({extensions, description}) → Promise<{name, bytes} | null>
  rebuildControls: null, // () → void: rebuilds the active type's controls
};
const { hooks, set: setHooks } = hookRegistry('setSvgFractalHooks', HOOK_DEFAULTS);

/** Registers the file panel and the controls rebuild, which live in upper layers. */
export const setSvgFractalHooks = setHooks;

const own = (obj, k) => obj != null && Object.prototype.hasOwnProperty.call(obj, k);

/** A library copy with no prototype, so any file name ("__proto__" too) is an ordinary key. */
function libraryCopy(lib) {
  const out = Object.create(null);
  if (lib && typeof lib === 'object') for (const k of Object.keys(lib)) out[k] = lib[k];
  return out;
}

/** The 32-bit signed hash of a text over its UTF-16 code units (h·31 + unit), in decimal. */
export function hashText(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** Converts an older scene's `presetIdx`/`customSvg` in place, once. */
export function convertLegacyParams(p) {
  if (!p || typeof p !== 'object') return p;
  if (!p.customSvgs || typeof p.customSvgs !== 'object') {
    const lib = Object.create(null);
    if (typeof p.customSvg === 'string' && p.customSvg !== '') lib.Custom = p.customSvg;
    p.customSvgs = lib;
  }
  if (typeof p.presetKey !== 'string') {
    const i = Number(p.presetIdx);
    p.presetKey = Number.isInteger(i) && i >= 0 && i < LEGACY_PRESETS.length ? LEGACY_PRESETS[i] : 'triangle';
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Caches.

let memo = null; // {key, text, result}
let parseCache = null; // {tag, outlines}
let subdivCache = null; // {key, outlines, fitted, depth, limited}
let pendingKey = null;

/** Test seam: empties the three caches and forgets a pending warm-up. */
export function resetSvgFractalCaches() {
  memo = null;
  parseCache = null;
  subdivCache = null;
  pendingKey = null;
}

/** Resolves `presetKey` to {source, tag, custom}; constant time while key and text stay. */
export function resolveSource(p) {
  const key = String(p.presetKey);
  const lib = p.customSvgs;
  if (key.startsWith(CUSTOM)) {
    const name = key.slice(CUSTOM.length);
    const text = own(lib, name) && typeof lib[name] === 'string' ? lib[name] : '';
    if (memo && memo.key === key && memo.text === text) return memo.result;
    const result = { source: text, tag: `custom:${name}:${hashText(text)}`, custom: true };
    memo = { key, text, result };
    return result;
  }
  if (memo && memo.key === key) return memo.result;
  const preset = own(SVG_FRACTAL_PRESETS, key) ? SVG_FRACTAL_PRESETS[key] : null;
  const result = preset ? { source: preset.svgSource, tag: `baked:${key}`, custom: false } : { source: '', tag: 'none', custom: false };
  memo = { key, text: null, result };
  return result;
}

function config(p) {
  convertLegacyParams(p);
  const rn = Number(p.ruleIdx);
  const ri = Math.min(6, Math.max(0, Math.round(Number.isFinite(rn) ? rn : 0)));
  const dn = Number(p.depth);
  const depth = Math.min(7, Math.max(0, Math.round(Number.isFinite(dn) ? dn : 0)));
  const pn = Number(p.ruleParam);
  const ruleParam = p.ruleParam == null || !Number.isFinite(pn) ? 60 : pn;
  const src = resolveSource(p);
  const rule = SVG_FRACTAL_RULE_NAMES[ri];
  const param = PARAM_RULES.has(rule) ? Math.round(ruleParam * 2) / 2 : '';
  const key = `${String(p.presetKey)}|${src.tag}|${rule}|${depth}|${param}`;
  return { rule, depth, ruleParam, src, key };
}

function parsedOutlines(src) {
  if (parseCache && parseCache.tag === src.tag) return parseCache.outlines;
  let outlines;
  try {
    outlines = parseSvgToPolylines(src.source);
  } catch {
    outlines = [];
  }
  parseCache = { tag: src.tag, outlines };
  return outlines;
}

function fitOutlines(outlines) {
  const all = [];
  for (const o of outlines) {
    for (const pt of o.points) all.push(pt);
    if (o.closed) all.push(o.points[0]);
  }
  const fitted = normalize(all);
  const out = [];
  let at = 0;
  for (const o of outlines) {
    const n = o.points.length + (o.closed ? 1 : 0);
    out.push(fitted.slice(at, at + n));
    at += n;
  }
  return out;
}

function computeSubdivision(c) {
  if (subdivCache && subdivCache.key === c.key) return subdivCache;
  let entry;
  try {
    const parsed = parsedOutlines(c.src);
    const sub = subdivideOutlines(parsed, c.rule, c.depth, c.ruleParam, MAX_SUBDIVIDED_POINTS, { flat: true });
    const { outlines } = simplifyOutlines(sub.outlines);
    entry = { key: c.key, outlines, fitted: fitOutlines(outlines), depth: sub.depth, limited: sub.limited };
  } catch (err) {
    // Cached as empty, so a failing configuration is not recomputed on every frame.
    log.warn('render.svg-fractal', 'subdivision failed', { error: errText(err) });
    entry = { key: c.key, outlines: [], fitted: [], depth: 0, limited: false };
  }
  const wasLimited = subdivCache ? subdivCache.limited && subdivCache.depth : false;
  subdivCache = entry;
  const nowLimited = entry.limited && entry.depth;
  if (wasLimited !== nowLimited && hooks.rebuildControls) setTimeout(() => hooks.rebuildControls(), 0);
  return entry;
}

/**
 * Whether the configuration waits behind the overlay: only the first flatten of a heavy source
 * does. A parsed source's subdivisions are computed in the frame (the point budget bounds
 * them), so a parameter moving every frame never leaves a frame empty.
 */
function isBusy(c) {
  if (!c.src.source) return false;
  if (subdivCache && subdivCache.key === c.key) return false;
  if (parseCache && parseCache.tag === c.src.tag) return false;
  return c.src.custom || c.src.source.length > HEAVY_SOURCE;
}

// ---------------------------------------------------------------------------------------------
// Busy overlay and warm-up.

let overlay = null;

function showOverlay(on) {
  if (typeof document === 'undefined' || !document.body) return;
  if (!overlay) {
    if (!on) return;
    overlay = document.createElement('div');
    overlay.className = 'svg-fractal-busy';
    overlay.setAttribute('role', 'status');
    overlay.setAttribute('aria-live', 'polite');
    Object.assign(overlay.style, {
      position: 'fixed', inset: '0', zIndex: '99999', display: 'none', alignItems: 'center', justifyContent: 'center',
      background: 'rgba(8,6,14,0.55)', backdropFilter: 'blur(3px)', cursor: 'progress', pointerEvents: 'all',
    });
    const card = document.createElement('div');
    Object.assign(card.style, {
      padding: '14px 20px', borderRadius: '12px', background: 'rgba(24,18,40,0.96)', color: '#f1e9ff',
      border: '1px solid rgba(167,124,255,0.55)', boxShadow: '0 10px 34px rgba(0,0,0,0.5)', whiteSpace: 'nowrap',
      font: '600 13.5px system-ui, -apple-system, "Segoe UI", sans-serif',
    });
    const mark = document.createElement('span');
    mark.textContent = '✦ ';
    Object.assign(mark.style, { color: '#a77cff', fontSize: '15px' });
    const label = document.createElement('span');
    label.textContent = OVERLAY_TEXT;
    card.append(mark, label);
    overlay.appendChild(card);
  }
  if (!overlay.isConnected) document.body.appendChild(overlay);
  overlay.style.display = on ? 'flex' : 'none';
}

const nextFrame = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));

/** Whether a warm-up is waiting (a test and bench seam). */
export const warmUpPending = () => pendingKey !== null;

function warmUp(p) {
  const c = config(p);
  if (!c.src.source || c.key === pendingKey) return;
  pendingKey = c.key;
  showOverlay(true);
  nextFrame(() =>
    nextFrame(() => {
      try {
        computeSubdivision(c);
      } finally {
        showOverlay(false);
        pendingKey = null;
        scheduleRender();
      }
    }),
  );
}

// ---------------------------------------------------------------------------------------------
// Draw.

/**
 * The outlines of a configuration as drawn (fitted, with closing points), or null while its
 * first flatten of its source waits behind the overlay.
 */
export function svgFractalOutlines(p) {
  const c = config(p);
  if (!c.src.source) return [];
  if (isBusy(c)) {
    warmUp(p);
    return null;
  }
  return computeSubdivision(c).fitted;
}

/** The drawn outlines of a configuration, computed now if need be (no overlay); a bench seam. */
export function svgFractalOutlinesNow(p) {
  const c = config(p);
  return c.src.source ? computeSubdivision(c).fitted : [];
}

function draw(p, ctx, half, getColor, opts) {
  const fitted = svgFractalOutlines(p);
  if (!fitted || !fitted.length) return;
  const n = fitted.length;
  for (let i = 0; i < n; i++) strokeStrip(ctx, fitted[i], half, getColor, opts.stroke, i / n, opts);
}

// ---------------------------------------------------------------------------------------------
// Import and delete.

/**
 * The most the imported outlines may take, as the JSON text every scene carries them in: the
 * session and the crash file hold a whole scene in one store write of at most 4 MiB.
 */
export const MAX_LIBRARY_BYTES = 2 * 1024 * 1024;
const libraryBytes = (lib) => new TextEncoder().encode(JSON.stringify(lib)).length;
const mib = (n) => `${(n / 1048576).toFixed(1)} MB`;

async function importCustomSvg() {
  if (!hooks.openFile) {
    await infoDialog({ title: 'SVG import', message: 'Opening files is not available yet.' });
    return;
  }
  try {
    const file = await openSvgFile(hooks.openFile);
    if (!file) return;
    const { text } = file;
    if (!text || !/<svg/i.test(text)) {
      await infoDialog({ title: 'SVG import', message: "That file doesn't look like an SVG." });
      return;
    }
    const name = String(file.name || '').replace(/\.svg$/i, '') || 'Custom';
    const lib = libraryCopy(state.params.customSvgs);
    lib[name] = text;
    const size = libraryBytes(lib);
    if (size > MAX_LIBRARY_BYTES) {
      await infoDialog({
        title: 'SVG import',
        message: `“${name}” is too large to keep with your scenes: imported outlines may take ${mib(MAX_LIBRARY_BYTES)} in all, and this one would make ${mib(size)}.`,
      });
      return;
    }
    state.params.customSvgs = lib;
    state.params.presetKey = CUSTOM + name;
    state.params.ruleIdx = 2;
    state.params.depth = 0;
    if (hooks.rebuildControls) hooks.rebuildControls();
    scheduleRender();
    pushUndo(`svg-fractal:custom-import:${name}`);
  } catch (err) {
    await infoDialog({ title: 'SVG import failed', message: errText(err) });
  }
}

/**
 * The delete confirmation: Cancel has the focus (Enter cancels); Escape, caught before any
 * other key handler, and a click on the backdrop cancel. Answers 'confirm' or 'cancel' once.
 */
export function deleteDialog({ title, body, confirmLabel = 'Delete', danger = true }) {
  if (typeof document === 'undefined' || !document.body) return Promise.resolve('cancel');
  return new Promise((resolve) => {
    const back = document.createElement('div');
    Object.assign(back.style, {
      position: 'fixed', inset: '0', zIndex: '100000', display: 'flex', alignItems: 'center', justifyContent: 'center',
      background: 'rgba(8,6,14,0.55)', backdropFilter: 'blur(3px)',
    });
    const card = document.createElement('div');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    Object.assign(card.style, {
      maxWidth: '340px', padding: '16px 18px', background: 'rgba(24,18,40,0.98)', color: '#f1e9ff',
      border: '1px solid rgba(167,124,255,0.5)', borderRadius: '14px',
    });
    const head = document.createElement('div');
    head.textContent = title;
    Object.assign(head.style, { fontWeight: '700', fontSize: '15px', marginBottom: '8px' });
    const text = document.createElement('div');
    text.textContent = body;
    Object.assign(text.style, { color: '#cfc6e6', marginBottom: '14px' });
    const row = document.createElement('div');
    Object.assign(row.style, { display: 'flex', justifyContent: 'flex-end', gap: '8px' });
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    Object.assign(cancel.style, { background: 'transparent', color: '#f1e9ff', border: '1px solid rgba(167,124,255,0.5)' });
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.textContent = confirmLabel;
    Object.assign(ok.style, danger ? { background: '#c0392b', color: '#fff' } : { background: 'var(--accent, #a77cff)', color: '#120d1f' });
    row.append(cancel, ok);
    card.append(head, text, row);
    back.appendChild(card);
    let done = false;
    const close = (answer) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      back.remove();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        close('cancel');
      }
    };
    document.addEventListener('keydown', onKey, true);
    back.addEventListener('click', (e) => {
      if (e.target === back) close('cancel');
    });
    cancel.addEventListener('click', () => close('cancel'));
    ok.addEventListener('click', () => close('confirm'));
    document.body.appendChild(back);
    cancel.focus();
  });
}

async function deleteCustomSvg() {
  const key = String(state.params.presetKey);
  if (!key.startsWith(CUSTOM)) return;
  const name = key.slice(CUSTOM.length);
  const answer = await deleteDialog({
    title: 'Delete imported SVG?',
    body: `“${name}” will be removed from your custom shapes. You can undo with ⌘Z.`,
  });
  if (answer !== 'confirm') return;
  const lib = libraryCopy(state.params.customSvgs);
  delete lib[name];
  state.params.customSvgs = lib;
  state.params.presetKey = SVG_FRACTAL_PRESET_KEYS[0];
  if (hooks.rebuildControls) hooks.rebuildControls();
  scheduleRender();
  pushUndo(`svg-fractal:custom-delete:${name}`);
}

// ---------------------------------------------------------------------------------------------
// The entry.

function presetOptions() {
  const p = state.params || {};
  const list = SVG_FRACTAL_PRESET_KEYS.map((k) => ({ value: k, label: SVG_FRACTAL_PRESETS[k].name || k }));
  const lib = p.customSvgs && typeof p.customSvgs === 'object' ? p.customSvgs : {};
  for (const name of Object.keys(lib)) list.push({ value: CUSTOM + name, label: `✎ ${name}` });
  return list;
}

function iterationsLabel() {
  const p = state.params;
  if (!subdivCache || !subdivCache.limited || !p) return 'Iterations';
  try {
    if (config(p).key !== subdivCache.key) return 'Iterations';
  } catch {
    return 'Iterations';
  }
  return `Iterations (limited to ${subdivCache.depth})`;
}

const entry = TYPES_2D['svg-fractal'];
entry.draw = draw;
// A still is drawn at once: a first flatten still waiting behind the overlay is done now, so the
// still shows the outline instead of an empty stage (the pending warm-up then finds it cached).
entry.prepareStill = (p) => {
  svgFractalOutlinesNow(p);
};
Object.defineProperty(entry, 'controls', {
  configurable: true,
  enumerable: true,
  get: () => [
    { kind: 'dropdown', key: 'presetKey', label: 'Preset', options: presetOptions, rebuildOnChange: true },
    {
      kind: 'dropdown', key: 'ruleIdx', label: 'Rule', rebuildOnChange: true,
      options: SVG_FRACTAL_RULE_LABELS.map((label, i) => ({ value: i, label })),
    },
    ['depth', iterationsLabel(), 0, 7, 1],
    ['ruleParam', 'Rule param', 10, 170, 1, { visibleWhen: () => [1, 6].includes(Math.round(Number(state.params && state.params.ruleIdx))) }],
  ],
});
entry.actions = [
  { label: 'Import custom SVG…', handler: importCustomSvg },
  {
    label: 'Delete this imported SVG', icon: '🗑', handler: deleteCustomSvg,
    visibleWhen: () => String(state.params && state.params.presetKey).startsWith(CUSTOM),
  },
];

// Math Mode's formula tile: the current type's formula, typeset, with its live values, one row
// per symbol and a description, over the top-right corner of the render window. While the info
// card is open the tile also shows the hero formula and the Slider Guide. The tile only reads
// the scene: it polls `state.type` and `state.params` ten times a second while shown and never
// writes state. Whether it is shown is kept in the store and mirrored by the File menu's check.
import { state } from '../core/state.js';
import { register, getItem, setItem } from '../core/store.js';
import { isHosted, invoke } from '../core/runtime.js';
import { injectStyleOnce } from '../core/dom.js';
import { infoDialog } from '../core/confirm-dialog.js';
import { MATH_FORMULAS, resolvePath, fmt, substituteEvaluated, resolveSymbols } from './math-formulas.js';
import { MATH_MODE_CSS } from './math-mode-style.js';

export const MATH_MODE_KEY = 'zelvoraMathMode.v1';
export const TICK_MS = 100;
register(MATH_MODE_KEY);

const DASH = '—';
const PLACEHOLDER = 'Math entry pending for this type.';
const OPEN_LABEL = 'Read more ⓘ';
const CLOSE_LABEL = 'Close info ×';

let els = null; // the tile and its parts, once found
let timer = null; // the tick's interval while shown
let lastType = null; // the type id of the last render; null forces the next one
let symbolRows = []; // {sym, el, text} of the tile's rows
let guideRows = []; // the same for the Slider Guide
let infoCard = null;

/**
 * Connects the info card, whose `visible()`, `toggle()` and `open(on)` the tile calls. Until a
 * card is connected the tile behaves as if the card were closed.
 */
export function registerInfoCard(card) {
  infoCard = card && typeof card === 'object' ? card : null;
}

function cardOpen() {
  try {
    return typeof infoCard?.visible === 'function' && infoCard.visible() === true;
  } catch {
    return false;
  }
}

function findElements() {
  if (els?.panel.isConnected) return els;
  els = null;
  const panel = typeof document === 'undefined' ? null : document.getElementById('math-mode-panel');
  if (!panel) return null;
  injectStyleOnce('math-mode-style', MATH_MODE_CSS);
  const part = (sel) => panel.querySelector(sel);
  const parts = {
    panel, title: part('.mm-title'), formula: part('.mm-formula'), evaluated: part('.mm-evaluated'),
    sweep: part('.mm-sweep'), rows: part('.mm-rows'), desc: part('.mm-desc'), hero: part('.mm-hero'),
    heroFormula: part('.mh-formula'), guide: part('.mm-slider-guide'), guideRows: part('.sg-rows'),
    button: part('.mm-info-btn'),
  };
  // A tile without its parts cannot be drawn: treat it as missing.
  if (Object.entries(parts).some(([k, v]) => k !== 'button' && !v)) return null;
  els = parts;
  return els;
}

// Outside values reach LaTeX only through `fmt`, so the source is always ours. Untrusted
// commands stay off, and a dash in a value must not log a warning ten times a second.
const KATEX_OPTIONS = { throwOnError: false, output: 'html', trust: false, strict: 'ignore' };

function typeset(el, latex, displayMode = false) {
  const source = typeof latex === 'string' ? latex : '';
  const k = globalThis.katex;
  if (!k || typeof k.render !== 'function') {
    el.textContent = source;
    return;
  }
  try {
    k.render(source, el, { ...KATEX_OPTIONS, displayMode });
  } catch {
    el.textContent = source;
  }
}

// A formula stays on one line: one wider than its line is set smaller, down to this share of
// its size but never below MIN_FIT_PX, and scrolls sideways beyond that.
const MIN_FIT = 0.6;
const MIN_FIT_PX = 9;

/** Sets the formula in `el` to the width of its line (see MIN_FIT); a hidden one is left as is. */
function fitFormula(el) {
  const k = el.querySelector('.katex');
  if (!k) return;
  el.style.fontSize = '';
  const cs = getComputedStyle(el);
  // A pixel to spare, so rounding never leaves a scroll bar under a formula that fits.
  const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 1;
  const wide = k.getBoundingClientRect().width;
  if (!(room > 0) || !(wide > room)) return;
  const size = parseFloat(cs.fontSize);
  const floor = Math.max(MIN_FIT, Math.min(1, MIN_FIT_PX / size));
  let scale = Math.max(floor, room / wide);
  el.style.fontSize = `${(size * scale).toFixed(2)}px`;
  // An engine's smallest font size keeps scripts from shrinking in step: measure once more.
  const now = k.getBoundingClientRect().width;
  if (now > room && scale > floor) {
    scale = Math.max(floor, (scale * room) / now);
    el.style.fontSize = `${(size * scale).toFixed(2)}px`;
  }
}

/** Typesets a formula on one line and fits it to its element. */
function typesetFormula(el, latex, displayMode = false) {
  typeset(el, latex, displayMode);
  fitFormula(el);
}

const span = (cls, text) => {
  const s = document.createElement('span');
  s.className = cls;
  if (text !== undefined) s.textContent = text;
  return s;
};

function currentType() {
  const t = state.type;
  return typeof t === 'string' ? t : t === null || t === undefined ? '' : String(t);
}

const recordFor = (t) => MATH_FORMULAS[t] ?? null;

function renderPlaceholder(e, t) {
  e.title.textContent = t === '' ? '(no type)' : t;
  e.formula.replaceChildren();
  e.evaluated.replaceChildren();
  e.sweep.replaceChildren();
  e.sweep.hidden = true;
  e.rows.replaceChildren();
  e.desc.textContent = PLACEHOLDER;
  // The hero and the guide would otherwise keep the previous type's formula and rows.
  e.heroFormula.replaceChildren();
  e.guideRows.replaceChildren();
  symbolRows = [];
  guideRows = [];
}

function onInfoClick() {
  if (typeof infoCard?.toggle === 'function') {
    infoCard.toggle();
    if (els) syncHero(els);
    return;
  }
  infoDialog({ title: 'Math Mode', message: 'The info card is not available yet.' });
}

function renderStatic(e, rec) {
  e.title.textContent = rec.title || '';
  typesetFormula(e.formula, rec.formula);
  if (rec.sweep) {
    e.sweep.hidden = false;
    typesetFormula(e.sweep, rec.sweep);
  } else {
    e.sweep.replaceChildren();
    e.sweep.hidden = true;
  }
  e.desc.textContent = rec.description || rec.note || '';

  symbolRows = rec.symbols.map((sym) => {
    const row = document.createElement('div');
    row.className = 'mm-row';
    const glyph = span('mm-glyph');
    typeset(glyph, sym.glyph);
    const val = span('mm-val', DASH);
    row.append(glyph, span('mm-name', sym.label), val);
    return { sym, row, el: val, text: DASH };
  });
  e.rows.replaceChildren(...symbolRows.map((r) => r.row));

  if (!e.button) {
    e.button = document.createElement('button');
    e.button.type = 'button';
    e.button.className = 'mm-info-btn';
    e.button.addEventListener('click', onInfoClick);
  }
  e.button.textContent = cardOpen() ? CLOSE_LABEL : OPEN_LABEL;
  e.panel.append(e.button, e.hero, e.guide);

  typesetFormula(e.heroFormula, rec.formula, true);
  guideRows = rec.symbols.filter((sym) => !sym.fixed).map((sym) => {
    const row = document.createElement('div');
    row.className = 'sg-row';
    const head = document.createElement('div');
    head.className = 'sg-head';
    const glyph = span('sg-glyph');
    typeset(glyph, sym.glyph);
    const val = span('sg-val', DASH);
    head.append(glyph, span('sg-name', sym.label), val);
    row.append(head);
    if (sym.desc) {
      const p = document.createElement('p');
      p.className = 'sg-desc';
      p.textContent = sym.desc;
      row.append(p);
    }
    return { sym, row, el: val, text: DASH };
  });
  e.guideRows.replaceChildren(...guideRows.map((r) => r.row));
  syncHero(e);
}

function renderLive(e, rec) {
  for (const rows of [symbolRows, guideRows]) {
    for (const r of rows) {
      const text = fmt(resolvePath(state, r.sym.path));
      if (text !== r.text) {
        r.el.textContent = text;
        r.text = text;
      }
    }
  }
  if (rec.evaluated) typesetFormula(e.evaluated, substituteEvaluated(rec.evaluated, resolveSymbols(rec, state)));
  else e.evaluated.replaceChildren();
}

function syncHero(e) {
  const open = cardOpen();
  if (e.hero.hidden === open) {
    e.hero.hidden = !open;
    // Typeset while hidden, the hero formula is fitted once it has a width.
    if (open) fitFormula(e.heroFormula);
  }
  if (e.guide.hidden === open) e.guide.hidden = !open;
  const label = open ? CLOSE_LABEL : OPEN_LABEL;
  if (e.button && e.button.textContent !== label) e.button.textContent = label;
}

function refresh() {
  const e = els;
  if (!e || e.panel.hidden) return;
  const t = currentType();
  const rec = recordFor(t);
  if (!rec) {
    if (t !== lastType) {
      renderPlaceholder(e, t);
      lastType = t;
    }
    return;
  }
  if (t !== lastType) {
    renderStatic(e, rec);
    lastType = t;
  }
  renderLive(e, rec);
  syncHero(e);
}

function show() {
  const e = findElements();
  if (!e) return;
  e.panel.hidden = false;
  if (timer === null) {
    refresh();
    timer = setInterval(refresh, TICK_MS);
  }
}

function hide() {
  const e = findElements();
  if (!e) return;
  e.panel.hidden = true;
  if (timer !== null) {
    clearInterval(timer);
    timer = null;
    lastType = null;
    symbolRows = [];
    guideRows = [];
  }
}

function syncMenu(on) {
  if (!isHosted()) return;
  invoke('set_math_mode_check', { on }).catch(() => {});
}

/** Whether the tile is set to show: the stored flag is exactly "1". */
export function visible() {
  return getItem(MATH_MODE_KEY) === '1';
}

/**
 * Shows or hides the tile and stores that, pushes the File menu's check mark inside the host,
 * and closes an open info card when turning off. Returns the new state.
 */
export function enable(on) {
  const next = Boolean(on);
  setItem(MATH_MODE_KEY, next ? '1' : '0');
  if (next) show();
  else hide();
  syncMenu(next);
  if (!next && cardOpen() && typeof infoCard.open === 'function') infoCard.open(false);
  return next;
}

/** The formula record of the current type with its live values, built from the data alone. */
export function snapshot() {
  const type = state.type;
  const rec = typeof type === 'string' ? recordFor(type) : null;
  if (!rec) return { type, title: null, formula: null, symbols: [] };
  const orNull = (v) => (typeof v === 'string' && v !== '' ? v : null);
  return {
    type,
    title: orNull(rec.title),
    formula: orNull(rec.formula),
    evaluated: rec.evaluated ? substituteEvaluated(rec.evaluated, resolveSymbols(rec, state)) : null,
    sweep: orNull(rec.sweep),
    description: orNull(rec.description),
    note: orNull(rec.note),
    symbols: rec.symbols.map((s) => ({
      glyph: s.glyph, label: s.label, path: s.path, value: resolvePath(state, s.path), fixed: s.fixed === true,
    })),
  };
}

/** Boot, after the store has hydrated: applies the stored visibility and pushes the check mark. */
export function applyPersistedState() {
  findElements();
  const on = visible();
  if (on) show();
  else hide();
  syncMenu(on);
}

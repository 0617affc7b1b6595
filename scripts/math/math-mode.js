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
let fitWidth = null; // the tile's inner width the lines were last fitted to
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

// A formula is set on one line while it fits: one wider than its line is set smaller, down to
// this share of its size but never below MIN_FIT_PX. One that is wider still breaks onto more
// lines, only after a relation or an operator outside every bracket (KaTeX sets each run up
// to such an atom as one box), so no term is ever split; prose too long for a line on its own
// breaks between its words. Nothing scrolls.
const MIN_FIT = 0.6;
const MIN_FIT_PX = 9;
const OPENERS = /[([{⟨⌈⌊]/g;
const CLOSERS = /[)\]}⟩⌉⌋]/g;

const count = (text, re) => (text.match(re) || []).length;

// The atom a box of KaTeX's ends with, spacing aside.
function lastAtom(base) {
  for (let c = base.lastElementChild; c; c = c.previousElementSibling) {
    if (!c.classList.contains('mspace')) return c;
  }
  return null;
}

const breaksAfter = (base) => {
  const c = lastAtom(base);
  return !!c && (c.classList.contains('mrel') || c.classList.contains('mbin'));
};

/**
 * Keeps together the boxes between which the line must not break: those inside brackets (a
 * bracket of KaTeX is an atom of its own, so "(a + b)" comes as two boxes) and those after an
 * atom that is neither a relation nor an operator.
 */
function keepTerms(k) {
  const bases = [...k.querySelectorAll('.katex-html > .base')];
  let depth = 0;
  let run = [];
  const close = () => {
    if (run.length > 1) {
      const keep = document.createElement('span');
      keep.className = 'mm-keep';
      run[0].before(keep);
      keep.append(...run);
    }
    run = [];
  };
  for (const b of bases) {
    run.push(b);
    const text = b.textContent;
    depth = Math.max(0, depth + count(text, OPENERS) - count(text, CLOSERS));
    if (depth === 0 && breaksAfter(b)) close();
  }
  close();
}

function roomOf(el) {
  const cs = getComputedStyle(el);
  // A pixel to spare, so rounding never leaves a scroll bar under a formula that fits.
  return el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 1;
}

const widestPart = (k) => Math.max(0, ...[...k.querySelectorAll('.katex-html > .base, .katex-html > .mm-keep')]
  .map((b) => b.getBoundingClientRect().width));

// How far the formula in `el` is too wide for its line, in px (0 or less when it fits). A
// script can stick out of the formula's own box: centred, the box then needs twice that to spare.
function excess(el, k, room) {
  return Math.max(k.getBoundingClientRect().width - room, 2 * (el.scrollWidth - el.clientWidth));
}

/** Sets the formula in `el` to the width of its line (see MIN_FIT); a hidden one is left as is. */
function fitFormula(el) {
  const k = el.querySelector('.katex');
  if (!k) return;
  el.style.fontSize = '';
  el.classList.remove('mm-broken');
  const room = roomOf(el);
  let over = room > 0 ? excess(el, k, room) : 0;
  if (!(over > 0)) return;
  const size = parseFloat(getComputedStyle(el).fontSize);
  const floor = Math.max(MIN_FIT, Math.min(1, MIN_FIT_PX / size));
  // An engine's smallest font size keeps scripts from shrinking in step: measure again.
  let scale = 1;
  for (let i = 0; i < 3 && over > 0 && scale > floor; i++) {
    const wide = k.getBoundingClientRect().width;
    scale = Math.max(floor, (scale * (wide - over)) / wide);
    el.style.fontSize = `${(size * scale).toFixed(2)}px`;
    over = excess(el, k, room);
  }
  if (over > 0) breakLine(el, k, room);
}

// The line at its smallest size is still too wide: it breaks where it may.
function breakLine(el, k, room) {
  if (!k.querySelector('.mm-keep')) keepTerms(k);
  el.classList.add('mm-broken');
  for (const part of k.querySelectorAll('.katex-html > .base, .katex-html > .mm-keep')) {
    if (part.getBoundingClientRect().width > room) letProseWrap(part);
  }
  // A term wider than the line even on a line of its own is set smaller still.
  for (let i = 0; i < 3; i++) {
    const widest = widestPart(k);
    const over = Math.max(widest - room, 2 * (el.scrollWidth - el.clientWidth));
    if (!(over > 0) || !(widest > 0)) break;
    const px = parseFloat(getComputedStyle(el).fontSize);
    el.style.fontSize = `${((px * (widest - over)) / widest).toFixed(2)}px`;
  }
}

const WORD_JOINER = '\u2060';

/**
 * Lets the prose of a part too wide for the line wrap between its words. KaTeX sets the spaces
 * of text as no-break spaces; they become plain ones, and a word joiner at each end keeps the
 * first and last word with the mathematics beside them.
 */
function letProseWrap(part) {
  const texts = part.querySelectorAll('.text');
  if (!texts.length) return;
  part.classList.add('mm-prose');
  for (const t of texts) {
    t.closest('.base')?.classList.add('mm-prose');
    const walk = document.createTreeWalker(t, NodeFilter.SHOW_TEXT);
    const nodes = [];
    while (walk.nextNode()) nodes.push(walk.currentNode);
    if (!nodes.length || nodes[0].data.startsWith(WORD_JOINER)) continue;
    for (const n of nodes) n.data = n.data.replace(/\u00a0/g, ' ');
    nodes[0].data = WORD_JOINER + nodes[0].data;
    nodes.at(-1).data += WORD_JOINER;
  }
}

/** Typesets a formula and fits it to its element. */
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
  fitWidth = e.panel.clientWidth;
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
  refitOnResize(e);
}

// The tile's inner width changes when its scroll bar comes or goes (the hero and the guide make
// it taller than the window, or the window changes): the lines are fitted again.
function refitOnResize(e) {
  const w = e.panel.clientWidth;
  if (w === fitWidth) return;
  fitWidth = w;
  for (const el of [e.formula, e.evaluated, e.sweep, e.heroFormula]) fitFormula(el);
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

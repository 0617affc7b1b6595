// The slider widget: one row of a control group with its readout, range, speed and audio band,
// bound to an animator that the scheduler's loop drives. No document or window access at
// import time.
import { state } from '../core/state.js';
import { $, injectStyleOnce } from '../core/dom.js';
import { CONTROLS_CSS } from './controls-style.js';
import { animatorId, getInvertedValue, toggleMuted, toggleSoloed } from '../core/slider-state.js';
import { createAnimator } from '../core/animator.js';
import { animators, notifyUnrecordedChange, pushUndo, scheduleRender, ensureAnimLoop } from '../core/scheduler.js';
import { clearBandSmoothing, formatBandLabel, normalizeAudioBand } from '../audio/audio-bands.js';
import { closeSpectrumPopover, isSpectrumPopoverOpenFor, openSpectrumPopover } from './audio-spectrum.js';

// The module's outside interface: a script run in the page from outside the studio's modules
// (an agent, the developer console, the browser and real-host tests) finds the scheduler, the
// animator registry and `$` here. They live in core/scheduler.js, core/slider-state.js and
// core/dom.js; the studio's own modules and its unit tests import each name from the module
// that defines it.
export { $, animatorId, getInvertedValue };
export {
  setControlsHooks,
  resetControlsHooks,
  pushUndo,
  setRenderFn,
  scheduleRender,
  ensureAnimLoop,
  isAnimLoopRunning,
  animators,
  clearAnimatorsByGroup,
  findAnimator,
  setAnimatorAudioBand,
} from '../core/scheduler.js';

export const DEFAULT_FREQ = 0.05;
export const FREQ_MIN = 0.01;
export const FREQ_MAX = 1.5;
const LN150 = Math.log(FREQ_MAX / FREQ_MIN);
const nowMs = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/**
 * The display text of a slider value: an integer for steps of 1 or more, else fixed-point
 * with max(0, −floor(log10 step)) decimals.
 */
export function fmt(value, step) {
  const v = Number(value);
  if (!Number.isFinite(v)) return '—';
  if (step >= 1) return String(Math.round(v));
  const s = Number(step);
  const decimals = s > 0 && Number.isFinite(s) ? Math.max(0, -Math.floor(Math.log10(s))) : 2;
  return v.toFixed(Math.min(decimals, 20));
}

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Factory values of the group slots, taken when this module loads (before the boot or any
// restore writes the state), so ↩ always goes back to the studio's defaults.
const GROUP_SLOTS = {
  color: ['color'],
  render: ['opts'],
  view: ['view'],
  camera: ['camera'],
  lighting: ['lighting'],
  quality: ['quality'],
  transform: ['transform'],
  effect: ['effects'],
  layer: ['layers'],
  filters: ['filters'],
  'audio-smooth': ['audio', 'smoothing'],
  audio: ['audio'],
};
const FACTORY = JSON.parse(JSON.stringify(state));

function factoryValue(group, key) {
  const path = GROUP_SLOTS[group];
  if (!path) return undefined;
  let rec = FACTORY;
  for (const p of path) rec = rec && typeof rec === 'object' ? rec[p] : undefined;
  const v = rec && typeof rec === 'object' ? rec[key] : undefined;
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

export function freqFromSpeedPosition(s) {
  const p = clamp(Number(s) || 0, 0, 1);
  return Math.round(FREQ_MIN * Math.pow(FREQ_MAX / FREQ_MIN, p) * 1000) / 1000;
}

export function speedPositionFromFreq(f) {
  let v = Number(f);
  if (!v || !Number.isFinite(v)) v = DEFAULT_FREQ;
  v = clamp(v, FREQ_MIN, FREQ_MAX);
  return clamp(Math.log(v / FREQ_MIN) / LN150, 0, 1);
}

// ---------------------------------------------------------------------------------------------
// Slider widget.

// One observer for every widget: it tells each whether it is on screen at all.
let visibilityObserver = null;
const visibilityHandlers = new WeakMap();
function watchVisibility(el, onChange) {
  if (typeof IntersectionObserver !== 'function') return;
  if (!visibilityObserver) {
    visibilityObserver = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const fn = visibilityHandlers.get(e.target);
        if (fn) fn(e.isIntersecting);
      }
    });
  }
  visibilityHandlers.set(el, onChange);
  visibilityObserver.observe(el);
}
function unwatchVisibility(el) {
  if (!visibilityObserver) return;
  visibilityObserver.unobserve(el);
  visibilityHandlers.delete(el);
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  return e;
}

function iconButton(glyph, title, cls) {
  const b = el('button', `sl-btn ${cls}`, glyph);
  b.type = 'button';
  b.title = title;
  b.setAttribute('aria-label', title);
  return b;
}

/**
 * Builds one slider widget for a control row [key, label, min, max, step] at the end of
 * `parent`, registers its animator under "group:key" and returns its sync function.
 * `getValue` reads the row's state field, `setValue` writes it.
 */
export function buildSlider(parent, row, getValue, setValue, group = 'default') {
  injectStyleOnce('controls-style', CONTROLS_CSS);
  const w = createWidget(row, getValue, setValue, group);
  const { a } = w;
  buildSliderDom(w);
  attachDisplay(w);
  attachButtonStates(w);
  attachModulation(w);
  wireValueInput(w);
  wireModeButtons(w);
  wireRangeAndSpeed(w);

  animators.push(a);
  parent.appendChild(w.dom.root);
  a.sync();
  if (!Number.isFinite(w.position)) w.position = w.defMin;
  w.showSlider();
  w.showReadout();
  w.fillSpeed();
  w.refreshAll();
  const factory = factoryValue(group, a.key);
  a.defaultValue = factory !== undefined ? factory : w.position;
  return a.sync;
}

// The widget's shared record: the animator the loop drives (its record is declared in
// core/animator.js), the row's bounds, the shown position and what the DOM shows now. The parts
// below fill it in, in build order.
function createWidget(row, getValue, setValue, group) {
  const [key, label, rowMin, rowMax, rowStep] = row;
  const defMin = Number(rowMin);
  const defMax = Number(rowMax);
  const step = Number(rowStep) > 0 ? Number(rowStep) : 0.01;
  const a = createAnimator({ key, group, min: defMin, max: defMax, step, freq: DEFAULT_FREQ, allowInverse: group !== 'camera' });
  // Camera rows never take the inverse mapping, whoever writes the flag (a restore included).
  let inverse = false;
  Object.defineProperty(a, 'inverse', {
    enumerable: true,
    get: () => inverse,
    set: (v) => {
      inverse = a.allowInverse ? !!v : false;
    },
  });
  // The widget shows the user's intent (the position); the state holds the effect.
  a.setValue = (v) => setValue(getInvertedValue(v, defMin, defMax, a.inverse));
  // The slot itself, as the state holds it: a mirrored scene must not overwrite what this
  // window's own running animator drives.
  Object.defineProperty(a, 'slot', { value: { read: getValue, write: setValue } });
  const w = {
    a,
    key,
    label,
    group,
    defMin,
    defMax,
    step,
    locator: animatorId(a),
    undoLabel: `slider:${group}:${key}`,
    effective: (p) => getInvertedValue(p, defMin, defMax, a.inverse),
    readPosition: () => {
      const raw = Number(getValue());
      return getInvertedValue(Number.isFinite(raw) ? raw : defMin, defMin, defMax, a.inverse);
    },
    manual: () => a.mode === 'off',
    position: NaN,
    dom: null,
  };
  return w;
}

function numberInput(attrs) {
  const input = document.createElement('input');
  input.type = 'number';
  Object.assign(input, attrs);
  return input;
}

function buildSliderDom(w) {
  const { a, label, locator, defMin, defMax, step } = w;
  const root = el('div', 'slider');
  root.setAttribute('data-ctrl', locator);
  const head = el('div', 'sl-head');
  const labelEl = el('label', 'sl-label', label);
  const valEl = el('span', 'sl-val');
  valEl.title = 'Double-click to edit';
  valEl.tabIndex = 0;
  valEl.setAttribute('role', 'button');
  valEl.setAttribute('aria-label', `${label} value, double-click or press Enter to type one`);
  const btns = el('span', 'sl-btns');
  const sineBtn = iconButton('▶', 'Sine animate', 'sl-sine');
  const audioBtn = iconButton('🔊', 'Audio reactive — click to set frequency band', 'sl-audio');
  const muteBtn = iconButton('M', 'Mute — freeze this animator at its current value', 'sl-mute');
  const soloBtn = iconButton('S', 'Solo — only this slider plays; all other animator-driven sliders mute', 'sl-solo');
  const invBtn = iconButton('↕', "Invert — flip this slider's effect direction (slider position stays put, effect mirrors)", 'sl-inverse');
  const rangeBtn = iconButton('⋯', 'Set operating range (min/max)', 'sl-range-btn');
  const resetBtn = iconButton('↩', 'Reset value to default', 'sl-reset');
  btns.append(sineBtn, audioBtn, muteBtn, soloBtn, invBtn, rangeBtn, resetBtn);
  head.append(labelEl, valEl, btns);

  const range = document.createElement('input');
  range.type = 'range';
  range.className = 'sl-range';
  range.min = String(defMin);
  range.max = String(defMax);
  range.step = String(step);
  const rangeId = `sl-${locator.replace(/[^A-Za-z0-9_-]/g, '_')}`;
  range.id = rangeId;
  labelEl.htmlFor = rangeId;

  const speedRow = el('div', 'sl-speed');
  speedRow.hidden = true;
  const speedLabel = el('span', 'sl-speed-label', 'spd');
  const speedRange = document.createElement('input');
  speedRange.type = 'range';
  speedRange.min = '0';
  speedRange.max = '1';
  speedRange.step = '0.001';
  speedRange.setAttribute('aria-label', `${label} animation speed`);
  const speedNum = numberInput({ min: String(FREQ_MIN), max: String(FREQ_MAX), step: '0.01' });
  speedNum.title = 'Animation speed (cycles/sec) — type an exact value';
  const speedReset = iconButton('↩', 'Reset speed to default', 'sl-speed-reset');
  speedRow.append(speedLabel, speedRange, speedNum, speedReset);

  const rangeRow = el('div', 'sl-bounds');
  rangeRow.hidden = true;
  const minBox = el('label', 'sl-bound sl-bound-min', 'min ');
  const minNum = numberInput({ step: String(step) });
  minBox.appendChild(minNum);
  const maxBox = el('label', 'sl-bound sl-bound-max', 'max ');
  const maxNum = numberInput({ step: String(step) });
  maxBox.appendChild(maxNum);
  const boundsReset = iconButton('↩', 'Reset bounds to defaults', 'sl-bounds-reset');
  rangeRow.append(minBox, maxBox, boundsReset);

  root.append(head, range, speedRow, rangeRow);
  a.range = range;
  a.valEl = valEl;
  a._root = root;
  a._detach = () => unwatchVisibility(root);
  w.dom = {
    root, valEl, sineBtn, audioBtn, muteBtn, soloBtn, invBtn, rangeBtn, resetBtn, range,
    speedRow, speedRange, speedNum, speedReset, rangeRow, minNum, maxNum, boundsReset,
  };
}

// The loop writes every frame: touch the DOM only while the widget is on screen (a hidden tab,
// a scrolled-away group or a detached sidebar costs nothing), only when the thumb lands on
// another step or the readout's digits change, and allocate nothing otherwise.
function attachDisplay(w) {
  const { a, step } = w;
  const { root, valEl, range } = w.dom;
  const decimals = step >= 1 ? 0 : Math.max(0, -Math.floor(Math.log10(step)));
  const digitScale = 10 ** Math.min(decimals, 12);
  const valText = document.createTextNode('');
  valEl.appendChild(valText);
  let onScreen = true;
  let shownText = null;
  let shownKey = NaN;
  let shownPos = null;
  w.position = w.readPosition();
  w.showReadout = () => {
    if (!onScreen) return;
    const eff = w.effective(w.position);
    const k = Math.round(eff * digitScale);
    if (k === shownKey && shownText !== null) return;
    shownKey = k;
    const t = fmt(eff, step);
    if (t !== shownText) {
      shownText = t;
      valText.data = t;
    }
  };
  w.showSlider = () => {
    if (!onScreen) return;
    const k = Number.isFinite(w.position) ? Math.round((w.position - a.min) / step) : NaN;
    if (k === shownPos) return;
    shownPos = k;
    range.value = String(w.position);
  };
  // The next show redraws whatever it last drew (the bounds or the readout's text changed).
  w.forgetSlider = () => {
    shownPos = null;
  };
  w.forgetReadout = () => {
    shownText = null;
  };
  a._showPosition = (p, write, redraw = true) => {
    w.position = p;
    if (write) a.setValue(p);
    if (!redraw) return;
    w.showSlider();
    w.showReadout();
  };
  a._isOnScreen = () => onScreen;
  watchVisibility(root, (visibleNow) => {
    onScreen = visibleNow;
    if (visibleNow) {
      shownPos = null;
      shownText = null;
      w.showSlider();
      w.showReadout();
    }
  });
}

// The buttons and rows that follow the animator's mode, flags and bounds.
function attachButtonStates(w) {
  const { a } = w;
  const { sineBtn, audioBtn, muteBtn, soloBtn, invBtn, rangeBtn, rangeRow, speedRow, speedRange, speedNum } = w.dom;
  a.refreshAudioBtn = () => {
    const on = a.mode === 'audio' && !!a.audioBand;
    audioBtn.textContent = on ? formatBandLabel(a.audioBand) : '🔊';
    audioBtn.classList.toggle('audio-on', on);
  };
  a.refreshMuteSoloButtons = () => {
    const animated = a.mode !== 'off';
    muteBtn.hidden = !animated;
    soloBtn.hidden = !animated;
    muteBtn.classList.toggle('mute-on', a.muted);
    soloBtn.classList.toggle('solo-on', a.soloed);
    muteBtn.setAttribute('aria-pressed', String(a.muted));
    soloBtn.setAttribute('aria-pressed', String(a.soloed));
  };
  a.refreshInverseBtn = () => {
    invBtn.hidden = !a.allowInverse;
    invBtn.classList.toggle('inverse-on', a.inverse);
    invBtn.setAttribute('aria-pressed', String(a.inverse));
    rangeRow.classList.toggle('inverted', a.inverse);
  };
  const refreshSineBtn = () => {
    const on = a.mode === 'sine';
    sineBtn.textContent = on ? '■' : '▶';
    sineBtn.classList.toggle('active', on);
    speedRow.hidden = !on;
  };
  w.refreshRangeBtn = () => rangeBtn.classList.toggle('active', a.min !== w.defMin || a.max !== w.defMax);
  w.refreshAll = () => {
    refreshSineBtn();
    a.refreshAudioBtn();
    a.refreshMuteSoloButtons();
    a.refreshInverseBtn();
    w.refreshRangeBtn();
  };
  w.fillSpeed = () => {
    speedRange.value = String(speedPositionFromFreq(a.freq));
    speedNum.value = a.freq.toFixed(3);
  };
}

// Modes (off, sine, audio), the operating range, the inverse mirror and the sync from state.
function attachModulation(w) {
  const { a, defMin, defMax, step } = w;
  const { range, minNum, maxNum } = w.dom;
  w.anchor = (now = nowMs()) => {
    a.startTime = now;
    const span = a.max - a.min;
    // A zero-width operating range has no position inside it: anchor mid-phase, and the loop
    // then writes the range's bound.
    a.startNorm = span > 0 ? clamp((2 * (w.position - a.min)) / span - 1, -1, 1) : 0;
  };
  const startSine = () => {
    a.mode = 'sine';
    w.fillSpeed();
    w.anchor();
    ensureAnimLoop();
  };
  w.leaveMode = () => {
    if (a.mode === 'audio') {
      a.audioBand = null;
      clearBandSmoothing(a);
    }
    a.mode = 'off';
  };

  a.setMode = (mode, band, freq) => {
    const was = [a.mode, a.audioBand, a.freq];
    w.leaveMode();
    if (typeof freq === 'number' && Number.isFinite(freq) && freq > 0) a.freq = clamp(freq, FREQ_MIN, FREQ_MAX);
    if (mode === 'sine') startSine();
    else if (mode === 'audio' && band != null) {
      const norm = normalizeAudioBand(band);
      if (norm) {
        a.mode = 'audio';
        a.audioBand = norm;
        ensureAnimLoop();
      }
    }
    w.refreshAll();
    if (a.mode !== was[0] || a.audioBand !== was[1] || a.freq !== was[2]) notifyUnrecordedChange(a, 'mode');
  };

  a.applyRange = (lo, hi) => {
    let l = Number(lo);
    let h = Number(hi);
    if (lo === null || lo === '' || !Number.isFinite(l)) l = defMin;
    if (hi === null || hi === '' || !Number.isFinite(h)) h = defMax;
    l = clamp(l, defMin, defMax);
    h = clamp(h, defMin, defMax);
    if (l >= h) h = Math.min(defMax, l + step);
    const changed = a.min !== l || a.max !== h;
    a.min = l;
    a.max = h;
    range.min = String(l);
    range.max = String(h);
    w.forgetSlider();
    minNum.value = fmt(l, step);
    maxNum.value = fmt(h, step);
    const p = Number.isFinite(w.position) ? clamp(w.position, l, h) : l;
    a._showPosition(p, true);
    w.refreshRangeBtn();
    if (a.mode === 'sine') w.anchor();
    scheduleRender();
    // No undo step records a range: the session and the crash file must hear of it all the same.
    if (changed) notifyUnrecordedChange(a, 'range');
  };

  a.applyInverse = () => {
    a.setValue(w.position);
    w.forgetReadout();
    w.showReadout();
  };

  a.sync = () => {
    if (a.mode !== 'off') return;
    a._showPosition(w.readPosition(), false);
  };
}

// The thumb and the typed value (double-click, Enter or F2 on the readout).
function wireValueInput(w) {
  const { a, step, label, undoLabel } = w;
  const { range, valEl } = w.dom;
  range.addEventListener('input', () => {
    if (!w.manual()) {
      // Animated sliders ignore the thumb: put it back where the loop left it.
      w.forgetSlider();
      w.showSlider();
      return;
    }
    const p = Number(range.value);
    if (!Number.isFinite(p)) return;
    a._showPosition(p, true);
    scheduleRender();
  });
  range.addEventListener('change', () => {
    if (w.manual()) pushUndo(undoLabel);
  });

  let editing = null;
  const beginEdit = () => {
    if (!w.manual() || editing) return;
    const box = numberInput({ className: 'sl-edit', step: String(step), value: fmt(w.effective(w.position), step) });
    box.setAttribute('aria-label', `${label} value`);
    editing = box;
    let finished = false;
    const finish = (commit, refocus) => {
      if (finished) return;
      finished = true;
      editing = null;
      const typed = Number(box.value);
      box.replaceWith(valEl);
      w.forgetReadout();
      if (commit && w.manual() && box.value.trim() !== '' && Number.isFinite(typed)) {
        // The typed text is an effective value; the mirror is its own inverse.
        let p = clamp(w.effective(typed), a.min, a.max);
        if (step >= 1) p = Math.round(p);
        a._showPosition(p, true);
        scheduleRender();
        pushUndo(`${undoLabel} (typed)`);
      } else w.showReadout();
      // Keys hand the focus back to the readout; leaving the field keeps it where it went.
      if (refocus) valEl.focus();
    };
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true, true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(false, true);
      }
    });
    box.addEventListener('blur', () => finish(true, false));
    valEl.replaceWith(box);
    box.focus();
    box.select();
  };
  valEl.addEventListener('dblclick', beginEdit);
  valEl.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === 'F2') {
      e.preventDefault();
      beginEdit();
    }
  });
}

// Sine and audio, mute, solo and inverse. A mute, solo or inverse click is one undoable step; a
// sine or audio click only changes who drives the value and pushes none, so the next undoable
// gesture carries the new mode with it into the history. The session hears of it at once
// (`notifyUnrecordedChange`), so a relaunch brings back the mode the user left.
function wireModeButtons(w) {
  const { a, undoLabel } = w;
  const { sineBtn, audioBtn, muteBtn, soloBtn, invBtn } = w.dom;
  sineBtn.addEventListener('click', () => {
    if (a.mode === 'sine') a.setMode('off');
    else a.setMode('sine');
  });

  audioBtn.addEventListener('click', () => {
    if (a.mode === 'sine') {
      w.leaveMode();
      w.refreshAll();
      notifyUnrecordedChange(a, 'mode');
    }
    if (isSpectrumPopoverOpenFor(a)) {
      closeSpectrumPopover();
      return;
    }
    // The band editor starts the microphone when no source runs, and reports a failed start in
    // its own status line.
    openSpectrumPopover(a, audioBtn, (band) => {
      if (band == null) {
        a.setMode('off');
        return;
      }
      if (a.mode !== 'audio') {
        a.setMode('audio', band);
        return;
      }
      // The editor commits on every drag step and slider input: swap the band in place so the
      // slider's envelope and signal memory keep running instead of restarting from the raw
      // level (a flux band would jump to 1 on every step).
      const norm = normalizeAudioBand(band);
      if (!norm) return;
      a.audioBand = norm;
      a.refreshAudioBtn();
      ensureAnimLoop();
      notifyUnrecordedChange(a, 'band');
    });
  });

  const refreshEveryMuteSolo = () => {
    for (const x of animators) if (typeof x.refreshMuteSoloButtons === 'function') x.refreshMuteSoloButtons();
  };
  muteBtn.addEventListener('click', () => {
    const on = toggleMuted(a);
    refreshEveryMuteSolo();
    scheduleRender();
    pushUndo(`${undoLabel} mute:${on}`);
  });
  soloBtn.addEventListener('click', () => {
    const on = toggleSoloed(a);
    refreshEveryMuteSolo();
    scheduleRender();
    pushUndo(`${undoLabel} solo:${on}`);
  });
  invBtn.addEventListener('click', () => {
    if (!a.allowInverse) return;
    a.inverse = !a.inverse;
    a.refreshInverseBtn();
    a.applyInverse();
    scheduleRender();
    pushUndo(`${undoLabel} inverse:${a.inverse}`);
  });
}

// The operating range row, the value reset and the speed row.
function wireRangeAndSpeed(w) {
  const { a, defMin, defMax, step, undoLabel } = w;
  const { rangeBtn, rangeRow, minNum, maxNum, boundsReset, resetBtn, speedRange, speedNum, speedReset } = w.dom;
  rangeBtn.addEventListener('click', () => {
    rangeRow.hidden = !rangeRow.hidden;
    if (!rangeRow.hidden) {
      minNum.value = fmt(a.min, step);
      maxNum.value = fmt(a.max, step);
    }
  });
  const applyBoxes = () => a.applyRange(minNum.value, maxNum.value);
  minNum.addEventListener('change', applyBoxes);
  maxNum.addEventListener('change', applyBoxes);
  boundsReset.addEventListener('click', () => a.applyRange(defMin, defMax));
  resetBtn.addEventListener('click', () => {
    a._showPosition(clamp(a.defaultValue, defMin, defMax), true);
    scheduleRender();
    pushUndo(`${undoLabel} reset`);
  });

  // A speed is no undo step either; the session and the crash file hear of it.
  const setSpeed = (f) => {
    if (a.mode === 'sine') w.anchor();
    const changed = a.freq !== f;
    a.freq = f;
    w.fillSpeed();
    if (changed) notifyUnrecordedChange(a, 'speed');
  };
  speedRange.addEventListener('input', () => setSpeed(freqFromSpeedPosition(Number(speedRange.value))));
  speedNum.addEventListener('change', () => {
    const f = Number(speedNum.value);
    if (speedNum.value.trim() === '' || !Number.isFinite(f)) {
      w.fillSpeed();
      return;
    }
    setSpeed(clamp(f, FREQ_MIN, FREQ_MAX));
  });
  speedReset.addEventListener('click', () => setSpeed(DEFAULT_FREQ));
}

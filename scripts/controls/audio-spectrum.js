// The "Audio band" editor: a floating panel over the live log-frequency spectrum with
// draggable band edges, body and threshold line, the signal choice, gain/threshold/attack/
// release with typed entry and resets, the built-in ranges, the band library and the per-band
// auto-reactivity button. Every change is committed to the slider at once. One editor at most.
// This module holds the open editor and what its controls do; its frequency axis, style sheet,
// panel elements and spectrum drawing live in the audio-spectrum-* modules beside it.
//
// Names from the library, bundles or agents reach the DOM only as text (never as markup).
import { state } from '../core/state.js';
import { h, injectStyleOnce } from '../core/dom.js';
import {
  BAND_PRESETS, DEFAULT_BAND, isKnownSignal, isToneSignal, defaultTimingFor, computeBandLevel,
  bandPeakHz, getBandPresetLibrary, saveBandPreset, deleteBandPreset, BAND_GAIN_MIN, BAND_GAIN_MAX, BAND_ATTACK_MIN,
  BAND_ATTACK_MAX, BAND_RELEASE_MIN, BAND_RELEASE_MAX, BAND_NOISE_FLOOR_MIN, BAND_NOISE_FLOOR_MAX, PEAK_NOISE_FLOOR,
  DEFAULT_SMOOTHING,
} from '../audio/audio-bands.js';
import { enableMicUnlessLive, getAudioBinData, getLastEnableError, onSpectrumFrame } from '../audio/audio.js';
import { healBand, setHealBanner } from '../audio/audio-heal.js';
import { F_MIN, F_MAX, xToHz, hzToX, noteName, readoutHz, hitTest, dragBody } from './audio-spectrum-axis.js';
import { AUDIO_BAND_CSS } from './audio-spectrum-style.js';
import { SIGNAL_LABELS, FLOOR_SIGNALS, signalHint, buildPopoverDom } from './audio-spectrum-panel.js';
import { drawSpectrum, specHeight } from './audio-spectrum-draw.js';

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const num = (v) => typeof v === 'number' && Number.isFinite(v);

/** The working copy an editor starts from. */
export function workingCopyOf(band) {
  if (!band || typeof band !== 'object') return { ...DEFAULT_BAND };
  return {
    ...band,
    gain: num(band.gain) ? band.gain : 1.0,
    attackMs: num(band.attackMs) ? band.attackMs : undefined,
    releaseMs: num(band.releaseMs) ? band.releaseMs : undefined,
    smoothing: num(band.smoothing) ? band.smoothing : DEFAULT_SMOOTHING,
    signal: isKnownSignal(band.signal) ? band.signal : 'amplitude',
  };
}

let open = null;
let toggleHook = null;
let remembered = { pos: null, size: null };

/** Redraws the open editor's library chips; the boot calls it on every change of the band library. */
export function redrawLibraryChips() {
  open?.drawChips?.();
}

export function setPopoverToggleHook(fn) {
  toggleHook = typeof fn === 'function' ? fn : null;
}
function callHook(on) {
  try {
    if (toggleHook) toggleHook(on);
  } catch {
    // The hook's failure never blocks the editor.
  }
}

export const isSpectrumPopoverOpenFor = (a) => !!open && open.animator === a;

export function closeSpectrumPopover() {
  if (!open) return;
  const ed = open;
  open = null;
  ed.close();
  callHook(false);
}

export function resyncSpectrumPopover(a) {
  if (!open || open.animator !== a) return false;
  open.work = workingCopyOf(a.audioBand);
  open.refresh();
  return true;
}

/** Opens the editor for an animator beside its 🔊 button; setBandFn commits the band. */
export function openSpectrumPopover(animator, anchorEl, setBandFn) {
  closeSpectrumPopover();
  const ed = createEditor(animator, anchorEl, setBandFn);
  injectStyleOnce('audio-band-style', AUDIO_BAND_CSS);
  ed.doc.body.appendChild(ed.ui.panel);
  placePopover(ed);
  attachBandModel(ed);
  wireBandFields(ed);
  wireLibraryAndActions(ed);
  wireDismissal(ed);
  wireHeaderDrag(ed);
  wireCanvasDrag(ed);
  wireResize(ed);
  wireRedraws(ed);
  hideAnchorTitle(ed);
  open = ed;
  callHook(true);

  // The editor works without sound (an empty spectrum); a microphone that does not start (in
  // the panel: that the render window could not start) is reported in the editor's own status
  // line rather than over it. The line keeps its room while empty (one line, cut short, its
  // whole text in its title): an answer that comes late moves no button under the pointer.
  if (!(state.audio && state.audio.enabled)) {
    Promise.resolve(enableMicUnlessLive({ quiet: true })).then((ok) => {
      if (ok !== false || ed.closed) return;
      const text = getLastEnableError() || 'the microphone did not start';
      ed.ui.status.textContent = text;
      ed.ui.status.title = text;
    }, () => {});
  }
  ed.refresh();
  ed.commit();
  return ed.ui.panel;
}

// The pointer rests on the 🔊 that opened the editor: its tooltip would float over the editor,
// so it comes back only when the editor closes.
function hideAnchorTitle(ed) {
  const el = ed.anchor;
  const title = el && typeof el.getAttribute === 'function' ? el.getAttribute('title') : null;
  if (title === null) return;
  el.removeAttribute('title');
  ed.cleanups.push(() => el.setAttribute('title', title));
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// How long after the last spectrum frame the editor draws once more, so a source that stopped
// leaves the empty spectrum and its hint rather than the last frame.
const QUIET_MS = 300;

// The spectrum is drawn when something changed: a frame arrived, the band or a field changed,
// a handle is dragged. Each change asks for one draw at the next animation frame, so an editor
// with no sound costs nothing while it waits.
function wireRedraws(ed) {
  const { win } = ed;
  const frame = (fn) => (win.requestAnimationFrame ? win.requestAnimationFrame(fn) : setTimeout(fn, 16));
  let quiet = null;
  ed.requestDraw = () => {
    if (ed.closed || ed.raf) return;
    ed.raf = frame(() => {
      ed.raf = 0;
      if (!ed.closed) ed.draw();
    });
  };
  for (const name of ['commit', 'refresh']) {
    const fn = ed[name];
    ed[name] = () => {
      fn();
      ed.requestDraw();
    };
  }
  // A frame equal to the one before (a silent input sends the same empty frame on and on)
  // changes nothing on the canvas.
  let last = null;
  const stop = onSpectrumFrame(() => {
    clearTimeout(quiet);
    quiet = setTimeout(ed.requestDraw, QUIET_MS);
    const bins = state.audio.enabled ? getAudioBinData() : null;
    if (bins && last && sameBytes(bins, last)) return;
    last = bins ? Uint8Array.from(bins) : null;
    ed.requestDraw();
  });
  ed.cleanups.push(() => {
    stop();
    clearTimeout(quiet);
  });
}

// The open editor's record: the animator, the working copy of its band, the drag and pitch
// marker state, its elements, and every listener to remove on close.
function createEditor(animator, anchorEl, setBandFn) {
  const doc = document;
  const win = doc.defaultView || window;
  const cleanups = [];
  const ed = {
    animator, anchor: anchorEl, work: workingCopyOf(animator && animator.audioBand), drag: null, symTouched: false,
    pitchAlpha: 0, pitchHz: 0, raf: 0, closed: false, doc, win, cleanups, setBandFn, ui: buildPopoverDom(),
    listen: (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      cleanups.push(() => target.removeEventListener(type, fn, opts));
    },
  };
  ed.panel = ed.ui.panel;
  ed.close = () => {
    // A press outside lands before the field's blur: apply what is typed there first, so
    // closing never drops it.
    const focused = doc.activeElement;
    if (focused && focused.type === 'number' && ed.panel.contains(focused)) focused.blur();
    ed.closed = true;
    if (ed.raf) (win.cancelAnimationFrame || clearTimeout)(ed.raf);
    for (const fn of cleanups.splice(0)) fn();
    ed.panel.remove();
  };
  return ed;
}

// Where the user last left it, else beside the anchor and inside the window, by its own height.
function placePopover(ed) {
  const { panel } = ed.ui;
  const anchorEl = ed.anchor;
  const W = ed.win.innerWidth || 1280;
  const H = ed.win.innerHeight || 800;
  if (remembered.size) Object.assign(panel.style, { width: `${remembered.size.w}px`, height: `${remembered.size.h}px` });
  let left;
  let top;
  if (remembered.pos) ({ left, top } = remembered.pos);
  else {
    const r = anchorEl && anchorEl.getBoundingClientRect ? anchorEl.getBoundingClientRect() : { left: 0, right: 0, top: 0 };
    left = r.right + 8;
    top = r.top - 4;
    if (left + 720 > W - 12) {
      left = r.left - 728;
      if (left < 12) left = Math.max(12, W - 732);
    }
    const h = panel.offsetHeight || 520;
    if (top + h > H - 12) top = Math.max(12, H - h - 12);
  }
  panel.style.left = `${left}px`;
  panel.style.top = `${top}px`;
}

// The working band, its effective values, the commit and the refresh of every field.
function attachBandModel(ed) {
  const { ui, doc } = ed;
  const { signalSel, gain, thr, att, rel, sym, bandSel, hint, readout, chips } = ui;
  const band = () => ed.work;
  ed.band = band;
  ed.sig = () => band().signal;
  ed.effAttack = () => (num(band().attackMs) ? band().attackMs : defaultTimingFor(ed.sig()).attackMs);
  ed.effRelease = () => (num(band().releaseMs) ? band().releaseMs : defaultTimingFor(ed.sig()).releaseMs);
  ed.floor = () => (num(band().noiseFloor) ? band().noiseFloor : PEAK_NOISE_FLOOR);

  ed.commit = () => {
    ed.setBandFn({ ...ed.work });
    ed.drawReadout();
  };

  ed.refresh = () => {
    const sig = ed.sig();
    signalSel.value = sig;
    gain.show(clamp(num(band().gain) ? band().gain : 1, BAND_GAIN_MIN, BAND_GAIN_MAX));
    if (doc.activeElement !== gain.field) gain.field.value = Number(band().gain).toFixed(2);
    thr.show(ed.floor());
    att.show(ed.effAttack());
    rel.show(ed.effRelease());
    if (!ed.symTouched) sym.checked = isToneSignal(sig);
    bandSel.value = Object.prototype.hasOwnProperty.call(BAND_PRESETS, band().presetName || '') ? band().presetName : '';
    thr.el.style.visibility = FLOOR_SIGNALS.has(sig) ? 'visible' : 'hidden';
    hint.textContent = signalHint(sig);
    ed.drawChips();
    ed.drawReadout();
  };

  ed.drawReadout = () => {
    const b = band();
    const parts = [`${readoutHz(b.lo)} – ${readoutHz(b.hi)}`];
    if (isToneSignal(b.signal)) parts[0] += ` (${noteName(b.lo) || '—'}–${noteName(b.hi) || '—'})`;
    const level = computeBandLevel(b.lo, b.hi, null, b.gain, undefined, undefined, b.signal, b.scale, b.noiseFloor);
    let text = `${parts[0]} · level ${level.toFixed(2)}`;
    if (b.presetName) text += ` · ${b.presetName}`;
    if (b.signal !== 'amplitude') text += ` · ${SIGNAL_LABELS[b.signal]}`;
    if (b.signal === 'pitch') {
      const p = bandPeakHz(b.lo, b.hi, ed.floor());
      if (p > 0) text += ` · ${Math.round(p)} Hz ${noteName(p)}`;
    }
    readout.textContent = text;
  };

  ed.drawChips = () => {
    const lib = getBandPresetLibrary();
    chips.replaceChildren(...lib.map((e) => {
      const chip = h('span', { class: 'abp-chip', title: `Apply ${e.name} (${e.lo}-${e.hi}Hz @ ${e.gain}×)` });
      chip.appendChild(doc.createTextNode(String(e.name)));
      const del = h('button', { type: 'button', class: 'abp-chip-del', title: `Delete ${e.name}`, text: '×' });
      chip.appendChild(del);
      chip.addEventListener('click', (ev) => {
        if (ev.target === del) return;
        ed.applyEntry(e);
      });
      del.addEventListener('click', (ev) => {
        ev.stopPropagation();
        deleteBandPreset(e.name);
        ed.drawChips();
      });
      return chip;
    }));
  };

  ed.applyEntry = (e) => {
    const s = isKnownSignal(e.signal) ? e.signal : ed.sig();
    const t = defaultTimingFor(s);
    ed.work = {
      ...ed.work, lo: e.lo, hi: e.hi, gain: num(e.gain) ? e.gain : 1.0,
      attackMs: num(e.attackMs) ? e.attackMs : t.attackMs, releaseMs: num(e.releaseMs) ? e.releaseMs : t.releaseMs,
      scale: e.scale === 'linear' || e.scale === 'log' ? e.scale : undefined,
      noiseFloor: num(e.noiseFloor) ? e.noiseFloor : undefined, smoothing: num(e.smoothing) ? e.smoothing : DEFAULT_SMOOTHING,
      presetName: e.name, signal: s,
    };
    ed.refresh();
    ed.commit();
  };
  ed.draw = () => drawSpectrum(ed);
}

// Signal, gain, threshold, attack, release and the symmetric toggle.
function wireBandFields(ed) {
  const { listen, ui } = ed;
  const { signalSel, gain, thr, att, rel, sym } = ui;
  const band = ed.band;
  const edit = (fn) => () => {
    fn();
    ed.refresh();
    ed.commit();
  };
  listen(signalSel, 'change', edit(() => {
    band().signal = isKnownSignal(signalSel.value) ? signalSel.value : 'amplitude';
  }));
  const setAttack = (v) => {
    band().attackMs = v;
    if (sym.checked) band().releaseMs = clamp(v, BAND_RELEASE_MIN, BAND_RELEASE_MAX);
  };
  const setRelease = (v) => {
    band().releaseMs = v;
    if (sym.checked) band().attackMs = clamp(v, BAND_ATTACK_MIN, BAND_ATTACK_MAX);
  };
  // Each row: its controls, how a value is written, and the value its field shows.
  const writers = [
    [gain, (v) => { band().gain = v; }, () => (num(band().gain) ? band().gain : 1)],
    [thr, (v) => { band().noiseFloor = v; }, ed.floor],
    [att, setAttack, ed.effAttack],
    [rel, setRelease, ed.effRelease],
  ];
  for (const [r, write, shown] of writers) wireNumberRow(ed, r, write, shown);
  listen(gain.reset, 'click', edit(() => { band().gain = 1.0; }));
  listen(thr.reset, 'click', edit(() => { band().noiseFloor = undefined; }));
  listen(att.reset, 'click', edit(() => {
    band().attackMs = undefined;
    if (sym.checked) band().releaseMs = undefined;
  }));
  listen(rel.reset, 'click', edit(() => {
    band().releaseMs = undefined;
    if (sym.checked) band().attackMs = undefined;
  }));
  listen(sym, 'change', () => {
    ed.symTouched = true;
    if (sym.checked) {
      const v = Math.max(Number(att.slider.value), Number(rel.slider.value));
      band().attackMs = clamp(v, BAND_ATTACK_MIN, BAND_ATTACK_MAX);
      band().releaseMs = clamp(v, BAND_RELEASE_MIN, BAND_RELEASE_MAX);
      ed.refresh();
      ed.commit();
    }
  });
}

// One slider-and-field row: the slider writes as it moves; the field on Enter or blur, and
// Escape throws the typed text away.
function wireNumberRow(ed, r, write, shown) {
  const { listen } = ed;
  listen(r.slider, 'input', () => {
    write(Number(r.slider.value));
    ed.refresh();
    ed.commit();
  });
  // The field's own blur() must not apply the text a second time (or apply the text that
  // Escape is throwing away).
  let leaving = false;
  const leave = () => {
    leaving = true;
    try {
      r.field.blur();
    } finally {
      leaving = false;
    }
  };
  const revert = () => {
    r.field.value = Number(shown()).toFixed(r.decimals);
  };
  const applyField = () => {
    const v = Number(r.field.value);
    if (r.field.value.trim() === '' || !Number.isFinite(v)) {
      revert();
      return;
    }
    const c = clamp(v, r.min, r.max);
    r.slider.value = String(c);
    write(c);
    leave();
    ed.refresh();
    ed.commit();
  };
  listen(r.field, 'keydown', (ev) => {
    if (ev.key === 'Enter') applyField();
    else if (ev.key === 'Escape') {
      ev.stopPropagation();
      leave();
      revert();
    }
  });
  listen(r.field, 'blur', () => {
    if (!ed.closed && !leaving) applyField();
  });
}

// Built-in ranges, the saved library, Clear, Off, Done and Auto-React.
function wireLibraryAndActions(ed) {
  const { listen, ui } = ed;
  const { bandSel, nameField, saveBtn, clearBtn, closeBtn, doneBtn, offBtn, healBtn, sym } = ui;
  const band = ed.band;
  listen(bandSel, 'change', () => {
    const name = bandSel.value;
    if (!name || !BAND_PRESETS[name]) return;
    Object.assign(band(), { lo: BAND_PRESETS[name].lo, hi: BAND_PRESETS[name].hi, presetName: name });
    nameField.value = name;
    ed.refresh();
    ed.commit();
  });
  const save = () => {
    const name = nameField.value.trim();
    if (!name) {
      nameField.focus();
      return;
    }
    saveBandPreset(name, band());
    band().presetName = name;
    ed.commit();
    ed.drawChips();
  };
  listen(saveBtn, 'click', save);
  listen(nameField, 'keydown', (ev) => {
    if (ev.key === 'Enter') save();
  });
  listen(clearBtn, 'click', () => {
    const b = band();
    ed.work = { lo: b.lo, hi: b.hi, presetName: b.presetName, gain: 1.0, attackMs: undefined, releaseMs: undefined,
      scale: undefined, noiseFloor: undefined, signal: 'amplitude' };
    ed.symTouched = false;
    sym.checked = false;
    ed.refresh();
    ed.commit();
  });
  listen(closeBtn, 'click', () => closeSpectrumPopover());
  listen(doneBtn, 'click', () => closeSpectrumPopover());
  listen(offBtn, 'click', () => {
    ed.setBandFn(null);
    closeSpectrumPopover();
  });
  listen(healBtn, 'click', async () => {
    const a = ed.animator;
    if (!a || a.mode !== 'audio' || !a.audioBand) return;
    healBtn.disabled = true;
    healBtn.textContent = 'Healing…';
    setHealBanner(true);
    try {
      const rep = await healBand(a, { policy: 'auto' });
      resyncSpectrumPopover(a);
      healBtn.textContent = rep && rep.stopped ? 'Stopped' : rep && rep.after ? '✓ Tuned' : '✓';
    } catch {
      healBtn.textContent = 'Failed';
    } finally {
      setHealBanner(false);
      healBtn.disabled = false;
      setTimeout(() => {
        if (!ed.closed) healBtn.textContent = '✨ Auto-React';
      }, 1800);
    }
  });
}

// Outside press and Escape (from the next task on, so the opening click does not close it).
function wireDismissal(ed) {
  const { panel } = ed.ui;
  const anchorEl = ed.anchor;
  const outside = (ev) => {
    if (panel.contains(ev.target) || (anchorEl && anchorEl.contains && anchorEl.contains(ev.target))) return;
    closeSpectrumPopover();
  };
  const onKey = (ev) => {
    if (ev.key === 'Escape') closeSpectrumPopover();
  };
  const armTimer = setTimeout(() => {
    if (ed.closed) return;
    ed.listen(ed.doc, 'mousedown', outside, true);
    ed.listen(ed.doc, 'keydown', onKey);
  }, 0);
  ed.cleanups.push(() => clearTimeout(armTimer));
}

// The header moves the panel; where it is left is remembered for the next opening.
function wireHeaderDrag(ed) {
  const { doc, win } = ed;
  const { header, closeBtn, panel } = ed.ui;
  let headerDrag = null;
  const endHeaderDrag = () => {
    if (!headerDrag) return;
    doc.removeEventListener('mousemove', headerDrag.move);
    doc.removeEventListener('mouseup', headerDrag.up);
    headerDrag = null;
    header.classList.remove('dragging');
  };
  ed.cleanups.push(endHeaderDrag);
  ed.listen(header, 'mousedown', (ev) => {
    if (ev.button || closeBtn.contains(ev.target)) return;
    endHeaderDrag();
    ev.preventDefault();
    const sx = ev.clientX;
    const sy = ev.clientY;
    const l0 = panel.offsetLeft;
    const t0 = panel.offsetTop;
    const move = (e) => {
      const l = clamp(l0 + e.clientX - sx, 80 - panel.offsetWidth, (win.innerWidth || 1280) - 80);
      const t = clamp(t0 + e.clientY - sy, 0, (win.innerHeight || 800) - 40);
      panel.style.left = `${l}px`;
      panel.style.top = `${t}px`;
    };
    const up = () => {
      endHeaderDrag();
      remembered.pos = { left: panel.offsetLeft, top: panel.offsetTop };
    };
    headerDrag = { move, up };
    header.classList.add('dragging');
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
}

// Dragging the band's edges, its body or the threshold line on the spectrum.
function wireCanvasDrag(ed) {
  const { listen, doc } = ed;
  const { canvas, thr } = ed.ui;
  const band = ed.band;
  const toCanvas = (ev) => {
    const r = canvas.getBoundingClientRect();
    const sx = r.width ? canvas.width / r.width : 1;
    const sy = r.height ? canvas.height / r.height : 1;
    return { x: (ev.clientX - r.left) * sx, y: (ev.clientY - r.top) * sy };
  };
  const target = (pt) => {
    const w = canvas.width;
    const thY = specHeight(canvas) * (1 - ed.floor() / 255);
    return hitTest(pt.x, pt.y, hzToX(band().lo, w), hzToX(band().hi, w), thY, FLOOR_SIGNALS.has(ed.sig()));
  };
  const HOVER_CLASS = { lo: 'over-edge', hi: 'over-edge', threshold: 'over-threshold', band: 'over-band' };
  const DRAG_CLASS = { lo: 'dragging', hi: 'dragging', threshold: 'dragging-threshold', band: 'dragging-band' };
  const hover = (kind) => {
    for (const c of ['over-edge', 'over-threshold', 'over-band']) canvas.classList.toggle(c, c === HOVER_CLASS[kind]);
  };
  listen(canvas, 'mousemove', (ev) => {
    if (!ed.drag) hover(target(toCanvas(ev)));
  });
  listen(canvas, 'mouseleave', () => {
    if (!ed.drag) hover(null);
  });
  const dragMove = (ev) => {
    if (!ed.drag) return;
    const pt = toCanvas(ev);
    const hz = xToHz(pt.x, canvas.width);
    const b = band();
    if (ed.drag.kind === 'lo') b.lo = clamp(hz, F_MIN, b.hi - 5);
    else if (ed.drag.kind === 'hi') b.hi = clamp(hz, b.lo + 5, F_MAX);
    else if (ed.drag.kind === 'band') Object.assign(b, dragBody(ed.drag.anchorHz, ed.drag.lo, ed.drag.hi, hz));
    if (ed.drag.kind === 'threshold') {
      b.noiseFloor = Math.round(clamp(255 * (1 - pt.y / specHeight(canvas)), BAND_NOISE_FLOOR_MIN, BAND_NOISE_FLOOR_MAX));
      thr.show(b.noiseFloor);
    } else {
      b.presetName = undefined;
    }
    ed.commit();
  };
  const dragEnd = () => {
    if (!ed.drag) return;
    canvas.classList.remove(DRAG_CLASS[ed.drag.kind]);
    ed.drag = null;
    ed.requestDraw();
  };
  listen(canvas, 'mousedown', (ev) => {
    if (ev.button) return;
    const pt = toCanvas(ev);
    const kind = target(pt);
    if (!kind) return;
    ev.preventDefault();
    ed.drag = { kind, anchorHz: xToHz(pt.x, canvas.width), lo: band().lo, hi: band().hi };
    hover(kind);
    canvas.classList.add(DRAG_CLASS[kind]);
    ed.requestDraw();
  });
  listen(doc, 'mousemove', dragMove);
  listen(doc, 'mouseup', dragEnd);
}

// The canvas follows the panel's width; a size the user gave the panel is remembered.
function wireResize(ed) {
  if (typeof ed.win.ResizeObserver !== 'function') return;
  const { canvas, panel } = ed.ui;
  const ro = new ed.win.ResizeObserver(() => {
    const w = Math.max(540, Math.round(canvas.clientWidth || 0));
    if (w && canvas.width !== w) canvas.width = w;
    // The resize handle writes the panel's width and height; content changes do not.
    if (panel.style.width || panel.style.height) remembered.size = { w: panel.offsetWidth, h: panel.offsetHeight };
    ed.draw();
  });
  ro.observe(panel);
  ed.cleanups.push(() => ro.disconnect());
}

/** Test seam: the open editor's panel, or null. */
export const _openPanel = () => (open ? open.panel : null);
export function _resetPopoverMemory() {
  remembered = { pos: null, size: null };
}

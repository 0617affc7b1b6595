// The "Audio band" editor's elements: the header, the spectrum canvas, the readout and status
// lines, the signal choice with its hint, the gain, threshold, attack and release rows, the
// symmetric toggle, the built-in ranges, the library row and the footer buttons; and the signals'
// labels and hints. Built detached; the editor places, fills and wires them.
//
// Names from the library, bundles or agents reach the DOM only as text (never as markup).
import { h } from '../core/dom.js';
import {
  BAND_PRESETS, BAND_PRESET_ORDER, SIGNALS, BAND_GAIN_MIN, BAND_GAIN_MAX, BAND_ATTACK_MIN, BAND_ATTACK_MAX,
  BAND_RELEASE_MIN, BAND_RELEASE_MAX, BAND_NOISE_FLOOR_MIN, BAND_NOISE_FLOOR_MAX, PEAK_NOISE_FLOOR,
} from '../audio/audio-bands.js';
import { kHzShort } from './audio-spectrum-axis.js';

export const SIGNAL_LABELS = { amplitude: 'Amplitude', centroid: 'Centroid', flux: 'Flux', pitch: 'Pitch', pitchVelocity: 'Pitch velocity' };
const HINTS = {
  centroid: 'slider = where tone center sits in band',
  flux: 'slider = transient strength (system only)',
  pitch: 'slider = pitch position within band (monophonic)',
  pitchVelocity: 'slider = pitch change rate (vibrato / motion)',
};
// The signals that use the threshold: its row, its line on the spectrum and its drag are there
// only for them.
export const FLOOR_SIGNALS = new Set(['amplitude', 'pitch', 'pitchVelocity']);

/** The hint beside the signal choice. */
export const signalHint = (signal) => HINTS[signal] || 'slider = loudness in band';

function row(label, ...children) {
  return h('div', { class: 'abp-row' }, h('span', { class: 'abp-lbl', text: label }), ...children);
}

function numberRow(label, min, max, step, unit, resetTitle, decimals) {
  const slider = h('input', { type: 'range', min: String(min), max: String(max), step: String(step) });
  const reset = h('button', { type: 'button', class: 'icon abp-reset', title: resetTitle, text: '↺' });
  const field = h('input', { type: 'number', min: String(min), max: String(max), step: String(step), class: 'abp-num' });
  if (label === 'Gain') field.title = 'Click to type an exact value';
  const el = row(label, slider, reset, field, h('span', { class: 'abp-unit', text: unit }));
  const show = (v) => {
    slider.value = String(v);
    if (document.activeElement !== field) field.value = Number(v).toFixed(decimals);
  };
  return { el, slider, reset, field, show, min, max, decimals };
}

/** The panel's elements, detached, by role. */
export function buildPopoverDom() {
  const closeBtn = h('button', { type: 'button', class: 'icon abp-close', 'aria-label': 'Close', text: '✕' });
  const header = h('div', { class: 'abp-head' }, h('span', { text: 'Audio band' }), closeBtn);
  const canvas = h('canvas', { class: 'abp-canvas' });
  canvas.width = 680;
  canvas.height = 168;
  const readout = h('div', { class: 'abp-readout' });
  const status = h('div', { class: 'abp-status', role: 'status' });
  const signalSel = h('select', { class: 'abp-signal' }, ...SIGNALS.map((s) => h('option', { value: s, text: SIGNAL_LABELS[s] })));
  const hint = h('span', { class: 'abp-hint' });
  const gain = numberRow('Gain', BAND_GAIN_MIN, BAND_GAIN_MAX, 0.05, '×', 'Reset to default (1.0×)', 2);
  gain.field.step = '0.01';
  const thr = numberRow('Threshold', BAND_NOISE_FLOOR_MIN, BAND_NOISE_FLOOR_MAX, 1, '', `Reset to default (${PEAK_NOISE_FLOOR})`, 0);
  const att = numberRow('Attack', BAND_ATTACK_MIN, BAND_ATTACK_MAX, 1, 'ms', 'Reset to per-signal default', 0);
  const rel = numberRow('Release', BAND_RELEASE_MIN, BAND_RELEASE_MAX, 1, 'ms', 'Reset to per-signal default', 0);
  const sym = h('input', { type: 'checkbox', class: 'abp-sym' });
  const symRow = h('label', { class: 'abp-row' }, sym, h('span', { text: 'Symmetric (Attack = Release)' }));
  const bandSel = h('select', { class: 'abp-band', title: 'Jump to a built-in frequency range' },
    h('option', { value: '', text: '— frequency range —' }),
    ...BAND_PRESET_ORDER.map((n) => {
      const p = BAND_PRESETS[n];
      return h('option', { value: n, text: `${n} · ${kHzShort(p.lo)}–${kHzShort(p.hi)}Hz` });
    }));
  const chips = h('div', { class: 'abp-chips' });
  const nameField = h('input', { type: 'text', maxlength: '24', placeholder: 'save current band as…', class: 'abp-name' });
  const saveBtn = h('button', { type: 'button', text: 'Save' });
  const clearBtn = h('button', { type: 'button', class: 'icon', text: 'Clear', title: 'Reset all band customisations (preserves Hz range)' });
  const healBtn = h('button', {
    type: 'button', class: 'abp-heal', text: '✨ Auto-React',
    title: "Auto-Reactivity: auto-tune this band's gain (and pick the best signal) so it reacts instead of pinning at the max",
  });
  const offBtn = h('button', { type: 'button', text: 'Off' });
  const doneBtn = h('button', { type: 'button', text: 'Done' });
  const panel = h('div', { class: 'audio-band-popover', role: 'dialog', 'aria-label': 'Audio band' },
    header, canvas, readout, status,
    row('Signal', signalSel, hint), gain.el, thr.el, att.el, rel.el, symRow,
    row('Band', bandSel), row('Presets', chips, nameField, saveBtn),
    h('div', { class: 'abp-foot' }, clearBtn, h('span', { class: 'abp-spacer' }), healBtn, offBtn, doneBtn));
  Object.assign(panel.style, { position: 'fixed', zIndex: '10000' });
  return {
    panel, header, closeBtn, canvas, readout, status, signalSel, hint, gain, thr, att, rel, sym, bandSel, chips, nameField,
    saveBtn, clearBtn, healBtn, offBtn, doneBtn,
  };
}

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { buildSlider, fmt, freqFromSpeedPosition, speedPositionFromFreq } from '../../../scripts/controls/controls.js';
import {
  animators, clearAnimatorsByGroup, isAnimLoopRunning, resetControlsHooks, setAnimatorAudioBand, setControlsHooks,
  setRenderFn,
} from '../../../scripts/core/scheduler.js';
import { soloSet } from '../../../scripts/core/slider-state.js';
import { _openPanel, closeSpectrumPopover } from '../../../scripts/controls/audio-spectrum.js';

let page;
let renders;
let undo;
let host;
const slot = {};

beforeEach(() => {
  page = installFakePage();
  renders = 0;
  undo = [];
  setRenderFn(() => { renders++; });
  setControlsHooks({ pushSnapshot: (label) => undo.push(label) });
  Object.assign(state, { type: 'archimedean', animate: false, hueOffset: 0, params: {} });
  state.audio.enabled = false;
  host = page.document.body.appendChild(page.document.createElement('div'));
});

afterEach(() => {
  closeSpectrumPopover();
  for (const a of [...animators]) clearAnimatorsByGroup(a.group);
  page.drain();
  resetControlsHooks();
});

/** A slider on `slot[key]` in group "t"; answers its animator. */
function slider(row, value, group = 't') {
  slot[row[0]] = value;
  buildSlider(host, row, () => slot[row[0]], (v) => { slot[row[0]] = v; }, group);
  return animators[animators.length - 1];
}
const widget = (a) => host.querySelector(`[data-ctrl="${a.group}:${a.key}"]`);
const btn = (a, cls) => widget(a).querySelector(`.${cls}`);

test('the sine starts at the current value moving up and stays inside the operating range, mirrored under inverse', () => {
  const a = slider(['v', 'V', 0, 1, 0.01], 0.3);
  a.applyRange(0.2, 0.4);
  a.setMode('sine', null, 1);
  page.frame(1);
  assert.ok(Math.abs(slot.v - 0.3) < 0.01, `starts at the current value, got ${slot.v}`);
  page.frame(50);
  assert.ok(slot.v > 0.3, 'moves upwards');
  widget(a).querySelector('.sl-inverse').click();
  const seen = [];
  for (let i = 0; i < 80; i++) {
    page.frame(25);
    seen.push(slot.v);
    assert.equal(widget(a).querySelector('.sl-val').textContent, fmt(slot.v, 0.01), 'readout shows the stored value');
  }
  assert.ok(Math.min(...seen) >= 0.6 - 1e-9 && Math.max(...seen) <= 0.8 + 1e-9, `${Math.min(...seen)}..${Math.max(...seen)}`);
  assert.ok(Math.max(...seen) - Math.min(...seen) > 0.15, 'covers the range');
  assert.equal(undo.at(-1), 'slider:t:v inverse:true');
});

test('sine anchors: startNorm 1 starts at the maximum, −1 at the minimum, 1.5 counts as 1', () => {
  const a = slider(['w', 'W', 0, 10, 0.01], 5);
  for (const [norm, want] of [[1, 10], [-1, 0], [1.5, 10]]) {
    a.setMode('sine');
    a.startNorm = norm;
    a.startTime = page.now();
    page.frame(0);
    assert.ok(Math.abs(slot.w - want) < 1e-9, `${norm} → ${slot.w}`);
  }
});

test('mute freezes a slider and draws nothing for it; solo silences every other animated slider', () => {
  const a = slider(['m1', 'M1', 0, 1, 0.01], 0.5);
  const b = slider(['m2', 'M2', 0, 1, 0.01], 0.5);
  const c = slider(['m3', 'M3', 0, 1, 0.01], 0.5);
  for (const x of [a, b, c]) x.setMode('sine', null, 1);
  btn(a, 'sl-mute').click();
  btn(b, 'sl-mute').click();
  btn(c, 'sl-mute').click();
  renders = 0;
  page.frame(100);
  page.frame(100);
  assert.equal(renders, 1, 'only the render the mute clicks asked for');
  assert.deepEqual([slot.m1, slot.m2, slot.m3], [0.5, 0.5, 0.5]);
  assert.ok(isAnimLoopRunning(), 'muted animators keep the loop alive');
  for (const x of [a, b, c]) btn(x, 'sl-mute').click();
  btn(a, 'sl-solo').click();
  btn(b, 'sl-solo').click();
  const before = [slot.m1, slot.m2, slot.m3];
  page.frame(100);
  assert.notEqual(slot.m1, before[0]);
  assert.notEqual(slot.m2, before[1]);
  assert.equal(slot.m3, before[2], 'the unsoloed slider is frozen');
  assert.ok(btn(a, 'sl-solo').classList.contains('solo-on'));
  btn(a, 'sl-mute').click();
  const m1 = slot.m1;
  page.frame(100);
  assert.equal(slot.m1, m1, 'mute wins over solo');
  assert.notEqual(slot.m2, before[1]);
  assert.deepEqual(undo.slice(-3), ['slider:t:m1 solo:true', 'slider:t:m2 solo:true', 'slider:t:m1 mute:true']);
  clearAnimatorsByGroup('t');
  assert.equal(soloSet.size, 0, 'a rebuilt group leaves no locator in the solo set');
});

test('rows with a step of 1 or more get integers from the loop and from typing', () => {
  const a = slider(['n', 'N', 1, 12, 1], 3);
  a.setMode('sine', null, 1.5);
  for (let i = 0; i < 30; i++) {
    page.frame(37);
    assert.ok(Number.isInteger(slot.n), `integer, got ${slot.n}`);
  }
  a.setMode('off');
  const val = widget(a).querySelector('.sl-val');
  val.dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
  const box = widget(a).querySelector('.sl-edit');
  box.value = '7.6';
  box.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(slot.n, 8);
  assert.equal(undo.at(-1), 'slider:t:n (typed)');
});

test('typed values clamp to the operating range; Escape and text that is no number change nothing', () => {
  const a = slider(['ty', 'T', 0, 1, 0.01], 0.5);
  a.applyRange(0.2, 0.8);
  const type = (text, key = 'Enter') => {
    widget(a).querySelector('.sl-val').dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
    const box = widget(a).querySelector('.sl-edit');
    box.value = text;
    box.dispatchEvent(new page.window.KeyboardEvent('keydown', { key, bubbles: true }));
  };
  undo.length = 0;
  type('2');
  assert.equal(slot.ty, 0.8);
  type('0.3', 'Escape');
  assert.equal(slot.ty, 0.8);
  type('abc');
  assert.equal(slot.ty, 0.8);
  assert.deepEqual(undo, ['slider:t:ty (typed)']);
  assert.equal(widget(a).querySelector('.sl-val').textContent, '0.80');
  widget(a).querySelector('.sl-val').dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
  const box = widget(a).querySelector('.sl-edit');
  box.value = '0.5';
  box.dispatchEvent(new page.window.FocusEvent('blur'));
  box.dispatchEvent(new page.window.FocusEvent('blur'));
  assert.equal(slot.ty, 0.5, 'leaving the field commits');
  assert.equal(undo.length, 2, 'once');
});

test('operating range: clamping, a crossed pair, a missing bound and the zero-width range', () => {
  const a = slider(['r', 'R', 0, 1, 0.01], 0.95);
  for (const [lo, hi, want] of [[0.9, 0.3, [0.9, 0.91]], [NaN, 0.5, [0, 0.5]], [-4, 9, [0, 1]]]) {
    a.applyRange(lo, hi);
    assert.deepEqual([a.min, +a.max.toFixed(10)], want, `${lo}, ${hi}`);
  }
  a.applyRange(0.9, 0.3);
  assert.ok(btn(a, 'sl-range-btn').classList.contains('active'));
  a.applyRange(1, 1);
  assert.deepEqual([a.min, a.max], [1, 1], 'lo at the row maximum leaves no width');
  a.setMode('sine');
  assert.equal(a.startNorm, 0);
  for (let i = 0; i < 5; i++) page.frame(100);
  assert.equal(slot.r, 1, 'the bound, never NaN');
  assert.equal(widget(a).querySelector('.sl-val').textContent, '1.00');
});

test('dragging: a manual slider writes its slot and asks for one render per frame; an animated one ignores the thumb', () => {
  const a = slider(['d', 'D', 0, 1, 0.01], 0.5);
  const range = widget(a).querySelector('.sl-range');
  for (const v of ['0.6', '0.7', '0.8']) {
    range.value = v;
    page.fire(range, 'input');
  }
  assert.equal(slot.d, 0.8);
  page.frame();
  assert.equal(renders, 1);
  page.fire(range, 'change');
  assert.deepEqual(undo, ['slider:t:d']);
  a.setMode('sine');
  btn(a, 'sl-mute').click();
  const text = widget(a).querySelector('.sl-val').textContent;
  range.value = '0.1';
  page.fire(range, 'input');
  page.fire(range, 'change');
  assert.equal(slot.d, 0.8);
  assert.equal(widget(a).querySelector('.sl-val').textContent, text);
  assert.equal(undo.length, 2, 'only the mute click pushed');
});

test('reset writes the studio default of group rows and the built value of type rows', () => {
  state.color.hueStart = 0.9;
  buildSlider(host, ['hueStart', 'Hue start', 0, 1, 0.005], () => state.color.hueStart, (v) => { state.color.hueStart = v; }, 'color');
  const c = animators.at(-1);
  btn(c, 'sl-reset').click();
  assert.equal(state.color.hueStart, 0.58);
  assert.equal(undo.at(-1), 'slider:color:hueStart reset');
  const t = slider(['k', 'K', 0, 10, 0.1], 4.2, 'typespec');
  t.applyRange(5, 10);
  slot.k = 9;
  btn(t, 'sl-reset').click();
  assert.equal(slot.k, 4.2);
});

test('buttons follow the mode: ■ and the speed row for sine, M and S only while animated, no ↕ on camera rows', () => {
  const a = slider(['b', 'B', 0, 1, 0.01], 0.5);
  const w = widget(a);
  const shown = () => ({
    sine: btn(a, 'sl-sine').textContent, speed: !w.querySelector('.sl-speed').hidden,
    ms: !btn(a, 'sl-mute').hidden && !btn(a, 'sl-solo').hidden, audio: btn(a, 'sl-audio').classList.contains('audio-on'),
  });
  assert.deepEqual(shown(), { sine: '▶', speed: false, ms: false, audio: false });
  btn(a, 'sl-sine').click();
  assert.deepEqual(shown(), { sine: '■', speed: true, ms: true, audio: false });
  assert.deepEqual(undo, [], 'a mode change is no undo step');
  assert.equal(setAnimatorAudioBand('t:b', { lo: 60, hi: 1500, signal: 'amplitude', gain: 1 }), true);
  assert.deepEqual(shown(), { sine: '▶', speed: false, ms: true, audio: true });
  assert.equal(setAnimatorAudioBand('t:b', null), true);
  assert.deepEqual(shown(), { sine: '▶', speed: false, ms: false, audio: false });
  assert.equal(a.audioBand, null);
  buildSlider(host, ['yaw', 'Yaw', -Math.PI, Math.PI, 0.01], () => 0, () => {}, 'camera');
  assert.equal(btn(animators.at(-1), 'sl-inverse').hidden, true);
  assert.equal(animators.at(-1).allowInverse, false);
  animators.at(-1).inverse = true;
  assert.equal(animators.at(-1).inverse, false, 'a restore cannot invert a camera row');
  clearAnimatorsByGroup('camera');
});

test('each change of mode, band, speed or range tells the owners, with no undo step; a set that changes nothing tells nobody', (t) => {
  const heard = [];
  const what = [];
  setControlsHooks({
    unrecordedChange: (x, w) => {
      heard.push(x.mode);
      what.push(w);
    },
  });
  const a = slider(['m', 'M', 0, 1, 0.01], 0.5);
  btn(a, 'sl-sine').click();
  btn(a, 'sl-sine').click();
  a.setMode('off');
  a.setMode('sine');
  a.setMode('sine');
  a.setMode('sine', null, 0.3);
  assert.deepEqual(heard, ['sine', 'off', 'sine', 'sine']);
  // 🔊 on a running sine: off first, then the band the editor commits as it opens; a band tuned
  // in the editor; its "Off". (The editor draws nothing here: this page has no 2D context.)
  page.window.HTMLCanvasElement.prototype.getContext = () => null;
  state.audio.enabled = true;
  btn(a, 'sl-audio').click();
  const editor = _openPanel();
  assert.ok(editor, 'the band editor opened');
  assert.deepEqual([a.mode, a.audioBand.presetName, btn(a, 'sl-audio').textContent], ['audio', 'bass', 'bass']);
  const range = editor.querySelector('.abp-band');
  range.value = 'mid';
  page.fire(range, 'change');
  assert.deepEqual([a.audioBand.lo, a.audioBand.hi, btn(a, 'sl-audio').textContent], [250, 2000, 'mid']);
  [...editor.querySelectorAll('button')].find((b) => b.textContent === 'Off').click();
  assert.equal(_openPanel(), null, 'Off closes the editor');
  assert.deepEqual(heard.slice(4), ['off', 'audio', 'audio', 'off']);
  state.audio.enabled = false;
  assert.equal(setAnimatorAudioBand('t:m', { lo: 60, hi: 1500 }), true);
  a.setMode('audio', { lo: 5 }); // a band the normaliser rejects (no upper edge) leaves the slider off
  assert.deepEqual(heard.slice(8), ['audio', 'off']);
  assert.deepEqual(what, ['mode', 'mode', 'mode', 'mode', 'mode', 'mode', 'band', 'mode', 'mode', 'mode']);
  // The sine's speed typed and reset, the operating range typed and reset; a field that changes
  // nothing tells nobody.
  a.setMode('sine');
  what.length = 0;
  const speed = widget(a).querySelector('.sl-speed input[type=number]');
  speed.value = '0.5';
  page.fire(speed, 'change');
  page.fire(speed, 'change');
  btn(a, 'sl-speed-reset').click();
  const [lo, hi] = widget(a).querySelectorAll('.sl-bounds input');
  lo.value = '0.2';
  hi.value = '0.6';
  page.fire(hi, 'change');
  page.fire(lo, 'change');
  btn(a, 'sl-bounds-reset').click();
  assert.deepEqual(what, ['speed', 'speed', 'range', 'range']);
  assert.deepEqual(undo, [], 'mode, band, speed and range changes stay out of the history');
  // A failing owner never breaks the change.
  t.mock.method(console, 'warn', () => {});
  setControlsHooks({ unrecordedChange: () => { throw new Error('owner fault'); } });
  a.setMode('sine');
  assert.equal(a.mode, 'sine');
  assert.equal(btn(a, 'sl-sine').textContent, '■');
});

test('setAnimatorAudioBand: locator or key, rejected bands, level capture and a missing band', () => {
  const a = slider(['g', 'G', 0, 10, 0.01], 0, 'one');
  const b = slider(['g', 'G', 0, 10, 0.01], 0, 'two');
  let level = 0.5;
  setControlsHooks({ computeBandLevel: () => level });
  assert.equal(setAnimatorAudioBand('nosuch', { lo: 1, hi: 2 }), false);
  assert.equal(setAnimatorAudioBand('two:g', { lo: 100, hi: 50 }), false, 'a band the normaliser rejects');
  assert.equal(b.mode, 'off');
  assert.equal(setAnimatorAudioBand('two:g', { lo: 100, hi: 500 }), true);
  assert.equal(b.mode, 'audio');
  assert.equal(a.mode, 'off', 'the locator picked the second group');
  assert.equal(setAnimatorAudioBand('g', { lo: 1, hi: 2 }), true);
  assert.equal(a.mode, 'audio', 'a bare key finds the first');
  page.frame();
  assert.equal(slot.g, 5);
  assert.equal(b.lastLevel, 0.5);
  level = 0.25;
  page.frame();
  assert.equal(b.levelPeak, 0.98 * 0.5);
  assert.ok(Math.abs(b.levelEMA - (0.95 * 0.5 + 0.05 * 0.25)) < 1e-12);
  b.audioBand = null;
  a.setMode('off');
  const g = slot.g;
  page.frame();
  assert.equal(slot.g, g, 'audio without a band writes nothing');
  assert.ok(isAnimLoopRunning(), 'and keeps the loop alive');
});

test('fmt and the speed mapping', () => {
  for (const [v, step, want] of [[1.23456, 0.005, '1.235'], [1.23456, 0.05, '1.23'], [1.25, 0.5, '1.3'], [7.6, 1, '8'], [0.5, 0.001, '0.500'], [12, 10, '12']]) {
    assert.equal(fmt(v, step), want, `${v} ${step}`);
  }
  assert.deepEqual([freqFromSpeedPosition(0), freqFromSpeedPosition(0.5), freqFromSpeedPosition(1)], [0.01, 0.122, 1.5]);
  assert.equal(speedPositionFromFreq(0), speedPositionFromFreq(0.05));
  assert.equal(speedPositionFromFreq(3), 1);
});

test('speed: typing clamps, letters revert, a speed change re-anchors without a jump', () => {
  const a = slider(['s', 'S', 0, 1, 0.01], 0.5);
  a.setMode('sine', null, 0.5);
  page.frame(300);
  const num = widget(a).querySelector('.sl-speed input[type=number]');
  num.value = '3';
  page.fire(num, 'change');
  assert.equal(a.freq, 1.5);
  assert.equal(num.value, '1.500');
  num.value = 'fast';
  page.fire(num, 'change');
  assert.equal(num.value, '1.500');
  const before = slot.s;
  num.value = '0.02';
  page.fire(num, 'change');
  page.frame(0);
  assert.ok(Math.abs(slot.s - before) < 0.02, `no jump: ${before} → ${slot.s}`);
});

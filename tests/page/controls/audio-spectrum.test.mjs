import { test, before, beforeEach, afterEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';

const page = installFakePage('<!doctype html><body><div id="heal-banner" hidden></div></body>');
const win = page.window;
const doc = page.document;
// The editor draws on the window's frames; let the hand-driven clock run them.
win.requestAnimationFrame = globalThis.requestAnimationFrame;
win.cancelAnimationFrame = globalThis.cancelAnimationFrame;

// A 2D context that records every filled rectangle with the fill style in force, and the
// dashed strokes; everything else is accepted and ignored.
function fakeContext(canvas) {
  const props = { fillStyle: '#000', strokeStyle: '#000' };
  const rects = [];
  const dashed = [];
  let dash = [];
  let path = [];
  const api = {
    canvas,
    rects,
    dashed,
    fillRect: (x, y, w, h) => rects.push({ style: props.fillStyle, x, y, w, h }),
    setLineDash: (d) => { dash = d; },
    save: () => {},
    restore: () => { dash = []; },
    beginPath: () => { path = []; },
    moveTo: (x, y) => path.push([x, y]),
    lineTo: (x, y) => path.push([x, y]),
    stroke: () => { if (dash.length) dashed.push({ style: props.strokeStyle, path }); },
    reset: () => { rects.length = 0; dashed.length = 0; },
  };
  return new Proxy(api, {
    get: (t, k) => (k in t ? t[k] : k in props ? props[k] : () => {}),
    set: (t, k, v) => { props[k] = v; return true; },
  });
}
win.HTMLCanvasElement.prototype.getContext = function getContext() {
  if (!this.__ctx) this.__ctx = fakeContext(this);
  return this.__ctx;
};

// A fake desktop host: the store answers nothing at boot and keeps what it is given; the system
// audio channel is handed to the test, which pushes spectrum frames through it.
let channel = null;
globalThis.fetch = async (path, opts = {}) => (opts.method === 'PUT'
  ? { ok: true, status: 204, text: async () => '', json: async () => null }
  : { ok: false, status: 404, text: async () => 'not found', json: async () => null });
win.__ZELV_HOST__ = {
  core: {
    invoke: async () => null,
    Channel: class { constructor() { this.onmessage = null; channel = this; } },
  },
  event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
};

const { state } = await import('../../../scripts/core/state.js');
const controls = await import('../../../scripts/controls/controls.js');
const scheduler = await import('../../../scripts/core/scheduler.js');
const spectrum = await import('../../../scripts/controls/audio-spectrum.js');
const axis = await import('../../../scripts/controls/audio-spectrum-axis.js');
const bands = await import('../../../scripts/audio/audio-bands.js');
const audio = await import('../../../scripts/audio/audio.js');
const { noteHealFrame } = await import('../../../scripts/audio/audio-heal.js');

// The audio wiring the boot makes: the scheduler's audio entries and the chips' library listener.
scheduler.setControlsHooks({
  updateAudio: (now) => {
    noteHealFrame();
    audio.updateAudio(now);
  },
  updateVUMeter: audio.updateVUMeter,
  normalizeAudioBand: bands.normalizeAudioBand,
  computeBandLevel: bands.computeBandLevel,
  isBandEditorOpenFor: spectrum.isSpectrumPopoverOpenFor,
  closeBandEditor: spectrum.closeSpectrumPopover,
});
bands.registerBandLibraryListener(spectrum.redrawLibraryChips);
const store = await import('../../../scripts/core/store.js');

const SR = 48000;
const N = 2048;
const binOf = (hz) => Math.floor((hz * N) / SR);

/** One native spectrum frame: 1025 bytes, `peaks` = [[hz, byte, widthBins]]. */
function frame(peaks = []) {
  const bins = new Uint8Array(N / 2 + 1);
  for (const [hz, v, w = 1] of peaks) for (let i = 0; i < w; i++) bins[binOf(hz) + i] = v;
  const buf = new Uint8Array(16 + bins.length);
  const dv = new DataView(buf.buffer);
  buf.set([0x42, 0x4e, 0x53, 0x31]);
  dv.setUint32(4, SR, true);
  dv.setUint32(8, bins.length, true);
  buf.set(bins, 16);
  return buf;
}
const play = (peaks) => channel.onmessage(frame(peaks));

const quiet = async (fn) => {
  const saved = [console.log, console.warn];
  console.log = console.warn = () => {};
  try {
    return await fn();
  } finally {
    [console.log, console.warn] = saved;
  }
};

before(async () => {
  await store.hydrate();
  await quiet(() => audio.enableSystem());
  assert.equal(state.audio.enabled, true);
});
after(async () => {
  await quiet(async () => {
    audio.disableAudio();
    await new Promise((r) => setTimeout(r, 0));
  });
});

let host;
let hookCalls;
const slot = {};
beforeEach(() => {
  scheduler.setRenderFn(() => {});
  host = doc.body.appendChild(doc.createElement('div'));
  hookCalls = [];
  spectrum.setPopoverToggleHook((on) => hookCalls.push(on));
  spectrum._resetPopoverMemory();
  store.setItem(bands.BAND_LIBRARY_KEY, '[]');
  bands._resetBandLibrary();
  play([[120, 200, 6]]);
});
afterEach(() => {
  spectrum.closeSpectrumPopover();
  for (const a of [...scheduler.animators]) {
    a.setMode('off');
    scheduler.clearAnimatorsByGroup(a.group);
  }
  host.remove();
  page.drain(50);
});

/** A slider in group "t"; answers its animator. */
function slider(key = 'zoom') {
  slot[key] = 1;
  controls.buildSlider(host, [key, key, 0, 10, 0.1], () => slot[key], (v) => { slot[key] = v; }, 't');
  return scheduler.animators[scheduler.animators.length - 1];
}
const audioButton = (a) => host.querySelector(`[data-ctrl="t:${a.key}"] .sl-audio`);
/** Clicks the slider's 🔊 and answers the editor's parts. */
function openFor(a) {
  page.click(audioButton(a));
  const panel = spectrum._openPanel();
  assert.ok(panel, 'the editor opened');
  return parts(panel);
}
function parts(panel) {
  const rows = Object.fromEntries([...panel.querySelectorAll('.abp-row')].map((r) => [r.querySelector('.abp-lbl')?.textContent, r]));
  const num = (label) => ({
    row: rows[label],
    slider: rows[label].querySelector('input[type=range]'),
    field: rows[label].querySelector('input[type=number]'),
    reset: rows[label].querySelector('.abp-reset'),
  });
  const button = (text) => [...panel.querySelectorAll('button')].find((b) => b.textContent === text);
  return {
    panel,
    canvas: panel.querySelector('canvas'),
    readout: panel.querySelector('.abp-readout'),
    signal: panel.querySelector('.abp-signal'),
    hint: panel.querySelector('.abp-hint'),
    gain: num('Gain'),
    thr: num('Threshold'),
    att: num('Attack'),
    rel: num('Release'),
    sym: panel.querySelector('.abp-sym'),
    bandSel: panel.querySelector('.abp-band'),
    chips: () => [...panel.querySelectorAll('.abp-chip')],
    name: panel.querySelector('.abp-name'),
    button,
  };
}
const fire = (el, type) => el.dispatchEvent(new win.Event(type, { bubbles: true }));
const choose = (sel, value) => {
  sel.value = value;
  fire(sel, 'change');
};
const setRange = (input, value) => {
  input.value = String(value);
  fire(input, 'input');
};
const key = (el, k) => el.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
/** Types into a number field and finishes with Enter, Escape or leaving the field. */
function type(field, text, how = 'Enter') {
  field.focus();
  field.value = text;
  if (how === 'blur') field.blur();
  else key(field, how);
}
const mouse = (target, type, x = 0, y = 0) =>
  target.dispatchEvent(new win.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }));
const hzX = (hz, ed) => axis.hzToX(hz, ed.canvas.width);
/** Drags on the canvas (its box sits at the origin in jsdom, so client = canvas pixels). */
function drag(ed, from, to) {
  mouse(ed.canvas, 'mousedown', from[0], from[1]);
  mouse(doc, 'mousemove', to[0], to[1]);
  mouse(doc, 'mouseup', to[0], to[1]);
}
const near = (a, b, eps, what = '') => assert.ok(Math.abs(a - b) <= eps, `${what} ${a} ≠ ${b}`);

test('opening from a slider binds it to the bass band at once, beside its button, and 🔊 again closes', () => {
  const a = slider();
  const btn = audioButton(a);
  btn.getBoundingClientRect = () => ({ left: 100, right: 130, top: 200, bottom: 220, width: 30, height: 20 });
  const ed = openFor(a);
  assert.equal(a.mode, 'audio');
  const { lo, hi, presetName, gain, signal } = a.audioBand;
  assert.deepEqual({ lo, hi, presetName, gain, signal }, { lo: 60, hi: 250, presetName: 'bass', gain: 1, signal: 'amplitude' });
  assert.equal(btn.textContent, 'bass');
  assert.deepEqual(hookCalls, [true]);
  assert.equal(spectrum.isSpectrumPopoverOpenFor(a), true);
  assert.deepEqual([ed.panel.style.position, ed.panel.style.zIndex, ed.panel.style.left, ed.panel.style.top], ['fixed', '10000', '138px', '196px']);
  assert.equal(ed.panel.querySelector('.abp-head').textContent, 'Audio band✕');
  assert.equal(ed.button('✕').getAttribute('aria-label'), 'Close');
  assert.deepEqual([ed.canvas.width, ed.canvas.height], [680, 168]);
  // The readout carries the live, unsmoothed level of the tone inside the band.
  const m = /^60 Hz – 250 Hz · level (\d\.\d\d) · bass$/.exec(ed.readout.textContent);
  assert.ok(m, ed.readout.textContent);
  const live = bands.computeBandLevel(60, 250, null, 1);
  assert.ok(live > 0.2);
  assert.equal(m[1], live.toFixed(2));
  play([]);
  page.frame();
  assert.match(ed.readout.textContent, /level 0\.00/, 'redrawn with the next frame of sound');
  assert.equal(btn.hasAttribute('title'), false, 'no tooltip of the button over the open editor');

  page.click(btn);
  assert.equal(spectrum._openPanel(), null);
  assert.equal(btn.title, 'Audio reactive — click to set frequency band');
  assert.deepEqual(hookCalls, [true, false]);
  assert.equal(a.mode, 'audio', 'closing keeps the band');
});

test('placement beside the button flips left, then to the window edge, and lifts above the bottom', () => {
  const a = slider();
  const btn = audioButton(a);
  const cases = [
    // window w × h, button left/right/top, expected left/top
    [1024, 768, [100, 130, 200], [138, 196]],
    [1024, 768, [900, 930, 200], [172, 196]],
    [800, 768, [400, 430, 200], [68, 196]],
    [700, 768, [400, 430, 200], [12, 196]],
    [1024, 768, [100, 130, 600], [138, 236]],
    [1024, 500, [100, 130, 300], [138, 12]],
  ];
  for (const [w, h, [left, right, top], want] of cases) {
    win.innerWidth = w;
    win.innerHeight = h;
    btn.getBoundingClientRect = () => ({ left, right, top, bottom: top + 20, width: right - left, height: 20 });
    const ed = openFor(a);
    assert.deepEqual([ed.panel.style.left, ed.panel.style.top], want.map((v) => `${v}px`), `${w}×${h} at ${left},${top}`);
    spectrum.closeSpectrumPopover();
  }
  win.innerWidth = 1024;
  win.innerHeight = 768;
});

test('spectrum: edges stop 5 Hz apart, the body keeps its ratio at both ends, the threshold follows the pointer', () => {
  const a = slider();
  const ed = openFor(a);
  const s = ed.canvas.height - 14;
  const mid = (lo, hi) => hzX(Math.sqrt(lo * hi), ed);
  // Low edge dragged far past the high edge.
  drag(ed, [hzX(60, ed) + 3, 40], [hzX(5000, ed), 40]);
  assert.deepEqual([a.audioBand.lo, a.audioBand.hi, a.audioBand.presetName], [245, 250, undefined]);
  assert.equal(audioButton(a).textContent, '245Hz–250Hz', 'a moved edge drops the range name');
  // High edge to the far right, then back past the low edge.
  choose(ed.bandSel, 'mid');
  drag(ed, [hzX(2000, ed) - 2, 40], [ed.canvas.width + 50, 40]);
  assert.equal(a.audioBand.hi, 22050);
  drag(ed, [ed.canvas.width - 1, 40], [hzX(100, ed), 40]);
  assert.deepEqual([a.audioBand.lo, a.audioBand.hi], [250, 255]);
  // The body: dragged off the left end, then off the right end.
  choose(ed.bandSel, 'bass');
  drag(ed, [mid(60, 250), 40], [-100, 40]);
  near(a.audioBand.lo, 20, 1e-9, 'lo');
  near(a.audioBand.hi, (20 * 250) / 60, 1e-9, 'hi');
  drag(ed, [mid(a.audioBand.lo, a.audioBand.hi), 40], [ed.canvas.width + 100, 40]);
  near(a.audioBand.hi, 22050, 1e-9, 'hi');
  near(a.audioBand.lo, (22050 * 60) / 250, 1e-9, 'lo');
  // A small move of the body is a translation on the log axis.
  choose(ed.bandSel, 'bass');
  drag(ed, [mid(60, 250), 40], [mid(60, 250) + 50, 40]);
  near(a.audioBand.hi / a.audioBand.lo, 250 / 60, 1e-9, 'ratio');
  assert.ok(a.audioBand.lo > 60);
  assert.equal(a.audioBand.presetName, undefined);

  // The threshold line sits at the default floor of 16; the pointer sets it, clamped to 0..240.
  choose(ed.bandSel, 'mid');
  const x = mid(250, 2000);
  const yOf = (f) => s * (1 - f / 255);
  // Hover and drag classes give the cursors; a drag's class goes when it ends.
  const classes = () => [...ed.canvas.classList].filter((c) => c !== 'abp-canvas').join(' ');
  for (const [px, py, want] of [[hzX(250, ed) + 1, 40, 'over-edge'], [x, yOf(16) + 3, 'over-threshold'], [x, 40, 'over-band'],
    [hzX(100, ed), 40, '']]) {
    mouse(ed.canvas, 'mousemove', px, py);
    assert.equal(classes(), want);
  }
  mouse(ed.canvas, 'mousedown', x, 40);
  assert.equal(classes(), 'over-band dragging-band');
  mouse(doc, 'mouseup');
  assert.equal(classes(), 'over-band');
  choose(ed.bandSel, 'mid');
  mouse(ed.canvas, 'mousedown', x, yOf(16) - 6);
  for (const [y, want] of [[yOf(100), 100], [-40, 240], [s + 30, 0]]) {
    mouse(doc, 'mousemove', x, y);
    assert.equal(a.audioBand.noiseFloor, want);
    assert.equal(ed.thr.slider.value, String(want));
    assert.equal(ed.thr.field.value, String(want));
  }
  mouse(doc, 'mouseup');
  assert.equal(a.audioBand.presetName, 'mid', 'the threshold keeps the range name');
  mouse(doc, 'mousemove', x, yOf(50));
  assert.equal(a.audioBand.noiseFloor, 0, 'released: moves do nothing');
  // An edge wins over the threshold line where both are hit; without a floor the line is gone.
  mouse(ed.canvas, 'mousedown', hzX(250, ed) + 2, yOf(0));
  mouse(doc, 'mousemove', hzX(300, ed), yOf(80));
  mouse(doc, 'mouseup');
  near(a.audioBand.lo, 300, 1e-6, 'lo');
  assert.equal(a.audioBand.noiseFloor, 0);
  choose(ed.signal, 'flux');
  drag(ed, [x, yOf(0)], [x + 40, yOf(80)]);
  assert.equal(a.audioBand.noiseFloor, 0, 'flux shows no threshold: the press grabs the body');
  assert.ok(a.audioBand.lo > 300);
});

test('spectrum drawing: gained bars only inside the band, dim ones outside, the threshold dashed between the edges', () => {
  const a = slider();
  const ed = openFor(a);
  const g = ed.canvas.getContext('2d');
  const s = ed.canvas.height - 14;
  play([[120, 200, 6], [1000, 150, 8]]);
  setRange(ed.gain.slider, 2);
  g.reset();
  page.frame();
  const loX = hzX(60, ed);
  const hiX = hzX(250, ed);
  const purple = g.rects.filter((r) => r.style === '#b98cf5');
  const outside = g.rects.filter((r) => r.style === '#48486a');
  assert.ok(purple.length > 20 && purple.every((r) => r.x >= loX && r.x <= hiX), 'gained bars stay inside the band');
  assert.equal(Math.max(...purple.map((r) => r.h)), s, 'gain 2 lifts a 200 byte bin to the top');
  const at1k = outside.filter((r) => r.x >= hzX(1000, ed) && r.x <= hzX(1140, ed));
  assert.ok(at1k.length && at1k.every((r) => Math.abs(r.h - (150 / 255) * s) < 1e-9), 'bars outside are ungained');
  const [line] = g.dashed;
  const y = s * (1 - 16 / 255);
  assert.deepEqual(line.path, [[loX, y], [hiX, y]]);
  choose(ed.signal, 'centroid');
  g.reset();
  page.frame();
  assert.equal(g.dashed.length, 0, 'centroid has no threshold line');
});

test('the spectrum is drawn when a frame arrives or the band changes, never on an idle frame; once the frames stop it shows the hint', async () => {
  const a = slider();
  const ed = openFor(a);
  const g = ed.canvas.getContext('2d');
  const draws = () => g.rects.filter((r) => r.style === '#15151f').length;
  const frames = (n) => {
    g.reset();
    for (let i = 0; i < n; i++) page.frame();
    return draws();
  };
  frames(1);
  assert.equal(frames(30), 0, 'no frame of sound, no draw');
  play([[120, 200, 6]]);
  play([[120, 180, 6]]);
  assert.equal(frames(5), 1, 'two frames of sound in one animation frame: one draw');
  play([[120, 180, 6]]);
  assert.equal(frames(5), 0, 'a frame like the one before: no draw');
  setRange(ed.gain.slider, 2);
  assert.equal(frames(5), 1, 'a change of the band: one draw');
  assert.ok(g.rects.some((r) => r.style === '#b98cf5'));
  // The source goes: no frame comes any more, and the editor draws once more, without bars.
  state.audio.enabled = false;
  g.reset();
  try {
    const end = Date.now() + 10000;
    while (!draws()) {
      if (Date.now() > end) throw new Error('timed out waiting for the draw after the last frame');
      await new Promise((r) => setTimeout(r, 20));
      page.frame();
    }
  } finally {
    state.audio.enabled = true;
  }
  assert.equal(g.rects.filter((r) => r.style === '#b98cf5').length, 0);
  assert.equal(frames(30), 0);
});

test('the five signals: label, hint, threshold row, symmetric default and per-signal timing', () => {
  const a = slider();
  const ed = openFor(a);
  assert.deepEqual([...ed.signal.options].map((o) => [o.value, o.textContent]), [
    ['amplitude', 'Amplitude'], ['centroid', 'Centroid'], ['flux', 'Flux'], ['pitch', 'Pitch'], ['pitchVelocity', 'Pitch velocity'],
  ]);
  const cases = [
    // signal, hint, threshold shown, symmetric, attack, release
    ['centroid', 'slider = where tone center sits in band', false, true, 80, 80],
    ['flux', 'slider = transient strength (system only)', false, false, 5, 150],
    ['pitch', 'slider = pitch position within band (monophonic)', true, true, 40, 40],
    ['pitchVelocity', 'slider = pitch change rate (vibrato / motion)', true, true, 30, 80],
    ['amplitude', 'slider = loudness in band', true, false, 5, 250],
  ];
  for (const [signal, hint, floorShown, sym, attack, release] of cases) {
    choose(ed.signal, signal);
    assert.equal(a.audioBand.signal, signal);
    assert.equal(a.audioBand.attackMs, undefined, `${signal}: defaults stay uncustomised`);
    assert.equal(ed.hint.textContent, hint);
    assert.equal(ed.thr.row.style.visibility, floorShown ? 'visible' : 'hidden', signal);
    assert.equal(ed.gain.row.style.visibility, '', 'gain is always shown');
    assert.equal(ed.sym.checked, sym, signal);
    assert.deepEqual([ed.att.slider.value, ed.rel.slider.value, ed.att.field.value, ed.rel.field.value],
      [attack, release, attack, release].map(String), signal);
  }
  // The readout names the signal, the edges' notes for tone signals and the pitch peak.
  choose(ed.signal, 'pitch');
  const peak = bands.bandPeakHz(60, 250, 16);
  assert.equal(ed.readout.textContent,
    `60 Hz – 250 Hz (B1–B3) · level ${bands.computeBandLevel(60, 250, null, 1, undefined, undefined, 'pitch').toFixed(2)}` +
    ` · bass · Pitch · ${Math.round(peak)} Hz ${axis.noteName(peak)}`);

  // Custom timing stays across a signal change; untouched symmetric follows the signal, touched it stays.
  choose(ed.signal, 'amplitude');
  setRange(ed.att.slider, 120);
  assert.deepEqual([a.audioBand.attackMs, a.audioBand.releaseMs], [120, undefined]);
  choose(ed.signal, 'pitch');
  assert.deepEqual([ed.att.slider.value, ed.rel.slider.value, ed.sym.checked], ['120', '40', true]);
  ed.sym.checked = false;
  fire(ed.sym, 'change');
  choose(ed.signal, 'flux');
  choose(ed.signal, 'centroid');
  assert.equal(ed.sym.checked, false, 'a touched toggle is left alone');
  assert.deepEqual([a.audioBand.attackMs, a.audioBand.releaseMs], [120, undefined], 'unchecking changes nothing');
});

test('gain, threshold, attack and release: sliders, typed values, resets and the symmetric toggle write the band', () => {
  const a = slider();
  const ed = openFor(a);
  const band = () => a.audioBand;
  setRange(ed.gain.slider, 2.5);
  assert.deepEqual([band().gain, ed.gain.field.value], [2.5, '2.50']);
  // Typed values: clamped into the slider's bounds, on Enter and on leaving the field.
  const typed = [
    [ed.gain, '9', 'Enter', () => band().gain, 5, '5.00'],
    [ed.gain, '0.01', 'blur', () => band().gain, 0.1, '0.10'],
    [ed.gain, '1.234', 'Enter', () => band().gain, 1.234, '1.23'],
    [ed.thr, '300', 'Enter', () => band().noiseFloor, 240, '240'],
    [ed.thr, '-4', 'blur', () => band().noiseFloor, 0, '0'],
    [ed.att, '0', 'Enter', () => band().attackMs, 1, '1'],
    [ed.rel, '5000', 'Enter', () => band().releaseMs, 2000, '2000'],
  ];
  for (const [r, text, how, read, want, shown] of typed) {
    type(r.field, text, how);
    assert.equal(read(), want, `${text} by ${how}`);
    assert.equal(r.field.value, shown, `${text} by ${how}`);
    assert.equal(Number(r.slider.value), want);
  }
  // Not a number reverts; Escape reverts, leaves the field and keeps the editor open.
  type(ed.gain.field, '', 'Enter');
  assert.deepEqual([band().gain, ed.gain.field.value], [1.234, '1.23']);
  type(ed.gain.field, '3', 'Escape');
  assert.deepEqual([band().gain, ed.gain.field.value], [1.234, '1.23'], 'Escape drops the typed value');
  assert.notEqual(doc.activeElement, ed.gain.field);
  assert.ok(spectrum._openPanel(), 'Escape in a field does not close the editor');
  // A field with the focus is not overwritten by other edits.
  ed.gain.field.focus();
  ed.gain.field.value = '4';
  setRange(ed.gain.slider, 2);
  assert.equal(ed.gain.field.value, '4');
  ed.gain.field.blur();
  assert.equal(band().gain, 4);

  // Resets.
  ed.gain.reset.click();
  ed.thr.reset.click();
  assert.deepEqual([band().gain, band().noiseFloor, ed.thr.slider.value], [1, undefined, '16']);
  ed.att.reset.click();
  ed.rel.reset.click();
  assert.deepEqual([band().attackMs, band().releaseMs, ed.att.slider.value, ed.rel.slider.value], [undefined, undefined, '5', '250']);

  // Symmetric: checking takes the larger of the two, then either moves both.
  ed.sym.checked = true;
  fire(ed.sym, 'change');
  assert.deepEqual([band().attackMs, band().releaseMs], [250, 250]);
  setRange(ed.att.slider, 100);
  assert.deepEqual([band().attackMs, band().releaseMs], [100, 100]);
  setRange(ed.rel.slider, 1500);
  assert.deepEqual([band().attackMs, band().releaseMs, ed.att.slider.value], [500, 1500, '500']);
  ed.rel.reset.click();
  assert.deepEqual([band().attackMs, band().releaseMs], [undefined, undefined], 'a reset under symmetric resets both');
  ed.sym.checked = false;
  fire(ed.sym, 'change');
  setRange(ed.att.slider, 20);
  assert.deepEqual([band().attackMs, band().releaseMs], [20, undefined]);

  // A gain outside the slider's bounds (set by auto-reactivity) shows in the field; touching
  // the slider brings it back into range.
  a.setMode('audio', { ...band(), gain: 8 });
  assert.equal(spectrum.resyncSpectrumPopover(a), true);
  assert.deepEqual([ed.gain.field.value, ed.gain.slider.value], ['8.00', '5']);
  setRange(ed.gain.slider, ed.gain.slider.value);
  assert.equal(band().gain, 5);
  assert.equal(spectrum.resyncSpectrumPopover(slider('other')), false);
});

test('Clear keeps the range and its name and resets everything else', () => {
  const a = slider();
  a.setMode('audio', { lo: 60, hi: 250, presetName: 'bass', gain: 3, attackMs: 9, releaseMs: 99, scale: 'log', noiseFloor: 40, smoothing: 0.7, signal: 'pitch' });
  const ed = openFor(a);
  assert.equal(ed.sym.checked, true);
  ed.button('Clear').click();
  const { lo, hi, presetName, gain, attackMs, releaseMs, scale, noiseFloor, smoothing, signal } = a.audioBand;
  assert.deepEqual({ lo, hi, presetName, gain, attackMs, releaseMs, scale, noiseFloor, smoothing, signal },
    { lo: 60, hi: 250, presetName: 'bass', gain: 1, attackMs: undefined, releaseMs: undefined, scale: undefined, noiseFloor: undefined, smoothing: 0.3, signal: 'amplitude' });
  assert.deepEqual([ed.signal.value, ed.sym.checked, ed.att.slider.value, ed.gain.field.value], ['amplitude', false, '5', '1.00']);
  choose(ed.signal, 'centroid');
  assert.equal(ed.sym.checked, true, 'after Clear the toggle counts as untouched');
});

const stored = () => JSON.parse(store.getItem(bands.BAND_LIBRARY_KEY));

test('built-in ranges: the select lists them, sets the range and its name, and shows the band\'s range', () => {
  const a = slider();
  const ed = openFor(a);
  const texts = [...ed.bandSel.options].map((o) => o.textContent);
  assert.equal(ed.bandSel.title, 'Jump to a built-in frequency range');
  assert.deepEqual(texts, ['— frequency range —', 'sub · 20–60Hz', 'kick · 40–100Hz', 'bass · 60–250Hz', 'snare · 180–500Hz',
    'mid · 250–2kHz', 'vocal · 200–3.5kHz', 'lead · 800–5kHz', 'high · 4k–22.1kHz', 'hat · 6k–14kHz', 'air · 12k–22.1kHz']);
  assert.equal(ed.bandSel.value, 'bass');
  choose(ed.bandSel, 'vocal');
  assert.deepEqual([a.audioBand.lo, a.audioBand.hi, a.audioBand.presetName, ed.name.value], [200, 3500, 'vocal', 'vocal']);
  choose(ed.bandSel, '');
  assert.deepEqual([a.audioBand.lo, a.audioBand.presetName], [200, 'vocal'], 'the first entry does nothing');
  for (const name of ['my band', '__proto__', 'constructor']) {
    a.setMode('audio', { lo: 70, hi: 90, presetName: name });
    spectrum.resyncSpectrumPopover(a);
    assert.equal(ed.bandSel.value, '', name);
  }
});

test('library: save under a trimmed name, chips in library order, apply to another slider, delete', () => {
  const a = slider('zoom');
  let ed = openFor(a);
  assert.equal(ed.name.placeholder, 'save current band as…');
  assert.equal(ed.name.maxLength, 24);
  assert.deepEqual(ed.chips(), [], 'a fresh library has no chips');
  // An empty name only focuses the field.
  ed.name.value = '   ';
  ed.button('Save').click();
  assert.equal(doc.activeElement, ed.name);
  assert.deepEqual(stored(), []);

  setRange(ed.gain.slider, 2);
  choose(ed.signal, 'flux');
  ed.name.value = '  Kick Punch  ';
  key(ed.name, 'Enter');
  assert.deepEqual(stored(), [{ name: 'Kick Punch', lo: 60, hi: 250, gain: 2, smoothing: 0.3, attackMs: null, releaseMs: null,
    scale: null, noiseFloor: null, signal: 'flux' }]);
  assert.equal(a.audioBand.presetName, 'Kick Punch');
  assert.equal(audioButton(a).textContent, 'Kick Punch');
  choose(ed.bandSel, 'hat');
  ed.name.value = 'Shimmer';
  ed.button('Save').click();
  const [kick, shimmer] = ed.chips();
  assert.deepEqual(ed.chips().map((c) => c.firstChild.textContent), ['Kick Punch', 'Shimmer']);
  assert.equal(kick.title, 'Apply Kick Punch (60-250Hz @ 2×)');
  assert.equal(shimmer.querySelector('.abp-chip-del').title, 'Delete Shimmer');
  // Saving a name again replaces the entry where it stands.
  ed.name.value = 'Kick Punch';
  ed.button('Save').click();
  assert.deepEqual(stored().map((e) => [e.name, e.lo]), [['Kick Punch', 6000], ['Shimmer', 6000]]);
  ed.button('Done').click();

  // Another slider, on pitch, applies an entry saved without timing or signal: it keeps its
  // signal and stores that signal's default timing as numbers.
  store.setItem(bands.BAND_LIBRARY_KEY, JSON.stringify([
    { name: 'Plain', lo: 100, hi: 400, gain: 1.5, smoothing: 0.3, attackMs: null, releaseMs: null, scale: null, noiseFloor: null, signal: null },
    { name: 'Tuned', lo: 300, hi: 900, gain: 0.5, smoothing: 0.6, attackMs: 12, releaseMs: 345, scale: 'linear', noiseFloor: 30, signal: 'centroid' },
  ]));
  bands._resetBandLibrary();
  const b = slider('spin');
  ed = openFor(b);
  choose(ed.signal, 'pitch');
  const chip = (name) => ed.chips().find((c) => c.firstChild.textContent === name);
  page.click(chip('Plain'));
  assert.deepEqual({ ...b.audioBand }, { lo: 100, hi: 400, presetName: 'Plain', gain: 1.5, attackMs: 40, releaseMs: 40,
    scale: undefined, noiseFloor: undefined, smoothing: 0.3, signal: 'pitch' });
  page.click(chip('Tuned'));
  assert.deepEqual({ ...b.audioBand }, { lo: 300, hi: 900, presetName: 'Tuned', gain: 0.5, attackMs: 12, releaseMs: 345,
    scale: 'linear', noiseFloor: 30, smoothing: 0.6, signal: 'centroid' });
  assert.deepEqual([ed.signal.value, ed.gain.field.value, ed.att.field.value, ed.rel.field.value], ['centroid', '0.50', '12', '345']);
  // Deleting an entry asks nothing, leaves the slider as it is, and redraws the chips.
  page.click(chip('Tuned').querySelector('.abp-chip-del'));
  assert.deepEqual(stored().map((e) => e.name), ['Plain']);
  assert.deepEqual(ed.chips().map((c) => c.firstChild.textContent), ['Plain']);
  assert.equal(b.audioBand.presetName, 'Tuned');
  assert.equal(b.audioBand.lo, 300, 'the × does not apply the entry');
});

test('outside names reach the DOM only as text', () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  store.setItem(bands.BAND_LIBRARY_KEY, JSON.stringify([{ name: evil, lo: 60, hi: 250 }]));
  bands._resetBandLibrary();
  const a = slider();
  const ed = openFor(a);
  const [chip] = ed.chips();
  assert.equal(chip.firstChild.nodeType, win.Node.TEXT_NODE);
  assert.equal(chip.firstChild.textContent, evil);
  page.click(chip);
  const bold = '<b>loud</b>';
  ed.name.value = bold;
  ed.button('Save').click();
  assert.ok(ed.readout.textContent.endsWith(` · ${bold}`));
  assert.equal(audioButton(a).textContent, bold);
  assert.deepEqual(ed.chips().map((c) => c.firstChild.textContent), [evil, bold]);
  assert.equal(doc.querySelectorAll('img, b').length, 0, 'no markup was parsed');
  assert.equal(win.__pwned, undefined);
});

test('closing: Escape and an outside press from the next task on, ✕, Done, Off, another slider; no listeners left', async () => {
  const counts = new Map();
  const track = (target, name) => {
    const add = target.addEventListener;
    const remove = target.removeEventListener;
    target.addEventListener = function (...args) {
      counts.set(name, (counts.get(name) || 0) + 1);
      return add.apply(this, args);
    };
    target.removeEventListener = function (...args) {
      counts.set(name, (counts.get(name) || 0) - 1);
      return remove.apply(this, args);
    };
    return () => Object.assign(target, { addEventListener: add, removeEventListener: remove });
  };
  const untrack = [track(doc, 'document'), track(win, 'window')];
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  const a = slider('zoom');
  const b = slider('spin');
  const closers = [
    ['Escape', async () => { key(doc.body, 'Escape'); }],
    ['outside press', async () => { mouse(doc.body, 'mousedown'); }],
    ['✕', async (ed) => { ed.button('✕').click(); }],
    ['Done', async (ed) => { ed.button('Done').click(); }],
    ['another slider', async () => { page.click(audioButton(b)); spectrum.closeSpectrumPopover(); }],
    ['a canvas drag left open', async (ed) => { mouse(ed.canvas, 'mousedown', hzX(120, ed), 40); spectrum.closeSpectrumPopover(); }],
    ['a header drag left open', async (ed) => { mouse(ed.panel.querySelector('.abp-head'), 'mousedown', 5, 5); spectrum.closeSpectrumPopover(); }],
  ];
  try {
    for (let round = 0; round < 3; round++) {
      for (const [name, close] of closers) {
        hookCalls.length = 0;
        const ed = openFor(a);
        if (name === 'Escape' || name === 'outside press') {
          await close(ed);
          assert.ok(spectrum._openPanel(), `${name} in the opening task does nothing`);
          await nextTask();
          // Presses inside the panel and on the anchor button keep it open.
          mouse(ed.canvas, 'mousedown', 1, 150);
          mouse(doc, 'mouseup');
          mouse(audioButton(a), 'mousedown');
          assert.ok(spectrum._openPanel(), name);
        }
        await close(ed);
        assert.equal(spectrum._openPanel(), null, name);
        assert.equal(ed.panel.isConnected, false);
        assert.equal(hookCalls.at(-1), false, name);
        const g = ed.canvas.getContext('2d');
        g.reset();
        page.frame();
        assert.equal(g.rects.length, 0, `${name}: drawing stopped`);
        await nextTask();
        for (const [target, n] of counts) assert.equal(n, 0, `${name}: ${target} listeners left`);
      }
    }
  } finally {
    for (const u of untrack) u();
  }
  // A value typed into a field is applied when an outside press closes the editor.
  const typedInto = openFor(a);
  await nextTask();
  typedInto.gain.field.focus();
  typedInto.gain.field.value = '3.5';
  mouse(doc.body, 'mousedown');
  assert.equal(spectrum._openPanel(), null);
  assert.equal(a.audioBand.gain, 3.5, 'the typed gain survives the outside press');
  // Off unbinds the slider.
  const ed = openFor(a);
  ed.button('Off').click();
  assert.deepEqual([a.mode, a.audioBand, audioButton(a).textContent, spectrum._openPanel()], ['off', null, '🔊', null]);
  // A throwing hook never blocks the editor.
  spectrum.setPopoverToggleHook(() => { throw new Error('hook'); });
  openFor(a);
  spectrum.closeSpectrumPopover();
  assert.equal(spectrum._openPanel(), null);
});

test('edits of a bound band keep its envelope and signal memory running', () => {
  const a = slider();
  // Flux over a steady spectrum settles near 0; amplitude falls off with its release when the band goes quiet.
  a.setMode('audio', { lo: 60, hi: 250, signal: 'flux' });
  for (let i = 0; i < 40; i++) page.frame();
  assert.ok(a.lastLevel < 0.05, `settled flux ${a.lastLevel}`);
  const ed = openFor(a);
  for (const g of [1.5, 2, 2.5]) {
    setRange(ed.gain.slider, g);
    page.frame();
    assert.ok(a.lastLevel < 0.05, `flux after a gain edit: ${a.lastLevel}`);
  }
  choose(ed.signal, 'amplitude');
  for (let i = 0; i < 40; i++) page.frame();
  const loud = a.lastLevel;
  assert.ok(loud > 0.5, `amplitude ${loud}`);
  play([]);
  setRange(ed.att.slider, 30);
  page.frame();
  near(a.lastLevel, loud * Math.exp(-16 / 250), 1e-6, 'one frame of release');
  // Off drops the envelope: a new binding starts from the raw level.
  ed.button('Off').click();
  play([[120, 200, 6]]);
  a.setMode('audio', { lo: 60, hi: 250 });
  page.frame();
  near(a.lastLevel, bands.computeBandLevel(60, 250, null, 1), 1e-12, 'raw first level');
});

test('with audio off the editor opens on an empty spectrum and reports a failed microphone in its own status', async () => {
  await quiet(async () => audio.disableAudio());
  const a = slider();
  const ed = await quiet(async () => {
    const e = openFor(a);
    // The microphone attempt settles over a few tasks.
    for (let i = 0; i < 20 && !e.panel.querySelector('.abp-status').textContent; i++) await new Promise((r) => setTimeout(r, 0));
    return e;
  });
  assert.equal(ed.panel.querySelector('.abp-status').textContent, 'no microphone found');
  assert.equal(doc.querySelector('.confirm-title'), null, 'no dialog over the editor');
  assert.equal(spectrum._openPanel(), ed.panel, 'the editor stays open and usable');
  assert.equal(a.mode, 'audio');
  assert.match(ed.readout.textContent, /^60 Hz – 250 Hz · level 0\.00/);
  await quiet(() => audio.enableSystem());
});

// The sidebar: control groups and their row tables, the type select, the type's own controls
// (sliders, dropdowns, toggles, actions), the brush row and the four tabs.
//
// The file panel, which lives above this module, comes in through `setUiSources`; until it is
// registered the stamp import says it is not available.
import { state } from '../core/state.js';
import { getType, TYPES } from '../core/types.js';
import { makeRng } from '../core/util.js';
import { $, h } from '../core/dom.js';
import { errText, log } from '../core/log.js';
import { hookRegistry } from '../core/hooks.js';
import { getItem, register, setItem } from '../core/store.js';
import { clearAnimatorsByGroup, ensureAnimLoop, pushUndo, scheduleRender } from '../core/scheduler.js';
import { buildSlider } from './controls.js';
import { infoDialog } from '../core/confirm-dialog.js';
import { AUDIO_PRESETS } from '../audio/audio.js';
import { BUILTIN_BRUSHES } from '../render/2d/brush.js';
import { buildLightingControls } from '../render/3d/lighting.js';
import { buildQualityControls } from '../render/3d/quality.js';
import { importSvgBrush, withStoredStamp } from '../render/2d/art-brush-svg.js';
import { openSvgFile } from '../render/2d/svg-shapes.js';

const PI = Math.PI;

// ---------------------------------------------------------------------------------------------
// Row tables: [key, label, min, max, step].

export const COLOR_CTRLS = [
  ['hueStart', 'Hue start', 0, 1, 0.005],
  ['hueSpan', 'Hue span', -5, 5, 0.01],
  ['sat', 'Saturation', 0, 1, 0.01],
  ['light', 'Lightness', 0.1, 0.9, 0.01],
  ['ramp', 'Lightness ramp', -0.6, 0.6, 0.01],
];
export const RENDER_CTRLS = [
  ['density', 'Density', 0.2, 3.0, 0.05],
  ['stroke', 'Stroke', 0.3, 4.0, 0.05],
];
export const VIEW_CTRLS = [
  ['scale', 'Zoom', 0.2, 6, 0.01],
  ['tx', 'Pan X', -600, 600, 1],
  ['ty', 'Pan Y', -600, 600, 1],
];
// The bounds match the clamps of the orbit camera's mouse handlers.
export const CAMERA_CTRLS = [
  ['yaw', 'Yaw', -PI, PI, 0.01],
  ['pitch', 'Pitch', -PI / 2 + 0.01, PI / 2 - 0.01, 0.01],
  ['distance', 'Distance', 0.5, 80, 0.05],
  ['fov', 'FOV', 0.4, 2.5, 0.02],
];
export const TRANSFORM_CTRLS = [
  ['rotation', 'Rotation', 0, 2 * PI, 0.01],
  ['squash', 'Squash', 0.3, 3.0, 0.01],
  ['jitter', 'Jitter', 0, 0.06, 0.001],
];
export const EFFECT_CTRLS = [
  ['glow', 'Glow', 0, 25, 0.5],
  ['trails', 'Trails', 0, 0.95, 0.01],
  ['vignette', 'Vignette', 0, 1, 0.02],
];
export const LAYER_CTRLS = [
  ['count', 'Layers', 1, 12, 1],
  ['hueOffset', 'Hue offset', 0, 0.5, 0.005],
  ['opacity', 'Opacity', 0.05, 1, 0.01],
  ['centerOffset', 'Center offset', -800, 800, 1],
];
export const FILTERS_CTRLS = [
  ['hueRotate', 'Hue rotate', 0, 360, 1],
  ['saturate', 'Saturate', 0, 3, 0.01],
  ['contrast', 'Contrast', 0, 3, 0.01],
  ['blur', 'Blur', 0, 20, 0.1],
];
export const SMOOTH_CTRLS = [
  ['bass', 'Bass', 0, 1, 0.01],
  ['mid', 'Mid', 0, 1, 0.01],
  ['high', 'High', 0, 1, 0.01],
];

// ---------------------------------------------------------------------------------------------
// Late-bound sources: the file panel, which lives above this module.

const DEFAULT_SOURCES = {
  openFile: null, // ({extensions, description}) → Promise<{name, path, bytes} | null>
};
const { hooks: sources, set: setSources } = hookRegistry('setUiSources', DEFAULT_SOURCES, 'source');

/**
 * Registers the entry points of modules this one cannot import. Unknown names throw.
 * @type {(partial: Partial<typeof DEFAULT_SOURCES>) => void}
 */
export const setUiSources = setSources;

/** Test seam: every source back to unset. */
export function resetUiSources() {
  Object.assign(sources, DEFAULT_SOURCES);
}

// ---------------------------------------------------------------------------------------------
// Style groups.

const syncs = {
  color: [], render: [], view: [], camera: [], lighting: [], quality: [], transform: [], effect: [], layer: [],
  filters: [], 'audio-smooth': [], typespec: [],
};
const runSyncs = (list) => {
  for (const fn of list) if (typeof fn === 'function') fn();
};
const roundIfStepped = (row, v) => (row[4] >= 1 ? Math.round(v) : v);

function buildGroup(hostId, group, rows, slot, round) {
  const host = $(hostId);
  if (!host) return;
  host.replaceChildren();
  clearAnimatorsByGroup(group);
  syncs[group] = rows.map((row) =>
    buildSlider(
      host,
      row,
      () => slot()[row[0]],
      (v) => {
        slot()[row[0]] = round ? roundIfStepped(row, v) : v;
      },
      group,
    ),
  );
}

export const buildColorControls = () => buildGroup('colorctrls', 'color', COLOR_CTRLS, () => state.color, false);
export const buildRenderControls = () => buildGroup('renderctrls', 'render', RENDER_CTRLS, () => state.opts, false);
export const buildViewControls = () => buildGroup('viewctrls', 'view', VIEW_CTRLS, () => state.view, false);
export const buildCameraControls = () => buildGroup('cameractrls', 'camera', CAMERA_CTRLS, () => state.camera, false);
export const buildTransformControls = () =>
  buildGroup('transformctrls', 'transform', TRANSFORM_CTRLS, () => state.transform, false);
export const buildEffectControls = () => buildGroup('effectctrls', 'effect', EFFECT_CTRLS, () => state.effects, false);
export const buildLayerControls = () => buildGroup('layerctrls', 'layer', LAYER_CTRLS, () => state.layers, true);
export const buildFiltersControls = () => buildGroup('filtersctrls', 'filters', FILTERS_CTRLS, () => state.filters, false);

/** Rebuilds the smoothing sliders and refills the smoothing preset select. */
export function buildSmoothingControls() {
  buildGroup('audiosmoothctrls', 'audio-smooth', SMOOTH_CTRLS, () => state.audio.smoothing, false);
  populateAudioPresets();
}

/** Refills the smoothing preset select from the preset table and selects the current one. */
export function populateAudioPresets() {
  const sel = $('audiopreset');
  if (!sel) return;
  sel.replaceChildren(...Object.keys(AUDIO_PRESETS).map((name) => option(name, name)));
  sel.value = String(state.audio.preset);
}

let presetListenerWired = false;
/** Once per page: a change of the smoothing preset select writes `state.audio.preset`. */
export function wireAudioPresetListener() {
  const sel = $('audiopreset');
  if (!sel || presetListenerWired) return;
  presetListenerWired = true;
  sel.addEventListener('change', () => {
    state.audio.preset = sel.value;
  });
}

/** Builds the lighting sliders through the lighting module's builder. */
export function buildLightingControlsHost() {
  const host = $('lightingctrls');
  if (!host) return;
  syncs.lighting = buildLightingControls(host, state, buildSlider, clearAnimatorsByGroup) || [];
}

/**
 * Builds the quality sliders through the quality module's builder; answers its record, whose
 * `wireAdaptiveCheckbox(element)` binds the "Adaptive quality" check box.
 */
export function buildQualityControlsHost() {
  const host = $('qualityctrls');
  if (!host) return { syncs: [], wireAdaptiveCheckbox: () => {} };
  const out = buildQualityControls(host, state, buildSlider, clearAnimatorsByGroup) || {};
  syncs.quality = out.syncs || [];
  return { syncs: syncs.quality, wireAdaptiveCheckbox: typeof out.wireAdaptiveCheckbox === 'function' ? out.wireAdaptiveCheckbox : () => {} };
}

export const getColorSyncs = () => syncs.color;
export const getViewSyncs = () => syncs.view;
export const getCameraSyncs = () => syncs.camera;
export const getLightingSyncs = () => syncs.lighting;
export const getQualitySyncs = () => syncs.quality;

// ---------------------------------------------------------------------------------------------
// Type select and the type's own controls.

const TYPE_GROUPS = [
  ['2D Spirals & Fractals', (id, e) => e.renderer !== '3d' && !id.startsWith('scope-')],
  ['3D Fractals', (id, e) => e.renderer === '3d'],
  ['Scopes', (id, e) => e.renderer !== '3d' && id.startsWith('scope-')],
];

/** Refills the type select with one option group per category and selects `state.type`. */
export function buildTypeSelect() {
  const sel = $('type');
  if (!sel) return;
  const ids = Object.keys(TYPES);
  const groups = TYPE_GROUPS.map(([label, keep]) => {
    const g = h('optgroup', { label });
    for (const id of ids) {
      const e = getType(id);
      if (e && keep(id, e)) g.appendChild(option(id, e.label));
    }
    return g;
  });
  sel.replaceChildren(...groups.filter((g) => g.children.length));
  sel.value = String(state.type);
}

const nextTask = (fn) => setTimeout(fn, 0);

function visible(fn) {
  if (typeof fn !== 'function') return true;
  try {
    return fn() !== false;
  } catch (err) {
    log.warn('ui', 'visibleWhen threw', { error: errText(err) });
    return true;
  }
}

const rowLabel = (ctrl) => (ctrl.label == null ? String(ctrl.key) : String(ctrl.label));
const option = (value, text) => h('option', { value: String(value), text });

function buildDropdown(host, ctrl) {
  const { key } = ctrl;
  const sel = h('select', { id: `typespec-${String(key).replace(/[^A-Za-z0-9_-]/g, '_')}` });
  host.appendChild(h('div', { class: 'row typespec-dropdown' }, h('label', { for: sel.id, text: rowLabel(ctrl) }), sel));

  const populate = () => {
    let options = [];
    try {
      const got = typeof ctrl.options === 'function' ? ctrl.options() : ctrl.options;
      if (Array.isArray(got)) options = got.filter((o) => o && o.value != null);
    } catch (err) {
      log.warn('ui', 'dropdown options threw', { key, error: errText(err) });
    }
    sel.replaceChildren(...options.map((o) => option(o.value, o.label == null ? String(o.value) : String(o.label))));
    // Compared as text, so a field the seed set as the number 2 still matches option "2".
    const current = state.params[key] == null ? '' : String(state.params[key]);
    if (options.length && !options.some((o) => String(o.value) === current)) {
      state.params[key] = String(options[0].value);
      sel.value = String(options[0].value);
    } else sel.value = current;
  };
  sel.addEventListener('change', () => {
    const value = sel.value;
    state.params[key] = value;
    scheduleRender();
    pushUndo(`typespec:dropdown:${key}=${value}`);
    if (ctrl.rebuildOnChange) nextTask(buildTypeControls);
  });
  populate();
  return populate;
}

function buildToggle(host, ctrl) {
  const { key } = ctrl;
  const btn = h('button', { type: 'button', class: 'typespec-toggle', 'aria-label': rowLabel(ctrl) });
  host.appendChild(h('div', { class: 'row typespec-toggle-row' }, h('span', { class: 'lbl', text: rowLabel(ctrl) }), btn));
  const draw = () => {
    const on = !!state.params[key];
    btn.textContent = on ? 'On' : 'Off';
    btn.classList.toggle('on', on);
    btn.setAttribute('aria-pressed', String(on));
  };
  btn.addEventListener('click', async () => {
    const next = state.params[key] ? 0 : 1;
    state.params[key] = next;
    draw();
    scheduleRender();
    ensureAnimLoop();
    pushUndo(`typespec:toggle:${key}=${next}`);
    if (typeof ctrl.onChange === 'function') {
      try {
        await ctrl.onChange(next === 1);
      } catch (err) {
        console.warn('[typespec-toggle] onChange threw:', err);
      }
    }
    if (ctrl.rebuildOnChange) nextTask(buildTypeControls);
  });
  draw();
  return draw;
}

function buildActions(host, actions) {
  const shown = (Array.isArray(actions) ? actions : []).filter((a) => a && typeof a.handler === 'function' && visible(a.visibleWhen));
  if (!shown.length) return;
  const row = document.createElement('div');
  row.className = 'typespec-actions';
  for (const a of shown) {
    const b = document.createElement('button');
    b.type = 'button';
    const text = a.label == null || a.label === '' ? 'Action' : String(a.label);
    if (a.icon) {
      b.className = 'icon typespec-action-icon';
      b.textContent = String(a.icon);
      b.title = text;
      b.setAttribute('aria-label', text);
    } else {
      b.className = 'typespec-action';
      b.textContent = text;
    }
    b.addEventListener('click', () => {
      try {
        const r = a.handler();
        if (r && typeof r.catch === 'function') r.catch((err) => log.warn('ui', 'type action failed', { label: text, error: errText(err) }));
      } catch (err) {
        log.warn('ui', 'type action failed', { label: text, error: errText(err) });
      }
    });
    row.appendChild(b);
  }
  host.appendChild(row);
}

/** Rebuilds the active type's own controls in `typespec` and titles the group with its label. */
export function buildTypeControls() {
  // Every type change rebuilds these rows (the pick, a restore, the boot's last type), so the
  // brush row follows the renderer from here.
  refreshBrushVisibility();
  const host = $('typespec');
  clearAnimatorsByGroup('typespec');
  syncs.typespec = [];
  if (host) host.replaceChildren();
  const entry = getType(state.type);
  if (!entry || !host) return;
  const title = $('typespec-title');
  if (title) title.textContent = entry.label;
  if (!state.params || typeof state.params !== 'object') state.params = {};
  const list = [];
  for (const ctrl of Array.isArray(entry.controls) ? entry.controls : []) {
    if (Array.isArray(ctrl)) {
      const extra = ctrl[5];
      if (extra && !visible(extra.visibleWhen)) {
        list.push(null);
        continue;
      }
      const key = ctrl[0];
      list.push(
        buildSlider(
          host,
          ctrl,
          () => Number(state.params[key]),
          (v) => {
            state.params[key] = roundIfStepped(ctrl, v);
          },
          'typespec',
        ),
      );
    } else if (ctrl && ctrl.kind === 'dropdown') list.push(buildDropdown(host, ctrl));
    else if (ctrl && ctrl.kind === 'toggle') list.push(buildToggle(host, ctrl));
    else list.push(null);
  }
  syncs.typespec = list;
  buildActions(host, entry.actions);
}

/**
 * A parameter as a number for the type's maths: dropdowns store their choice as text ("2"),
 * which would concatenate or compare as text. Answers `fallback` for anything not numeric.
 */
export function paramNumber(key, fallback = 0) {
  const v = state.params ? state.params[key] : undefined;
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

/** Re-syncs every type-specific control of the latest build. */
export function syncTypespecUI() {
  runSyncs(syncs.typespec);
}

/** New parameters for the active type from `state.seed`, then the type's controls re-synced. */
export function reseedParams() {
  const entry = getType(state.type);
  if (!entry || typeof entry.seed !== 'function') return;
  try {
    state.params = entry.seed(makeRng(state.seed));
  } catch (err) {
    log.error('ui', 'seed function threw', { type: state.type, error: errText(err) });
    state.params = {};
  }
  if (!state.params || typeof state.params !== 'object') state.params = {};
  syncTypespecUI();
}

// ---------------------------------------------------------------------------------------------
// Brush row.

function fillBrushSelect() {
  const sel = $('brush-shape');
  if (!sel) return;
  const reg = BUILTIN_BRUSHES;
  sel.replaceChildren(...Object.keys(reg).map((id) => option(id, reg[id] && reg[id].name != null ? String(reg[id].name) : id)));
}

/** Shows `state.brush.shape` in the brush select; no selection when that stamp is not registered. */
export function syncBrushUI() {
  const sel = $('brush-shape');
  if (!sel) return;
  fillBrushSelect();
  const id = String(state.brush.shape);
  const known = [...sel.options].some((o) => o.value === id);
  if (known) sel.value = id;
  else sel.selectedIndex = -1;
}

/** The brush row is shown only while the active type draws in 2D. */
export function refreshBrushVisibility() {
  const row = $('brush-ctrl');
  if (!row) return;
  const entry = getType(state.type);
  row.style.display = entry && entry.renderer === '2d' ? '' : 'none';
}

async function importStamp() {
  if (typeof sources.openFile !== 'function') {
    await infoDialog({ title: 'SVG import', message: 'Importing SVG stamps is not available yet.' });
    return;
  }
  try {
    const file = await openSvgFile(sources.openFile);
    if (!file) return;
    const { text } = file;
    // Two imports within one millisecond must not share an id.
    let id = `svg-${Date.now().toString(36)}`;
    if (Object.prototype.hasOwnProperty.call(BUILTIN_BRUSHES, id)) id += '-1';
    const out = importSvgBrush(text, id);
    if (out.error) {
      await infoDialog({ title: 'SVG import failed', message: String(out.error) });
      return;
    }
    const newId = out.id || id;
    // Kept in the scene, so the session and every preset of it bring the stamp back next run.
    if (out.stored) state.brush.customPaths = withStoredStamp(state.brush.customPaths, newId, out.stored);
    state.brush.shape = newId;
    syncBrushUI();
    scheduleRender();
    pushUndo(`brush:svg-import:${newId}`);
  } catch (err) {
    await infoDialog({ title: 'SVG import error', message: errText(err) });
  }
}

const wiredBrushRows = new WeakSet();
/** Wires the brush row once per document: the stamp select and the SVG stamp import button. */
export function buildBrushControls() {
  const sel = $('brush-shape');
  if (!sel || wiredBrushRows.has(sel)) return;
  wiredBrushRows.add(sel);
  syncBrushUI();
  sel.addEventListener('change', () => {
    const id = sel.value;
    state.brush.shape = id;
    scheduleRender();
    pushUndo(`brush:${id}`);
  });
  const btn = $('brush-import-svg');
  if (btn) btn.addEventListener('click', () => importStamp());
  refreshBrushVisibility();
}

// ---------------------------------------------------------------------------------------------
// Tabs.

export const SIDEBAR_TABS = ['source', 'visual', 'camera', 'export'];
const TAB_KEY = 'zelvoraLabActiveTab.v1';
register(TAB_KEY);

const scrollMemory = new Map();
let lastTab = null;
let pendingScroll = null;
const isTab = (name) => typeof name === 'string' && SIDEBAR_TABS.includes(name);

const tabButtons = () => (typeof document === 'undefined' ? [] : [...document.querySelectorAll('button[data-tab]')]);
const sidebar = () => document.querySelector('aside');

function activate(name) {
  const side = sidebar();
  if (lastTab && lastTab !== name && side) scrollMemory.set(lastTab, side.scrollTop);
  for (const b of tabButtons()) {
    const on = b.getAttribute('data-tab') === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', String(on));
  }
  for (const t of SIDEBAR_TABS) {
    for (const c of document.querySelectorAll(`.tab-content.tab-${t}`)) c.classList.toggle('active', t === name);
  }
  if (side) {
    const cancel = typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame : clearTimeout;
    if (pendingScroll !== null) cancel(pendingScroll);
    const go = () => {
      pendingScroll = null;
      side.scrollTop = scrollMemory.get(name) || 0;
    };
    pendingScroll = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(go) : setTimeout(go, 0);
  }
  lastTab = name;
  try {
    setItem(TAB_KEY, name);
  } catch {
    /* the tab choice is a convenience */
  }
}

let tabsWired = false;
/** Activates the stored tab (default "source") and wires the tab bar. */
export function initTabs() {
  const buttons = tabButtons();
  if (!buttons.length) return;
  let stored;
  try {
    stored = getItem(TAB_KEY);
  } catch {
    stored = null;
  }
  activate(isTab(stored) ? stored : 'source');
  if (tabsWired) return;
  tabsWired = true;
  const bar = buttons[0].parentElement;
  bar.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('button[data-tab]') : null;
    if (!b || !bar.contains(b)) return;
    const name = b.getAttribute('data-tab');
    if (isTab(name)) activate(name);
  });
}

/** Activates a tab by name as a click would; false for a name that is not a tab. */
export function setActiveTab(name) {
  if (!isTab(name) || typeof document === 'undefined') return false;
  activate(name);
  return true;
}

/** The name on the active tab button, "source" when none is marked. */
export function getActiveTab() {
  const b = tabButtons().find((x) => x.classList.contains('active'));
  const name = b ? b.getAttribute('data-tab') : null;
  return isTab(name) ? name : 'source';
}

/**
 * Shows a control: `target` is a slider locator "group:key" or an element id. Activates the
 * tab holding it and, unless it is wholly in view already, centres it in the sidebar at once.
 * False when nothing matches.
 */
export function scrollToControl(target) {
  if (typeof target !== 'string' || !target || typeof document === 'undefined') return false;
  // Compared as an attribute value, so outside text never reaches a selector.
  let el = [...document.querySelectorAll('[data-ctrl]')].find((x) => x.getAttribute('data-ctrl') === target) || null;
  if (!el) el = document.getElementById(target);
  if (!el) return false;
  const tab = el.closest('.tab-content');
  if (tab) {
    const name = SIDEBAR_TABS.find((t) => tab.classList.contains(`tab-${t}`));
    if (name && getActiveTab() !== name) activate(name);
  }
  const side = sidebar();
  if (!side || !side.contains(el)) {
    if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'center', behavior: 'instant' });
    return true;
  }
  if (pendingScroll !== null) {
    // The tab just shown starts where it was left, now rather than at the next frame.
    const cancel = typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame : clearTimeout;
    cancel(pendingScroll);
    pendingScroll = null;
    side.scrollTop = scrollMemory.get(getActiveTab()) || 0;
  }
  // A control already wholly in view stays where it is: centring one near the top of its tab
  // would only scroll the brand half out of sight.
  const sr = side.getBoundingClientRect();
  const er = el.getBoundingClientRect();
  const top = sr.top + side.clientTop;
  if (er.top >= top && er.bottom <= top + side.clientHeight) return true;
  side.scrollTop += er.top - sr.top - (side.clientHeight - er.height) / 2;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Audio gain (Source tab).

export const GAIN_CTRL = ['gain', 'Audio Gain', 0, 5, 0.05];

/** Builds the Audio Gain slider (group "audio", once per page) into `host`. */
export function buildGainSlider(host = $('micgainctrl')) {
  if (!host) return;
  host.replaceChildren();
  clearAnimatorsByGroup('audio');
  buildSlider(host, GAIN_CTRL, () => state.audio.gain, (v) => { state.audio.gain = v; }, 'audio');
}

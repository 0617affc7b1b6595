// The still-export group of the Export tab: the PNG button, its size choice and density, the
// size hint, and the shared status line.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { emit_to, isHosted, listen } from '../core/runtime.js';
import { getActiveCanvas } from '../render/recording.js';
import { saveFile } from '../core/file-save.js';
import { exportPngAt, canvasToPng, nativeStillSize } from './png-export.js';
import { exportFileName, exportTarget, hintSize, injectPpiIntoPng, parsePpi, sizeHintText } from './png-bytes.js';
import { exportSvg } from './svg-export.js';

let pngExporting = false;
let recording = false;

/** True while a PNG export from the button runs. */
export const isPngExporting = () => pngExporting;
/** True while a video recording runs. */
export const isRecording = () => recording;
/** Set by the video recorder around a recording. */
export function setRecording(on) {
  recording = !!on;
}

const byId = (id) => document.getElementById(id);
const twoFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

/** The status line: a spinner, then the text. */
export function showBusy(el, text) {
  if (!el) return;
  const spin = el.ownerDocument.createElement('span');
  spin.className = 'spinner';
  el.replaceChildren(spin, el.ownerDocument.createTextNode(text));
}

/** Writes the result line of a still export, text nodes only. */
export function renderSaveStatus(el, result, filename, bytes, seconds) {
  if (!el) return;
  const doc = el.ownerDocument;
  const mb = (bytes / 1048576).toFixed(2);
  if (result?.cancelled) {
    el.replaceChildren(doc.createTextNode('Save cancelled.'));
  } else if (result?.path) {
    const code = doc.createElement('code');
    code.textContent = result.path;
    el.replaceChildren(doc.createTextNode('Saved '), code, doc.createTextNode(` ${mb} MB · ${seconds}s`));
  } else {
    el.replaceChildren(doc.createTextNode(`↓ ${filename} ${mb} MB · ${seconds}s`));
  }
}

/** The still group's size choice, custom size and density as the user set them. */
export const readStillForm = () => ({
  pngres: byId('pngres')?.value, pngw: byId('pngw')?.value, pngh: byId('pngh')?.value, pngppi: byId('pngppi')?.value,
});

function fields(form = readStillForm(), native = nativeStillSize()) {
  return { wText: form.pngw, hText: form.pngh, nativeW: native.w, nativeH: native.h };
}

// In the detached control panel the buttons hand their export to the render window, which
// owns the picture; null runs it here.
let remoteExport = null;
/** Makes the PNG, SVG and Record buttons call `fn(kind)` ("png", "svg", "video") instead. */
export function setRemoteExport(fn) {
  remoteExport = typeof fn === 'function' ? fn : null;
}
/** The hand-over installed by `setRemoteExport`, or null. */
export const getRemoteExport = () => remoteExport;

// The control panel window draws nothing, so its own canvas keeps the default 300 × 150: its
// "native" hint shows the render window's canvas instead, which the render window reports when
// the panel asks. Until the first answer the panel's native hint stays empty.
const SIZE_REQUEST = 'export:canvas-size-request';
const SIZE_ANSWER = 'export:canvas-size';
let renderCanvasSize = null;
let panelLinked = false;
// True in the control panel window, whose native size is the render window's canvas: the boot
// says so when it wires the controls.
let panelWindow = false;

function nativeSize() {
  const { w, h } = nativeStillSize();
  return { width: w, height: h };
}

function writeSizeHint() {
  const el = byId('pngsizehint');
  if (!el) return;
  const ppi = parsePpi(byId('pngppi')?.value);
  const own = fields();
  const native = panelWindow ? renderCanvasSize ?? { width: 0, height: 0 } : nativeSize();
  const { w, h } = hintSize(byId('pngres')?.value, { ...own, nativeW: native.width, nativeH: native.height });
  el.textContent = sizeHintText(w, h, ppi);
}

const askRenderCanvasSize = () => Promise.resolve(emit_to('main', SIZE_REQUEST, null))
  .catch((e) => log.warn('export.controls', 'send failed', { event: SIZE_REQUEST, error: errText(e) }));

/** Writes the size hint for the current size choice and density. */
export function updatePngSizeHint() {
  writeSizeHint();
  if (panelLinked && (byId('pngres')?.value || 'native') === 'native') askRenderCanvasSize();
}

function linkCanvasSize() {
  const failed = (msg, event) => (e) => log.warn('export.controls', msg, { event, error: errText(e) });
  if (!panelWindow) {
    listen(SIZE_REQUEST, () => {
      Promise.resolve(emit_to('controls', SIZE_ANSWER, nativeSize())).catch(failed('send failed', SIZE_ANSWER));
    }).catch(failed('listen failed', SIZE_REQUEST));
    return;
  }
  const side = (n) => Number.isInteger(n) && n > 0 && n <= 65536;
  listen(SIZE_ANSWER, (e) => {
    const p = e?.payload;
    if (!p || !side(p.width) || !side(p.height)) return;
    renderCanvasSize = { width: p.width, height: p.height };
    writeSizeHint();
  }).catch(failed('listen failed', SIZE_ANSWER));
  // The first scene from the render window answers the panel's handshake: ask from then on.
  listen('sync:state', () => {
    if (panelLinked) return;
    panelLinked = true;
    askRenderCanvasSize();
  }).catch(failed('listen failed', 'sync:state'));
}

async function downloadPng(button, form) {
  if (recording || pngExporting) return;
  pngExporting = true;
  button.disabled = true;
  const status = byId('dlstatus');
  try {
    const resKey = form.pngres || 'native';
    const ppi = parsePpi(form.pngppi);
    const native = nativeStillSize();
    const target = exportTarget(resKey, fields(form, native));
    const { w, h } = target;
    let { label } = target;
    showBusy(status, `Rendering ${w}×${h}${ppi !== 72 ? ` @ ${ppi} PPI` : ''}…`);
    await twoFrames();
    const t0 = performance.now();
    let blob;
    if (resKey === 'native' && !native.is3d) {
      // A 2D still at the canvas size is the live picture; its name gives the size it has now.
      const cv = getActiveCanvas();
      label = `${cv.width}x${cv.height}`;
      blob = await injectPpiIntoPng(await canvasToPng(cv), ppi);
    } else {
      // A 3D still is rendered at its size, as any other: the name and the pixels share it.
      blob = await exportPngAt(w, h, ppi);
    }
    const secs = ((performance.now() - t0) / 1000).toFixed(1);
    const name = exportFileName(state.type, state.seed, label, 'png');
    const result = await saveFile(name, blob, { extension: 'png' });
    renderSaveStatus(status, result, name, blob.size, secs);
  } catch (e) {
    console.error('PNG export failed:', e);
    if (status) status.textContent = `export failed: ${errText(e)}`;
  } finally {
    pngExporting = false;
    button.disabled = false;
  }
}

async function downloadSvg(button, form) {
  if (recording || pngExporting) return;
  button.disabled = true;
  const status = byId('dlstatus');
  try {
    const resKey = form.pngres || 'native';
    const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
    const cv = document.getElementById('stage');
    const css = { nativeW: Math.round((cv?.width || 0) / dpr), nativeH: Math.round((cv?.height || 0) / dpr) };
    const { w, h, label } = exportTarget(resKey, { ...fields(form), ...css });
    showBusy(status, `Building SVG at ${w}×${h}…`);
    await twoFrames();
    const t0 = performance.now();
    const blob = new Blob([exportSvg(w, h)], { type: 'image/svg+xml' });
    const secs = ((performance.now() - t0) / 1000).toFixed(2);
    const name = exportFileName(state.type, state.seed, label, 'svg');
    const result = await saveFile(name, blob, { extension: 'svg' });
    renderSaveStatus(status, result, name, blob.size, secs);
  } catch (e) {
    console.error('SVG export failed:', e);
    if (status) status.textContent = `SVG export failed: ${errText(e)}`;
  } finally {
    button.disabled = false;
  }
}

/**
 * Runs the PNG ("png") or SVG ("svg") export of this window's button with the given still
 * fields (see `readStillForm`); resolves when it has ended, its result in `dlstatus`.
 */
export function runStillExport(kind, form) {
  const button = byId(kind === 'svg' ? 'downloadSvg' : 'download') || { disabled: false };
  return kind === 'svg' ? downloadSvg(button, form) : downloadPng(button, form);
}

/**
 * Wires the PNG and SVG buttons, the size choice and the hint. `panel`: this is the control panel
 * window, whose hint reads the render window's canvas size.
 */
export function wirePngControls({ panel = false } = {}) {
  panelWindow = !!panel;
  const res = byId('pngres');
  const row = byId('pngcustomrow');
  res?.addEventListener('change', () => {
    if (row) row.style.display = res.value === 'custom' ? 'flex' : 'none';
    updatePngSizeHint();
  });
  for (const id of ['pngw', 'pngh', 'pngppi']) byId(id)?.addEventListener('input', updatePngSizeHint);
  const button = byId('download');
  button?.addEventListener('click', () => (remoteExport ? remoteExport('png') : downloadPng(button, readStillForm())));
  const svgButton = byId('downloadSvg');
  svgButton?.addEventListener('click', () => (remoteExport ? remoteExport('svg') : downloadSvg(svgButton, readStillForm())));
  if (isHosted()) linkCanvasSize();
  updatePngSizeHint();
}

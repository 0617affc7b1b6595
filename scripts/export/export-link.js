// Exports started in the detached control panel. The panel's own canvas is never drawn, so its
// Download PNG, Download SVG and Record video buttons hand the export, with the panel's size,
// density and recording fields, to the render window as "export:request". The render window
// runs it as its own button would and sends its status line back as "export:status" each time
// the line changes, a last time when the export has ended; the panel shows that line in its own
// status line. When no answer comes within ANSWER_MS, the panel says so.
import { emit_to, listen } from '../core/runtime.js';
import { $ } from '../core/dom.js';
import { errText, log } from '../core/log.js';
import {
  isPngExporting, isRecording, readStillForm, runStillExport, setRemoteExport,
} from './export-controls.js';
import { isPreparing, readRecordForm, recordVideo } from './video-record.js';

export const REQUEST_EVENT = 'export:request';
export const STATUS_EVENT = 'export:status';
/** How long the panel waits for the render window to take a request up. */
export const ANSWER_MS = 10000;

const STATUS_LINE = { png: 'dlstatus', svg: 'dlstatus', video: 'recstatus' };
const FAILED = { png: 'export failed', svg: 'SVG export failed', video: 'recording failed' };
const STILL_FIELDS = ['pngres', 'pngw', 'pngh', 'pngppi'];
const REC_FIELDS = ['recframes', 'recfps', 'recres', 'recbitrate', 'recformat'];

const sendFailed = (event) => (e) => log.warn('export.link', 'send failed', { event, error: errText(e) });

// A status line as data: text, a path in a code element, a spinner.
function lineOf(el) {
  if (!el) return [];
  return [...el.childNodes].map((n) => {
    if (n.nodeType !== 1) return n.textContent;
    if (n.classList.contains('spinner')) return { spinner: true };
    if (n.localName === 'code') return { code: n.textContent };
    return n.textContent;
  });
}

function showLine(el, line) {
  if (!el) return;
  const doc = el.ownerDocument;
  el.replaceChildren(...(Array.isArray(line) ? line : []).map((part) => {
    if (typeof part === 'string') return doc.createTextNode(part);
    if (part?.spinner === true) {
      const spin = doc.createElement('span');
      spin.className = 'spinner';
      return spin;
    }
    const code = doc.createElement('code');
    code.textContent = typeof part?.code === 'string' ? part.code : '';
    return code;
  }));
}

// ---- Render window ------------------------------------------------------------------------

// Requests come from the panel window alone, so none is taken up while it is closed.
const panelOpen = () => typeof window !== 'undefined' && window.__ZELV_CONTROLS_WINDOW_ALIVE === true;
let stillBusy = false;

// Only the named fields, as text: the export parses them as it parses its own inputs.
const formOf = (form, ids) => Object.fromEntries(ids.map((id) => [id, typeof form?.[id] === 'string' ? form[id] : undefined]));

function send(payload) {
  Promise.resolve(emit_to('controls', STATUS_EVENT, payload)).catch(sendFailed(STATUS_EVENT));
}

// Acknowledges at once, forwards each change of the status line while the export runs, and
// sends the line once more, final, when it has ended.
async function follow(el, reply, run) {
  reply(false);
  const watch = el && typeof MutationObserver === 'function' ? new MutationObserver(() => reply(false)) : null;
  watch?.observe(el, { childList: true, characterData: true, subtree: true });
  try {
    await run();
  } catch (e) {
    log.warn('export.link', 'export for the panel failed', { error: errText(e) });
  } finally {
    watch?.disconnect();
    reply(true);
  }
}

/** Render window: carries out one export request of the panel and answers with its status line. */
export function answerRequest(p) {
  if (!p || typeof p !== 'object' || !Number.isSafeInteger(p.id) || !Object.hasOwn(STATUS_LINE, p.op)) return Promise.resolve();
  if (!panelOpen()) return Promise.resolve();
  const { id: replyTo, op } = p;
  const el = $(STATUS_LINE[op]);
  const reply = (done) => send({ replyTo, op, done, line: lineOf(el), recording: isRecording() });
  const refuse = (text) => send({ replyTo, op, done: true, refused: true, line: [text], recording: isRecording() });
  if (op === 'video') {
    // A recording that runs is asked to stop; the request that started it reports the result.
    if (isRecording()) {
      recordVideo();
      reply(true);
      return Promise.resolve();
    }
    if (isPreparing()) {
      refuse('refused: a recording is being prepared in the main window');
      return Promise.resolve();
    }
    return follow(el, reply, () => recordVideo(formOf(p.form, REC_FIELDS)));
  }
  if (stillBusy || isRecording() || isPngExporting()) {
    refuse('refused: the main window is busy with another export or a recording');
    return Promise.resolve();
  }
  stillBusy = true;
  return follow(el, reply, () => runStillExport(op, formOf(p.form, STILL_FIELDS))).finally(() => {
    stillBusy = false;
  });
}

// ---- Control panel window -----------------------------------------------------------------

let nextId = 0;
const waiting = new Map(); // id → {op, button, timer}

function setRecordButton(on) {
  const b = $('recbtn');
  if (!b) return;
  b.textContent = on ? 'Stop recording' : 'Record video';
  b.classList.toggle('recording', on);
}

function settle(id) {
  const entry = waiting.get(id);
  if (!entry) return;
  clearTimeout(entry.timer);
  waiting.delete(id);
  if (entry.button) entry.button.disabled = false;
}

/** Panel: hands one export ("png", "svg" or "video") to the render window. */
export function askExport(op) {
  if (!Object.hasOwn(STATUS_LINE, op)) return;
  const el = $(STATUS_LINE[op]);
  const form = op === 'video' ? readRecordForm() : readStillForm();
  nextId += 1;
  const id = nextId;
  const button = op === 'video' ? null : $(op === 'png' ? 'download' : 'downloadSvg');
  if (button) button.disabled = true;
  const fail = (text) => {
    settle(id);
    if (el) el.textContent = `${FAILED[op]}: ${text}`;
  };
  const timer = setTimeout(() => fail('the main window did not answer'), ANSWER_MS);
  waiting.set(id, { op, button, timer });
  Promise.resolve(emit_to('main', REQUEST_EVENT, { id, op, form })).catch((e) => fail(errText(e)));
}

/** Panel: shows the render window's status line for a request; a final one settles it. */
export function takeStatus(p) {
  if (!p || typeof p !== 'object') return;
  const entry = waiting.get(p.replyTo);
  if (!entry) return;
  clearTimeout(entry.timer);
  showLine($(STATUS_LINE[entry.op]), p.line);
  if (entry.op === 'video') setRecordButton(p.recording === true);
  if (p.done === true) settle(p.replyTo);
}

/**
 * Wires the export hand-over for this window's role, which the boot gives: `panel` in the control
 * panel window. The boot calls it once, inside the host. Resolves once its listener is registered.
 */
export function installExportLink({ panel = false } = {}) {
  if (!panel) return listen(REQUEST_EVENT, (e) => answerRequest(e?.payload));
  setRemoteExport(askExport);
  return listen(STATUS_EVENT, (e) => takeStatus(e?.payload));
}

/** Test seam: forget pending requests and the numbering. */
export function _resetExportLinkForTests() {
  for (const id of [...waiting.keys()]) settle(id);
  nextId = 0;
  stillBusy = false;
}

// The calibration overlay: a small card at the top right that starts single mic-path runs on
// the 2D display canvas and shows their result.
import { errText, log } from '../core/log.js';
import { injectStyleOnce } from '../core/dom.js';
import { CalibrationRun } from './calibration-run.js';

const MODULE = 'calibration';
const PANEL_ID = 'calibration-overlay';

// The card's place. While the Math Mode tile takes the top right corner (300 px wide, 16 px
// in), the card stands to its left, below the full-screen button that steps there too, so the
// tile, the button and the card never cover each other.
const OVERLAY_CSS = `
#${PANEL_ID} { position: fixed; top: 12px; right: 12px; z-index: 2147483647; }
body:has(#math-mode-panel:not([hidden])) #${PANEL_ID} { top: 56px; right: 332px; }
`;

const FIELDS = [
  { id: 'cal-n', label: 'N clicks', min: 1, max: 500, step: null, value: 50 },
  { id: 'cal-interval', label: 'Interval (ms)', min: 200, max: 5000, step: 100, value: 1000 },
  { id: 'cal-freq', label: 'Frequency (Hz)', min: 100, max: 20000, step: 100, value: 1000 },
];

let current = null;

// The integer in a field, or the fallback when it parses to nothing or 0.
function intOf(doc, id, fallback) {
  const n = Number.parseInt(doc.getElementById(id)?.value ?? '', 10);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

function setStatus(doc, text, isError = false) {
  const el = doc.getElementById('cal-status');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('error', isError);
  el.style.color = isError ? '#ff6b6b' : '';
}

function setRunning(doc, running) {
  const start = doc.getElementById('cal-start');
  const stop = doc.getElementById('cal-stop');
  if (start) start.disabled = running;
  if (stop) stop.disabled = !running;
}

const fmt1 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(1) : '—');

/** The status line of a finished run. */
export function completionText(report) {
  const total = report?.total_latency_ms;
  if (!total || !total.n) return 'Complete. No samples detected (check audio thresholds / signal levels).';
  return `Complete. p50=${fmt1(total.p50)}ms p95=${fmt1(total.p95)}ms (n=${total.n}, drops=${report.drops})`;
}

async function onStart(doc) {
  const canvas = doc.getElementById('stage');
  if (!canvas) {
    setStatus(doc, 'ERROR: #stage canvas not found', true);
    return;
  }
  setRunning(doc, true);
  setStatus(doc, 'Running…');
  const run = new CalibrationRun({
    nClicks: intOf(doc, 'cal-n', 50),
    intervalMs: intOf(doc, 'cal-interval', 1000),
    frequencyHz: intOf(doc, 'cal-freq', 1000),
  });
  current = run;
  run._onComplete = (report) => {
    if (current === run) current = null;
    setRunning(doc, false);
    setStatus(doc, completionText(report));
  };
  try {
    await run.start(canvas);
  } catch (e) {
    if (current === run) current = null;
    setStatus(doc, `ERROR: ${errText(e)}`, true);
    setRunning(doc, false);
  }
}

function onStop(doc) {
  if (current) current.abort();
  current = null;
  setRunning(doc, false);
  setStatus(doc, 'Aborted.');
}

function build(doc) {
  if (doc.getElementById(PANEL_ID)) return;
  const panel = doc.createElement('div');
  panel.id = PANEL_ID;
  injectStyleOnce(`${PANEL_ID}-style`, OVERLAY_CSS);
  Object.assign(panel.style, {
    minWidth: '240px',
    padding: '12px 14px', borderRadius: '8px', background: 'rgba(12, 14, 20, 0.88)', color: '#e8eaf0',
    font: '12px/1.4 system-ui, sans-serif', boxShadow: '0 6px 24px rgba(0, 0, 0, 0.45)',
  });
  const heading = doc.createElement('div');
  heading.textContent = 'Calibration mode';
  Object.assign(heading.style, { fontWeight: '600', fontSize: '13px', marginBottom: '8px' });
  panel.append(heading);
  for (const f of FIELDS) {
    const row = doc.createElement('label');
    Object.assign(row.style, { display: 'flex', justifyContent: 'space-between', gap: '8px', margin: '4px 0' });
    const text = doc.createElement('span');
    text.textContent = f.label;
    const input = doc.createElement('input');
    input.type = 'number';
    input.id = f.id;
    input.min = String(f.min);
    input.max = String(f.max);
    if (f.step !== null) input.step = String(f.step);
    input.value = String(f.value);
    input.style.width = '80px';
    row.append(text, input);
    panel.append(row);
  }
  const buttons = doc.createElement('div');
  Object.assign(buttons.style, { display: 'flex', gap: '8px', margin: '8px 0 6px' });
  const start = doc.createElement('button');
  start.id = 'cal-start';
  start.textContent = 'Start';
  const stop = doc.createElement('button');
  stop.id = 'cal-stop';
  stop.textContent = 'Stop';
  stop.disabled = true;
  buttons.append(start, stop);
  panel.append(buttons);
  const status = doc.createElement('div');
  status.id = 'cal-status';
  status.textContent = 'Ready. Make sure the 2D canvas is active.';
  panel.append(status);
  start.addEventListener('click', () => onStart(doc));
  stop.addEventListener('click', () => onStop(doc));
  doc.body.append(panel);
}

/** Shows the overlay once the document has loaded (at most one panel). */
export function _ensureOverlay(doc = document) {
  if (doc.getElementById(PANEL_ID)) return;
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => build(doc), { once: true });
  else setTimeout(() => build(doc), 0);
}

/** True for the overlay's key: B with Shift and Command (or Control, on keyboards without one). */
export function isOverlayShortcut(e) {
  return !!e && (e.metaKey || e.ctrlKey) && e.shiftKey && (e.key === 'B' || e.key === 'b');
}

/** Opens the overlay on its shortcut. */
export function onOverlayKey(e, doc = document) {
  if (!isOverlayShortcut(e)) return;
  e.preventDefault();
  _ensureOverlay(doc);
  log.info(MODULE, 'overlay opened via Cmd+Shift+B shortcut');
}

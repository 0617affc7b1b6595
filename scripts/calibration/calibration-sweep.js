// A calibration sweep: one run per configuration of a parameter matrix, one after another, each
// configuration's events and report saved as a JSON-lines file and the whole sweep as a
// markdown summary in the per-user calibration folder (no save panel, so an unattended sweep
// never waits on a dialog). Also the autorun that the sweep query of the page address starts.
import { errText, log } from '../core/log.js';
import { apiFetch, emit, isHosted } from '../core/runtime.js';
import { CalibrationRun } from './calibration-run.js';
import { configFileName, formatConfigJsonl, formatSweepMarkdown, gradeLatency, sweepConfigs } from './calibration-render.js';

const MODULE = 'calibration.sweep';

/** The sweep's options before the caller's own. */
export const SWEEP_DEFAULTS = Object.freeze({
  matrix: Object.freeze({
    intervalMs: Object.freeze([250, 500, 1000, 2000]),
    frequencyHz: Object.freeze([200, 1000, 5000, 10000]),
    levelThreshold: Object.freeze([0.05, 0.15, 0.3]),
  }),
  clicksPerConfig: 20,
  mode: 'mic-path',
});

/** The one-configuration matrix of `matrix=quick`. */
export const QUICK_MATRIX = Object.freeze({ intervalMs: [500], frequencyHz: [1000], levelThreshold: [0.15] });

let createRun = (options) => new CalibrationRun(options);

/** Test seam: replaces how the sweep creates its runs (null restores the real run). */
export function _setRunFactoryForTests(fn) {
  createRun = fn || ((options) => new CalibrationRun(options));
}

/**
 * Writes one result file into the calibration folder through the host; resolves to the
 * absolute path written, or null outside the host. Rejects on a reply that is not 2xx.
 */
export async function saveCalibrationArtifact(filename, content) {
  if (!isHosted()) {
    log.warn('calibration', 'saveCalibrationArtifact called in browser mode; no filesystem write', { filename });
    return null;
  }
  const res = await apiFetch(`/api/calibration/save?filename=${encodeURIComponent(filename)}`, {
    method: 'POST',
    headers: { 'content-type': 'application/octet-stream' },
    body: content,
  });
  if (!res.ok) {
    let text;
    try {
      text = await res.text();
    } catch {
      text = '<no body>';
    }
    throw new Error(`/api/calibration/save returned ${res.status}: ${text}`);
  }
  return res.text();
}

// The defaults overlaid with the options; the matrix overlaid axis by axis.
function sweepOptions(options = {}) {
  const matrix = { ...SWEEP_DEFAULTS.matrix };
  for (const axis of Object.keys(matrix)) {
    if (Array.isArray(options.matrix?.[axis])) matrix[axis] = options.matrix[axis];
  }
  return {
    matrix,
    clicksPerConfig: options.clicksPerConfig ?? SWEEP_DEFAULTS.clicksPerConfig,
    mode: options.mode ?? SWEEP_DEFAULTS.mode,
  };
}

// Runs one configuration to its report; rejects when the run cannot start.
function runOne(run, canvas) {
  return new Promise((resolve, reject) => {
    run._suppressMarkdownExport = true;
    run._onComplete = resolve;
    run.start(canvas).catch(reject);
  });
}

/** A sweep over the configurations of its matrix. */
export class CalibrationSweep {
  constructor(options = {}) {
    this.options = sweepOptions(options);
    this.configs = sweepConfigs(this.options.matrix);
    this.aborted = false;
    this.current = null;
  }

  /** Stops the sweep before its next configuration; the summary still covers the ones done. */
  abort() {
    this.aborted = true;
  }

  /** Runs every configuration, saves the files and resolves to {sweepId, results, markdown, outputPath}. */
  async run(canvas, onProgress) {
    const target = canvas || (typeof document === 'undefined' ? null : document.getElementById('stage'));
    if (!target) throw new Error('calibration sweep: #stage canvas not found');
    const { mode, clicksPerConfig } = this.options;
    const startTs = new Date().toISOString();
    const sweepId = `sweep-${startTs.replace(/[:.]/g, '-')}`;
    const total = this.configs.length;
    const progress = (p) => {
      if (typeof onProgress === 'function') onProgress(p);
    };
    log.info(MODULE, 'starting', { sweepId, n_configs: total, clicksPerConfig });
    const results = [];
    for (let i = 0; i < total; i++) {
      if (this.aborted) {
        log.warn(MODULE, 'aborted by user', { completed: i, total });
        break;
      }
      const config = this.configs[i];
      progress({ phase: 'running', index: i, total, config });
      log.info(MODULE, 'config start', { index: i, total, ...config });
      const run = createRun({ nClicks: clicksPerConfig, ...config, mode });
      this.current = run;
      const report = await runOne(run, target);
      this.current = null;
      results.push({ config, report });
      if (isHosted()) {
        try {
          const text = formatConfigJsonl(config, report, run.events, new Date().toISOString());
          await saveCalibrationArtifact(configFileName(sweepId, i), text);
        } catch (e) {
          log.warn(MODULE, 'per-config save failed', { index: i, error: errText(e) });
        }
      }
    }
    const markdown = formatSweepMarkdown(results, { ts: startTs, mode });
    let outputPath = null;
    if (isHosted()) {
      try {
        outputPath = await saveCalibrationArtifact(`${sweepId}-summary.md`, markdown);
        log.info(MODULE, 'summary saved', { path: outputPath });
      } catch (e) {
        log.warn(MODULE, 'summary save failed', { error: errText(e) });
      }
    } else {
      log.info(MODULE, 'summary markdown (browser mode — no filesystem write)', { length_chars: markdown.length });
      if (typeof window !== 'undefined') window.__lastSweepMarkdown = markdown;
    }
    const gradeCounts = {};
    for (const { report } of results) {
      const g = gradeLatency(report.total_latency_ms?.p95);
      gradeCounts[g] = (gradeCounts[g] || 0) + 1;
    }
    log.info(MODULE, 'complete', { sweepId, n_configs: results.length, outputPath, grade_counts: gradeCounts });
    progress({ phase: 'complete', outputPath, results, markdown });
    return { sweepId, results, markdown, outputPath };
  }
}

/**
 * Runs a sweep; `options` holds the sweep options plus `canvas` (default: the element `stage`)
 * and `onProgress`.
 */
export function runCalibrationSweep(options = {}) {
  return new CalibrationSweep(options).run(options.canvas, options.onProgress);
}

/**
 * The autorun's sweep options read from a page address query, or null when the query does not
 * ask for one (calibration=sweep and autorun=1).
 */
export function autorunOptions(search) {
  let q;
  try {
    q = new URLSearchParams(search || '');
  } catch {
    return null;
  }
  if (q.get('calibration') !== 'sweep' || q.get('autorun') !== '1') return null;
  const mode = q.get('mode') === 'system-path' ? 'system-path' : 'mic-path';
  let clicksPerConfig = SWEEP_DEFAULTS.clicksPerConfig;
  if (q.has('clicks')) {
    const n = Number.parseInt(q.get('clicks'), 10);
    if (Number.isFinite(n)) clicksPerConfig = n;
  }
  const quickMatrix = q.get('matrix') === 'quick';
  return { mode, clicksPerConfig, quickMatrix, ...(quickMatrix ? { matrix: QUICK_MATRIX } : {}) };
}

// The boot finishes before the autorun starts its sweep: the page's first frame, then a moment.
// A loaded machine can take seconds to get there, and clicks sent while the boot still holds the
// page thread arrive too late to count. A page that never marks its first frame (its init
// failed) runs the sweep anyway once the wait is over, so the headless run still ends.
const AUTORUN_DELAY_MS = 100;
const BOOT_WAIT_MS = 120000;
const BOOT_POLL_MS = 50;

/** Calls `fn` a moment after the page's first frame (see above). */
export function afterBoot(fn) {
  const t0 = performance.now();
  const booted = () => performance.getEntriesByName('zl:first-frame').length > 0;
  const check = () => {
    if (booted() || performance.now() - t0 >= BOOT_WAIT_MS) setTimeout(fn, AUTORUN_DELAY_MS);
    else setTimeout(check, BOOT_POLL_MS);
  };
  check();
}

/**
 * The autorun: runs the sweep the options ask for and, in the host, announces its end with
 * "calibration-sweep-complete". A failed sweep announces nothing.
 */
export async function runAutorun(options) {
  const { mode, clicksPerConfig, quickMatrix } = options;
  log.info('calibration', 'autorun triggered by URL flag', { mode, clicksPerConfig, quickMatrix });
  let result;
  try {
    result = await runCalibrationSweep({ mode, clicksPerConfig, ...(options.matrix ? { matrix: options.matrix } : {}) });
  } catch (e) {
    log.error('calibration', 'autorun failed', { error: errText(e) });
    return null;
  }
  if (isHosted()) {
    try {
      await emit('calibration-sweep-complete', {
        sweepId: result.sweepId, outputPath: result.outputPath, n_configs: result.results.length,
      });
      log.info('calibration', 'headless completion event emitted');
    } catch (e) {
      log.warn('calibration', 'headless completion emit failed', { error: errText(e) });
    }
  }
  return result;
}

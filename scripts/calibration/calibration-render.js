// The pure half of the calibration benchmark: the spectrum helpers a run uses every frame, the
// latency statistics, the perception grades, the file names and the texts of the three result
// formats (the per-run markdown report, the sweep's markdown summary and the sweep's
// per-configuration JSON-lines file). It imports nothing and touches no page interface.

/** Latency grade limits in milliseconds; above `acceptable` a latency is laggy up to 200. */
export const PERCEPTION_THRESHOLDS = Object.freeze({ imperceptible: 20, tight: 45, acceptable: 100 });
const LAGGY_MS = 200;

/** Grade names in their order, best first, with the marker each is shown with. */
export const GRADES = Object.freeze(['imperceptible', 'tight', 'acceptable', 'laggy', 'broken', 'unknown']);
const MARKERS = Object.freeze({
  imperceptible: '✓✓', tight: '✓', acceptable: '~', laggy: '✗', broken: '✗✗', unknown: '?',
});

/** floor(hz × fftSize ÷ sampleRate), clamped to 0 … fftSize ÷ 2 − 1. */
export function freqToBinIndex(hz, sampleRate, fftSize) {
  const i = Math.floor((hz * fftSize) / sampleRate);
  const top = fftSize / 2 - 1;
  if (!Number.isFinite(i)) return 0;
  return i < 0 ? 0 : i > top ? top : i;
}

/**
 * Mean byte level of bins [lo, hi) as 0..1. The divisor is the full width of the range even
 * when the array ends sooner, so a band past the analyser's top reads as quiet, not loud.
 */
export function computeBandLevelFromBins(bins, lo, hi) {
  if (!bins || !(hi > lo)) return 0;
  let sum = 0;
  const end = Math.min(hi, bins.length);
  for (let i = Math.max(0, lo); i < end; i++) sum += bins[i];
  const level = sum / Math.max(1, hi - lo) / 255;
  return level < 0 ? 0 : level > 1 ? 1 : level;
}

/** Mean red byte (0..255) of an RGBA pixel block; 0 without data or pixels. */
export function sampleBrightness(imageData) {
  const d = imageData?.data;
  if (!d || d.length < 4) return 0;
  let sum = 0;
  let n = 0;
  for (let i = 0; i + 3 < d.length; i += 4) {
    sum += d[i];
    n++;
  }
  return n ? sum / n : 0;
}

/** The p-th percentile of an ascending list, interpolated linearly; undefined for an empty list. */
export function percentile(sortedValues, p) {
  const n = sortedValues?.length || 0;
  if (n === 0) return undefined;
  if (n === 1) return sortedValues[0];
  const rank = (p / 100) * (n - 1);
  const lo = Math.floor(rank);
  const hi = Math.ceil(rank);
  if (lo === hi) return sortedValues[lo];
  return sortedValues[lo] + (sortedValues[hi] - sortedValues[lo]) * (rank - lo);
}

/** {n, p50, p95, p99, mean, min, max} of the samples; {n: 0} alone when there are none. */
export function summarizeSegment(samples) {
  const sorted = [...(samples || [])].sort((a, b) => a - b);
  const n = sorted.length;
  if (n === 0) return { n: 0 };
  let sum = 0;
  for (const v of sorted) sum += v;
  return {
    n,
    p50: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    p99: percentile(sorted, 99),
    mean: sum / n,
    min: sorted[0],
    max: sorted[n - 1],
  };
}

const isNum = (v) => typeof v === 'number' && !Number.isNaN(v);

/**
 * The report of a run's events: n (all events), drops (events missing a detection or a pixel
 * time) and the capture, render and total latency summaries of the others.
 */
export function buildEventReport(events) {
  const capture = [];
  const render = [];
  const total = [];
  let drops = 0;
  for (const e of events || []) {
    if (!isNum(e?.t_detected) || !isNum(e?.t_pixel)) {
      drops++;
      continue;
    }
    capture.push(e.t_detected - e.t_scheduled);
    render.push(e.t_pixel - e.t_detected);
    total.push(e.t_pixel - e.t_scheduled);
  }
  return {
    n: events ? events.length : 0,
    drops,
    capture_latency_ms: summarizeSegment(capture),
    render_latency_ms: summarizeSegment(render),
    total_latency_ms: summarizeSegment(total),
  };
}

/** The perception grade of a total-latency p95; "unknown" when it is not a finite number. */
export function gradeLatency(p95Ms) {
  if (typeof p95Ms !== 'number' || !Number.isFinite(p95Ms)) return 'unknown';
  if (p95Ms <= PERCEPTION_THRESHOLDS.imperceptible) return 'imperceptible';
  if (p95Ms <= PERCEPTION_THRESHOLDS.tight) return 'tight';
  if (p95Ms <= PERCEPTION_THRESHOLDS.acceptable) return 'acceptable';
  if (p95Ms <= LAGGY_MS) return 'laggy';
  return 'broken';
}

/** The marker shown before a grade ("?" for anything that is not a grade). */
export function gradeMarker(grade) {
  return Object.hasOwn(MARKERS, grade) ? MARKERS[grade] : MARKERS.unknown;
}

const fmt1 = (v) => (isNum(v) ? v.toFixed(1) : '—');

function summaryLine(s) {
  if (!s || !s.n) return '  (no samples)';
  return `  p50=${fmt1(s.p50)}ms  p95=${fmt1(s.p95)}ms  p99=${fmt1(s.p99)}ms  `
    + `(mean ${fmt1(s.mean)}, min ${fmt1(s.min)}, max ${fmt1(s.max)}, n=${s.n})`;
}

/** The per-run markdown report; ends with a newline. */
export function formatReportMarkdown(report, meta = {}) {
  const ts = meta.ts || new Date().toISOString();
  const mode = meta.mode || 'mic-path';
  return [
    `# Calibration report — ${ts}`,
    '',
    `- mode: ${mode}`,
    `- N events: ${report.n}`,
    `- drops: ${report.drops}`,
    '',
    '## Capture + analysis latency (t_detected - t_scheduled)',
    summaryLine(report.capture_latency_ms),
    '',
    '## Render latency (t_pixel - t_detected)',
    summaryLine(report.render_latency_ms),
    '',
    '## Total round-trip (t_pixel - t_scheduled)',
    summaryLine(report.total_latency_ms),
    '',
  ].join('\n');
}

/** The sweep summary: the grading legend, one table row per result and the grade counts. */
export function formatSweepMarkdown(results, meta = {}) {
  const ts = meta.ts || new Date().toISOString();
  const mode = meta.mode || 'mic-path';
  const list = results || [];
  const t = PERCEPTION_THRESHOLDS;
  const lines = [
    `# Calibration sweep — ${ts}`,
    '',
    `- mode: ${mode}`,
    `- configurations: ${list.length}`,
    '',
    '## Perception grading (per ITU + music-tech research)',
    '',
    `- **✓✓ imperceptible** (≤${t.imperceptible}ms) — VJ-tier; users cannot detect any delay`,
    `- **✓ tight** (≤${t.tight}ms) — music-visualizer standard; ITU lip-sync floor`,
    `- **~ acceptable** (≤${t.acceptable}ms) — noticeable but OK for ambient / mood content`,
    `- **✗ laggy** (≤${LAGGY_MS}ms) — clearly delayed; not for beat-locked content`,
    `- **✗✗ broken** (>${LAGGY_MS}ms) — disconnected; effectively non-reactive`,
    '',
    '## Results matrix',
    '',
    '| # | interval (ms) | freq (Hz) | level thr | n | drops | capture p95 (ms) | render p95 (ms) | total p95 (ms) | grade |',
    '|---|---|---|---|---|---|---|---|---|---|',
  ];
  const counts = new Map();
  list.forEach(({ config = {}, report = {} }, i) => {
    const grade = gradeLatency(report.total_latency_ms?.p95);
    counts.set(grade, (counts.get(grade) || 0) + 1);
    lines.push(`| ${i + 1} | ${config.intervalMs} | ${config.frequencyHz} | ${config.levelThreshold} | `
      + `${report.n} | ${report.drops} | ${fmt1(report.capture_latency_ms?.p95)} | `
      + `${fmt1(report.render_latency_ms?.p95)} | ${fmt1(report.total_latency_ms?.p95)} | `
      + `${gradeMarker(grade)} ${grade} |`);
  });
  lines.push('', '## Grade distribution', '');
  for (const g of GRADES) {
    if (counts.has(g)) lines.push(`- ${gradeMarker(g)} ${g}: ${counts.get(g)}/${list.length}`);
  }
  lines.push('');
  return lines.join('\n');
}

// A summary with its keys in the written order and absent values left out.
function orderedSummary(s) {
  const out = { n: s?.n ?? 0 };
  for (const k of ['p50', 'p95', 'p99', 'mean', 'min', 'max']) if (s && s[k] !== undefined) out[k] = s[k];
  return out;
}

const timeOrNull = (v) => (isNum(v) ? v : null);

/**
 * One configuration's JSON-lines file: {config, report, ts} on the first line, then one line
 * per event in index order; no newline after the last line.
 */
export function formatConfigJsonl(config, report, events, ts = new Date().toISOString()) {
  const head = {
    config: { intervalMs: config.intervalMs, frequencyHz: config.frequencyHz, levelThreshold: config.levelThreshold },
    report: {
      n: report.n,
      drops: report.drops,
      capture_latency_ms: orderedSummary(report.capture_latency_ms),
      render_latency_ms: orderedSummary(report.render_latency_ms),
      total_latency_ms: orderedSummary(report.total_latency_ms),
    },
    ts,
  };
  const lines = [JSON.stringify(head)];
  for (const e of events || []) {
    lines.push(JSON.stringify({
      idx: e.idx, t_scheduled: e.t_scheduled, t_detected: timeOrNull(e.t_detected), t_pixel: timeOrNull(e.t_pixel),
    }));
  }
  return lines.join('\n');
}

/** An ISO 8601 UTC time with milliseconds, every ":" and "." turned into "-", for file names. */
export function fileTimestamp(date = new Date()) {
  return date.toISOString().replace(/[:.]/g, '-');
}

/** The configurations of a matrix: interval outermost, then frequency, threshold innermost. */
export function sweepConfigs(matrix) {
  const out = [];
  for (const intervalMs of matrix.intervalMs || []) {
    for (const frequencyHz of matrix.frequencyHz || []) {
      for (const levelThreshold of matrix.levelThreshold || []) out.push({ intervalMs, frequencyHz, levelThreshold });
    }
  }
  return out;
}

/** "{sweepId}-{NN}.jsonl" for the 0-based configuration index, NN at least two digits. */
export function configFileName(sweepId, index) {
  return `${sweepId}-${String(index + 1).padStart(2, '0')}.jsonl`;
}


import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildEventReport, computeBandLevelFromBins, configFileName, fileTimestamp, formatConfigJsonl, formatReportMarkdown,
  formatSweepMarkdown, freqToBinIndex, gradeLatency, gradeMarker, percentile, sampleBrightness, summarizeSegment,
  sweepConfigs,
} from '../../../scripts/calibration/calibration-render.js';

test('bin index: floor(hz × N ÷ sr) clamped to the bins; detection ranges of both paths', () => {
  for (const [hz, sr, n, want] of [
    [1200, 48000, 2048, 51], [-5, 48000, 2048, 0], [30000, 48000, 2048, 1023], [NaN, 48000, 2048, 0],
    [800, 48000, 4096, 68], [1200, 48000, 4096, 102], [9800, 48000, 2048, 418], [10200, 48000, 2048, 435],
    [0, 48000, 2048, 0], [400, 48000, 2048, 17],
  ]) {
    assert.equal(freqToBinIndex(hz, sr, n), want, `${hz} Hz at ${sr}/${n}`);
  }
});

test('band level: mean over the full range width, clamped; brightness is the mean red byte', () => {
  assert.equal(computeBandLevelFromBins([255, 255], 0, 4), 0.5);
  assert.equal(computeBandLevelFromBins(new Uint8Array([0, 51, 102, 0]), 1, 3), 0.3);
  assert.equal(computeBandLevelFromBins([255, 255, 255], 0, 3), 1);
  assert.equal(computeBandLevelFromBins(null, 0, 4), 0);
  assert.equal(computeBandLevelFromBins([255], 3, 3), 0);
  assert.equal(computeBandLevelFromBins([255], 4, 2), 0);

  const px = new Uint8ClampedArray([10, 99, 99, 255, 30, 0, 0, 255]);
  assert.equal(sampleBrightness({ data: px }), 20);
  assert.equal(sampleBrightness({ data: new Uint8ClampedArray(0) }), 0);
  assert.equal(sampleBrightness(null), 0);
});

test('percentiles interpolate between ranks; a segment summary; an empty one holds n alone', () => {
  assert.equal(percentile([10, 20, 30, 40], 95), 38.5);
  assert.equal(percentile([5], 99), 5);
  assert.equal(percentile([], 50), undefined);
  assert.equal(percentile([1, 2, 3], 50), 2);
  const input = [30, 10, 20];
  assert.deepEqual(summarizeSegment(input), { n: 3, p50: 20, p95: 29, p99: 29.8, mean: 20, min: 10, max: 30 });
  assert.deepEqual(input, [30, 10, 20], 'the caller keeps its order');
  assert.deepEqual(summarizeSegment([]), { n: 0 });
});

test('event report: drops, the three segments, negative render latency kept as it is', () => {
  const r = buildEventReport([
    { idx: 0, t_scheduled: 100, t_detected: 130, t_pixel: 140 },
    { idx: 1, t_scheduled: 1100, t_detected: 1120, t_pixel: null },
    { idx: 2, t_scheduled: 2100, t_detected: null, t_pixel: 2150 },
    { idx: 3, t_scheduled: 3100, t_detected: 3150, t_pixel: 3140 },
  ]);
  assert.deepEqual(Object.keys(r), ['n', 'drops', 'capture_latency_ms', 'render_latency_ms', 'total_latency_ms']);
  assert.equal(r.n, 4);
  assert.equal(r.drops, 2);
  assert.deepEqual([r.capture_latency_ms.min, r.capture_latency_ms.max], [30, 50]);
  assert.deepEqual([r.render_latency_ms.min, r.render_latency_ms.max], [-10, 10]);
  assert.equal(r.total_latency_ms.p50, 40);

  const two = buildEventReport([{ idx: 0, t_scheduled: 100, t_detected: 130, t_pixel: 140 }, { idx: 1, t_scheduled: 1100, t_detected: 1120, t_pixel: null }]);
  assert.deepEqual([two.n, two.drops, two.capture_latency_ms.p50, two.render_latency_ms.p50, two.total_latency_ms.p50], [2, 1, 30, 10, 40]);
  for (const none of [[], undefined]) {
    assert.deepEqual(buildEventReport(none), {
      n: 0, drops: 0, capture_latency_ms: { n: 0 }, render_latency_ms: { n: 0 }, total_latency_ms: { n: 0 },
    });
  }
});

test('grades and markers at and past each limit', () => {
  for (const [p95, grade, marker] of [
    [0, 'imperceptible', '✓✓'], [20, 'imperceptible', '✓✓'], [20.01, 'tight', '✓'], [45, 'tight', '✓'],
    [45.5, 'acceptable', '~'], [100, 'acceptable', '~'], [200, 'laggy', '✗'], [200.1, 'broken', '✗✗'],
    [NaN, 'unknown', '?'], [undefined, 'unknown', '?'], [Infinity, 'unknown', '?'], ['12', 'unknown', '?'],
  ]) {
    assert.equal(gradeLatency(p95), grade, String(p95));
    assert.equal(gradeMarker(grade), marker);
  }
  assert.equal(gradeMarker('toString'), '?');
});

test('run report text, with samples and with no events', () => {
  const report = buildEventReport([
    { idx: 0, t_scheduled: 0, t_detected: 12.25, t_pixel: 20 },
    { idx: 1, t_scheduled: 1000, t_detected: 1010, t_pixel: null },
  ]);
  assert.equal(formatReportMarkdown(report, { ts: '2026-05-18T09:30:00.123Z', mode: 'system-path' }), [
    '# Calibration report — 2026-05-18T09:30:00.123Z',
    '',
    '- mode: system-path',
    '- N events: 2',
    '- drops: 1',
    '',
    '## Capture + analysis latency (t_detected - t_scheduled)',
    '  p50=12.3ms  p95=12.3ms  p99=12.3ms  (mean 12.3, min 12.3, max 12.3, n=1)',
    '',
    '## Render latency (t_pixel - t_detected)',
    '  p50=7.8ms  p95=7.8ms  p99=7.8ms  (mean 7.8, min 7.8, max 7.8, n=1)',
    '',
    '## Total round-trip (t_pixel - t_scheduled)',
    '  p50=20.0ms  p95=20.0ms  p99=20.0ms  (mean 20.0, min 20.0, max 20.0, n=1)',
    '',
  ].join('\n'));

  const empty = formatReportMarkdown(buildEventReport([]), { ts: 'T' });
  assert.match(empty, /^# Calibration report — T\n\n- mode: mic-path\n- N events: 0\n- drops: 0\n/);
  assert.equal(empty.split('\n').filter((l) => l === '  (no samples)').length, 3);
  assert.ok(empty.endsWith('(no samples)\n'));
});

test('sweep summary text: legend, rows with "—" for missing figures, grade counts in grade order', () => {
  const report = (p95) => ({
    n: 5, drops: 1,
    capture_latency_ms: { n: 4, p95: 10.04 }, render_latency_ms: { n: 4, p95: 5 }, total_latency_ms: { n: 4, p95 },
  });
  const results = [
    { config: { intervalMs: 250, frequencyHz: 200, levelThreshold: 0.3 }, report: report(150) },
    { config: { intervalMs: 500, frequencyHz: 1000, levelThreshold: 0.15 }, report: buildEventReport([]) },
    { config: { intervalMs: 1000, frequencyHz: 5000, levelThreshold: 0.05 }, report: report(12) },
  ];
  assert.equal(formatSweepMarkdown(results, { ts: '2026-05-18T09:30:00.123Z', mode: 'system-path' }), [
    '# Calibration sweep — 2026-05-18T09:30:00.123Z',
    '',
    '- mode: system-path',
    '- configurations: 3',
    '',
    '## Perception grading (per ITU + music-tech research)',
    '',
    '- **✓✓ imperceptible** (≤20ms) — VJ-tier; users cannot detect any delay',
    '- **✓ tight** (≤45ms) — music-visualizer standard; ITU lip-sync floor',
    '- **~ acceptable** (≤100ms) — noticeable but OK for ambient / mood content',
    '- **✗ laggy** (≤200ms) — clearly delayed; not for beat-locked content',
    '- **✗✗ broken** (>200ms) — disconnected; effectively non-reactive',
    '',
    '## Results matrix',
    '',
    '| # | interval (ms) | freq (Hz) | level thr | n | drops | capture p95 (ms) | render p95 (ms) | total p95 (ms) | grade |',
    '|---|---|---|---|---|---|---|---|---|---|',
    '| 1 | 250 | 200 | 0.3 | 5 | 1 | 10.0 | 5.0 | 150.0 | ✗ laggy |',
    '| 2 | 500 | 1000 | 0.15 | 0 | 0 | — | — | — | ? unknown |',
    '| 3 | 1000 | 5000 | 0.05 | 5 | 1 | 10.0 | 5.0 | 12.0 | ✓✓ imperceptible |',
    '',
    '## Grade distribution',
    '',
    '- ✓✓ imperceptible: 1/3',
    '- ✗ laggy: 1/3',
    '- ? unknown: 1/3',
    '',
  ].join('\n'));
  assert.match(formatSweepMarkdown([], { ts: 'T' }), /- mode: mic-path\n- configurations: 0\n[\s\S]*## Grade distribution\n\n$/);
});

test('JSON-lines text: key order, {"n":0} for an empty segment, null times, no final newline', () => {
  const events = [
    { idx: 0, t_scheduled: 500, t_detected: 512.25, t_pixel: 530.5 },
    { t_pixel: null, t_detected: null, t_scheduled: 1000.5, idx: 1 },
    { idx: 2, t_scheduled: 0.1 + 0.2, t_detected: 1 / 3, t_pixel: undefined },
  ];
  const text = formatConfigJsonl({ levelThreshold: 0.15, frequencyHz: 1000, intervalMs: 500, extra: 1 },
    buildEventReport(events), events, '2026-05-18T09:30:00.123Z');
  const lines = text.split('\n');
  assert.equal(lines.length, 4);
  assert.ok(!text.endsWith('\n'));
  const seg = (v) => `{"n":1,"p50":${v},"p95":${v},"p99":${v},"mean":${v},"min":${v},"max":${v}}`;
  assert.equal(lines[0],
    '{"config":{"intervalMs":500,"frequencyHz":1000,"levelThreshold":0.15},'
    + `"report":{"n":3,"drops":2,"capture_latency_ms":${seg(12.25)},"render_latency_ms":${seg(18.25)},`
    + `"total_latency_ms":${seg(30.5)}},"ts":"2026-05-18T09:30:00.123Z"}`);
  assert.equal(lines[1], '{"idx":0,"t_scheduled":500,"t_detected":512.25,"t_pixel":530.5}');
  assert.equal(lines[2], '{"idx":1,"t_scheduled":1000.5,"t_detected":null,"t_pixel":null}');
  const third = JSON.parse(lines[3]);
  assert.deepEqual(Object.keys(third), ['idx', 't_scheduled', 't_detected', 't_pixel']);
  assert.equal(third.t_scheduled, 0.1 + 0.2, 'numbers read back to the same double');
  assert.equal(third.t_detected, 1 / 3);
  assert.equal(third.t_pixel, null);

  const none = formatConfigJsonl({ intervalMs: 1, frequencyHz: 2, levelThreshold: 3 }, buildEventReport([]), [], 'T');
  assert.equal(none, '{"config":{"intervalMs":1,"frequencyHz":2,"levelThreshold":3},"report":{"n":0,"drops":0,'
    + '"capture_latency_ms":{"n":0},"render_latency_ms":{"n":0},"total_latency_ms":{"n":0}},"ts":"T"}');
});

test('file names: time stamps without ":" or ".", configurations numbered from 01', () => {
  assert.equal(fileTimestamp(new Date(Date.UTC(2026, 4, 18, 9, 30, 0, 123))), '2026-05-18T09-30-00-123Z');
  assert.equal(configFileName('sweep-x', 0), 'sweep-x-01.jsonl');
  assert.equal(configFileName('sweep-x', 47), 'sweep-x-48.jsonl');
  assert.equal(configFileName('sweep-x', 99), 'sweep-x-100.jsonl');
});

test('configurations: interval outermost, threshold innermost', () => {
  const c = sweepConfigs({ intervalMs: [250, 500], frequencyHz: [200, 1000], levelThreshold: [0.05, 0.3] });
  assert.deepEqual(c.map((x) => [x.intervalMs, x.frequencyHz, x.levelThreshold]), [
    [250, 200, 0.05], [250, 200, 0.3], [250, 1000, 0.05], [250, 1000, 0.3],
    [500, 200, 0.05], [500, 200, 0.3], [500, 1000, 0.05], [500, 1000, 0.3],
  ]);
  assert.deepEqual(sweepConfigs({ intervalMs: [], frequencyHz: [1], levelThreshold: [1] }), []);
});

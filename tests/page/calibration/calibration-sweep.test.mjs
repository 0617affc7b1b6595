import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';
import { buildEventReport, sweepConfigs } from '../../../scripts/calibration/calibration-render.js';
import {
  _setRunFactoryForTests, afterBoot, autorunOptions, CalibrationSweep, QUICK_MATRIX, runAutorun, runCalibrationSweep,
  saveCalibrationArtifact, SWEEP_DEFAULTS,
} from '../../../scripts/calibration/calibration-sweep.js';

let saves;
let emitted;
let created;
let failStartAt;
let saveStatus;

// A run that reports at once: one click 10 ms to detection, 20 ms to the pixel.
function fakeRun(options) {
  const index = created.length;
  created.push(options);
  const run = {
    events: [{ idx: 0, t_scheduled: 100, t_detected: 110, t_pixel: 120 }],
    _onComplete: null,
    _suppressMarkdownExport: false,
    async start() {
      assert.equal(run._suppressMarkdownExport, true, 'no save panel per configuration');
      if (index === failStartAt) throw new Error('impulse generator already running');
      queueMicrotask(() => run._onComplete(buildEventReport(run.events)));
    },
  };
  return run;
}

function host() {
  globalThis.document = { getElementById: (id) => (id === 'stage' ? {} : null) };
  globalThis.window = {
    __ZELV_HOST__: {
      core: { invoke: async () => 'a'.repeat(64) },
      event: { emit: async (event, payload) => emitted.push([event, payload]) },
    },
  };
  globalThis.fetch = async (path, opts) => {
    const name = decodeURIComponent(new URL(path, 'http://x').searchParams.get('filename'));
    saves.push({ path, name, body: opts.body, opts });
    const status = saveStatus(name);
    return new Response(status === 200 ? `/home/u/.zelvora-lab/calibration/${name}` : 'disk full', { status });
  };
}

beforeEach((t) => {
  saves = [];
  emitted = [];
  created = [];
  failStartAt = -1;
  saveStatus = () => 200;
  _resetTokenForTests();
  _setRunFactoryForTests(fakeRun);
  for (const m of ['log', 'warn', 'error']) t.mock.method(console, m, () => {});
});
afterEach(() => {
  _setRunFactoryForTests(null);
  delete globalThis.window;
  delete globalThis.document;
  delete globalThis.fetch;
});

test('the default matrix: 48 configurations, interval outermost, threshold innermost', () => {
  const c = sweepConfigs(SWEEP_DEFAULTS.matrix);
  assert.equal(c.length, 48);
  assert.deepEqual(c.slice(0, 4).map((x) => [x.intervalMs, x.frequencyHz, x.levelThreshold]),
    [[250, 200, 0.05], [250, 200, 0.15], [250, 200, 0.3], [250, 1000, 0.05]]);
  assert.deepEqual(c[47], { intervalMs: 2000, frequencyHz: 10000, levelThreshold: 0.3 });
  assert.equal(new CalibrationSweep({ matrix: { intervalMs: [500, 1000] } }).configs.length, 24);
  assert.deepEqual(new CalibrationSweep({ matrix: QUICK_MATRIX }).configs, [{ intervalMs: 500, frequencyHz: 1000, levelThreshold: 0.15 }]);
});

test('the headless help promises the time the default sweep takes', () => {
  // Per configuration: the 500 ms lead-in, the clicks an interval apart and the 500 ms tail.
  const clicks = 5; // the headless default
  let ms = 0;
  for (const c of sweepConfigs(SWEEP_DEFAULTS.matrix)) ms += 1000 + (clicks - 1) * c.intervalMs;
  assert.equal(ms, 228000);
  const args = readFileSync(new URL('../../../src/app/args.cpp', import.meta.url), 'utf8');
  const help = args.match(/k_help_clicks =([\s\S]*?);/)[1].replace(/"\s*"/g, '');
  const minutes = Number(help.match(/about (\d+) minutes/)?.[1]);
  assert.equal(minutes, Math.round(ms / 60000), help);
  assert.ok(ms / 1000 < 300, 'the default run fits in the default headless timeout');
});

test('autorun query table', () => {
  const defaults = { mode: 'mic-path', clicksPerConfig: 20, quickMatrix: false };
  for (const [search, want] of [
    ['', null],
    ['?calibration=sweep', null],
    ['?calibration=sweep&autorun=0', null],
    ['?calibration=run&autorun=1', null],
    ['?calibration=sweep&autorun=1', defaults],
    ['?calibration=sweep&autorun=1&mode=system-path&clicks=5&matrix=quick',
      { mode: 'system-path', clicksPerConfig: 5, quickMatrix: true, matrix: QUICK_MATRIX }],
    ['?calibration=sweep&autorun=1&mode=SYSTEM-PATH', defaults],
    ['?calibration=sweep&autorun=1&clicks=abc', defaults],
    ['?calibration=sweep&autorun=1&clicks=', defaults],
    ['?calibration=sweep&autorun=1&clicks=12x', { ...defaults, clicksPerConfig: 12 }],
    ['?calibration=sweep&autorun=1&clicks=+5', { ...defaults, clicksPerConfig: 5 }],
    ['?calibration=sweep&autorun=1&matrix=default', defaults],
    ['?calibration=sweep&autorun=1&matrix=QUICK', defaults],
    ['?calibration=sweep&autorun=1&mode=system%2Dpath', { ...defaults, mode: 'system-path' }],
  ]) {
    assert.deepEqual(autorunOptions(search), want, search);
  }
});

test('the autorun waits for the page\'s first frame, then starts a moment later', async () => {
  performance.clearMarks('zl:first-frame');
  let calledAt = null;
  afterBoot(() => { calledAt = performance.now(); });
  // However slow the machine, nothing starts before the boot marks its first frame.
  await new Promise((resolve) => setTimeout(resolve, 400));
  assert.equal(calledAt, null);
  const marked = performance.now();
  performance.mark('zl:first-frame');
  const end = Date.now() + 60000;
  while (calledAt === null && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 10));
  performance.clearMarks('zl:first-frame');
  assert.ok(calledAt !== null && calledAt - marked >= 95, `started ${calledAt - marked} ms after the first frame`);
});

test('a hosted sweep saves one JSON-lines file per configuration, then the summary', async () => {
  host();
  const matrix = { intervalMs: [100, 200, 300, 400, 500], frequencyHz: [1, 2, 3, 4, 5], levelThreshold: [0.1, 0.2, 0.3, 0.4] };
  const progress = [];
  const r = await runCalibrationSweep({ matrix, clicksPerConfig: 3, mode: 'system-path', canvas: {}, onProgress: (p) => progress.push(p.phase) });
  assert.match(r.sweepId, /^sweep-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
  assert.equal(r.results.length, 100);
  assert.deepEqual(created[0], { nClicks: 3, intervalMs: 100, frequencyHz: 1, levelThreshold: 0.1, mode: 'system-path' });
  const names = saves.map((s) => s.name);
  assert.equal(names.length, 101);
  assert.equal(names[0], `${r.sweepId}-01.jsonl`);
  assert.equal(names[47], `${r.sweepId}-48.jsonl`);
  assert.equal(names[99], `${r.sweepId}-100.jsonl`);
  assert.equal(names[100], `${r.sweepId}-summary.md`);
  assert.equal(saves[0].opts.method, 'POST');
  assert.equal(saves[0].opts.headers['content-type'], 'application/octet-stream');
  assert.match(saves[0].opts.headers.Authorization, /^Bearer a{64}$/);
  assert.equal(saves[0].body.split('\n').length, 2);
  assert.equal(saves[100].body, r.markdown);
  assert.equal(r.outputPath, `/home/u/.zelvora-lab/calibration/${r.sweepId}-summary.md`);
  assert.deepEqual([progress[0], progress.at(-1), progress.length], ['running', 'complete', 101]);
});

test('a start failure in configuration 2 ends the sweep: no summary, no completion event', async () => {
  host();
  failStartAt = 1;
  const r = await runAutorun({ mode: 'system-path', clicksPerConfig: 5, quickMatrix: false });
  assert.equal(r, null);
  assert.equal(created.length, 2);
  assert.deepEqual(saves.map((s) => s.name.replace(/^sweep-[^-]+-\d\d-[\dT-]+Z/, 'ID')), ['ID-01.jsonl']);
  assert.deepEqual(emitted, []);
});

test('the autorun announces its end; a failed save is logged and the sweep goes on', async () => {
  host();
  saveStatus = (name) => (name.endsWith('-01.jsonl') || name.endsWith('summary.md') ? 500 : 200);
  const r = await runAutorun({ mode: 'mic-path', clicksPerConfig: 2, quickMatrix: true, matrix: { intervalMs: [500, 1000], frequencyHz: [1000], levelThreshold: [0.15] } });
  assert.equal(r.results.length, 2);
  assert.equal(r.outputPath, null);
  assert.deepEqual(emitted, [['calibration-sweep-complete', { sweepId: r.sweepId, outputPath: null, n_configs: 2 }]]);
  const warnings = console.warn.mock.calls.map((c) => JSON.parse(c.arguments[0]));
  assert.deepEqual(warnings.map((w) => [w.module, w.msg]), [['calibration.sweep', 'per-config save failed'], ['calibration.sweep', 'summary save failed']]);
  assert.equal(warnings[1].fields.error, '/api/calibration/save returned 500: disk full');
});

test('outside the host: nothing is written, the summary stays in the page, no event', async () => {
  globalThis.window = {};
  const r = await runCalibrationSweep({ matrix: QUICK_MATRIX, canvas: {} });
  assert.equal(r.outputPath, null);
  assert.equal(window.__lastSweepMarkdown, r.markdown);
  assert.equal(await saveCalibrationArtifact('a.md', 'x'), null);
  assert.deepEqual(emitted, []);
  await assert.rejects(new CalibrationSweep().run(null), /calibration sweep: #stage canvas not found/);
});

test('an aborted sweep stops before its next configuration and still writes the summary', async () => {
  host();
  const sweep = new CalibrationSweep({ matrix: { intervalMs: [1, 2, 3], frequencyHz: [1], levelThreshold: [1] } });
  const r = await sweep.run({}, (p) => {
    if (p.phase === 'running' && p.index === 1) sweep.abort();
  });
  assert.equal(r.results.length, 2);
  assert.equal(saves.at(-1).name, `${r.sweepId}-summary.md`);
  assert.match(r.markdown, /- configurations: 2\n/);
});

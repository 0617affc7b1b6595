import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage, findAnimator } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { _resetBandLibrary, getBandPresetLibrary } from '../../../scripts/audio/audio-bands.js';
import { getStackDepth, pushSnapshot, _resetForTests as resetUndo } from '../../../scripts/scene/undo.js';
import { setRecording } from '../../../scripts/export/export-controls.js';
import * as jobs from '../../../scripts/agent/agent-jobs.js';

let labels;
let renders;
beforeEach((t) => {
  jobs._resetJobsForTests();
  labels = [];
  renders = [];
  t.mock.method(console, 'warn', () => {});
  jobs.setJobHooks({
    notifyAgent: (l) => labels.push(l),
    nativeStillSize: () => ({ w: 1920, h: 1080, is3d: false }),
    exportPngAt: async (w, h, ppi) => {
      renders.push([w, h, ppi]);
      return { size: 1234 };
    },
    saveFile: async () => ({ path: null, bytesWritten: 1234, cancelled: false }),
    now: () => 1700000000000,
    isHosted: () => false,
    schedulePush: () => {},
  });
});
afterEach(() => jobs._resetJobsForTests());

test('clampInt parses leading digits, clamps, and falls back to the default', () => {
  const cases = [['300dpi', 300], [72.9, 72], ['x300', 7], [undefined, 7], [null, 7], ['', 7], [0, 1], [-5, 1],
    [99999, 2400], ['  42', 42], [Infinity, 7], ['1e3', 1]];
  for (const [v, want] of cases) assert.equal(jobs.clampInt(v, 1, 2400, 7), want, String(v));
});

test('safePngName keeps a plain, dot-free-leading name ending in .png', () => {
  const long = 'a'.repeat(200);
  const cases = [['my shot.PNG', 'my-shot.PNG'], ['../x', '-x.png'], ['...', 'frame.png'], [undefined, 'frame.png'],
    ['', 'frame.png'], ['a b.png', 'a-b.png'], ['<img src=x>', '-img-src-x-.png'], ['ü.png', '-.png'],
    ['😀', '--.png'], [long, `${'a'.repeat(124)}.png`], [`${'.'.repeat(10)}${'b'.repeat(130)}`, `${'b'.repeat(124)}.png`]];
  for (const [s, want] of cases) assert.equal(jobs.safePngName(s), want, String(s));
  assert.equal(jobs.safePngName(`x${'.'.repeat(130)}png`), 'frame.png', 'a cut into the extension');
});

test('runExport sizes from the preset, the options or the canvas, and names the file', async () => {
  state.type = 'fractal-rose';
  state.seed = 42;
  const cases = [
    [{ res: '4K', w: 100, h: 100 }, [3840, 2160, 72]],
    [{ w: 10, h: 99999 }, [64, 16384, 72]],
    [{ ppi: '300dpi' }, [1920, 1080, 300]],
    [{ ppi: 0 }, [1920, 1080, 1]],
    [{ w: 800 }, [1920, 1080, 72]], // a missing height takes the canvas size for both
    [{ res: 'toString', w: 640, h: 480 }, [640, 480, 72]], // only the table's own keys are presets
  ];
  for (const [opts, want] of cases) {
    renders = [];
    const r = await jobs.runExport(opts);
    assert.deepEqual(renders, [want], JSON.stringify(opts));
    assert.deepEqual([r.w, r.h, r.ppi], want);
  }
  const r = await jobs.runExport({});
  assert.deepEqual(r, {
    ok: true, path: '(download) zelv-fractal-rose-42-1920x1080-1700000000000.png', w: 1920, h: 1080, ppi: 72, bytes: 1234,
    at: 1700000000000,
  });
  jobs.setJobHooks({ nativeStillSize: () => ({ w: 0, h: 0, is3d: false }) });
  renders = [];
  await jobs.runExport({});
  assert.deepEqual(renders, [[1920, 1080, 72]], 'no canvas: 1920 × 1080');
  assert.deepEqual(labels.slice(0, 2), ['Exporting PNG…', 'PNG exported']);
});

test('inside the host runExport uploads the PNG under an encoded name and reports the host answer', async () => {
  const puts = [];
  let answer = { status: 200, text: '/home/u/.zelvora-lab/qa/a-b.png' };
  jobs.setJobHooks({
    isHosted: () => true,
    apiFetch: async (path, opts) => {
      puts.push({ path, ...opts });
      return { status: answer.status, text: async () => answer.text };
    },
  });
  const ok = await jobs.runExport({ res: '720p', ppi: 300, name: 'a b.png' });
  assert.equal(puts[0].path, '/api/export/png/file?name=a-b.png&w=1280&h=720&ppi=300');
  assert.equal(puts[0].method, 'PUT');
  assert.equal(puts[0].headers['Content-Type'], 'image/png');
  assert.equal(ok.path, answer.text);
  assert.equal(ok.ok, true);

  answer = { status: 400, text: 'unsafe file name: a..b.png' };
  const refused = await jobs.runExport({ name: 'a..b' });
  assert.deepEqual(refused, { error: 'unsafe file name: a..b.png', w: 1920, h: 1080, ppi: 72 });
  assert.equal(labels.at(-1), 'PNG export failed: unsafe file name: a..b.png');
  answer = { status: 503, text: '' };
  assert.equal((await jobs.runExport({})).error, 'HTTP 503');
});

test('runExport turns every failure into {error}, clears its flag, and refuses a second run while busy', async () => {
  let release;
  jobs.setJobHooks({ exportPngAt: () => new Promise((r) => { release = r; }) });
  const first = jobs.runExport({});
  await new Promise(setImmediate);
  labels = [];
  assert.deepEqual(await jobs.runExport({}), { busy: true, note: 'an export is already running' });
  assert.deepEqual(labels, [], 'the refused run announces nothing');
  release(null); // a size the renderer could not allocate
  assert.match((await first).error, /could not be rendered at 1920 × 1080/);

  for (const fail of [() => { throw new Error('out of memory'); }, () => Promise.reject('lost context')]) {
    jobs.setJobHooks({ exportPngAt: fail });
    const r = await jobs.runExport({});
    assert.equal(typeof r.error, 'string');
    assert.match(labels.at(-1), /^PNG export failed: (out of memory|lost context)$/);
  }
  // The export module's own exporter, on this page that cannot draw.
  jobs._resetJobsForTests();
  jobs.setJobHooks({ notifyAgent: (l) => labels.push(l) });
  assert.deepEqual(await jobs.runExport({}), { error: 'the 2D stage canvas is missing' });
  assert.equal(labels.at(-1), 'PNG export failed: the 2D stage canvas is missing');
});

test('queued exports and heals wait for the run under way and run in order; a direct call meanwhile is refused', async () => {
  const pending = [];
  jobs.setJobHooks({ exportPngAt: (w, h) => new Promise((r) => pending.push(() => r({ size: w * h }))) });
  const first = jobs.queueExport({ w: 100, h: 100, name: 'one' });
  const second = jobs.queueExport({ w: 200, h: 200, name: 'two' });
  const third = jobs.queueExport({ w: 300, h: 300, name: 'three' });
  await new Promise(setImmediate);
  assert.equal(pending.length, 1, 'one export renders at a time');
  assert.deepEqual(await jobs.runExport({}), { busy: true, note: 'an export is already running' });
  for (let i = 0; i < 3; i++) {
    await new Promise(setImmediate);
    pending[i]();
  }
  const reports = await Promise.all([first, second, third]);
  assert.deepEqual(reports.map((r) => [r.path, r.bytes]),
    [['(download) one.png', 10000], ['(download) two.png', 40000], ['(download) three.png', 90000]]);

  // A queued run whose turn comes while a direct call renders waits for that one too.
  const direct = jobs.runExport({ w: 64, h: 64, name: 'direct' });
  const queued = jobs.queueExport({ w: 128, h: 128, name: 'queued' });
  await new Promise(setImmediate);
  assert.equal(pending.length, 4);
  pending[3]();
  await new Promise(setImmediate);
  await new Promise(setImmediate);
  pending[4]();
  assert.deepEqual([(await direct).path, (await queued).path], ['(download) direct.png', '(download) queued.png']);

  const runs = [];
  jobs.setJobHooks({ healAll: (o) => new Promise((r) => runs.push(() => r({ healed: [], note: o.tag, at: 1 }))) });
  const heals = [jobs.queueHeal({ tag: 'a' }), jobs.queueHeal({ tag: 'b' })];
  await new Promise(setImmediate);
  assert.equal(runs.length, 1, 'one heal tunes the bands at a time');
  runs[0]();
  await heals[0];
  await new Promise(setImmediate);
  runs[1]();
  assert.deepEqual((await Promise.all(heals)).map((r) => r.note), ['a', 'b']);
});

test('runExport refuses while a video recording runs, renders nothing, and exports once it stops', async () => {
  setRecording(true);
  const refused = await jobs.runExport({ res: '720p' });
  setRecording(false);
  assert.deepEqual(refused, { error: 'a video recording is running; export the PNG once it has stopped' });
  assert.deepEqual([renders, labels], [[], []], 'the recording\'s 3D buffer is left alone');
  assert.equal((await jobs.runExport({ res: '720p' })).ok, true);
  assert.deepEqual(renders, [[1280, 720, 72]]);
});

test('runHeal posts its report, also without audio sliders or after a failure, and counts every healed entry', async () => {
  const posts = [];
  const pushes = [];
  jobs.setJobHooks({
    isHosted: () => true,
    schedulePush: () => pushes.push(1),
    apiFetch: async (path, opts) => {
      posts.push({ path, body: JSON.parse(opts.body) });
      throw new Error('host gone'); // ignored
    },
  });
  const empty = await jobs.runHeal();
  assert.deepEqual(empty.healed, []);
  assert.equal(posts[0].path, '/api/audio/heal/report');
  assert.deepEqual(posts[0].body, empty);
  assert.deepEqual(labels, ['Auto-Reactivity · tuning bands to audio…', 'Auto-Reactivity · tuned 0 band(s)']);
  assert.equal(pushes.length, 1, 'the mirror is refreshed even for no keys');

  jobs.setJobHooks({
    healAll: async () => ({ healed: [{ key: 'a:x', note: 'tuned' }, { key: 'a:y', stopped: true, note: 'stopped' }], note: '2', at: 1 }),
  });
  await jobs.runHeal({});
  assert.equal(labels.at(-1), 'Auto-Reactivity · tuned 2 band(s)', 'a band stopped during the run is counted too');

  // A failed run's report carries its time too, so a poller tells it from the last one.
  jobs.setJobHooks({ healAll: async () => { throw new Error('no input'); } });
  assert.deepEqual(await jobs.runHeal({}), { error: 'no input', at: 1700000000000 });
  assert.deepEqual(posts.at(-1).body, { error: 'no input', at: 1700000000000 });
  jobs.setJobHooks({ healAll: async () => null });
  assert.deepEqual(await jobs.runHeal({}), { error: 'auto-reactivity returned no report', at: 1700000000000 });

  let release;
  jobs.setJobHooks({ healAll: () => new Promise((r) => { release = r; }) });
  const first = jobs.runHeal({});
  assert.deepEqual(await jobs.runHeal({}), { busy: true, note: 'a heal is already running' });
  release({ healed: [], note: 'n', at: 2 });
  await first;
  jobs.setJobHooks({ healAll: async () => ({ healed: [], note: 'n', at: 3 }) });
  assert.equal((await jobs.runHeal({})).busy, undefined, 'the flag is clear again');
});

test('a slider resync that throws after a heal is logged; the heal still announces and posts its report', async () => {
  const posts = [];
  jobs.setJobHooks({
    isHosted: () => true,
    schedulePush: () => { throw new Error('mirror gone'); },
    apiFetch: async (path) => { posts.push(path); },
    healAll: async () => ({ healed: [{ key: 'a:x', note: 'tuned' }], note: '1', at: 1 }),
  });
  const report = await jobs.runHeal({});
  assert.equal(report.healed.length, 1);
  assert.equal(labels.at(-1), 'Auto-Reactivity · tuned 1 band(s)');
  assert.deepEqual(posts, ['/api/audio/heal/report']);
  const logged = console.warn.mock.calls.map((c) => JSON.parse(c.arguments[0])).map(({ module, msg, fields }) => [module, msg, fields]);
  assert.deepEqual(logged, [['agent.jobs', 'slider resync after the heal failed', { error: 'mirror gone' }]]);
});

test('band jobs: the error table, then save and apply through the real sliders without an undo entry', () => {
  installScenePage();
  _resetBandLibrary();
  resetUndo();
  pushSnapshot('session start');
  const depth = getStackDepth();
  const bass = findAnimator('color:hueStart');
  const cases = [
    [() => jobs.saveBand('  ', 'color:hueStart'), 'name required'],
    [() => jobs.saveBand(undefined, 'color:hueStart'), 'name required'],
    [() => jobs.saveBand('Bass', 'nope:nothing'), 'no slider "nope:nothing"'],
    [() => jobs.saveBand('Bass', 'color:hueStart'), '"color:hueStart" is not in audio mode'],
    [() => jobs.applyBand('Bass', 'nope:nothing'), 'no slider "nope:nothing"'],
    [() => jobs.applyBand('Bass', 'color:hueStart'), 'no saved band "Bass"'],
  ];
  bass.setMode('sine');
  for (const [run, error] of cases) assert.deepEqual(run(), { error });
  assert.throws(() => jobs.saveBand(42, 'color:hueStart'), TypeError, 'a name that is not text is a caller error');

  bass.setMode('audio', { lo: 40, hi: 120, gain: 2, signal: 'amplitude' });
  const saved = jobs.saveBand(' Bass ', 'color:hueStart');
  assert.equal(saved.ok, true);
  assert.equal(saved.name, 'Bass');
  assert.equal(saved.band.presetName, 'Bass');
  assert.equal(getBandPresetLibrary().find((e) => e.name === 'Bass').gain, 2);

  const key = 'render:stroke';
  const target = findAnimator(key);
  const range = [target.min, target.max];
  target.freq = 0.37;
  const applied = jobs.applyBand('Bass', key);
  assert.deepEqual({ ...applied, band: undefined }, { ok: true, name: 'Bass', key, band: undefined });
  assert.equal(target.mode, 'audio');
  assert.deepEqual([target.audioBand.lo, target.audioBand.hi, target.audioBand.gain, target.audioBand.presetName], [40, 120, 2, 'Bass']);
  assert.deepEqual([target.min, target.max, target.freq], [...range, 0.37], 'range and frequency stay');
  assert.deepEqual(labels, ['Saved band preset "Bass"', `Applied band "Bass" to ${key}`]);
  assert.equal(getStackDepth(), depth, 'no undo entry');
});

test('a misspelt job hook fails at once instead of leaving the real one in place', () => {
  assert.throws(() => jobs.setJobHooks({ exportPngAtt: async () => {} }), { message: 'setJobHooks: unknown hook "exportPngAtt"' });
});

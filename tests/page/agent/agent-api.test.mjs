import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { registerPostRestoreHook } from '../../../scripts/scene/preset.js';
import { _resetForTests, pushSnapshot, unrecordedChange } from '../../../scripts/scene/undo.js';
import * as agent from '../../../scripts/agent/agent-api.js';

const flush = () => new Promise((r) => setImmediate(r));
/** A console warning written by the page log, as [module, msg, fields]. */
const logged = (args) => {
  const { module, msg, fields } = JSON.parse(args[0]);
  return [module, msg, fields];
};

// A fake /api: records every request and answers GET /api/state/pending with `queue`.
function fakeApi() {
  const api = { requests: [], queue: [], status: 200, body: null };
  api.fetch = async (path, opts = {}) => {
    api.requests.push({ path, method: opts.method || 'GET', body: opts.body, headers: opts.headers });
    if (path === '/api/state/pending') {
      const list = api.queue;
      api.queue = [];
      return { status: api.status, json: async () => (api.body !== null ? JSON.parse(api.body) : list) };
    }
    return { status: 200, json: async () => ({ ok: true }) };
  };
  api.posts = (path) => api.requests.filter((r) => r.method === 'POST' && r.path === path);
  return api;
}

let warnings;
let labels;
beforeEach((t) => {
  agent._resetAgentForTests();
  warnings = [];
  labels = [];
  t.mock.method(console, 'warn', (...a) => warnings.push(a));
  t.mock.method(console, 'log', () => {});
  agent.setAgentHooks({ notifyAgent: (l) => labels.push(l) });
});
afterEach(() => {
  agent._resetAgentForTests();
  delete globalThis.__zelv;
});

test('spectrum buckets follow floor(b·n/32) for 200 and 16 bins', () => {
  const ramp = (n, f = (i) => i) => Uint8Array.from({ length: n }, (_, i) => f(i));
  const b200 = agent.spectrumBuckets(ramp(200));
  // Bucket 0 is bins 0..5, 1 is 6..11, 2 is 12..17, 3 is 18..24; a ramp's maximum is its last bin.
  assert.deepEqual(b200.spectrum.slice(0, 4), [5, 11, 17, 24]);
  assert.equal(b200.spectrum[31], 199);
  assert.equal(b200.peak, 199);
  assert.equal(b200.sumSq, Array.from(ramp(200)).reduce((s, v) => s + v * v, 0));

  const b16 = agent.spectrumBuckets(ramp(16, (i) => i + 1));
  for (let b = 0; b < 32; b += 2) assert.equal(b16.spectrum[b], 0, `bucket ${b} is empty`);
  assert.equal(b16.spectrum[1], 1);
  assert.equal(b16.spectrum[31], 16);

  assert.deepEqual(agent.spectrumBuckets(null).spectrum, new Array(32).fill(0));
});

test('audio summary: active only with a source and bins; rms rounds halves upward', () => {
  let source = 'off';
  let bins = null;
  agent.setAgentHooks({
    getActiveSource: () => source, getAudioBinData: () => bins, getAudioSampleRate: () => 48000,
    getAudioFftSize: () => 4096, getSystemPitchHz: () => 440, getSystemCentroidHz: () => 900,
    getSystemFlux: () => 0.5, getSystemSpectrumEnergy: () => 12,
  });
  const off = agent.audioSnapshot();
  assert.deepEqual(off, {
    source: 'off', active: false, sampleRate: 48000, fftSize: 4096, binCount: 0, peak: 0, rms: 0,
    pitchHz: 440, centroidHz: 900, flux: 0.5, spectrumEnergy: 12, spectrum: new Array(32).fill(0),
  });
  source = 'system';
  assert.equal(agent.audioSnapshot().active, false, 'no bins yet');
  bins = new Uint8Array([1, 2]);
  const on = agent.audioSnapshot();
  assert.equal(on.active, true);
  assert.equal(on.rms, 1.58);
  assert.equal(on.peak, 2);
  bins = new Uint8Array(4).fill(0);
  bins[0] = 2; // sqrt(4/4) = 1
  assert.equal(agent.audioSnapshot().rms, 1);
});

test('band records: audio-bound sliders only, with defaults and rounding', () => {
  const anim = [
    { group: 'color', key: 'hueStart', mode: 'sine', audioBand: { lo: 1, hi: 2 }, min: 0, max: 1 },
    { group: 'effect', key: 'glow', mode: 'audio', audioBand: { lo: 60, hi: 250 }, min: 0, max: 5 },
    {
      group: 'layer', key: 'count', mode: 'audio', min: 1, max: 8, lastLevel: 1.23456, levelPeak: 0.99, levelEMA: 0.95,
      audioBand: { lo: 2000, hi: 8000, signal: 'flux', gain: 2, noiseFloor: 12, presetName: 'hat' },
    },
    { group: 'x', key: 'y', mode: 'audio', audioBand: null },
  ];
  agent.setAgentHooks({ animators: () => anim });
  assert.deepEqual(agent.bandsSnapshot(), [
    {
      key: 'effect:glow', lo: 60, hi: 250, signal: 'amplitude', gain: 1, noiseFloor: null, presetName: null,
      level: 0, peak: 0, ema: 0, min: 0, max: 5, saturated: false, lowDynamics: true,
    },
    {
      key: 'layer:count', lo: 2000, hi: 8000, signal: 'flux', gain: 2, noiseFloor: 12, presetName: 'hat',
      level: 1.235, peak: 0.99, ema: 0.95, min: 1, max: 8, saturated: true, lowDynamics: true,
    },
  ]);
});

test('deepMerge merges plain objects and replaces everything else, leaving base alone', () => {
  const base = { color: { hueStart: 0.58, sat: 0.85 }, layers: { count: 1 }, list: [1, 2], n: 1 };
  const frozen = JSON.stringify(base);
  assert.deepEqual(agent.deepMerge(base, { color: { hueStart: 0.7 } }), {
    color: { hueStart: 0.7, sat: 0.85 }, layers: { count: 1 }, list: [1, 2], n: 1,
  });
  assert.deepEqual(agent.deepMerge(base, { list: [3], layers: null, color: 5 }), {
    color: 5, layers: null, list: [3], n: 1,
  });
  assert.deepEqual(agent.deepMerge(base, { n: { a: 1 } }).n, { a: 1 });
  assert.equal(agent.deepMerge(base, null), null);
  assert.deepEqual(agent.deepMerge([1], { a: 1 }), { a: 1 });
  const polluted = agent.deepMerge(base, JSON.parse('{"__proto__":{"polluted":1},"color":{"constructor":{"x":1}}}'));
  assert.equal({}.polluted, undefined);
  assert.equal(polluted.polluted, undefined);
  assert.equal(polluted.color.constructor, Object);
  assert.equal(JSON.stringify(base), frozen);
});

test('the executor runs the thirteen kinds in order and skips everything else', async () => {
  const calls = [];
  const api = fakeApi();
  const rec = (name, ret) => (...args) => {
    calls.push([name, ...args]);
    if (ret instanceof Error) throw ret;
    return ret;
  };
  agent.setAgentHooks({
    apiFetch: api.fetch,
    snapshotState: () => ({ type: 'before' }),
    restoreState: rec('restoreState', true),
    pushSnapshot: rec('pushSnapshot', true),
    summarizeApply: (b, a) => `summary ${b.type} → ${a.type}`,
    undo: rec('undo', true),
    redo: rec('redo', false),
    setActiveTab: (n) => { calls.push(['setActiveTab', n]); return n === 'visual'; },
    scrollToControl: rec('scrollToControl', true),
    startTestTone: rec('startTestTone', { freqHz: 1000, bpm: 0 }),
    stopTestTone: rec('stopTestTone'),
    runHeal: rec('runHeal', Promise.resolve({ healed: [] })),
    runExport: rec('runExport', Promise.resolve({ ok: true })),
    saveBand: rec('saveBand', { error: 'no slider "x:y"' }),
    applyBand: rec('applyBand', { ok: true }),
    invoke: async (cmd) => {
      calls.push(['invoke', cmd]);
      if (cmd === 'close_controls_window') throw new Error('gone');
      return null;
    },
  });
  api.queue = [
    { kind: 'apply', snap: null },
    { kind: 'apply', snap: { type: 'rose' } },
    { kind: 'eval', code: 'globalThis.hacked = 1' },
    { kind: '__proto__' },
    { kind: 'toString' },
    { kind: 'constructor' },
    null, 5, 'undo', { kind: 5 }, {},
    { kind: 'undo' },
    { kind: 'redo' },
    { kind: 'ui.tab', name: 'Visual' },
    { kind: 'ui.tab', name: 'visual' },
    { kind: 'ui.tab' },
    { kind: 'ui.scroll', target: 'color:hueStart' },
    { kind: 'ui.scroll', target: '' },
    { kind: 'audio.tone' },
    { kind: 'audio.toneStop' },
    { kind: 'audio.heal', opts: 5 },
    { kind: 'export.png', opts: { res: '4K' } },
    { kind: 'audio.bandSave', name: 'Bass', key: 'x:y' },
    { kind: 'audio.bandApply', name: 'Bass', key: 'effect:glow' },
    { kind: 'window.detach' },
    { kind: 'window.reattach' },
  ];
  await agent.pollPending();
  await flush();
  assert.equal(globalThis.hacked, undefined);
  assert.deepEqual(calls, [
    ['restoreState', { type: 'rose' }],
    ['pushSnapshot', 'agent:apply(http)'],
    ['undo'],
    ['redo'],
    ['setActiveTab', 'Visual'],
    ['setActiveTab', 'visual'],
    ['scrollToControl', 'color:hueStart'],
    ['startTestTone', {}],
    ['stopTestTone'],
    ['runHeal', 5],
    ['runExport', { res: '4K' }],
    ['saveBand', 'Bass', 'x:y'],
    ['applyBand', 'Bass', 'effect:glow'],
    ['invoke', 'open_controls_window'],
    ['invoke', 'close_controls_window'],
  ]);
  assert.deepEqual(labels, [
    'summary before → rose', 'Undo', 'Opened visual tab', 'Scrolled to color:hueStart', 'Test tone · 1000 Hz @ 0 BPM',
    'Stopped test tone', 'Detached control panel',
  ]);
  assert.deepEqual(warnings.map((w) => w[0]), ['[agent-api] bandSave:', '[agent-api] reattach:']);
  assert.deepEqual(agent.COMMAND_KINDS, [
    'apply', 'undo', 'redo', 'ui.tab', 'ui.scroll', 'audio.tone', 'audio.toneStop', 'audio.heal', 'export.png',
    'audio.bandSave', 'audio.bandApply', 'window.detach', 'window.reattach',
  ]);
});

test('a throwing command is logged and the rest of the batch still runs', async () => {
  const ran = [];
  const api = fakeApi();
  agent.setAgentHooks({
    apiFetch: api.fetch,
    undo: () => { throw new Error('boom'); },
    setActiveTab: (n) => { ran.push(n); return true; },
  });
  api.queue = [{ kind: 'ui.tab', name: 'source' }, { kind: 'undo' }, { kind: 'ui.tab', name: 'camera' }];
  await agent.pollPending();
  assert.deepEqual(ran, ['source', 'camera']);
  assert.equal(warnings.length, 1);
  assert.equal(warnings[0][0], '[agent-api] pending action failed:');
  assert.equal(warnings[0][1], 'undo');
  assert.equal(warnings[0][2].message, 'boom');
});

test('a drain that fails, is not 2xx, is not JSON or is not an array runs nothing', async () => {
  let undos = 0;
  const api = fakeApi();
  agent.setAgentHooks({ apiFetch: api.fetch, undo: () => { undos++; return true; } });
  api.status = 401;
  api.queue = [{ kind: 'undo' }];
  await agent.pollPending();
  api.status = 200;
  api.body = '{"kind":"undo"}';
  await agent.pollPending();
  api.body = 'not json';
  await agent.pollPending();
  api.body = null;
  agent.setAgentHooks({ apiFetch: async () => { throw new TypeError('network'); } });
  await agent.pollPending();
  assert.equal(undos, 0);
  assert.deepEqual(warnings, []);
});

test('ten pushes within 200 ms send one POST 250 ms after the last', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  let hue = 0;
  agent.setAgentHooks({
    apiFetch: api.fetch, snapshotState: () => ({ hue }), getStackDepth: () => 3, getRedoDepth: () => 0,
    canUndo: () => true, canRedo: () => false,
  });
  for (let i = 0; i < 10; i++) {
    hue = i;
    agent.schedulePush();
    t.mock.timers.tick(20);
  }
  hue = 42; // the push carries the scene as it is when the timer fires
  t.mock.timers.tick(250 - 20 - 1);
  await flush();
  assert.equal(api.posts('/api/state').length, 0);
  t.mock.timers.tick(1);
  await flush();
  const posts = api.posts('/api/state');
  assert.equal(posts.length, 1);
  assert.deepEqual(JSON.parse(posts[0].body), { state: { hue: 42 }, stack: { undo: 3, redo: 0, canUndo: true, canRedo: false } });
  assert.equal(posts[0].headers['Content-Type'], 'application/json');
  t.mock.timers.tick(1000);
  await flush();
  assert.equal(api.posts('/api/state').length, 1);

  // A snapshot that throws gives up silently.
  agent.setAgentHooks({ snapshotState: () => { throw new Error('x'); } });
  agent.schedulePush();
  t.mock.timers.tick(250);
  await flush();
  assert.equal(api.posts('/api/state').length, 1);
});

test('a scene with a lone surrogate is pushed as well-formed text; a refused push is logged once per run of failures', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  let reply = { status: 200, text: async () => '{"ok":true}' };
  const fetchState = async (path, opts) => {
    await api.fetch(path, opts);
    // Like the host's JSON parser, refuse the escape of a lone surrogate.
    if (/(^|[^\\])(\\\\)*\\ud[89a-f]/.test(opts.body)) return { status: 400, text: async () => 'invalid JSON: lone surrogate' };
    return reply;
  };
  let scene = { name: 'cut \ud83c emoji', ['key\udfff']: 1, pair: '\ud83c\udfb5', text: 'a\\ud800b' };
  agent.setAgentHooks({
    isHosted: () => true, apiFetch: fetchState, snapshotState: () => scene, getStackDepth: () => 0, getRedoDepth: () => 0,
    canUndo: () => false, canRedo: () => false,
  });
  const push = async () => {
    agent.schedulePush();
    t.mock.timers.tick(250);
    for (let i = 0; i < 5; i++) await flush();
  };
  await push();
  const body = api.posts('/api/state').at(-1).body;
  assert.doesNotMatch(body, /(^|[^\\])(\\\\)*\\ud[89a-f]/);
  assert.deepEqual(JSON.parse(body).state, { name: 'cut \ufffd emoji', ['key\ufffd']: 1, pair: '\ud83c\udfb5', text: 'a\\ud800b' });
  assert.equal(agent.wellFormedJson('"\\\\\\ud800"'), '"\\\\\\ufffd"', 'an escape after an escaped backslash');
  assert.deepEqual(warnings, []);

  scene = { name: 'fine' };
  reply = { status: 413, text: async () => 'request body too large' };
  await push();
  await push();
  assert.deepEqual(warnings.map(logged), [['agent.api', 'state push failed', { error: '413: request body too large' }]], 'once for the run');
  reply = { status: 200, text: async () => '{"ok":true}' };
  await push();
  agent.setAgentHooks({ apiFetch: async () => { throw new TypeError('network'); } });
  await push();
  assert.equal(warnings.length, 2);
  assert.deepEqual(logged(warnings[1]), ['agent.api', 'state push failed', { error: 'network' }]);
});

/**
 * Hosted state pushes on a mocked clock: the scene from `scene`, each POST answered by `reply`.
 * `step(ms)` moves the clock on and lets the pushes run; `sent()` lists the hues posted so far.
 */
function hostedPushes(t, scene, reply) {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  agent.setAgentHooks({
    isHosted: () => true,
    apiFetch: async (path, opts) => {
      await api.fetch(path, opts);
      return reply(path, opts);
    },
    snapshotState: scene, getStackDepth: () => 0, getRedoDepth: () => 0, canUndo: () => false, canRedo: () => false,
  });
  return {
    step: async (ms) => {
      t.mock.timers.tick(ms);
      for (let i = 0; i < 5; i++) await flush();
    },
    sent: () => api.posts('/api/state').map((p) => JSON.parse(p.body).state.hue),
  };
}

test('one state push in flight at a time: a push due meanwhile goes when it is answered, with the scene of then', async (t) => {
  const held = [];
  let hue = 1;
  const { step, sent } = hostedPushes(t, () => ({ hue }), async () => {
    await new Promise((r) => held.push(r));
    return { status: 200, text: async () => '' };
  });
  agent.schedulePush();
  await step(250);
  hue = 2;
  agent.schedulePush();
  await step(250);
  hue = 3;
  agent.schedulePush();
  await step(250);
  assert.deepEqual(sent(), [1], 'nothing more while the first is on its way');
  held.shift()();
  await step(0);
  assert.deepEqual(sent(), [1, 3], 'then one push, of the newest scene');
  held.shift()();
  await step(60000);
  assert.deepEqual(sent(), [1, 3]);
});

test('a push whose answer never comes is given up at its deadline and goes again with the scene of then', async (t) => {
  const signals = [];
  let hang = true;
  let hue = 1;
  const { step, sent } = hostedPushes(t, () => ({ hue }), async (path, opts) => {
    signals.push(opts.signal);
    if (hang) await new Promise(() => {});
    return { status: 200, text: async () => '' };
  });
  agent.schedulePush();
  await step(250);
  hue = 2;
  agent.schedulePush(); // due while the first hangs
  await step(250);
  await step(agent.PUSH_DEADLINE_MS - 250 - 1);
  assert.deepEqual(sent(), [1], 'nothing more before the deadline');
  assert.equal(signals[0].aborted, false);
  await step(1);
  assert.equal(signals[0].aborted, true, 'the request is cancelled at its deadline');
  assert.deepEqual(sent(), [1, 2], 'the push due meanwhile goes at once, with the scene of then');

  // No push due: a hung push is sent again after the usual wait, with the scene of then.
  hue = 3;
  await step(agent.PUSH_DEADLINE_MS);
  assert.deepEqual(sent(), [1, 2]);
  hang = false;
  hue = 4;
  await step(2000); // the second failure in a row: 2 s, then the usual 250 ms
  await step(250);
  assert.deepEqual(sent(), [1, 2, 4], 'sent again once, with the scene at that moment');
  assert.deepEqual(warnings.map(logged), [['agent.api', 'state push failed', { error: `no answer within ${agent.PUSH_DEADLINE_MS} ms` }]]);
  await step(60000);
  assert.equal(sent().length, 3, 'nothing more once a push went through');
});

test('a push refused for a reason that may pass goes again with the scene of then; a newer push or a 4xx ends it', async (t) => {
  const replies = [];
  let hue = 1;
  const { step, sent } = hostedPushes(t, () => ({ hue }), async () => {
    const r = replies.shift();
    if (r === 'throw') throw new TypeError('network');
    if (r === 503) return { status: 503, headers: new Headers({ 'Retry-After': '3' }), text: async () => 'busy' };
    return { status: r || 200, text: async () => '' };
  });
  // 503: its Retry-After (3 s); then the host out of reach, the second failure in a row: 2 s.
  // Each retry is a push: it goes after the usual 250 ms.
  replies.push(503, 'throw');
  agent.schedulePush();
  await step(250);
  hue = 2;
  await step(2999);
  await step(1);
  assert.deepEqual(sent(), [1]);
  await step(250);
  assert.deepEqual(sent(), [1, 2], 'the busy reply\'s Retry-After is kept');
  hue = 3;
  await step(1999);
  await step(1);
  await step(250);
  assert.deepEqual(sent(), [1, 2, 3], 'the retry carries the scene as it is then');
  await step(60000);
  assert.equal(sent().length, 3, 'nothing more once a push went through');

  // A newer push takes the place of a pending retry; a 4xx is not tried again.
  replies.push(500);
  agent.schedulePush();
  await step(250);
  agent.schedulePush();
  await step(250);
  await step(60000);
  assert.equal(sent().length, 5);
  replies.push(413);
  agent.schedulePush();
  await step(250);
  await step(60000);
  assert.equal(sent().length, 6);
});

test('inside the host an undo and a change outside the history re-arm the push, so the mirror shows the scene on screen', async (t) => {
  const page = installScenePage();
  try {
    _resetForTests();
    registerPostRestoreHook((label) => pushSnapshot(label));
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    const api = fakeApi();
    agent.setAgentHooks({ isHosted: () => true, apiFetch: api.fetch });
    pushSnapshot('session start');
    agent.installAgentApi();
    assert.equal(typeof globalThis.__zelv, 'object');
    t.mock.timers.tick(250);
    await flush();
    assert.equal(api.posts('/api/state').length, 1, 'the booted scene is pushed once');

    state.color.hueStart = 0.9;
    pushSnapshot('slider:color:hueStart');
    t.mock.timers.tick(250);
    await flush();
    assert.equal(JSON.parse(api.posts('/api/state').at(-1).body).state.color.hueStart, 0.9);

    assert.equal(globalThis.__zelv.undo(), true);
    t.mock.timers.tick(250);
    await flush();
    const after = JSON.parse(api.posts('/api/state').at(-1).body);
    assert.equal(api.posts('/api/state').length, 3);
    assert.equal(after.state.color.hueStart, 0.58);
    assert.deepEqual(after.stack, { undo: 1, redo: 1, canUndo: false, canRedo: true });

    // The same through the queue: one poll tick runs the redo, the push follows 250 ms later.
    api.queue = [{ kind: 'redo' }];
    t.mock.timers.tick(250);
    await flush();
    assert.equal(state.color.hueStart, 0.9);
    t.mock.timers.tick(250);
    await flush();
    assert.equal(JSON.parse(api.posts('/api/state').at(-1).body).state.color.hueStart, 0.9);

    // A type pick pushes no undo step; the mirror follows it all the same.
    const pushed = api.posts('/api/state').length;
    state.type = 'rose';
    unrecordedChange('type');
    t.mock.timers.tick(250);
    await flush();
    assert.equal(api.posts('/api/state').length, pushed + 1);
    assert.equal(JSON.parse(api.posts('/api/state').at(-1).body).state.type, 'rose');
  } finally {
    page.drain();
  }
});

test('the tick posts audio and bands only when there is something to report', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  let source = 'off';
  const anim = [];
  agent.setAgentHooks({
    isHosted: () => true, apiFetch: api.fetch, snapshotState: () => ({}), registerPostPushHook: () => {},
    registerHistoryMoveListener: () => {}, getActiveSource: () => source,
    getAudioBinData: () => (source === 'off' ? null : new Uint8Array([0, 10, 200])),
    animators: () => anim,
  });
  agent.installAgentApi();
  t.mock.timers.tick(250 * 4);
  await flush();
  assert.equal(api.requests.filter((r) => r.path === '/api/state/pending').length, 4);
  assert.deepEqual(api.requests.filter((r) => r.method === 'POST').map((r) => r.path), ['/api/state']);

  source = 'system';
  anim.push({ group: 'effect', key: 'glow', mode: 'audio', audioBand: { lo: 60, hi: 250 }, min: 0, max: 5 });
  t.mock.timers.tick(250);
  await flush();
  const audio = api.posts('/api/audio/snapshot');
  assert.equal(audio.length, 1);
  assert.equal(JSON.parse(audio[0].body).peak, 200);
  assert.equal(JSON.parse(api.posts('/api/audio/bands')[0].body).bands[0].key, 'effect:glow');
});

test('outside the host the object is installed and nothing polls or pushes', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  let synced = 0;
  agent.setAgentHooks({ isHosted: () => false, apiFetch: api.fetch, syncFeedMenuCheck: () => { synced++; } });
  agent.installAgentApi();
  t.mock.timers.tick(2000);
  await flush();
  assert.equal(api.requests.length, 0);
  assert.equal(synced, 0);
  assert.equal(globalThis.__zelv.version, '3.3.0');
});

// The member tree: a group is a record of its members, every leaf a function but the versions.
const shape = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v && typeof v === 'object' ? shape(v) : typeof v]));
const fns = (names) => Object.fromEntries(names.split(' ').map((n) => [n, 'function']));

test('__zelv has exactly the listed members', () => {
  const api = agent.buildZelvApi();
  assert.deepEqual(shape(api), {
    version: 'string',
    state: fns('get set patch'),
    ...fns('undo redo stack render resetType'),
    audio: {
      ...fns('snapshot bins bands testTone stopTone toneInfo heal saveBand applyBand bandLibrary'),
      pcm: fns('enable disable diagnose getMode getSampleRate'),
    },
    scope: fns('setToggle liveMonitor autoGain getToggle liveMonitorState autoGainState'),
    export: fns('png'),
    eula: { version: 'number', ...fns('status accept') },
    ui: {
      ...fns('tab currentTab tabs scrollTo math mathVisible mathState mathInfo mathInfoVisible mathInfoState'),
      mathAudio: fns('play stop current'),
    },
    feed: fns('enable enabled note'),
  });
  assert.equal(api.eula.version, 3);
});

test('members announce what they did, and only on success', async () => {
  let restoreOk = false;
  const math = [];
  agent.setAgentHooks({
    snapshotState: () => ({ type: 'rose', color: { hueStart: 0.5, sat: 1 } }),
    restoreState: () => restoreOk,
    pushSnapshot: (l) => labels.push(`push ${l}`),
    summarizeApply: (b, a) => `applied ${JSON.stringify(a.color)}`,
    setActiveTab: (n) => n === 'camera',
    mathMode: { enable: (on) => { math.push(on); return true; }, visible: () => true, snapshot: () => ({}) },
  });
  const api = agent.buildZelvApi();
  assert.equal(api.state.set({ type: 'x' }), false);
  assert.deepEqual(labels, [], 'a refused scene pushes and announces nothing');
  restoreOk = true;
  assert.equal(api.state.patch({ color: { hueStart: 0.7 } }), true);
  assert.deepEqual(labels, ['push agent:patch', 'applied {"hueStart":0.7,"sat":1}']);
  labels.length = 0;
  assert.equal(api.ui.tab('Visual'), false);
  assert.equal(api.ui.tab('camera'), true);
  assert.equal(api.ui.math(1), true);
  assert.equal(api.ui.math(1), true);
  assert.equal(api.feed.note(42), true);
  assert.deepEqual(labels, ['Opened camera tab', 'Math Mode on', 'Math Mode on', '42']);
  assert.deepEqual(math, [true, true]);
  const tabs = api.ui.tabs();
  tabs.push('x');
  assert.deepEqual(api.ui.tabs(), ['source', 'visual', 'camera', 'export']);
});

test('scope toggles: false off scope types, null reads on other types, quiet when unchanged', async () => {
  const { TYPES_SCOPES } = await import('../../../scripts/core/types-scopes.js');
  const entry = TYPES_SCOPES['scope-oscilloscope'];
  const saved = { type: state.type, params: state.params, controls: entry.controls };
  const changes = [];
  let rebuilt = 0;
  agent.setAgentHooks({ scheduleRender: () => {}, buildTypeControls: () => { rebuilt++; } });
  try {
    entry.controls = [['amplitude', 'Amplitude', 0, 2, 0.01], { kind: 'toggle', key: 'autoGain', label: 'Auto gain', onChange: (v) => changes.push(v) }];
    const api = agent.buildZelvApi();
    state.type = 'fractal-rose';
    state.params = { live: 1 };
    assert.equal(await api.scope.autoGain(true), false);
    assert.equal(api.scope.liveMonitorState(), null);
    state.type = 'scope-oscilloscope';
    state.params = { autoGain: 0, live: 1 };
    assert.equal(await api.scope.liveMonitor(false), false, 'no such toggle on this scope');
    assert.equal(await api.scope.autoGain(true), true);
    assert.equal(await api.scope.autoGain(true), true);
    assert.equal(state.params.autoGain, 1);
    assert.deepEqual(changes, [true]);
    assert.deepEqual(labels, ['Scope Auto gain on']);
    assert.equal(rebuilt, 1);
    assert.equal(api.scope.autoGainState(), true);
    assert.equal(api.scope.getToggle('missing'), null);
  } finally {
    Object.assign(state, { type: saved.type, params: saved.params });
    entry.controls = saved.controls;
  }
});

test('a feed menu check that throws at install and a sidebar rebuild that throws after a scope toggle are logged', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const api = fakeApi();
  agent.setAgentHooks({
    isHosted: () => true, apiFetch: api.fetch, snapshotState: () => ({}), registerPostPushHook: () => {},
    registerHistoryMoveListener: () => {}, syncFeedMenuCheck: () => { throw new Error('no menu bar'); },
  });
  agent.installAgentApi();
  assert.deepEqual(warnings.map(logged), [['agent.api', 'feed menu check failed', { error: 'no menu bar' }]]);
  t.mock.timers.tick(250);
  await flush();
  assert.equal(api.posts('/api/state').length, 1, 'the mirror starts all the same');

  const { TYPES_SCOPES } = await import('../../../scripts/core/types-scopes.js');
  const entry = TYPES_SCOPES['scope-oscilloscope'];
  const saved = { type: state.type, params: state.params, controls: entry.controls };
  agent.setAgentHooks({ scheduleRender: () => {}, buildTypeControls: () => { throw new Error('sidebar gone'); } });
  try {
    entry.controls = [{ kind: 'toggle', key: 'autoGain', label: 'Auto gain' }];
    Object.assign(state, { type: 'scope-oscilloscope', params: { autoGain: 0 } });
    assert.equal(await agent.buildZelvApi().scope.autoGain(true), true);
    assert.equal(state.params.autoGain, 1);
    assert.deepEqual(logged(warnings[1]), ['agent.api', 'type controls rebuild after a scope toggle failed', { key: 'autoGain', error: 'sidebar gone' }]);
  } finally {
    Object.assign(state, { type: saved.type, params: saved.params });
    entry.controls = saved.controls;
  }
});

test('a misspelt surface hook fails at once instead of leaving the real one in place', () => {
  assert.throws(() => agent.setAgentHooks({ notifyAgnt: () => {} }), { message: 'setAgentHooks: unknown hook "notifyAgnt"' });
});

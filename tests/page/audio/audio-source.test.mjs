import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';

const page = installFakePage(`<!doctype html><body>
  <select id="audiosource"><option value="off"></option><option value="mic"></option><option value="system"></option></select>
  <div id="micdevice-row"></div><select id="micdevice"></select>
  <div id="vu-bass"></div><div id="vu-mid"></div><div id="vu-high"></div></body>`);
const { state } = await import('../../../scripts/core/state.js');
const src = await import('../../../scripts/audio/audio-source.js');
const audio = await import('../../../scripts/audio/audio.js');
const remote = await import('../../../scripts/audio/audio-remote.js');
const { log } = await import('../../../scripts/core/log.js');

/** A BNS frame: magic '1' or '2', features (BNS2), bins. */
function bns({ v = 2, rate = 48000, features = [1000, 0.5, 0, 220], bins = new Uint8Array(1025), declaredBins } = {}) {
  const header = v === 2 ? 20 + 4 * features.length : 16;
  const buf = new Uint8Array(header + bins.length);
  const dv = new DataView(buf.buffer);
  buf.set([0x42, 0x4e, 0x53, v === 2 ? 0x32 : 0x31]);
  dv.setUint32(4, rate, true);
  dv.setUint32(8, declaredBins ?? bins.length, true);
  dv.setUint32(12, 1, true);
  if (v === 2) {
    dv.setUint32(16, features.length, true);
    features.forEach((f, i) => dv.setFloat32(20 + 4 * i, f, true));
  }
  buf.set(bins, header);
  return buf;
}

// A fake desktop host: commands answer from `answers`, channels are plain objects; the store
// takes every write and holds nothing to read.
let calls = [];
let answers = {};
function installHost() {
  globalThis.fetch = async (path, opts = {}) => (opts.method === 'PUT'
    ? { ok: true, status: 204, text: async () => '', json: async () => null }
    : { ok: false, status: 404, text: async () => 'not found', json: async () => null });
  window.__ZELV_HOST__ = {
    core: {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        const a = answers[cmd];
        return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
      },
      Channel: class { constructor() { this.onmessage = null; } },
    },
    event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
  };
}

const warnings = [];
const origWarn = log.warn;
beforeEach(() => {
  calls = [];
  answers = {};
  warnings.length = 0;
  log.warn = (mod, msg, fields) => warnings.push([mod, msg, fields]);
  delete window.__ZELV_HOST__;
  src._resetAudioSourceForTests();
  audio._resetAudioForTests();
  remote._resetAudioRemoteForTests();
  state.audio.enabled = false;
  state.audio.source = 'off';
  state.audio.gain = 1;
  state.audio.preset = 'musical';
});
afterEach(() => {
  log.warn = origWarn;
});

test('BNS decoding: both magics, feature counts, and malformed frames keep the last good values', async () => {
  installHost();
  await src.setSource('system');
  const bins = new Uint8Array(1025).map((_, i) => i % 256);
  assert.equal(src.decodeBnsFrame(bns({ bins })), true);
  assert.deepEqual([src.getSystemSampleRate(), src.getSystemBinCount(), src.getSystemCentroidHz(), src.getSystemFlux(), src.getSystemPitchHz()],
    [48000, 1025, 1000, 0.5, 220]);
  assert.deepEqual(Array.from(src.getSystemBins().subarray(0, 3)), [0, 1, 2]);
  const sum = bins.reduce((s, b) => s + b, 0);
  assert.equal(src.getSystemSpectrumEnergy(), sum / 1025);
  const buffer = src.getSystemBins();
  assert.equal(src.decodeBnsFrame(bns({ v: 1, rate: 44100, bins: new Uint8Array(1025).fill(9) })), true);
  assert.equal(src.getSystemBins(), buffer, 'the bin buffer is reused');
  assert.deepEqual([src.getSystemSampleRate(), src.getSystemCentroidHz(), src.getSystemFlux(), src.getSystemPitchHz()], [44100, 0, 0, 0]);
  assert.equal(src.decodeBnsFrame(bns({ features: [500, 0.25] })), true);
  assert.deepEqual([src.getSystemCentroidHz(), src.getSystemFlux(), src.getSystemPitchHz()], [500, 0.25, 0]);

  const bad = [
    [new Uint8Array(10), 'BNS frame too short'],
    [Uint8Array.from([0x42, 0x4e, 0x53, 0x33, ...new Array(20).fill(0)]), 'BNS magic mismatch'],
    [bns({ bins: new Uint8Array(10).fill(200), declaredBins: 1025 }), 'BNS bins truncated'],
    [bns({ features: [1, 2, 3, 4] }).subarray(0, 30), 'BNS2 features truncated'],
  ];
  for (const [frame, msg] of bad) {
    assert.equal(src.decodeBnsFrame(frame), false, msg);
    assert.equal(warnings.at(-1)[1], msg);
  }
  assert.equal(src.getSystemBins()[0], 0, 'the previous bins stay');
  assert.equal(src.getSystemFrameCount(), 3);
});

test('switching: unknown names, outside the host, and a failed switch leaves "off"', async () => {
  await assert.rejects(src.setSource('mix'), /^Error: bad source: mix$/);
  await assert.rejects(src.setSource('system'), /desktop host/);
  assert.equal(src.getActiveSource(), 'off');

  installHost();
  answers.start_system_audio = () => Promise.reject(new Error('stream connect denied'));
  await assert.rejects(src.setSource('system'), (e) => e.message.startsWith(src.PERMISSION_MESSAGE) && e.message.endsWith('\n\nUnderlying error: stream connect denied'));
  assert.equal(src.getActiveSource(), 'off');
  answers.start_system_audio = null;
  await src.setSource('system');
  assert.equal(src.getActiveSource(), 'system');
  assert.equal(calls.filter((c) => c[0] === 'start_system_audio').length, 2, 'the second request starts it again');
  src.decodeBnsFrame(bns());
  await src.setSource('off');
  assert.deepEqual(calls.at(-1), ['stop_system_audio', {}]);
  assert.deepEqual([src.getSystemBins(), src.getSystemSampleRate(), src.getSystemPitchHz(), src.getSystemFrameCount()], [null, 0, 0, 0]);
});

test('getters: system bins, rate and FFT size; mic defaults without an analyser', async () => {
  assert.deepEqual([audio.getAudioBinData(), audio.getAudioSampleRate(), audio.getAudioFftSize()], [null, 44100, 4096]);
  installHost();
  await src.setSource('system');
  assert.deepEqual([audio.getAudioBinData(), audio.getAudioSampleRate(), audio.getAudioFftSize()], [null, 48000, 4096]);
  src.decodeBnsFrame(bns());
  assert.equal(audio.getAudioBinData(), src.getSystemBins());
  assert.deepEqual([audio.getAudioSampleRate(), audio.getAudioFftSize()], [48000, 2048]);
});

test('meters: band ends at 48 kHz / 1025 bins, first dt 1/60 s, long gaps count 0.1 s, unknown preset is musical', async () => {
  installHost();
  assert.equal(await audio.enableSystem(), true);
  assert.equal(state.audio.enabled, true);
  assert.equal(document.getElementById('audiosource').value, 'system');
  // bassEnd = 10, midEnd = 85, highEnd = 341: the edges land in the next band.
  const bins = new Uint8Array(1025);
  bins.fill(255, 0, 10);
  bins[10] = 255;
  bins[85] = 255;
  src.decodeBnsFrame(bns({ bins }));
  state.audio.preset = 'no-such-preset';
  audio.updateAudio(1000);
  const { bass, mid, high } = audio.audioBands;
  assert.deepEqual([bass.current, mid.current, high.current], [1, 255 / 75 / 255, 255 / 256 / 255]);
  // musical attack τ = 5 ms at smoothing 0 and dt = 1/60 s.
  assert.ok(Math.abs(bass.smooth - (1 - Math.exp(-1000 / 60 / 5))) < 1e-12);
  audio.updateVUMeter();
  assert.equal(document.getElementById('vu-bass').style.width, `${(bass.smooth * 100).toFixed(1)}%`);
  src.decodeBnsFrame(bns());
  const before = bass.smooth;
  audio.updateAudio(3000);
  assert.ok(Math.abs(bass.smooth - before * Math.exp(-100 / 50)) < 1e-12, 'release over a capped 0.1 s');
  let t = 3000;
  for (const name of ['toString', 'constructor', '__proto__', 'hasOwnProperty']) {
    state.audio.preset = name;
    audio.updateAudio((t += 16));
    assert.ok(Number.isFinite(bass.smooth), `an inherited name "${name}" reads as no preset`);
  }
  audio.disableAudio();
  assert.equal(state.audio.enabled, false);
  assert.equal(parseFloat(document.getElementById('vu-bass').style.width), 0);
});

test('enable: a pending request is shared by its own source only; failures answer false', async () => {
  installHost();
  let release;
  answers.start_system_audio = () => new Promise((r) => { release = r; });
  const sys1 = audio.enableSystem();
  const sys2 = audio.enableSystem();
  const mic = audio.enableMic(); // no microphone in this page: fails on its own
  release(null);
  assert.deepEqual(await Promise.all([sys1, sys2, mic]), [true, true, false]);
  assert.equal(sys1, sys2);
  assert.equal(src.getActiveSource(), 'off', 'the failed microphone switch tore system down');
  assert.equal(state.audio.enabled, true, 'enabled keeps its value after a failure');
  assert.equal(document.querySelector('.confirm-title, [role="dialog"]') !== null, true, 'the failure dialog is shown');
  assert.match(document.body.textContent, /no microphone found/);
  answers.start_system_audio = null;
  assert.equal(await audio.enableSystem(), true, 'system starts again');
});

test('the one audio state hook runs on every change: a later one replaces it, a throwing one is ignored, removed it runs no more', async () => {
  const seen = [];
  const settle = async (n) => { for (let i = 0; i < 50 && seen.length < n; i++) await new Promise((r) => setImmediate(r)); };
  const change = () => {
    state.audio.enabled = true;
    audio.disableAudio();
  };
  const offFirst = audio.registerAudioStateHook(() => seen.push('first'));
  change();
  await settle(1);
  assert.deepEqual(seen, ['first']);

  // A second registration replaces the first; the first's remover no longer removes anything.
  const off = audio.registerAudioStateHook(() => seen.push('feed and echo'));
  offFirst();
  change();
  await settle(2);
  assert.deepEqual(seen, ['first', 'feed and echo']);

  // A hook that throws is logged; the change itself goes through.
  audio.registerAudioStateHook(() => { throw new Error('boom'); });
  change();
  for (let i = 0; i < 50 && warnings.length === 0; i++) await new Promise((r) => setImmediate(r));
  assert.equal(state.audio.enabled, false);
  assert.deepEqual(warnings.map(([mod, msg, fields]) => [mod, msg, fields.error]), [['audio', 'state hook threw', 'boom']]);

  const offLast = audio.registerAudioStateHook(() => seen.push('last'));
  offLast();
  change();
  await settle(3);
  assert.deepEqual(seen, ['first', 'feed and echo'], 'a removed hook runs no more');
  off();
});

test('device list: filled and watched only once the first frame is painted, then kept current', async (t) => {
  let inputs = [{ kind: 'audioinput', deviceId: 'a1', label: 'Desk mic' }, { kind: 'audiooutput', deviceId: 'o1', label: 'Speakers' }];
  let asked = 0;
  const listeners = [];
  const mediaDevices = {
    enumerateDevices: async () => { asked++; return inputs; },
    addEventListener: (type, fn) => listeners.push([type, fn]),
  };
  Object.defineProperty(globalThis, 'navigator', { value: { mediaDevices }, configurable: true, writable: true });
  globalThis.Option = window.Option;
  t.after(() => { delete globalThis.navigator; delete globalThis.Option; });
  const sel = document.getElementById('micdevice');
  sel.replaceChildren();
  const names = () => [...sel.options].map((o) => o.textContent);
  const until = async (what, ok) => {
    const end = Date.now() + 2000;
    while (!ok()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setImmediate(r));
    }
  };

  audio.wireAudioSource({ panel: false });
  page.frame();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual([asked, listeners.length, sel.options.length], [0, 0, 0], 'nothing asked before the first frame');
  page.frame();
  await until('the device list', () => sel.options.length > 0);
  assert.deepEqual(names(), ['Default (system)', 'Desk mic']);
  assert.deepEqual(listeners.map(([type]) => type), ['devicechange']);

  inputs = [...inputs, { kind: 'audioinput', deviceId: 'a2', label: 'USB mic' }];
  listeners[0][1]();
  await until('the changed device list', () => sel.options.length === 3);
  assert.deepEqual(names(), ['Default (system)', 'Desk mic', 'USB mic']);
});

test('a system frame forwarded to the panel survives the JSON of an event and decodes there', async () => {
  installHost();
  const sent = [];
  window.__ZELV_HOST__.event.emitTo = async (to, event, payload) => sent.push([to, event, JSON.parse(JSON.stringify(payload))]);
  const bins = Uint8Array.from({ length: 1025 }, (_, i) => i % 256);
  src.forwardBnsFrame(bns({ bins }).buffer);
  assert.deepEqual(sent.map(([to, event]) => [to, event]), [['controls', 'audio:bns']]);
  assert.equal(src.decodeBnsFrame(sent[0][2]), true);
  assert.deepEqual([...src.getSystemBins()], [...bins]);
  src.forwardBnsFrame({});
  assert.equal(sent.length, 1, 'nothing that is not bytes goes out');
});

test('wired as the control panel, an enable asks the render window and captures nothing here', async () => {
  installHost();
  const sent = [];
  window.__ZELV_HOST__.event.emitTo = async (to, event, payload) => sent.push([to, event, payload]);
  audio.wireAudioSource({ panel: true, remote: remote.requestRemoteSource });
  const started = audio.enableMic({ quiet: true });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent, [['main', 'audio:remote', { action: 'select', source: 'mic', quiet: true, request: 1 }]]);
  assert.equal(calls.length, 0, 'no capture command from the panel');
  remote.noteRemoteAudioState({ source: 'mic', enabled: true, request: 1 });
  assert.equal(await started, true);
  // What the panel shows comes from the render window's echo, not from a capture of its own.
  state.audio.enabled = false;
  audio.showCapturedSource();
  assert.equal(state.audio.enabled, false);
  remote.showRenderWindowAudio();
  assert.deepEqual([state.audio.enabled, state.audio.source], [true, 'mic']);

  // A failure the render window echoes is this window's failure text; an earlier request that
  // is still open is answered by the same echo.
  const first = audio.enableSystem();
  await new Promise((r) => setImmediate(r));
  const second = audio.enableMic({ quiet: true });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent.slice(1).map(([, , p]) => [p.source, p.request]), [['system', 2], ['mic', 3]]);
  remote.noteRemoteAudioState({ source: 'off', enabled: false, request: 3, error: 'no microphone found' });
  assert.deepEqual([await first, await second, audio.getLastEnableError()], [false, false, 'no microphone found']);
});

test('a microphone asked for inside the host: no input there fails at once without touching the engine; a request that never answers fails after its limit', async (t) => {
  installHost();
  let inputs = [];
  const plainFetch = globalThis.fetch;
  globalThis.fetch = async (path, opts) => (String(path).startsWith('/api/audio/devices')
    ? { ok: true, status: 200, json: async () => inputs }
    : plainFetch(path, opts));
  // The engine's audio graph and capture: each use is counted.
  let contexts = 0;
  const node = () => ({ connect() {}, disconnect() {}, gain: {}, stream: {}, frequencyBinCount: 2048 });
  window.AudioContext = class {
    constructor() {
      contexts += 1;
      Object.assign(this, { state: 'running', sampleRate: 48000, destination: node() });
    }
    createAnalyser() { return node(); }
    createGain() { return node(); }
    createMediaStreamDestination() { return node(); }
  };
  let stopped = 0;
  let answer = null;
  const asks = [];
  Object.defineProperty(globalThis, 'navigator', { configurable: true, writable: true, value: { mediaDevices: {
    enumerateDevices: async () => [],
    getUserMedia: () => new Promise((resolve) => {
      asks.push(1);
      answer = () => resolve({ getTracks: () => [{ stop: () => { stopped += 1; } }], getAudioTracks: () => [] });
    }),
  } } });
  t.after(() => {
    delete window.AudioContext;
    delete globalThis.navigator;
    globalThis.fetch = plainFetch;
  });

  document.getElementById('audiosource').value = 'mic';
  assert.equal(await audio.enableMic({ quiet: true }), false);
  assert.equal(audio.getLastEnableError(), 'no microphone found');
  assert.deepEqual([contexts, asks.length], [0, 0], 'neither the audio graph nor a capture request');
  assert.equal(document.getElementById('audiosource').value, 'off');

  inputs = [{ name: 'USB mic', is_default: true }];
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const started = audio.enableMic({ quiet: true });
  for (let i = 0; i < 50 && !asks.length; i++) await new Promise((r) => setImmediate(r));
  assert.equal(asks.length, 1, audio.getLastEnableError());
  t.mock.timers.tick(src.CAPTURE_TIMEOUT_MS);
  assert.equal(await started, false);
  assert.equal(audio.getLastEnableError(), `The microphone did not start: no answer within ${src.CAPTURE_TIMEOUT_MS / 1000} s`);
  assert.equal(src.getActiveSource(), 'off');
  answer();
  await new Promise((r) => setImmediate(r));
  assert.equal(stopped, 1, 'a stream that comes after the limit is stopped');
});

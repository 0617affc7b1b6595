// The encoder choice and the encoder sink against a scripted fake encoder and muxer: every way
// an encoder can fail on the way in and during a recording.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { _setEncoderEnv, FLUSH_MS, openVideoSink, pickEncoder, SELF_TEST_MS } from '../../../scripts/export/video-encoder.js';
import { encoderCandidates, encoderConfig } from '../../../scripts/export/video-plan.js';

// Behaviour per codec: support true | false | 'throw'; configure 'throw'; encode 'ok' (a chunk
// per frame) | 'error' (the error callback) | 'silent'; failAt n (a chunk for each of the
// first n - 1 frames, then the error callback on frame n); flush 'hang'.
let script;
let log;
let timers;
const behaviour = (codec) => ({ support: true, encode: 'ok', ...(script[codec] || script['*'] || {}) });

class FakeEncoder {
  static isConfigSupported(config) {
    log.push(`supported? ${config.codec}`);
    const b = behaviour(config.codec);
    if (b.support === 'throw') return Promise.reject(new TypeError('bad config'));
    return Promise.resolve({ supported: b.support, config });
  }

  constructor({ output, error }) {
    this.output = output;
    this.error = error;
    this.state = 'unconfigured';
    this.encodeQueueSize = 0;
    FakeEncoder.made += 1;
  }

  configure(config) {
    this.b = behaviour(config.codec);
    this.codec = config.codec;
    if (this.b.configure === 'throw') throw new Error('configure refused');
    this.state = 'configured';
  }

  encode(frame, { keyFrame }) {
    if (this.state !== 'configured') throw new Error('encode on a closed encoder');
    this.encoded = (this.encoded || 0) + 1;
    if (this.b.encode === 'error') queueMicrotask(() => this.error(new Error('encoder crashed')));
    if (this.encoded === this.b.failAt) {
      // A failed encoder is closed and reports once, as WebCodecs does.
      this.state = 'closed';
      queueMicrotask(() => this.error(new Error('encoder crashed')));
      return;
    }
    if (this.b.encode === 'ok') {
      const chunk = { timestamp: frame.timestamp, type: keyFrame ? 'key' : 'delta' };
      queueMicrotask(() => this.output(chunk, keyFrame ? { decoderConfig: { codec: this.codec } } : undefined));
    }
  }

  flush() {
    if (this.b.flush === 'hang') return new Promise(() => {});
    return new Promise((r) => setImmediate(r));
  }

  close() {
    this.state = 'closed';
  }
}

class FakeFrame {
  constructor(source, init) {
    this.timestamp = init.timestamp;
    this.closed = false;
    FakeFrame.open += 1;
  }

  close() {
    if (!this.closed) FakeFrame.open -= 1;
    this.closed = true;
  }
}

// A muxer that keeps what it is given.
// A muxer packet: times in seconds. The fake encoder's chunks carry no duration, as some
// engines' chunks do not.
class FakePacket {
  constructor(type, timestamp, duration) {
    Object.assign(this, { type, timestamp, duration });
  }

  clone({ duration }) {
    return new FakePacket(this.type, this.timestamp, duration);
  }
}
const stamps = (mux, key = 'timestamp') => mux.packets.map((p) => Math.round(p.packet[key] * 1e6));

// `addFails`: true refuses every packet, a number n refuses the n-th and those after it.
function fakeMuxer({ addFails = false } = {}) {
  const mux = { packets: [], finalized: false, format: null, canceled: false };
  class Output {
    constructor({ format, target }) {
      this.format = format;
      this.target = target;
      this.state = 'pending';
      mux.format = format.kind;
    }

    addVideoTrack(source, opts) {
      mux.frameRate = opts.frameRate;
      mux.codec = source.codec;
    }

    async start() { this.state = 'started'; }

    async finalize() {
      this.state = 'finalized';
      mux.finalized = true;
      this.target.buffer = new Uint8Array(mux.packets.length).buffer;
    }

    async cancel() {
      this.state = 'canceled';
      mux.canceled = true;
    }
  }
  return {
    mux,
    module: {
      Output,
      BufferTarget: class { buffer = null; },
      Mp4OutputFormat: class { kind = 'mp4'; },
      WebMOutputFormat: class { kind = 'webm'; },
      EncodedPacket: { fromEncodedChunk: (c) => new FakePacket(c.type, c.timestamp / 1e6, (c.duration ?? 0) / 1e6) },
      EncodedVideoPacketSource: class {
        constructor(codec) { this.codec = codec; }
        async add(packet, meta) {
          if (addFails === true || (typeof addFails === 'number' && mux.packets.length + 1 >= addFails)) throw new Error('muxer refused the packet');
          mux.packets.push({ packet, meta });
        }
      },
    },
  };
}

function useEnv(muxer = fakeMuxer()) {
  FakeEncoder.made = 0;
  FakeFrame.open = 0;
  _setEncoderEnv({
    VideoEncoder: FakeEncoder,
    VideoFrame: FakeFrame,
    MediaRecorder: { isTypeSupported: (t) => { log.push(`warm ${t}`); return false; } },
    loadMuxer: async () => muxer.module,
    makeCanvas: () => ({ getContext: () => null }),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    clearTimeout: () => {},
  });
  return muxer;
}

const settle = () => new Promise((r) => setImmediate(r));
async function fireTimers(ms) {
  await settle();
  for (const t of timers.splice(0)) if (t.ms === ms) t.fn();
}

beforeEach(() => {
  script = {};
  log = [];
  timers = [];
  useEnv();
});

test('the encoder choice warms the media stack, then skips every candidate that fails, for its reason', async () => {
  const [high, main, base, hevc, vp9] = encoderCandidates('mp4', 1920, 1080, 30, 6e6).map((c) => c.codec);
  script = {
    [high]: { support: false },
    [main]: { support: 'throw' },
    [base]: { encode: 'error' },
    [hevc]: { encode: 'silent' },
    [vp9]: { flush: 'hang', encode: 'silent' },
    vp8: { configure: 'throw' },
  };
  const tried = [];
  const picking = pickEncoder('mp4', 1920, 1080, 30, 6e6, tried);
  // The hanging self-test ends at its deadline (the earlier tests' deadlines were cleared).
  while (!tried.some((t) => t.startsWith(hevc))) await settle();
  await settle();
  assert.equal(timers.at(-1).ms, SELF_TEST_MS);
  timers.at(-1).fn();
  assert.equal(await picking, null);
  assert.equal(log[0], 'warm video/mp4');
  assert.deepEqual(tried, [
    `${high}: not supported`,
    `${main}: bad config`,
    `${base}: encoder crashed`,
    `${hevc}: no chunk from two frames`,
    `${vp9}: no chunk within 2 s`,
    'vp8: configure refused',
  ]);
  assert.equal(FakeFrame.open, 0, 'every test frame is closed');
});

test('the first candidate that encodes is taken, and its passed self-test is remembered', async () => {
  const [high] = encoderCandidates('mp4', 1280, 720, 30, 6e6);
  script = { [high.codec]: { encode: 'silent' } };
  const pick = await pickEncoder('mp4', 1280, 720, 30, 6e6);
  assert.equal(pick.candidate.codec, 'avc1.4D001F');
  assert.deepEqual(pick.config, encoderConfig(pick.candidate, 1280, 720, 30, 6e6));
  const made = FakeEncoder.made;
  assert.equal((await pickEncoder('mp4', 1280, 720, 30, 6e6)).candidate.codec, 'avc1.4D001F');
  assert.equal(FakeEncoder.made, made + 1, 'only the failing candidate is tested again');
});

async function openSink(format = 'mp4', muxer) {
  if (muxer) useEnv(muxer);
  const candidate = encoderCandidates(format, 640, 360, 30, 6e6)[0];
  return openVideoSink({ candidate, config: encoderConfig(candidate, 640, 360, 30, 6e6) });
}
const slot = (n, keyFrame = n === 0) => ({ timestamp: n * 33333, duration: 33333, keyFrame });

test('a recording muxes every encoded chunk, the first with its decoder config', async () => {
  for (const [format, type, container] of [['mp4', 'video/mp4', 'mp4'], ['webm', 'video/webm', 'webm']]) {
    const muxer = fakeMuxer();
    const sink = await openSink(format, muxer);
    for (let n = 0; n < 5; n++) sink.frame({}, slot(n));
    const blob = await sink.finish();
    assert.equal(blob.type, type);
    assert.equal(blob.size, 5);
    assert.equal(muxer.mux.format, container);
    assert.equal(muxer.mux.frameRate, 30);
    assert.equal(sink.chunks, 5);
    assert.deepEqual(stamps(muxer.mux), [0, 33333, 66666, 99999, 133332]);
    assert.ok(muxer.mux.packets[0].meta.decoderConfig);
    assert.equal(FakeFrame.open, 0);
  }
});

test("frames last their slots' length and the last one until the end of the recording", async () => {
  const cases = [
    // slots taken, end of the recording (µs), durations muxed (µs)
    [[0, 1, 5], 3000000, [33333, 33333, 2833335]],
    [[0, 1, 2], 90000, [33333, 33333, 33333]], // a stop inside the last slot: that slot's length
    [[0], 3000000, [3000000]],
  ];
  for (const [taken, endUs, want] of cases) {
    const muxer = fakeMuxer();
    const sink = await openSink('mp4', muxer);
    for (const n of taken) {
      sink.frame({}, slot(n));
      await settle();
    }
    await sink.finish(endUs);
    assert.deepEqual(stamps(muxer.mux, 'duration'), want, `${taken} to ${endUs}`);
    assert.equal(sink.frames, taken.length);
  }
});

test('failures before anything was encoded: an error, no chunks, a muxer refusing the first packet', async () => {
  script = { '*': { encode: 'error' } };
  let sink = await openSink();
  sink.frame({}, slot(0));
  await settle();
  assert.equal(sink.error.message, 'encoder crashed');
  sink.frame({}, slot(1)); // ignored once failed
  await assert.rejects(sink.finish(), /encoder crashed/);

  script = { '*': { encode: 'silent' } };
  sink = await openSink();
  sink.frame({}, slot(0));
  assert.equal(await sink.finish(), null, 'no chunk: no file');

  script = {};
  const refusing = fakeMuxer({ addFails: true });
  sink = await openSink('mp4', refusing);
  sink.frame({}, slot(0));
  await assert.rejects(sink.finish(), /muxer refused the packet/);
  sink.close();
  sink.close();
  assert.equal(refusing.mux.canceled, true);
  assert.equal(FakeFrame.open, 0);
});

test('an encoder or muxer failure part-way keeps the frames encoded before it, and says why', async () => {
  const cases = [
    ['an encoder error on the fifth frame', { '*': { failAt: 5 } }, {}, 4, /encoder crashed/],
    ['a muxer refusing the third packet', {}, { addFails: 3 }, 2, /muxer refused the packet/],
    ['a flush that never ends', { '*': { flush: 'hang' } }, {}, 8, /the encoder did not finish in time/],
  ];
  for (const [name, encoder, muxing, kept, why] of cases) {
    script = encoder;
    const muxer = fakeMuxer(muxing);
    const sink = await openSink('mp4', muxer);
    for (let n = 0; n < 8; n++) {
      sink.frame({}, slot(n));
      await settle();
    }
    const finishing = sink.finish();
    await fireTimers(FLUSH_MS);
    const blob = await finishing;
    assert.equal(blob?.size, kept, name);
    assert.equal(muxer.mux.finalized, true, name);
    assert.deepEqual(stamps(muxer.mux), [0, 33333, 66666, 99999, 133332, 166665, 199998, 233331].slice(0, kept), name);
    assert.match(sink.error?.message, why, name);
    assert.equal(sink.frames, kept, name);
    sink.close();
  }
  assert.equal(FakeFrame.open, 0);
});

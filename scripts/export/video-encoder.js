// Video through WebCodecs: picks an encoder that really works at the recording size, encodes
// canvas frames into it and muxes the chunks into an MP4 or WebM file in memory. The muxer is
// loaded on the first recording, not at boot.
import { encoderCandidates, encoderConfig } from './video-plan.js';
import { errText } from '../core/log.js';

export const SELF_TEST_MS = 2000;
export const FLUSH_MS = 10000;

const defaultEnv = () => ({
  VideoEncoder: globalThis.VideoEncoder,
  VideoFrame: globalThis.VideoFrame,
  MediaRecorder: globalThis.MediaRecorder,
  loadMuxer: () => import('../vendor/mediabunny.js'),
  makeCanvas: (w, h) => {
    if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(w, h);
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t),
});

let env = defaultEnv();

/** Test seam: replaces parts of the platform (encoder, frames, muxer, canvases, timers). */
export function _setEncoderEnv(partial) {
  env = partial ? { ...defaultEnv(), ...partial } : defaultEnv();
  passed.clear();
}

/** Whether this webview has WebCodecs video encoding. */
export const hasVideoEncoder = () => typeof env.VideoEncoder === 'function' && typeof env.VideoFrame === 'function';

/**
 * Wakes the webview's media stack before the first encoder. In WebKitGTK an encoder that is the
 * page's first GStreamer user has taken the web process down; a recorder type query first
 * prevents that.
 */
export function warmMediaStack() {
  try {
    env.MediaRecorder?.isTypeSupported?.('video/mp4');
  } catch {
    // nothing to warm
  }
}

function closeQuietly(encoder) {
  try {
    if (encoder && encoder.state !== 'closed') encoder.close();
  } catch {
    // already gone
  }
}

function withTimeout(promise, ms, message) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = env.setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, late]).finally(() => env.clearTimeout(timer));
}

const passed = new Set();

/**
 * Whether two frames at the configured size give an encoded chunk within SELF_TEST_MS. An
 * encoder may accept a configuration it cannot encode (a level too small for the size), so
 * a claim of support alone is not trusted.
 */
export function selfTest(config) {
  const key = JSON.stringify(config);
  if (passed.has(key)) return Promise.resolve({ ok: true });
  return new Promise((resolve) => {
    let encoder = null;
    let settled = false;
    const finish = (ok, why) => {
      if (settled) return;
      settled = true;
      env.clearTimeout(timer);
      closeQuietly(encoder);
      if (ok) passed.add(key);
      resolve(ok ? { ok } : { ok, why });
    };
    const timer = env.setTimeout(() => finish(false, `no chunk within ${SELF_TEST_MS / 1000} s`), SELF_TEST_MS);
    try {
      encoder = new env.VideoEncoder({ output: () => finish(true), error: (e) => finish(false, errText(e)) });
      encoder.configure(config);
      const cv = env.makeCanvas(config.width, config.height);
      const g = cv.getContext('2d');
      for (let i = 0; i < 2; i++) {
        if (g) {
          g.fillStyle = i ? '#ff8040' : '#2040ff';
          g.fillRect(0, 0, config.width, config.height);
        }
        const frame = new env.VideoFrame(cv, { timestamp: Math.round((i * 1e6) / config.framerate) });
        try {
          encoder.encode(frame, { keyFrame: i === 0 });
        } finally {
          frame.close();
        }
      }
      // Chunks come out before the flush resolves: a flush without one is a failed test.
      encoder.flush().then(() => finish(false, 'no chunk from two frames'), (e) => finish(false, errText(e)));
    } catch (e) {
      finish(false, errText(e));
    }
  });
}

/**
 * The first candidate for the format whose configuration the encoder says it supports and
 * that passes the self-test: {candidate, config}, or null with `tried` listing why each failed.
 */
export async function pickEncoder(format, w, h, fps, bps, tried = []) {
  warmMediaStack();
  for (const candidate of encoderCandidates(format, w, h, fps, bps)) {
    const config = encoderConfig(candidate, w, h, fps, bps);
    let supported;
    try {
      supported = !!(await env.VideoEncoder.isConfigSupported(config))?.supported;
    } catch (e) {
      tried.push(`${candidate.codec}: ${errText(e)}`);
      continue;
    }
    if (!supported) {
      tried.push(`${candidate.codec}: not supported`);
      continue;
    }
    const test = await selfTest(config);
    if (test.ok) return { candidate, config };
    tried.push(`${candidate.codec}: ${test.why}`);
  }
  return null;
}

/**
 * An open encoder and muxer for one recording. `frame(source, slot)` encodes the source canvas
 * for a slot of FrameSlots; `queued()` is the encoder's backlog; `finish(endUs)` flushes and
 * resolves to the file's blob, the last frame lasting until `endUs` (microseconds after the
 * start), or null when no chunk was encoded; `error` holds the first
 * encoder or muxer failure. A failure part-way ends the encoding, not the file: `finish()`
 * still makes a file of the `frames` muxed before it, and throws only when there are none.
 * `close()` may be called at any time and more than once.
 */
export async function openVideoSink({ candidate, config }) {
  const mb = await env.loadMuxer();
  const format = candidate.container === 'webm' ? new mb.WebMOutputFormat() : new mb.Mp4OutputFormat({ fastStart: 'in-memory' });
  const target = new mb.BufferTarget();
  const output = new mb.Output({ format, target });
  const source = new mb.EncodedVideoPacketSource(candidate.mux);
  output.addVideoTrack(source, { frameRate: config.framerate });
  await output.start();

  const sink = { type: candidate.type, chunks: 0, frames: 0, error: null };
  let muxing = Promise.resolve();
  let muxFailed = false;
  const fail = (e) => {
    if (!sink.error) sink.error = e instanceof Error ? e : new Error(errText(e));
  };
  // Chunks that came out before an encoder error are still muxed; a muxer error ends muxing.
  const mux = (packet, meta) => {
    muxing = muxing
      .then(async () => {
        if (muxFailed) return;
        await source.add(packet, meta);
        sink.frames += 1;
      })
      .catch((e) => {
        muxFailed = true;
        fail(e);
      });
  };
  // A frame lasts its slot (kept here: not every engine carries a frame's duration through to
  // its chunk); the newest one is held back until the next comes out, or until the end, which
  // it lasts until, so a recording whose last frames were not drawn still has its full length.
  const durations = new Map();
  let held = null;
  const withDuration = (packet, seconds) => (seconds === packet.duration ? packet : packet.clone({ duration: seconds }));
  const encoder = new env.VideoEncoder({
    output: (chunk, meta) => {
      sink.chunks += 1;
      let packet = mb.EncodedPacket.fromEncodedChunk(chunk);
      const us = durations.get(chunk.timestamp);
      durations.delete(chunk.timestamp);
      if (us !== undefined) packet = withDuration(packet, us / 1e6);
      if (held) mux(held.packet, held.meta);
      held = { packet, meta };
    },
    error: fail,
  });
  encoder.configure(config);

  sink.queued = () => (encoder.state === 'configured' ? encoder.encodeQueueSize : 0);
  sink.frame = (canvasSource, slot) => {
    if (sink.error || encoder.state !== 'configured') return;
    let frame = null;
    try {
      durations.set(slot.timestamp, slot.duration);
      frame = new env.VideoFrame(canvasSource, { timestamp: slot.timestamp, duration: slot.duration });
      encoder.encode(frame, { keyFrame: slot.keyFrame });
    } catch (e) {
      fail(e);
    } finally {
      frame?.close();
    }
  };
  sink.finish = async (endUs = 0) => {
    if (!sink.error && encoder.state === 'configured') {
      try {
        await withTimeout(encoder.flush(), FLUSH_MS, 'the encoder did not finish in time');
      } catch (e) {
        fail(e);
      }
    }
    // Nothing more comes out of the encoder: the file is what has been muxed, its last frame
    // lasting until the end.
    closeQuietly(encoder);
    if (held) {
      const { packet, meta } = held;
      held = null;
      mux(withDuration(packet, Math.max(packet.duration, endUs / 1e6 - packet.timestamp)), meta);
    }
    durations.clear();
    await muxing;
    if (sink.frames === 0) {
      if (sink.error) throw sink.error;
      return null;
    }
    try {
      await output.finalize();
    } catch (e) {
      throw sink.error || e;
    }
    return new Blob([target.buffer], { type: candidate.container === 'webm' ? 'video/webm' : 'video/mp4' });
  };
  sink.close = () => {
    closeQuietly(encoder);
    if (output.state === 'started') output.cancel().catch(() => {});
  };
  return sink;
}

// Video through the webview's media recorder, for a webview without WebCodecs: the canvas's
// capture stream feeds the recorder, which hands over a chunk about every second.
import { pickRecorderType } from './video-plan.js';

// A recorder hands over its last chunk just before it says it stopped; a crowded machine can take
// seconds for both, so the wait is long, and only a recorder that never stops ends it.
const STOP_WAIT_MS = 30000;

/** The recorder type for the format, or null when there is no recorder or no supported type. */
export function pickRecorder(format, Recorder = globalThis.MediaRecorder) {
  if (typeof Recorder !== 'function' || typeof Recorder.isTypeSupported !== 'function') return null;
  return pickRecorderType(format, (t) => Recorder.isTypeSupported(t));
}

const within = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(r, ms))]);

/**
 * A recorder on `source`'s capture stream at `fps`: the same shape as the encoder sink (frames
 * come from the stream, so `frame` does nothing). Throws "captureStream produced no video
 * track (browser limitation)" when the stream has no video.
 */
export function openRecorderSink({ type, source, fps, bps, Recorder = globalThis.MediaRecorder }) {
  const stream = source.captureStream(fps);
  const tracks = stream.getVideoTracks();
  const stopTracks = () => {
    for (const t of stream.getTracks()) {
      try {
        t.stop();
      } catch {
        // already stopped
      }
    }
  };
  if (!tracks.length) {
    stopTracks();
    throw new Error('captureStream produced no video track (browser limitation)');
  }
  const recorder = new Recorder(new MediaStream(tracks), { mimeType: type, videoBitsPerSecond: bps });
  const parts = [];
  const sink = { type, chunks: 0, error: null, queued: () => 0, frame: () => {} };
  let gotChunk;
  const firstChunk = new Promise((r) => {
    gotChunk = r;
  });
  recorder.addEventListener('dataavailable', (e) => {
    if (e.data && e.data.size > 0) {
      parts.push(e.data);
      sink.chunks = parts.length;
      gotChunk();
    }
  });
  recorder.addEventListener('error', (e) => console.error('MediaRecorder error:', e.error || e));
  sink.start = () => recorder.start(1000);
  sink.finish = async () => {
    // A stop drops the frames the recorder has not encoded yet, and a crowded machine may not
    // have encoded one by the end of a short recording. A recorder that has handed over nothing
    // is given time for its first chunk (they come about every second; no frame is drawn for it
    // meanwhile, so the recording does not grow) before it is stopped.
    if (!parts.length && recorder.state === 'recording') await within(firstChunk, STOP_WAIT_MS);
    const stopped = new Promise((r) => recorder.addEventListener('stop', r, { once: true }));
    if (recorder.state !== 'inactive') {
      try {
        recorder.stop();
        await within(stopped, STOP_WAIT_MS);
      } catch (e) {
        console.warn('recorder.stop() threw:', e);
      }
    }
    console.log(`Recording finished: ${parts.length} chunks, state=${recorder.state}, mime=${type}`);
    return parts.length ? new Blob(parts, { type }) : null;
  };
  sink.close = () => {
    try {
      if (recorder.state !== 'inactive') recorder.stop();
    } catch {
      // ignored on the way out
    }
    stopTracks();
    parts.length = 0;
  };
  return sink;
}

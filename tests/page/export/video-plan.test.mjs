import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  avcCodec, encoderCandidates, encoderConfig, evenSize, FrameSlots, formatMismatch, H264_CANDIDATES, MAX_QUEUED,
  noFramesText, parseRecInputs, pickRecorderType, progressText, recordingSize, resultLabel, resultMeta, videoExtension,
} from '../../../scripts/export/video-plan.js';

test('the Record fields parse and clamp', () => {
  const cases = [
    [{}, { frames: 180, fps: 30, mbps: 6, resKey: '1080p', format: 'mp4' }],
    [{ frames: '0', fps: '', bitrate: '0' }, { frames: 180, fps: 30, mbps: 6 }],
    [{ frames: '5', fps: '120', bitrate: '35' }, { frames: 10, fps: 60, mbps: 20 }],
    [{ frames: '99999', fps: '3', bitrate: '0.2' }, { frames: 1800, fps: 10, mbps: 1 }],
    [{ frames: '95.7', fps: '24.9', bitrate: '7.5', res: '720p', format: 'webm' }, { frames: 95, fps: 24, mbps: 7.5, resKey: '720p', format: 'webm' }],
    [{ frames: 'abc', fps: 'x', bitrate: 'y' }, { frames: 180, fps: 30, mbps: 6 }],
  ];
  for (const [input, want] of cases) {
    const got = parseRecInputs(input);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(input)} → ${k}`);
    assert.equal(got.bps, Math.round(got.mbps * 1e6));
    assert.equal(got.duration, got.frames / got.fps);
  }
});

test('recording sizes: presets, native rounded down to even sides, unknown keys as 1080p', () => {
  assert.deepEqual(recordingSize('360p', 0, 0), { w: 640, h: 360 });
  assert.deepEqual(recordingSize('480p', 0, 0), { w: 854, h: 480 });
  assert.deepEqual(recordingSize('native', 1001, 701), { w: 1000, h: 700 });
  assert.deepEqual(recordingSize('nope', 10, 10), { w: 1920, h: 1080 });
  assert.deepEqual(recordingSize('__proto__', 10, 10), { w: 1920, h: 1080 });
  assert.deepEqual(evenSize(1, 0), { w: 2, h: 2 });
});

test('encoder candidates per format, each codec at the smallest level that fits', () => {
  const codecs = (format, w, h, fps = 30, mbps = 6) => encoderCandidates(format, w, h, fps, mbps * 1e6).map((c) => c.codec);
  assert.deepEqual(codecs('mp4', 1920, 1080), ['avc1.640028', 'avc1.4D0028', 'avc1.42E028', 'hvc1.1.6.L120.B0', 'vp09.00.40.08', 'vp8']);
  assert.deepEqual(codecs('mov', 1280, 720), ['hvc1.1.6.L93.B0', 'avc1.64001F', 'avc1.4D001F', 'avc1.42E01F', 'vp09.00.31.08', 'vp8']);
  assert.deepEqual(codecs('webm', 640, 360), ['vp09.00.30.08', 'vp8', 'avc1.64001E', 'avc1.4D001E', 'avc1.42E01E']);
  assert.deepEqual(codecs('anything', 640, 360).slice(0, 1), ['avc1.64001E']);
  // Rate and bit rate count too: 4K at 30 and 60 fps; 20 Mbps lifts a small frame's level,
  // and High may carry a quarter more than Main at the same level.
  assert.equal(avcCodec('high', 3840, 2160, 30, 6e6), 'avc1.640033');
  assert.equal(avcCodec('high', 3840, 2160, 60, 6e6), 'avc1.640034');
  assert.equal(avcCodec('main', 640, 360, 30, 20e6), 'avc1.4D0020');
  assert.equal(avcCodec('high', 640, 360, 30, 17.5e6), 'avc1.64001F');
  assert.equal(avcCodec('main', 640, 360, 30, 17.5e6), 'avc1.4D0020');
  // A side too long for the frame-size limit of a level: 8192 × 16 is 512 × 1 macroblocks.
  assert.equal(avcCodec('high', 8192, 16, 30, 1e6), 'avc1.640033');
  const [first] = encoderCandidates('mp4', 640, 360, 30, 6e6);
  assert.deepEqual(first, { codec: 'avc1.64001E', mux: 'avc', container: 'mp4', type: 'video/mp4; codecs="avc1.64001E"' });
  const webm = encoderCandidates('webm', 640, 360, 30, 6e6)[0];
  assert.deepEqual({ mux: webm.mux, container: webm.container, type: webm.type }, { mux: 'vp9', container: 'webm', type: 'video/webm; codecs="vp09.00.30.08"' });
  assert.deepEqual(encoderConfig(first, 640, 360, 30, 6e6),
    { codec: 'avc1.64001E', width: 640, height: 360, bitrate: 6e6, framerate: 30, latencyMode: 'quality', avc: { format: 'avc' } });
});

test('result labels, extensions and the wording of the status line', () => {
  const labels = [
    ['video/mp4; codecs="avc1.640028"', 'MP4 / H.264'],
    ['video/mp4; codecs="hvc1.1.6.L93.B0"', 'MP4 / HEVC / H.265'],
    ['video/mp4; codecs="HEV1"', 'MP4 / HEVC / H.265'],
    ['video/webm; codecs="vp09.00.40.08"', 'WEBM / VP9'],
    ['video/webm; codecs="vp9"', 'WEBM / VP9'],
    ['video/webm; codecs="vp8"', 'WEBM / VP8'],
    ['video/mp4', 'MP4'],
    ['video/webm', 'WEBM'],
  ];
  for (const [type, label] of labels) assert.equal(resultLabel(type), label, type);
  const ext = [
    ['video/mp4; codecs="avc1"', 'mov', 'mov', false],
    ['video/mp4; codecs="avc1"', 'mp4', 'mp4', false],
    ['video/mp4; codecs="avc1"', 'webm', 'mp4', true],
    ['video/webm; codecs="vp8"', 'webm', 'webm', false],
    ['video/webm; codecs="vp8"', 'mov', 'webm', true],
  ];
  for (const [type, format, want, mismatch] of ext) {
    assert.equal(videoExtension(type, format), want, `${type} as ${format}`);
    assert.equal(formatMismatch(format, type), mismatch, `${type} as ${format}`);
  }
  assert.equal(resultMeta(3 * 1048576, 1280, 720, 'video/mp4; codecs="avc1.64001F"'), ' 3.0 MB 1280×720 MP4 / H.264');
  assert.equal(noFramesText(5120, 2880), "no frames captured — 5120×2880 likely exceeds the encoder's max resolution. Drop to 4K and retry.");
  assert.equal(noFramesText(3840, 2160), 'no frames captured — check the console (try a lower FPS or a different Format)');
  assert.equal(progressText({ elapsedMs: 1234, duration: 6, chunks: 37, kind: '2D (canvas)' }), 'recording 20%  •  1.2s / 6.0s  •  37 chunks  •  2D (canvas)');
  assert.equal(progressText({ elapsedMs: 9000, duration: 6, chunks: 1, kind: '3D (canvas3d)', dropped: 4 }), 'recording 100%  •  9.0s / 6.0s  •  1 chunks  •  3D (canvas3d)  •  4 dropped');
});

test('the recorder fallback takes the first supported type in the format order', () => {
  const onlyMp4 = (t) => t.startsWith('video/mp4');
  assert.equal(pickRecorderType('webm', onlyMp4), H264_CANDIDATES[0]);
  assert.equal(pickRecorderType('mov', (t) => t === 'video/mp4; codecs="avc1"'), 'video/mp4; codecs="avc1"');
  assert.equal(pickRecorderType('mov', onlyMp4), 'video/mp4; codecs="hvc1.1.6.L93.B0"');
  assert.equal(pickRecorderType('mp4', (t) => t === 'video/webm'), 'video/webm');
  assert.equal(pickRecorderType('mp4', () => { throw new Error('no'); }), null);
  assert.equal(pickRecorderType('mp4', () => false), null);
});

test('frame slots follow the wall clock: one frame per tick, stamped n / fps; a slot without a frame is dropped', () => {
  const slots = new FrameSlots(30, 90);
  const at = (ms, queued = 0) => slots.next(ms, queued);
  assert.deepEqual(at(0), { action: 'encode', n: 0, timestamp: 0, duration: 33333, keyFrame: true });
  assert.deepEqual(at(20), { action: 'wait' }); // slot 0 already has its frame
  // The next slot without a frame opens 33.3 ms in: 13.3 ms after this tick, or already.
  assert.ok(Math.abs(slots.msToNext(20) - 40 / 3) < 1e-9);
  assert.ok(slots.msToNext(50) < 0);
  const late = at(140); // a slow tick: slots 1-3 pass without a frame, slot 4 gets one
  assert.deepEqual([late.action, late.n, late.timestamp, late.keyFrame], ['encode', 4, 133333, false]);
  assert.deepEqual(at(170, MAX_QUEUED), { action: 'drop', n: 5 });
  assert.deepEqual(at(180, 0), { action: 'wait' }); // a dropped slot stays dropped
  assert.ok(Math.abs(slots.msToNext(180) - 20) < 1e-9, 'slot 6 opens at 200 ms');
  assert.equal(at(200, MAX_QUEUED - 1).action, 'encode');
  assert.equal(at(1990).keyFrame, false); // slot 59
  assert.equal(at(2000).keyFrame, true); // slot 60: a key frame two seconds after the last one
  assert.equal(at(2999).action, 'encode'); // slot 89, the last
  assert.deepEqual(at(3000), { action: 'done' });
  // Slots 0, 4, 6, 59, 60 and 89 got a frame; 5 found the queue full; the rest passed undrawn.
  assert.deepEqual([slots.delivered, slots.refused, slots.missed, slots.dropped], [6, 1, 83, 84]);
  assert.equal(slots.end(3000), 90);
  assert.equal(slots.dropped, 84);
  // The slots after the last frame count too: at the end, or at a stop (a slot is the
  // recording's when most of it has passed).
  for (const [endMs, covered] of [[3000, 90], [4000, 90], [1010, 30], [1020, 31], [10, 1]]) {
    const s = new FrameSlots(30, 90);
    s.next(0, 0);
    assert.equal(s.end(endMs), covered, `${endMs} ms`);
    assert.deepEqual([s.delivered, s.dropped], [1, covered - 1], `${endMs} ms`);
  }
  // Timestamps stay exact and durations add up to the next stamp at any rate.
  const s7 = new FrameSlots(7, 100);
  const a = s7.next(1000, 0);
  const b = s7.next(1143, 0);
  assert.deepEqual([a.timestamp, a.timestamp + a.duration, b.timestamp], [1000000, 1142857, 1142857]);
});

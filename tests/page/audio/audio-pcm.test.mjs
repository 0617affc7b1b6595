import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';

installFakePage();
const pcm = await import('../../../scripts/audio/audio-pcm.js');
const { log } = await import('../../../scripts/core/log.js');

/** A PCM1 frame of interleaved samples; `extra` bytes of slack after the payload. */
function frame(samples, { channels = 1, rate = 48000, frames = samples.length / channels, extra = 0, magic = 'PCM1' } = {}) {
  const buf = new Uint8Array(16 + samples.length * 4 + extra + 1).subarray(1); // odd offset: reads at any alignment
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  for (let i = 0; i < 4; i++) buf[i] = magic.charCodeAt(i);
  dv.setUint32(4, rate, true);
  dv.setUint32(8, frames, true);
  dv.setUint32(12, channels, true);
  samples.forEach((s, i) => dv.setFloat32(16 + 4 * i, s, true));
  return buf;
}

let calls;
let channels;
let failStart;
beforeEach(() => {
  calls = [];
  channels = [];
  failStart = false;
  pcm._resetPcmForTests();
  window.__ZELV_HOST__ = {
    core: {
      invoke: async (cmd, args) => {
        calls.push(cmd);
        if (cmd === 'start_pcm_emit' && failStart) throw new Error('invalid pcm mode');
        return null;
      },
      Channel: class { constructor() { channels.push(this); } },
    },
  };
});
const warnings = [];
const origWarn = log.warn;
beforeEach(() => {
  warnings.length = 0;
  log.warn = (m, msg, f) => warnings.push([msg, f]);
});
afterEach(() => {
  log.warn = origWarn;
});

test('the frame reader drops frames whose header disagrees with their body', async () => {
  await pcm.enable({ stereo: true });
  const cases = [
    [new Uint8Array(8), 'PCM frame too short'],
    [frame([0.5], { magic: 'PCM2' }), 'PCM magic mismatch'],
    [frame([0.1, 0.2, 0.3], { channels: 3 }), 'PCM channel count unsupported'],
    [frame([], { channels: 0, frames: 4 }), 'PCM channel count unsupported'],
    [frame([0.1, 0.2], { channels: 2, frames: 5 }), 'PCM payload truncated'],
    [frame([0.1, 0.2], { channels: 2, extra: 4 }), 'PCM payload size mismatch'],
  ];
  for (const [f, msg] of cases) {
    assert.equal(pcm.handlePcmFrame(f), false, msg);
    assert.equal(warnings.at(-1)[0], msg);
  }
  assert.deepEqual(warnings.find((w) => w[0] === 'PCM payload truncated')[1], { declared: 40, available: 8 });
  assert.deepEqual(Array.from(pcm.getStereoSamples(2).l), [0, 0], 'nothing was written');
  assert.equal(pcm.getSampleRate(), 0);
});

test('rings: oldest first, stereo mean for mono readers, wrap-around and zeros never written', async () => {
  await pcm.enable({ stereo: true });
  assert.equal(channels.length, 1);
  assert.deepEqual(calls, ['start_pcm_emit']);
  channels[0].onmessage(frame([0.5, -0.5, 0.25, 0.75], { channels: 2, rate: 44100 }));
  assert.equal(pcm.getSampleRate(), 44100);
  assert.deepEqual(Array.from(pcm.getMonoSamples(4)), [0, 0, 0, 0.5]);
  const st = pcm.getStereoSamples(2);
  assert.deepEqual([Array.from(st.l), Array.from(st.r)], [[0.5, 0.25], [-0.5, 0.75]]);
  // Fill past the ring's end: the reader still returns the newest samples in order.
  const n = 5000;
  const ramp = (k) => Array.from({ length: 2 * n }, (_, i) => (k * n + (i >> 1)) / 1e5);
  channels[0].onmessage(frame(ramp(0), { channels: 2 }));
  channels[0].onmessage(frame(ramp(1), { channels: 2 }));
  const l = pcm.getStereoSamples(9000).l;
  assert.equal(l.length, pcm.RING_FRAMES, 'at most the ring');
  const expected = Array.from({ length: 3 }, (_, i) => Math.fround((2 * n - 3 + i) / 1e5));
  assert.deepEqual(Array.from(l.subarray(-3)), expected);
  assert.equal(l[0], Math.fround((2 * n - pcm.RING_FRAMES) / 1e5));
});

test('mono feed: no stereo; a failed enable drops channel and mode so the next one retries', async () => {
  failStart = true;
  await assert.rejects(pcm.enable({ stereo: false }), /invalid pcm mode/);
  assert.equal(pcm.isActive(), false);
  assert.equal(pcm.getMonoSamples(4), null);
  failStart = false;
  const seen = [];
  const off = pcm.onModeChange((m) => seen.push(m.mode));
  pcm.onModeChange(() => {
    throw new Error('boom');
  });
  assert.deepEqual(await pcm.enable({ stereo: false }), { mode: 1, sampleRate: 0 });
  assert.equal(calls.filter((c) => c === 'start_pcm_emit').length, 2);
  assert.deepEqual(await pcm.enable({ stereo: false }), { mode: 1, sampleRate: 0 }, 'a matching feed answers at once');
  assert.equal(calls.filter((c) => c === 'start_pcm_emit').length, 2);
  channels.at(-1).onmessage(frame([0.1, 0.2]));
  assert.deepEqual(Array.from(pcm.getMonoSamples(2)), [Math.fround(0.1), Math.fround(0.2)]);
  assert.equal(pcm.getStereoSamples(2), null);
  await pcm.disable();
  assert.deepEqual(seen, [1, 0]);
  assert.equal(warnings.filter((w) => w[0] === 'onModeChange subscriber threw').length, 2);
  assert.equal(pcm.getMonoSamples(2), null);
  off();
  delete window.__ZELV_HOST__;
  await assert.rejects(pcm.enable({}), /desktop host/);
  assert.equal(pcm.getMode(), 0);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openRecorderSink } from '../../../scripts/export/media-recorder-sink.js';

// A recorder that, once told to stop, hands over its last chunk and says it stopped after
// `stopMs` (never, for null), as a media recorder on a crowded machine does. With `firstMs`, its
// first chunk comes that long after the start (never, for null), and a stop before it drops the
// frames it was encoding: it hands over nothing.
function fakeRecorder(stopMs, firstMs = 0) {
  return class {
    constructor() {
      this.state = 'inactive';
      this.listeners = {};
    }
    static isTypeSupported() {
      return true;
    }
    addEventListener(name, fn, opts) {
      (this.listeners[name] ||= []).push({ fn, once: opts?.once });
    }
    fire(name, e = {}) {
      const list = this.listeners[name] || [];
      this.listeners[name] = list.filter((l) => !l.once);
      for (const l of list) l.fn(e);
    }
    start() {
      this.state = 'recording';
      this.encoded = false;
      const first = () => {
        if (this.state !== 'recording') return;
        this.encoded = true;
        this.fire('dataavailable', { data: { size: 10 } });
      };
      if (firstMs === 0) first();
      else if (firstMs !== null) setTimeout(first, firstMs);
    }
    stop() {
      if (stopMs === null) return;
      const encoded = this.encoded;
      this.state = 'stopping';
      setTimeout(() => {
        this.state = 'inactive';
        if (encoded) this.fire('dataavailable', { data: { size: 20 } });
        this.fire('stop');
      }, stopMs);
    }
  };
}

const source = {
  captureStream: () => {
    const track = { stop() {} };
    return { getVideoTracks: () => [track], getTracks: () => [track] };
  },
};

test('a recorder that stops late still gives its last chunk; one that never stops gives what it had', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  globalThis.MediaStream ??= class {};
  const parts = [];
  const OrigBlob = globalThis.Blob;
  globalThis.Blob = class {
    constructor(p) {
      parts.push(p.length);
    }
  };
  t.after(() => {
    globalThis.Blob = OrigBlob;
  });
  // [stop after, first chunk after, chunks in the file (0: no file)]
  const cases = [[5000, 0, 2], [null, 0, 1], [1000, 8000, 2], [1000, null, 0]];
  for (const [stopMs, firstMs, wantParts] of cases) {
    const msg = `stop after ${stopMs} ms, first chunk after ${firstMs} ms`;
    const sink = openRecorderSink({ type: 'video/webm', source, fps: 30, bps: 1e6, Recorder: fakeRecorder(stopMs, firstMs) });
    sink.start();
    const before = parts.length;
    const done = sink.finish();
    for (let i = 0; i < 80; i++) {
      await Promise.resolve();
      t.mock.timers.tick(1000);
    }
    const blob = await done;
    assert.equal(!!blob, wantParts > 0, `${msg}: a file`);
    if (wantParts) assert.equal(parts.at(-1), wantParts, `${msg}: chunks in the file`);
    else assert.equal(parts.length, before, `${msg}: nothing made`);
  }
});

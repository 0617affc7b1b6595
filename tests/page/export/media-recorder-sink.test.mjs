import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openRecorderSink } from '../../../scripts/export/media-recorder-sink.js';

// A recorder that, once told to stop, hands over its last chunk and says it stopped after
// `stopMs` (never, for null), as a media recorder on a crowded machine does.
function fakeRecorder(stopMs) {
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
      this.fire('dataavailable', { data: { size: 10 } });
    }
    stop() {
      if (stopMs === null) return;
      setTimeout(() => {
        this.state = 'inactive';
        this.fire('dataavailable', { data: { size: 20 } });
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
  for (const [stopMs, wantParts] of [[5000, 2], [null, 1]]) {
    const sink = openRecorderSink({ type: 'video/webm', source, fps: 30, bps: 1e6, Recorder: fakeRecorder(stopMs) });
    sink.start();
    const done = sink.finish();
    for (let i = 0; i < 40; i++) {
      await Promise.resolve();
      t.mock.timers.tick(1000);
    }
    assert.ok(await done, `stop after ${stopMs} ms: a file`);
    assert.equal(parts.at(-1), wantParts, `stop after ${stopMs} ms: chunks in the file`);
  }
});

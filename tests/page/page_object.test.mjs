import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import v8 from 'node:v8';
import vm from 'node:vm';

// The shell's injected page object, run against a stand-in for the webview: the message
// handler answers like the host does ({"ok": value} or {"err": text}) and fetch serves the
// channel stream in the chunks a test chooses.
const source = readFileSync(new URL('../../src/shell/page_object.js', import.meta.url), 'utf8');

function install({ answer = () => ({ ok: null }), streams = [] } = {}) {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        zelv: {
          postMessage(text) {
            const msg = JSON.parse(text);
            posted.push(msg);
            return Promise.resolve(JSON.stringify(answer(msg)));
          },
        },
      },
    },
  };
  const fetched = [];
  const fetch = (url) => {
    fetched.push(url);
    const chunks = streams.shift() || [];
    // A function makes a stream of the test's own (one that stays open, for instance).
    const body = typeof chunks === 'function' ? chunks() : new ReadableStream({
      start(c) {
        for (const chunk of chunks) c.enqueue(chunk);
        c.close();
      },
    });
    return Promise.resolve({ body });
  };
  const fn = new Function('window', 'fetch', 'return (' + source + '\n);')(window, fetch);
  fn('main');
  return { host: window.__ZELV_HOST__, ipc: window.__ZELV_IPC__, posted, fetched };
}

// The host's stream for whole frames: pieces of at most 4092 bytes, flagged first and last.
function pieces(list) {
  const parts = [];
  for (const { bytes, first, last } of list) {
    const head = new Uint8Array(4);
    new DataView(head.buffer).setUint32(0, (bytes.length | (first ? 0x40000000 : 0) | (last ? 0x80000000 : 0)) >>> 0, true);
    parts.push(head, Uint8Array.from(bytes));
  }
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

function frames(...payloads) {
  const list = [];
  for (const p of payloads) {
    if (p.length === 0) list.push({ bytes: [], first: true, last: true });
    for (let at = 0; at < p.length; at += 4092) {
      list.push({ bytes: p.slice(at, at + 4092), first: at === 0, last: at + 4092 >= p.length });
    }
  }
  return pieces(list);
}

test('invoke resolves with the value and rejects with the plain failure text', async () => {
  const { host, posted } = install({
    answer: (m) => (m.cmd === 'get_api_token' ? { ok: 'tok' } : { err: 'command nope not found' }),
  });
  assert.equal(await host.core.invoke('get_api_token'), 'tok');
  await assert.rejects(host.core.invoke('nope', { a: 1 }), (e) => e === 'command nope not found');
  assert.deepEqual(posted, [
    { kind: 'invoke', cmd: 'get_api_token', args: {} },
    { kind: 'invoke', cmd: 'nope', args: { a: 1 } },
  ]);
  assert.equal(host.window.label, 'main');
  assert.ok(Object.isFrozen(host) && Object.isFrozen(host.core));
});

test('events reach their listeners until unlisten; emit and emitTo go to the host', async () => {
  const { host, ipc, posted } = install();
  const got = [];
  const off = await host.event.listen('menu', (r) => got.push(r));
  ipc.deliver('menu', 'save-png');
  ipc.deliver('other', 1);
  off();
  ipc.deliver('menu', 'undo');
  assert.deepEqual(got, [{ event: 'menu', payload: 'save-png' }]);
  const states = [];
  await host.window.onFullscreenChanged((on) => states.push(on));
  ipc.deliver('shell:window:fullscreen', { fullscreen: true });
  ipc.deliver('shell:window:fullscreen', { fullscreen: false });
  assert.deepEqual(states, [true, false]);
  await host.event.emit('calibration-sweep-complete', { n_configs: 1 });
  await host.event.emitTo('controls', 'sync:state', undefined);
  assert.deepEqual(posted, [
    { kind: 'emit', event: 'calibration-sweep-complete', payload: { n_configs: 1 } },
    { kind: 'emit_to', target: 'controls', event: 'sync:state', payload: null },
  ]);
});

test('a channel turns a stream cut anywhere into whole frames, in order', async () => {
  const bytes = frames([1, 2, 3], [], new Array(70000).fill(9), [4]);
  // Cut in the middle of a length prefix, inside the large frame, and at a frame boundary.
  const cuts = [2, 5, 9, 40000, bytes.length - 5];
  const chunks = [];
  let last = 0;
  for (const c of cuts) {
    chunks.push(bytes.slice(last, c));
    last = c;
  }
  chunks.push(bytes.slice(last));
  const { host, fetched } = install({ streams: [chunks] });
  const ch = new host.core.Channel();
  const got = [];
  await new Promise((resolve) => {
    ch.onmessage = (buf) => {
      assert.ok(buf instanceof ArrayBuffer);
      got.push(Array.from(new Uint8Array(buf)));
      if (got.length === 4) resolve();
    };
  });
  assert.deepEqual(got[0], [1, 2, 3]);
  assert.deepEqual(got[1], []);
  assert.equal(got[2].length, 70000);
  assert.ok(got[2].every((b) => b === 9));
  assert.deepEqual(got[3], [4]);
  assert.equal(fetched[0], 'ipc://localhost/channel/' + ch.id);
  assert.equal(JSON.stringify({ channel: ch }), JSON.stringify({ channel: { __zelvChannel: ch.id } }));
});

test('a frame the host dropped half-way is discarded, the next one arrives whole', async () => {
  const bytes = pieces([
    { bytes: [1, 1], first: true, last: false }, // the pipe filled before the rest
    { bytes: [2, 2], first: true, last: false },
    { bytes: [3], first: false, last: true },
    { bytes: [9], first: false, last: true }, // a stray continuation: ignored
    { bytes: [4], first: true, last: true },
  ]);
  const { host } = install({ streams: [[bytes]] });
  const ch = new host.core.Channel();
  const got = [];
  await new Promise((resolve) => {
    ch.onmessage = (buf) => {
      got.push(Array.from(new Uint8Array(buf)));
      if (got.length === 2) resolve();
    };
  });
  assert.deepEqual(got, [[2, 2, 3], [4]]);
});

// A stream the host keeps open; `push` sends frames down it, `cancelled` tells whether the page
// let go of it.
function openStream() {
  const s = { controller: null, cancelled: false };
  s.make = () => new ReadableStream({
    start(c) {
      s.controller = c;
    },
    cancel() {
      s.cancelled = true;
    },
  });
  s.push = (...payloads) => s.controller.enqueue(frames(...payloads));
  return s;
}
const ticks = async (n = 5) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};
const closes = (posted) => posted.filter((m) => m.kind === 'channel_close');

test('close ends a channel: its stream is cancelled, the host is told once, no frame follows', async () => {
  const stream = openStream();
  const { host, posted } = install({ streams: [stream.make] });
  const ch = new host.core.Channel();
  const got = [];
  ch.onmessage = (buf) => got.push(Array.from(new Uint8Array(buf)));
  await ticks();
  stream.push([1]);
  await ticks();
  assert.deepEqual(got, [[1]]);
  ch.close();
  ch.close();
  await ticks();
  assert.equal(stream.cancelled, true);
  assert.deepEqual(closes(posted), [{ kind: 'channel_close', id: ch.id }]);
  assert.deepEqual(got, [[1]], 'nothing after close');
});

test('close before the stream has opened still cancels it', async () => {
  const stream = openStream();
  const { host, posted } = install({ streams: [stream.make] });
  const ch = new host.core.Channel();
  ch.close(); // the fetch has not answered yet
  await ticks();
  assert.equal(stream.cancelled, true);
  assert.deepEqual(closes(posted), [{ kind: 'channel_close', id: ch.id }]);
});

test('a channel the host ended is not reported back on close', async () => {
  const { host, posted } = install({ streams: [[frames([7])]] });
  const ch = new host.core.Channel();
  const got = [];
  ch.onmessage = (buf) => got.push(Array.from(new Uint8Array(buf)));
  await ticks();
  assert.deepEqual(got, [[7]]);
  ch.close();
  await ticks();
  assert.deepEqual(closes(posted), [], 'the host already let go of it');
});

test('a channel the page no longer references is closed once it is collected', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const streams = [openStream(), openStream(), openStream()];
  const { host, posted } = install({ streams: streams.map((s) => s.make) });
  const kept = new host.core.Channel();
  const ids = (() => {
    const dropped = [new host.core.Channel(), new host.core.Channel()];
    for (const ch of dropped) ch.onmessage = () => {};
    return dropped.map((ch) => ch.id);
  })();
  await ticks();
  streams[1].push([1]); // a stream with traffic keeps nothing alive either
  for (let i = 0; i < 20 && closes(posted).length < 2; i++) {
    gc();
    await ticks(2);
  }
  assert.deepEqual(closes(posted).map((m) => m.id).sort(), [...ids].sort());
  assert.deepEqual(streams.map((s) => s.cancelled), [false, true, true]);
  assert.ok(kept.id, 'the kept channel stays open');
});

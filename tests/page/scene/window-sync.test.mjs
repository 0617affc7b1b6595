import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import {
  RESUME_DELAY_MS, THROTTLE_MS, createWindowSync, installedWindowSync, pauseReceiver, pushStateThrottled, pushStateToPeer,
  resumeReceiver, setPeer, useWindowSync,
} from '../../../scripts/scene/window-sync.js';

let ws;
let sent;
let listeners;
let hosted;

function reset() {
  sent = [];
  listeners = {};
  hosted = true;
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
  ws = createWindowSync({
    emitTo: (label, event, payload, text) => { sent.push({ label, event, payload, text }); },
    listen: async (event, fn) => { listeners[event] = fn; return () => delete listeners[event]; },
    hosted: () => hosted,
    now: () => Date.now(),
  });
  ws.setPeer('main');
  ws.setSyncEnabled(true);
}
beforeEach(reset);
afterEach(() => mock.timers.reset());

const values = () => sent.map((m) => m.payload.snap.v);

test('a second of 60 Hz input sends about 20 pushes, the last with the final value', () => {
  let v = 0;
  let snapshots = 0;
  const snapshotFn = () => { snapshots++; return { v }; };
  // The clock moves in steps of at most 1 ms, so a timer's callback reads about its own due
  // time, as on a real clock, and not the end of a whole frame's tick.
  let now = 0;
  const advanceTo = (t) => {
    while (now < t) {
      const step = Math.min(1, t - now);
      mock.timers.tick(step);
      now += step;
    }
  };
  for (let i = 0; i < 60; i++) {
    v = i;
    ws.pushStateThrottled(snapshotFn);
    advanceTo(((i + 1) * 1000) / 60);
  }
  advanceTo(now + 100);
  assert.ok(sent.length >= 19 && sent.length <= 21, `pushes: ${sent.length}`);
  assert.equal(values().at(-1), 59);
  assert.equal(snapshots, sent.length, 'the snapshot is taken only for a push that goes out');
  assert.ok(sent.every((m) => m.label === 'main' && m.event === 'sync:state'));
  assert.deepEqual(sent.map((m) => m.payload.seq), sent.map((_, i) => i + 1), 'pushes are numbered');
});

test('the trailing push takes a fresh snapshot when it fires and re-checks the gate', () => {
  let v = 1;
  const fn = () => ({ v });
  ws.pushStateThrottled(fn);
  ws.pushStateThrottled(fn);
  v = 2;
  ws.pushStateThrottled(fn); // dropped: the trailing push is already pending
  v = 3;
  mock.timers.tick(50);
  assert.deepEqual(values(), [1, 3]);

  ws.pushStateThrottled(fn);
  v = 4;
  ws.setSyncEnabled(false);
  mock.timers.tick(100);
  assert.deepEqual(values(), [1, 3], 'switching sync off drops the pending push');
});

test('the gate: nothing goes out while off, applying, without a peer, outside the host or unchanged', () => {
  const cases = [
    ['sync off', () => ws.setSyncEnabled(false)],
    ['no peer', () => ws.setPeer(null)],
    ['outside the host', () => { hosted = false; }],
  ];
  for (const [name, setup] of cases) {
    reset();
    setup();
    let called = false;
    ws.pushStateThrottled(() => { called = true; return { v: 1 }; });
    assert.equal(ws.pushStateToPeer({ v: 2 }), false, name);
    assert.equal(sent.length, 0, name);
    assert.equal(called, false, `${name}: no snapshot taken`);
  }

  reset();
  ws.receiveState({ seq: 1, ack: 0, snap: { v: 7 } }, () => {
    assert.equal(ws.isApplyingRemote(), true);
    assert.equal(ws.pushStateToPeer({ v: 8 }), false, 'nothing is sent back while applying');
  });
  assert.equal(ws.isApplyingRemote(), false);
  assert.equal(ws.pushStateToPeer({ v: 7 }), false, 'a push equal to the scene just received is not sent');
  assert.equal(ws.pushStateToPeer({ v: 9 }), true);
  assert.equal(ws.pushStateToPeer({ v: 9 }), false, 'a push equal to the last one sent is not sent');
  assert.deepEqual(values(), [9]);
  assert.equal(sent[0].payload.ack, 1, 'a push echoes the last number received');
});

test('the receiver: paused, apply failure, stale scenes and bare snapshots', async () => {
  const applied = [];
  const unlisten = await ws.installStateReceiver((s) => applied.push(s.v));
  assert.equal(typeof unlisten, 'function');
  listeners['sync:state']({ payload: { seq: 1, ack: 0, snap: { v: 1 } } });
  assert.deepEqual(applied, [1]);

  ws.pauseReceiver();
  assert.equal(ws.receiveState({ seq: 2, ack: 0, snap: { v: 2 } }, () => applied.push(2)), 'paused');
  ws.resumeReceiver();
  mock.timers.tick(249);
  assert.equal(ws.isReceiverPaused(), true);
  ws.resumeReceiver(); // restarts the delay
  mock.timers.tick(249);
  assert.equal(ws.isReceiverPaused(), true);
  mock.timers.tick(1);
  assert.equal(ws.isReceiverPaused(), false);
  ws.pauseReceiver();
  ws.resumeReceiver(400);
  ws.pauseReceiver(); // cancels the pending resume
  mock.timers.tick(1000);
  assert.equal(ws.isReceiverPaused(), true);
  ws.resumeReceiver(0);
  assert.equal(ws.isReceiverPaused(), false, 'a zero delay resumes at once');

  const warn = mock.method(console, 'warn', () => {});
  assert.equal(ws.receiveState({ seq: 3, ack: 0, snap: { v: 3 } }, () => { throw new Error('boom'); }), 'failed');
  assert.match(String(warn.mock.calls[0].arguments[0]), /sync:state apply failed:/);
  warn.mock.restore();
  assert.equal(ws.isApplyingRemote(), false, 'the guard is cleared after a failed apply');

  assert.equal(ws.receiveState({ v: 4 }, (s) => applied.push(s.v)), 'applied', 'a bare snapshot applies');
  assert.equal(ws.receiveState(null, () => {}), 'invalid');

  // The leader drops scenes that the peer built before the leader's latest push.
  ws.setDropStale(true);
  ws.pushStateToPeer({ v: 10 }); // own push 1
  ws.pushStateToPeer({ v: 11 }); // own push 2
  assert.equal(ws.receiveState({ seq: 9, ack: 1, snap: { v: 5 } }, (s) => applied.push(s.v)), 'stale');
  assert.equal(ws.receiveState({ seq: 10, ack: 2, snap: { v: 6 } }, (s) => applied.push(s.v)), 'applied');
  assert.deepEqual(applied, [1, 4, 6]);
});

test('outside the host the receiver registers nothing', async () => {
  hosted = false;
  const un = await ws.installStateReceiver(() => {});
  assert.equal(typeof un, 'function');
  assert.equal(listeners['sync:state'], undefined);
});

test('pushes at 60 Hz are never closer than 50 ms, also when the page clock counts whole milliseconds', () => {
  // A clock of its own: timers fire at their exact due times, the page reads whole milliseconds.
  let clock = 0;
  const timers = [];
  const times = [];
  ws = createWindowSync({
    emitTo: () => times.push(clock),
    hosted: () => true,
    now: () => Math.floor(clock),
    setTimeout: (fn, ms) => {
      const t = { at: clock + ms, fn };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => timers.includes(t) && timers.splice(timers.indexOf(t), 1),
  });
  ws.setPeer('main');
  ws.setSyncEnabled(true);
  const runUntil = (end) => {
    for (;;) {
      const due = timers.filter((t) => t.at <= end).sort((x, y) => x.at - y.at)[0];
      if (!due) break;
      timers.splice(timers.indexOf(due), 1);
      clock = due.at;
      due.fn();
    }
    clock = end;
  };
  for (let i = 0; i < 120; i++) {
    runUntil((i * 1000) / 60 + 0.5); // inputs between the clock's ticks
    const v = i;
    ws.pushStateThrottled(() => ({ v }));
  }
  runUntil(3000);
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  assert.ok(gaps.every((g) => g >= 50 - 1e-9), `gaps: ${gaps.map((g) => g.toFixed(2)).join(' ')}`);
  assert.ok(times.length >= 39, `pushes: ${times.length}`);
});

test('an input after the window\'s end goes out at once when the window\'s timer runs late, never before 50 ms', () => {
  // Timers fire only when the test says (a busy page); the clock counts whole milliseconds.
  let clock = 0;
  const timers = [];
  const times = [];
  ws = createWindowSync({
    emitTo: (label, event, payload) => times.push([clock, payload.snap.v]),
    hosted: () => true,
    now: () => Math.floor(clock),
    setTimeout: (fn, ms) => {
      const t = { at: clock + ms, fn };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => timers.includes(t) && timers.splice(timers.indexOf(t), 1),
  });
  ws.setPeer('main');
  ws.setSyncEnabled(true);
  const push = (at, v) => {
    clock = at;
    ws.pushStateThrottled(() => ({ v }));
  };
  push(0, 1);
  push(20, 2); // inside the window: the trailing push waits
  push(50.9, 3); // 50 ms by the whole-millisecond clock: not yet over
  assert.deepEqual(times, [[0, 1]]);
  push(51.2, 4);
  assert.deepEqual(times, [[0, 1], [51.2, 4]], 'the late window ends here, with the latest value');
  assert.equal(timers.length, 1, 'the late timer is gone; the new window has its own');
  clock = 80;
  timers.splice(0).forEach((t) => t.fn()); // the new window's timer, early for the test: no trailing push is due
  assert.equal(times.length, 2, 'the input that ended the late window left no trailing push behind');
});

test('flushThrottled sends the pending trailing push at once', () => {
  let v = 1;
  const fn = () => ({ v });
  ws.pushStateThrottled(fn);
  v = 2;
  ws.pushStateThrottled(fn);
  assert.equal(ws.flushThrottled(fn), true);
  assert.deepEqual(values(), [1, 2]);
  mock.timers.tick(100);
  assert.deepEqual(values(), [1, 2], 'the cancelled timer sends nothing');
  assert.equal(ws.flushThrottled(fn), false, 'nothing pending');
});

test('a scene equal to the last one sent opens no throttle window: the next change goes at once', () => {
  let v = 1;
  let snapshots = 0;
  const fn = () => { snapshots++; return { v }; };
  ws.pushStateThrottled(fn);
  mock.timers.tick(60);
  ws.pushStateThrottled(fn); // unchanged: nothing sent
  mock.timers.tick(10);
  v = 2;
  ws.pushStateThrottled(fn);
  assert.deepEqual(values(), [1, 2], 'the change went out without waiting for a window');
  v = 3;
  ws.pushStateThrottled(fn);
  assert.deepEqual(values(), [1, 2], 'a real push still opens its window');
  mock.timers.tick(50);
  assert.deepEqual(values(), [1, 2, 3]);
  assert.equal(snapshots, 4);
});

test('a push goes with its JSON text; a received text is taken as the last scene without serialising it again', () => {
  const snap = { v: 1, name: 'Spirale “ü” \\ \n', nested: { 2: [0.1, -0], a: null } };
  assert.equal(ws.pushStateToPeer(snap), true);
  assert.deepEqual(JSON.parse(sent[0].text), { seq: 1, ack: 0, snap: JSON.parse(JSON.stringify(snap)) });

  const cases = [
    ['as the peer sent it', (p) => JSON.stringify(p)],
    ['in another layout', (p) => JSON.stringify(p, null, 2)],
    ['without its text', () => undefined],
  ];
  for (const [i, [name, textOf]] of cases.entries()) {
    const other = { ...snap, v: 10 + i };
    const payload = { seq: i + 1, ack: 1, snap: other };
    const text = textOf(payload);
    const stringify = mock.method(JSON, 'stringify');
    assert.equal(ws.receiveState(payload, () => {}, text), 'applied', name);
    const serialised = stringify.mock.callCount();
    stringify.mock.restore();
    if (i === 0) assert.equal(serialised, 0, `${name}: the scene is not serialised again`);
    assert.equal(ws.pushStateToPeer(structuredClone(other)), false, `${name}: an equal scene is not sent back`);
  }
  assert.equal(ws.pushStateToPeer({ ...snap, v: 99 }), true);
});

test('a library travels once: later pushes name it by id, and a change, a new peer or a failed push sends it again', async () => {
  const lib = { a: '<svg>'.padEnd(5000, 'x'), b: '<svg/>' };
  const scene = (v, customSvgs = lib) => ({ v, params: { presetKey: 'k', customSvgs, depth: 0 }, brush: { shape: 'circle' } });
  ws.pushStateToPeer(scene(1));
  ws.pushStateToPeer(scene(2));
  ws.pushStateToPeer(scene(3, { ...lib, c: '<svg/>' }));
  ws.forgetLastScene();
  ws.pushStateToPeer(scene(3, { ...lib, c: '<svg/>' }));
  const kinds = sent.map((m) => Object.keys(m.payload.libs || {}).join() + '|' + Object.keys(m.payload.keep || {}).join());
  assert.deepEqual(kinds, ['params.customSvgs|', '|params.customSvgs', 'params.customSvgs|', 'params.customSvgs|']);
  assert.ok(sent[1].text.length < 400 && sent[0].text.length > 5000, `${sent[0].text.length} then ${sent[1].text.length} bytes`);
  for (const m of sent) {
    const parsed = JSON.parse(m.text);
    assert.deepEqual(Object.keys(parsed.snap.params), ['presetKey', 'customSvgs', 'depth'], 'the library keeps its place');
    assert.equal(parsed.snap.params.customSvgs, 0);
    assert.deepEqual(parsed.libs, JSON.parse(JSON.stringify(m.payload.libs)));
  }
  assert.deepEqual(sent[1].payload.keep, { 'params.customSvgs': sent[0].payload.libs['params.customSvgs'].id });

  // A push that fails may not have reached the peer: the next one carries the library again.
  const warn = mock.method(console, 'warn', () => {});
  ws = createWindowSync({ emitTo: (label, event, payload, text) => { sent.push({ payload, text }); return Promise.reject(new Error('gone')); }, hosted: () => true });
  ws.setPeer('main');
  ws.setSyncEnabled(true);
  sent = [];
  ws.pushStateToPeer(scene(1));
  await new Promise((r) => setImmediate(r));
  ws.pushStateToPeer(scene(2));
  warn.mock.restore();
  assert.deepEqual(sent.map((m) => Object.keys(m.payload.libs || {}).length), [1, 1]);
});

// Two windows, each with its own transport, joined by a relay that hands each push over as
// text, as the host does, and can lose pushes.
async function twoWindows() {
  const side = () => ({ sync: null, scene: null, applied: 0, lose: false, out: [] });
  const a = side();
  const b = side();
  for (const [w, other, label] of [[a, b, 'controls'], [b, a, 'main']]) {
    w.sync = createWindowSync({
      emitTo: (to, event, payload, text) => {
        w.out.push(text);
        if (!w.lose) other.sync.receiveState(JSON.parse(text), (s) => { other.scene = structuredClone(s); other.applied++; }, text);
      },
      listen: async () => () => {},
      hosted: () => true,
      now: () => Date.now(),
    });
    w.sync.setPeer(label);
    w.sync.setSyncEnabled(true);
    await w.sync.installStateReceiver(() => {}, () => structuredClone(w.scene));
  }
  return { a, b };
}

test('both windows end with the same scene and library: changes, a late panel and lost pushes', async () => {
  const { a, b } = await twoWindows();
  const lib = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`shape-${i}`, `<svg>${'p'.repeat(2000 + i)}</svg>`]));
  const scene = (v, customSvgs) => ({ v, params: { presetKey: 'k', customSvgs, depth: 0 }, brush: { shape: 'circle', customPaths: { star: 'M0 0' } } });

  // The render window has the library before the panel opens; the panel gets it once.
  a.scene = scene(1, lib);
  a.sync.forgetLastScene();
  a.sync.pushStateToPeer(structuredClone(a.scene));
  assert.deepEqual(b.scene, a.scene);
  // A drag in the panel: pushes carry the id, both windows keep the library.
  for (let v = 2; v < 6; v++) {
    b.scene = scene(v, b.scene.params.customSvgs);
    b.sync.pushStateToPeer(structuredClone(b.scene));
  }
  assert.deepEqual(a.scene, b.scene);
  assert.ok(b.out.every((t) => t.length < 1000), 'no push of the drag carries the library');

  // A changed library goes whole; a push lost on the way leaves the peer without the newest
  // one: the next push names it, the peer asks for the whole scene and gets it.
  b.lose = true;
  b.scene = scene(6, { ...lib, 'shape-new': '<svg/>' });
  b.sync.pushStateToPeer(structuredClone(b.scene));
  b.lose = false;
  const appliedBefore = a.applied;
  b.scene = scene(7, b.scene.params.customSvgs);
  b.sync.pushStateToPeer(structuredClone(b.scene));
  assert.equal(a.applied, appliedBefore + 1, 'the scene is applied once, when it came whole');
  assert.deepEqual(a.scene, b.scene);
  assert.equal(Object.keys(a.scene.params.customSvgs).length, 21);
  assert.match(a.out.at(-1), /^\{"resend":true\}$/);

  // The render window changes the library back; a scene without a library clears nothing else.
  a.scene = scene(8, lib);
  a.sync.pushStateToPeer(structuredClone(a.scene));
  assert.deepEqual(b.scene, a.scene);
  a.scene = { v: 9, params: { depth: 1 }, brush: { shape: 'circle' } };
  a.sync.pushStateToPeer(structuredClone(a.scene));
  assert.deepEqual(b.scene, a.scene);
});

test('the module\'s named functions act on the window\'s installed transport, and on none before', () => {
  // Before the boot installs one, every call is a no-op (as outside the host).
  useWindowSync(null);
  setPeer('controls');
  pushStateToPeer({ v: 0 });
  pauseReceiver();
  resumeReceiver();
  assert.equal(sent.length, 0);
  assert.equal(installedWindowSync(), null);

  assert.equal(useWindowSync(ws), ws);
  assert.equal(installedWindowSync(), ws, 'the one slot the window link reads');
  setPeer('controls');
  pushStateToPeer({ v: 1 });
  assert.deepEqual(sent.map((m) => [m.label, m.payload.snap.v]), [['controls', 1]]);
  pushStateThrottled(() => ({ v: 2 }));
  mock.timers.tick(THROTTLE_MS);
  assert.deepEqual(values(), [1, 2]);

  // The pause and the default resume delay reach the same transport.
  pauseReceiver();
  assert.equal(ws.isReceiverPaused(), true);
  resumeReceiver();
  mock.timers.tick(RESUME_DELAY_MS - 1);
  assert.equal(ws.isReceiverPaused(), true);
  mock.timers.tick(1);
  assert.equal(ws.isReceiverPaused(), false);
  useWindowSync(null);
});

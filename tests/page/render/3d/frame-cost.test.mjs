import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFrameCostProbe } from '../../../../scripts/render/3d/frame-cost.js';

// A context with a GPU timeline: each draw takes 1 ms of the page's clock and finishes `gpuMs`
// after it was made. `fence` and `timer` give the context WebGL 2 fences and a GPU timer.
function gpuTimeline({ fence = true, timer = false } = {}) {
  const g = { clock: 0, gpuMs: 10, draws: [], timers: [], syncs: 0, queries: 0, disjoint: false, readbacks: 0 };
  const gl = { RGBA: 1, UNSIGNED_BYTE: 2, readPixels() { g.readbacks += 1; } };
  const doneAt = () => g.draws.at(-1);
  if (fence) {
    Object.assign(gl, {
      SYNC_GPU_COMMANDS_COMPLETE: 1, SYNC_STATUS: 2, SIGNALED: 3, UNSIGNALED: 4,
      fenceSync() { g.syncs += 1; return { at: doneAt() }; },
      getSyncParameter(s) { return g.clock >= s.at ? 3 : 4; },
      deleteSync() {},
      flush() {},
    });
  }
  if (timer) {
    const ext = { TIME_ELAPSED_EXT: 5, GPU_DISJOINT_EXT: 6 };
    let open = null;
    Object.assign(gl, {
      QUERY_RESULT_AVAILABLE: 7, QUERY_RESULT: 8,
      getExtension: (name) => (name === 'EXT_disjoint_timer_query_webgl2' ? ext : null),
      createQuery() { g.queries += 1; return { start: g.clock }; },
      beginQuery(kind, q) { open = q; },
      endQuery() { open.ns = (g.clock - open.start) * 1e6 + g.gpuMs * 1e6; open.at = doneAt(); },
      getQueryParameter(q, what) { return what === 7 ? g.clock >= q.at : q.ns; },
      getParameter: (what) => (what === 6 ? g.disjoint : null),
      deleteQuery() {},
    });
  }
  g.gl = gl;
  // The fence's polls between frames, run when the test moves the clock on.
  g.probe = createFrameCostProbe({ now: () => g.clock, later: (fn, ms) => g.timers.push([g.clock + ms, fn]) });
  const draw = () => {
    g.clock += 1;
    g.draws.push(g.clock + g.gpuMs);
  };
  g.frame = (compiles = false, context = gl) => g.probe.frame(context, draw, compiles);
  g.advance = (ms) => {
    const end = g.clock + ms;
    for (;;) {
      g.timers.sort((a, b) => a[0] - b[0]);
      if (!g.timers.length || g.timers[0][0] > end) break;
      const [at, fn] = g.timers.shift();
      g.clock = at;
      fn();
    }
    g.clock = end;
  };
  return g;
}

test('a fence measures the frame without reading pixels back; the cost is there for every frame after', () => {
  const g = gpuTimeline();
  const { probe } = g;
  const heard = [];
  probe.setListener((ms) => heard.push(ms));
  g.frame(true);
  assert.equal(g.syncs, 0, 'no measurement of the compiling frame');
  g.frame();
  assert.equal(probe.latestMs(), null, 'nothing yet: the GPU is still at it');
  assert.equal(probe.costMs(), 0);
  g.advance(16);
  // Made at t0, drawn 1 ms later, done 10 ms after that; seen by a poll every 2 ms.
  const cost = probe.latestMs();
  assert.ok(cost >= 11 && cost <= 13, `fence cost ${cost}`);
  assert.deepEqual(heard, [cost], 'the info bar hears of it between frames');
  probe.setListener(null);
  const fed = [];
  for (let i = 0; i < 6; i++) {
    g.frame();
    fed.push(probe.latestMs());
    g.advance(16);
  }
  assert.ok(fed.every((ms) => ms !== null), `a cost for every frame: ${fed}`);
  assert.equal(g.readbacks, 0, 'never a read-back');
  g.gpuMs = 40;
  g.frame();
  g.advance(16);
  g.frame(); // the slow frame is still in flight: no second fence
  const syncs = g.syncs;
  g.advance(40);
  assert.ok(probe.latestMs() >= 41, `the slow frame: ${probe.latestMs()}`);
  assert.equal(g.syncs, syncs);
  probe.changed();
  assert.equal(probe.latestMs(), null, 'a new size drops the old cost');
  assert.ok(probe.costMs() >= 41, 'the last measured cost stays readable');
  g.frame();
  g.advance(60);
  assert.ok(probe.latestMs() !== null);
});

test('a measurement begun before a change is dropped; a fence that never signals is given up', () => {
  const g = gpuTimeline();
  const { probe } = g;
  g.frame();
  probe.changed();
  g.advance(16);
  assert.equal(probe.latestMs(), null, 'the frame was drawn at the old size');
  g.frame();
  g.advance(16);
  assert.ok(probe.latestMs() !== null);

  g.gpuMs = 1e9;
  const syncs = g.syncs;
  g.frame();
  g.advance(1000);
  g.frame();
  assert.equal(g.syncs, syncs + 1, 'one fence at a time');
  g.advance(1500);
  assert.equal(g.timers.length, 0, 'the polls stop with the given-up fence');
  g.gpuMs = 10;
  g.frame();
  assert.equal(g.syncs, syncs + 2, 'the next frame is measured again');
});

test('a GPU timer measures the draw itself; a disjoint reading is dropped', () => {
  const g = gpuTimeline({ fence: false, timer: true });
  const { probe } = g;
  g.frame(true);
  assert.equal(g.queries, 0, 'no query around the compiling frame');
  g.frame();
  g.advance(16);
  g.frame(); // finds the first query's result
  assert.equal(probe.latestMs(), 11);
  g.disjoint = true;
  g.gpuMs = 30;
  g.advance(50);
  g.frame();
  assert.equal(probe.latestMs(), 11, 'a disjoint timer leaves the last good cost');
  assert.equal(g.readbacks, 0);
});

test('without fences or timers the cost comes from a read-back every fourth frame', () => {
  const g = gpuTimeline({ fence: false });
  const { probe } = g;
  // The draw call returns after 1 ms; the read-back waits 20 ms more for the GPU.
  g.gl.readPixels = () => {
    g.clock += 20;
    g.readbacks += 1;
  };
  g.frame(true);
  assert.equal(probe.latestMs(), null);
  g.frame();
  assert.equal(probe.latestMs(), 21);
  const reads = [];
  for (let i = 0; i < 8; i++) {
    const before = g.readbacks;
    g.frame();
    reads.push(g.readbacks > before);
  }
  assert.deepEqual(reads, [false, false, false, true, false, false, false, true]);
  probe.changed();
  const before = g.readbacks;
  g.frame();
  assert.ok(g.readbacks > before, 'the first frame after a change is measured');
  assert.equal(probe.latestMs(), 21);
});

test('a new context is looked at afresh; a listener that throws does not stop the frame', () => {
  const g = gpuTimeline();
  const { probe } = g;
  probe.setListener(() => {
    throw new Error('listener broke');
  });
  g.frame();
  // The context is lost with a fence in flight; its replacement has no fences.
  probe.contextChanged();
  const plain = gpuTimeline({ fence: false }).gl;
  plain.readPixels = () => {
    g.clock += 5;
    g.readbacks += 1;
  };
  g.advance(16);
  assert.equal(probe.latestMs(), null, 'the old context\'s fence is forgotten');
  g.frame(false, plain);
  assert.equal(probe.latestMs(), 6, 'measured by a read-back on the new context');
  assert.equal(probe.costMs(), 6);
});

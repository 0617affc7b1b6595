// The detached control panel in headless Chromium, two pages joined by a relay that plays the
// host's part (the test browser's bindings):
// - panel input → render window latency: a 10 s, 60 Hz slider drag in the panel page; for each
//   input, the time until the render window holds that value or a newer one;
// - cost of one update (snapshot, serialise, parse, and the receiver with the mirror's apply)
//   for the usual scene and for one that carries a 1 MB SVG library;
// - the render window's frame time with and without 20 panel pushes a second, in alternating
//   3 s windows (ZL_BENCH_FRAME_PAIRS pairs, default 8).
// The real host's relay: bench/sync/mirror-host.bench.mjs. Figures only.
import { loadavg } from 'node:os';
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const SECONDS = Number(process.env.ZL_BENCH_SECONDS || 10);

function fakeHost(label) {
  const listeners = new Map();
  // An event sent as JSON text reaches its listeners parsed and with the text, as the host's does.
  window.__relayDeliver = (event, payload, _sentAt, text) => {
    const p = typeof text === 'string' ? JSON.parse(text) : payload;
    for (const fn of [...(listeners.get(event) || [])]) fn(typeof text === 'string' ? { event, payload: p, text } : { event, payload: p });
  };
  const wall = () => performance.timeOrigin + performance.now();
  window.__ZELV_HOST__ = {
    core: { invoke: async (cmd) => (cmd === 'get_api_token' ? 'e'.repeat(64) : null) },
    event: {
      listen: async (event, fn) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(fn);
        return () => listeners.get(event).delete(fn);
      },
      emit: async () => {},
      emitTo: async (to, event, payload) => window.__relayEmit(label, to, event, payload === undefined ? null : payload, wall()),
      emitToJson: async (to, event, text) => window.__relayEmit(label, to, event, null, wall(), text),
    },
  };
}

const server = await startStaticServer();
// Both pages keep their frames and timers while the other is in front.
const browser = await launchBrowser(['--disable-renderer-backgrounding', '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows']);
try {
  const pages = {};
  const open = async (label, query) => {
    const page = await browser.context.newPage();
    await page.exposeFunction('__relayEmit', async (from, to, event, payload, sentAt, text = null) => {
      const p = pages[to];
      if (p) await p.evaluate(([e, pl, at, t]) => window.__relayDeliver(e, pl, at, t), [event, payload, sentAt, text]).catch(() => {});
    });
    await page.addInitScript(fakeHost, label);
    await page.route('**/api/**', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"value":null}' }));
    pages[label] = page;
    await page.goto(`${server.url}/index.html${query}`);
    await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
    await page.evaluate(() => { console.log = () => {}; console.warn = () => {}; });
    return page;
  };
  const main = await open('main', '');
  await main.evaluate(() => window.__relayDeliver('controls:opened', null));
  const panel = await open('controls', '?window=controls');
  await panel.waitForFunction(async () => (await import('/scripts/scene/window-sync.js')).installedWindowSync()?.syncEnabled());

  // The render window notes when each new value lands.
  await main.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const deliver = window.__relayDeliver;
    window.__landed = [];
    window.__relay = [];
    window.__relayDeliver = (event, payload, sentAt, text) => {
      const at = performance.timeOrigin + performance.now();
      deliver(event, payload, sentAt, text);
      if (event !== 'sync:state') return;
      window.__landed.push([state.color.hueSpan, performance.timeOrigin + performance.now()]);
      window.__relay.push(at - sentAt);
    };
  });
  const sent = await panel.evaluate(async (SECONDS) => {
    const { animators } = await import('/scripts/controls/controls.js');
    const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
    const n = SECONDS * 60;
    const out = [];
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      while (performance.now() < t0 + (i * 1000) / 60) await new Promise((r) => setTimeout(r, 1));
      a.range.value = String(a.min + ((a.max - a.min) * (i + 1)) / (n + 1));
      a.range.dispatchEvent(new Event('input', { bubbles: true }));
      out.push([Number(a.range.value), performance.timeOrigin + performance.now()]);
    }
    a.range.dispatchEvent(new Event('change', { bubbles: true }));
    return out;
  }, SECONDS);
  const finalValue = sent.at(-1)[0];
  await main.waitForFunction((v) => window.__landed.some(([x]) => Math.abs(x - v) < 1e-9), finalValue, { timeout: 5000 });
  const landed = await main.evaluate(() => window.__landed);

  const lat = [];
  for (const [v, t] of sent) {
    const hit = landed.find(([x, at]) => at >= t && x >= v - 1e-12);
    if (hit) lat.push(hit[1] - t);
  }
  lat.sort((x, y) => x - y);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  const finalAt = landed.find(([x]) => Math.abs(x - finalValue) < 1e-9)[1] - sent.at(-1)[1];
  console.log(`mirror: ${sent.length} inputs over ${SECONDS} s, ${landed.length} scenes applied in the render window`);
  console.log(`  input → render: median ${q(0.5).toFixed(1)} ms, p95 ${q(0.95).toFixed(1)} ms, max ${lat.at(-1).toFixed(1)} ms (target ≤ 30 / 65 / 100)`);
  console.log(`  final value after release: ${finalAt.toFixed(1)} ms (target ≤ 70)`);
  const relay = (await main.evaluate(() => window.__relay)).sort((x, y) => x - y);
  console.log(`  of which the test relay (emit → delivered): median ${relay[Math.floor(relay.length / 2)].toFixed(1)} ms, p95 ${relay[Math.floor(relay.length * 0.95)].toFixed(1)} ms`);

  // One update, piece by piece, in the render page: the panel's snapshot and its serialisation,
  // the receiver's parse and the mirror's apply. Each run changes one value, as a drag does.
  const costs = await main.evaluate(async (RUNS) => {
    const { state } = await import('/scripts/core/state.js');
    const { snapshotState, restoreState } = await import('/scripts/scene/preset.js');
    const { applyMirroredSnapshot } = await import('/scripts/scene/window-mirror.js');
    const sync = (await import('/scripts/scene/window-sync.js')).installedWindowSync();
    const ui = await import('/scripts/controls/ui.js');
    const { getType } = await import('/scripts/core/types.js');
    const { makeRng } = await import('/scripts/core/util.js');
    const hooks = { isRender: true, rebuildTypeSelect: ui.buildTypeSelect, buildTypeControls: ui.buildTypeControls, refreshBrushVisibility: ui.refreshBrushVisibility };
    // Outlines of about 20 kB each; fifty of them make a 1 MB library.
    const outline = (n) => {
      let d = 'M0 0';
      for (let i = 0; d.length < 20000; i++) d += ` L${(Math.cos(i * 0.01 * n) * 100).toFixed(2)} ${(Math.sin(i * 0.013 + n) * 100).toFixed(2)}`;
      return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-100 -100 200 200"><path d="${d}"/></svg>`;
    };
    const cases = [
      ['usual scene', null],
      ['1 MB SVG library', { type: 'svg-fractal', customSvgs: Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`shape-${i}`, outline(i + 1)])) }],
    ];
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const out = [];
    for (const [name, extra] of cases) {
      if (extra) {
        const base = snapshotState();
        base.type = extra.type;
        base.params = { ...getType(extra.type).seed(makeRng(42)), customSvgs: extra.customSvgs };
        restoreState(base);
      }
      const t = { snap: [], send: [], parse: [], apply: [] };
      let bytes = 0;
      for (let i = 0; i < RUNS + 3; i++) {
        state.color.hueSpan = 0.2 + (i % 10) / 20;
        const t0 = performance.now();
        const snap = snapshotState();
        const t1 = performance.now();
        // As the transport sends it (a library the peer holds goes by its id), and as its
        // receiver takes it (with the text that arrived).
        const enc = sync.encodeScene(snap);
        const text = `{"seq":0,"ack":${sync.pushNumbers().own},${enc.head}"snap":${enc.text}${enc.tail || ''}}`;
        const t2 = performance.now();
        const payload = JSON.parse(text);
        const t3 = performance.now();
        sync.receiveState(payload, (s) => applyMirroredSnapshot(s, hooks), text);
        const t4 = performance.now();
        bytes = text.length;
        if (i < 3) continue;
        t.snap.push(t1 - t0);
        t.send.push(t2 - t1);
        t.parse.push(t3 - t2);
        t.apply.push(t4 - t3);
      }
      const total = t.snap.map((_, i) => t.snap[i] + t.send[i] + t.parse[i] + t.apply[i]);
      out.push({ name, bytes, snap: med(t.snap), send: med(t.send), parse: med(t.parse), apply: med(t.apply), total: med(total) });
    }
    return out;
  }, Number(process.env.ZL_BENCH_RUNS || 40));
  console.log('cost of one update, median (ms)    bytes   snapshot  serialise  parse  receive  total   target');
  for (const c of costs) {
    console.log(`  ${c.name.padEnd(28)} ${String(c.bytes).padStart(8)} ${c.snap.toFixed(2).padStart(9)} ${c.send.toFixed(2).padStart(10)} ${c.parse.toFixed(2).padStart(6)} ${c.apply.toFixed(2).padStart(8)} ${c.total.toFixed(2).padStart(6)}   ≤ ${c.bytes > 1e6 ? 20 : 4} (host relay not included)`);
  }

  // Frame time in the render window, brought to the front so that its frames run: its own sine
  // redraws every frame; the panel idles, then a 60 Hz drag there (on timers, which keep running
  // behind) pushes about 20 scenes a second.
  await main.bringToFront();
  await main.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { snapshotState, restoreState } = await import('/scripts/scene/preset.js');
    const snap = snapshotState();
    snap.type = 'fractal-phyllotaxis';
    delete snap.params;
    restoreState(snap);
    const c = await import('/scripts/controls/controls.js');
    const { unifiedRender } = await import('/scripts/render/render-dispatch.js');
    window.__frames = [];
    c.setRenderFn(() => {
      const t0 = performance.now();
      unifiedRender();
      window.__frames.push([t0, performance.now() - t0]);
    });
    c.animators.find((x) => x.group === 'color' && x.key === 'hueStart').setMode('sine', null, 0.3);
    c.ensureAnimLoop();
    // Recorded, so the panel mirrors the sine instead of sending it back switched off.
    (await import('/scripts/scene/undo.js')).pushSnapshot('bench sine');
    return state.type;
  });
  const frameWindow = async () => {
    const n0 = await main.evaluate(() => { window.__frames = []; return window.__landed.length; });
    await new Promise((r) => setTimeout(r, 3000));
    return main.evaluate((n0) => {
      const f = window.__frames;
      const gaps = f.slice(1).map(([t], i) => t - f[i][0]);
      const mean = (v) => v.reduce((a, b) => a + b, 0) / Math.max(1, v.length);
      return { frames: f.length, render: mean(f.map(([, d]) => d)), gap: mean(gaps), pushes: (window.__landed.length - n0) / 3 };
    }, n0);
  };
  // Windows of 3 s alternate between the panel idling and a 60 Hz drag there; the drag moves
  // between two neighbouring values, so the frames to draw stay those of the idle window.
  const dragging = (on) => panel.evaluate(async (on) => {
    clearInterval(window.__drag);
    if (!on) return;
    const { animators } = await import('/scripts/controls/controls.js');
    const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
    const base = Number(a.range.value);
    let i = 0;
    window.__drag = setInterval(() => {
      a.range.value = String(base + (i++ % 2 ? Number(a.range.step) || 0.01 : 0));
      a.range.dispatchEvent(new Event('input', { bubbles: true }));
    }, 1000 / 60);
  }, on);
  const PAIRS = Number(process.env.ZL_BENCH_FRAME_PAIRS || 8);
  const pairs = [];
  for (let i = 0; i < PAIRS; i++) {
    const idle = await frameWindow();
    await dragging(true);
    const busy = await frameWindow();
    await dragging(false);
    pairs.push({ idle, busy, change: ((busy.gap - idle.gap) / idle.gap) * 100 });
  }
  const median = (v) => {
    const s = [...v].sort((a, b) => a - b);
    const m = Math.floor(s.length / 2);
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  console.log(`render window frame time, ${PAIRS} pairs of 3 s windows, idle panel → 60 Hz panel drag (load ${loadavg().map((x) => x.toFixed(1)).join(' ')}):`);
  for (const [i, p] of pairs.entries()) {
    console.log(`  pair ${i + 1}: frame interval ${p.idle.gap.toFixed(2)} → ${p.busy.gap.toFixed(2)} ms (${p.change >= 0 ? '+' : ''}${p.change.toFixed(1)} %), render ${p.idle.render.toFixed(2)} → ${p.busy.render.toFixed(2)} ms, ${p.busy.pushes.toFixed(1)} pushes/s`);
  }
  const mc = median(pairs.map((p) => p.change));
  console.log(`  median change of the frame interval ${mc >= 0 ? '+' : ''}${mc.toFixed(1)} % (idle ${median(pairs.map((p) => p.idle.gap)).toFixed(2)} ms, busy ${median(pairs.map((p) => p.busy.gap)).toFixed(2)} ms) `
    + `at ${median(pairs.map((p) => p.busy.pushes)).toFixed(1)} pushes/s (target within 10 %)`);
} finally {
  await browser.close();
  await server.close();
}

// The detached control panel in the real host: ⧉ opens the panel window, then 60 Hz slider
// drags in the panel, of the usual scene and of one that carries a 1 MB SVG library. For each
// input, the time until the render window holds that value or a newer one; for each push, the
// relay from the panel's send to the render window's listener; the final value after the
// release; the parts of one update (snapshot, serialise, send, relay, parse, apply), for the
// scene's JSON text passed on as it is and, for comparison, for the payload sent as an object;
// and the render window's frame time with and without 20 pushes a second, in alternating
// windows. Times are both pages' wall clocks (performance.timeOrigin + performance.now()) on the
// same machine; each heading carries the machine's load. Figures only.
// ZL_BENCH_SECONDS (drag length), ZL_BENCH_REPEAT (drags of the usual scene), ZL_BENCH_RUNS
// (repetitions of each part), ZL_BENCH_FRAME_PAIRS (idle/busy frame windows).
import { spawnSync, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { acceptAgreement, tempHome, waitFor } from '../../tests/e2e/support.mjs';
import { startDrivenHost, pageWaitFor } from '../../tests/e2e/driver.mjs';

const SECONDS = Number(process.env.ZL_BENCH_SECONDS || 10);
const REPEAT = Number(process.env.ZL_BENCH_REPEAT || 3);
const PART_RUNS = Number(process.env.ZL_BENCH_RUNS || 30);
const FRAME_PAIRS = Number(process.env.ZL_BENCH_FRAME_PAIRS || 8);
const loadNow = () => loadavg().map((x) => x.toFixed(1)).join(' ');

if (!process.env.DISPLAY) {
  // Re-run this script under its own virtual display.
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const stats = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1], mean: s.reduce((a, b) => a + b, 0) / Math.max(1, s.length) };
};
const row = (name, st, target) => console.log(`  ${name.padEnd(34)} ${String(st.n).padStart(4)} ${st.median.toFixed(1).padStart(8)} ${st.p95.toFixed(1).padStart(8)} ${st.max.toFixed(1).padStart(8)}   ${target}`);

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir, {}, { ownSession: true });
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  await host.click('#detach-btn');
  await waitFor('the control panel window', () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(host.pid), '--name', '^Zelvora Lab — Controls$'], { encoding: 'utf8' }).trim();
    } catch {
      return '';
    }
  }, 20000, 100);
  const roles = await waitFor('both views in the session', async () => {
    const hs = await host.handles();
    if (hs.length < 2) return null;
    const out = {};
    for (const h of hs) {
      await host.switchTo(h);
      out[(await host.exec(() => location.search)) === '?window=controls' ? 'panel' : 'main'] = h;
    }
    return out.panel && out.main ? out : null;
  }, 20000, 100);

  // The render window notes when each push arrives (after the mirror's own listener applied it).
  await host.switchTo(roles.main);
  await host.execAsync(async () => {
    const { state } = await import('/scripts/core/state.js');
    const rt = await import('/scripts/core/runtime.js');
    window.__landed = [];
    await rt.listen('sync:state', (e) => window.__landed.push([e.payload.seq, state.color.hueSpan, performance.timeOrigin + performance.now()]));
  });
  // The panel notes when each push leaves and how long the send itself took: its transport's
  // emit, wrapped. `window.__relayAs` picks the relay: "text" (the scene's JSON text passed on
  // as it is, the transport's own way) or "object" (the payload as an object, which the page
  // object serialises, the host parses and serialises again and the render view parses as
  // script: how pushes travelled before).
  await host.switchTo(roles.panel);
  await pageWaitFor(host, 'the panel mirroring', async () => (await import('/scripts/scene/window-sync.js')).installedWindowSync()?.syncEnabled(), 30000);
  await host.execAsync(async () => {
    const sync = (await import('/scripts/scene/window-sync.js')).installedWindowSync();
    const rt = await import('/scripts/core/runtime.js');
    window.__sent = [];
    window.__relayAs = 'text';
    sync._setIoForTests({
      emitTo: (to, event, payload, text) => {
        const t0 = performance.now();
        const p = window.__relayAs === 'text' ? rt.emit_to_json(to, event, text) : rt.emit_to(to, event, payload);
        window.__sent.push([payload.seq, performance.timeOrigin + t0, text.length, !!window.__inInput, performance.now() - t0]);
        return p;
      },
    });
  });

  const drag = async (seconds, relayAs = 'text') => {
    await host.switchTo(roles.main);
    await host.exec(() => { window.__landed = []; });
    await host.switchTo(roles.panel);
    await host.exec((as) => { window.__sent = []; window.__relayAs = as; }, relayAs);
    const sent = await host.execAsync(async (seconds) => {
      const { animators } = await import('/scripts/controls/controls.js');
      const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
      const n = seconds * 60;
      const out = [];
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        while (performance.now() < t0 + (i * 1000) / 60) await new Promise((r) => setTimeout(r, 1));
        a.range.value = String(a.min + ((a.max - a.min) * (i + 1)) / (n + 1));
        window.__inInput = true;
        a.range.dispatchEvent(new Event('input', { bubbles: true }));
        window.__inInput = false;
        out.push([Number(a.range.value), performance.timeOrigin + performance.now()]);
      }
      a.range.dispatchEvent(new Event('change', { bubbles: true }));
      return out;
    }, seconds);
    const pushes = await host.exec(() => window.__sent);
    await host.switchTo(roles.main);
    const finalValue = sent.at(-1)[0];
    await pageWaitFor(host, 'the final value', (v) => window.__landed.some(([, x]) => Math.abs(x - v) < 1e-9), 10000, 50, finalValue);
    const landed = await host.exec(() => window.__landed);
    const lat = [];
    for (const [v, t] of sent) {
      const hit = landed.find(([, x, at]) => at >= t && x >= v - 1e-12);
      if (hit) lat.push(hit[2] - t);
    }
    const arrived = new Map(landed.map(([seq, , at]) => [seq, at]));
    const relay = pushes.filter(([seq]) => arrived.has(seq)).map(([seq, at]) => arrived.get(seq) - at);
    const finalAt = landed.find(([, x]) => Math.abs(x - finalValue) < 1e-9)[2] - sent.at(-1)[1];
    const onInput = pushes.filter(([, , , inInput]) => inInput).length;
    return {
      inputs: sent.length, pushes: pushes.length, onInput, bytes: stats(pushes.map(([, , b]) => b)).median,
      lat: stats(lat), relay: stats(relay), send: stats(pushes.map(([, , , , d]) => d)), finalAt,
    };
  };

  const report = (name, r) => {
    console.log(`${name}: ${r.inputs} inputs, ${r.pushes} pushes of ${r.bytes} bytes (${r.onInput} sent on an input, the rest by the trailing timer); final value ${r.finalAt.toFixed(1)} ms after the release (target ≤ 70)`);
    console.log(`  ${'ms'.padEnd(34)} ${'n'.padStart(4)} ${'median'.padStart(8)} ${'p95'.padStart(8)} ${'max'.padStart(8)}   target`);
    row('input → render window', r.lat, 'median ≤ 30, p95 ≤ 65, max ≤ 100');
    row('relay (send → listener)', r.relay, '');
  };
  const median = (v) => {
    const s = [...v].sort((a, b) => a - b);
    const m = Math.floor(s.length / 2);
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  console.log(`detached control panel in the real host (load ${loadNow()})`);
  const runs = [];
  for (let i = 0; i < REPEAT; i++) {
    const r = await drag(SECONDS);
    report(`usual scene, run ${i + 1} of ${REPEAT} (load ${loadNow()})`, r);
    runs.push(r);
  }
  if (runs.length > 1) {
    console.log(`usual scene, medians of the ${runs.length} runs: input → render median ${median(runs.map((r) => r.lat.median)).toFixed(1)}, p95 ${median(runs.map((r) => r.lat.p95)).toFixed(1)}, `
      + `max ${median(runs.map((r) => r.lat.max)).toFixed(1)} ms; final value ${median(runs.map((r) => r.finalAt)).toFixed(1)} ms; relay median ${median(runs.map((r) => r.relay.median)).toFixed(1)} ms`);
  }

  // One update piece by piece, for the usual scene and for one that carries a 1 MB SVG library:
  // in the panel, the snapshot and its serialisation; then the send (the page's synchronous part
  // of the emit) and the relay from the send to the render window's listener, from a drag; in
  // the render window, the parse of the text that arrived and the mirror's apply. What is left
  // of the relay is the host's part and the delivery into the render view.
  // The view's clock counts whole milliseconds, so each part is timed over RUNS repetitions.
  const parts = async (label) => {
    await host.switchTo(roles.panel);
    const panelSide = await host.execAsync(async (RUNS) => {
      const { snapshotState } = await import('/scripts/scene/preset.js');
      const sync = (await import('/scripts/scene/window-sync.js')).installedWindowSync();
      const t0 = performance.now();
      let snap;
      for (let i = 0; i < RUNS; i++) snap = snapshotState();
      const t1 = performance.now();
      // As the transport serialises it: a library the render window holds goes by its id.
      let enc;
      for (let i = 0; i < RUNS; i++) enc = sync.encodeScene(snap);
      const t2 = performance.now();
      window.__partText = `{"seq":0,"ack":0,${enc.head}"snap":${enc.text}${enc.tail || ''}}`;
      return { snap: (t1 - t0) / RUNS, serialise: (t2 - t1) / RUNS };
    }, PART_RUNS);
    const text = await host.exec(() => window.__partText);
    await host.switchTo(roles.main);
    // In the render window: the parse of the text as it arrives, and the receiver (the echo
    // guard's note of the scene and the mirror's apply), each with a value changed, as in a drag.
    const renderSide = await host.execAsync(async (text, RUNS) => {
      const { state } = await import('/scripts/core/state.js');
      const sync = (await import('/scripts/scene/window-sync.js')).installedWindowSync();
      const { applyMirroredSnapshot } = await import('/scripts/scene/window-mirror.js');
      const ui = await import('/scripts/controls/ui.js');
      const { swapCanvas } = await import('/scripts/render/render-dispatch.js');
      const hooks = { isRender: true, rebuildTypeSelect: ui.buildTypeSelect, buildTypeControls: ui.buildTypeControls, swapCanvas, refreshBrushVisibility: ui.refreshBrushVisibility };
      const base = state.color.hueSpan;
      const t0 = performance.now();
      const payloads = [];
      for (let i = 0; i < RUNS; i++) payloads.push(JSON.parse(text));
      const t1 = performance.now();
      const ack = sync.pushNumbers().own;
      for (const [i, p] of payloads.entries()) {
        p.ack = ack;
        p.snap.color.hueSpan = base + (i % 2 ? 0.01 : 0);
        sync.receiveState(p, (snap) => applyMirroredSnapshot(snap, hooks), text);
      }
      const t2 = performance.now();
      return { parse: (t1 - t0) / RUNS, receive: (t2 - t1) / RUNS };
    }, text, PART_RUNS);
    const seconds = Math.min(SECONDS, 5);
    const dragged = { text: await drag(seconds, 'text'), object: await drag(seconds, 'object') };
    console.log(`cost of one update, ${label}, ${text.length} bytes, in ms (load ${loadNow()}); target ≤ ${text.length > 5e5 ? 20 : 4} in all`);
    console.log(`  ${'relay'.padEnd(8)} ${'snapshot'.padStart(9)} ${'serialise'.padStart(10)} ${'send'.padStart(7)} ${'relay'.padStart(7)} ${'(parse'.padStart(8)} ${'receive)'.padStart(9)} ${'host+deliver'.padStart(13)} ${'total'.padStart(7)}`);
    for (const [as, r] of Object.entries(dragged)) {
      // The object relay serialises inside the send and parses inside the delivery's script.
      const serialise = as === 'text' ? panelSide.serialise : 0;
      const parse = as === 'text' ? renderSide.parse : 0;
      const rest = r.relay.median - r.send.mean - parse - renderSide.receive;
      const total = panelSide.snap + serialise + r.relay.median;
      console.log(`  ${as.padEnd(8)} ${panelSide.snap.toFixed(2).padStart(9)} ${serialise.toFixed(2).padStart(10)} ${r.send.mean.toFixed(2).padStart(7)} ${r.relay.median.toFixed(1).padStart(7)} `
        + `${(as === 'text' ? parse.toFixed(2) : '—').padStart(8)} ${renderSide.receive.toFixed(2).padStart(9)} ${rest.toFixed(1).padStart(13)} ${total.toFixed(1).padStart(7)}`);
    }
    console.log('  (send: mean of the pushes\' synchronous emit; relay: median, send → the render window\'s listener, after the receiver applied it;');
    console.log('   receive: the receiver\'s echo note and the mirror\'s apply; host+deliver: what is left of the relay)');
  };
  await parts('usual scene');

  // Frame time in the render window: its own sine redraws every frame (recorded, so the panel
  // mirrors it instead of sending it back switched off). Windows of 3 s alternate between the
  // panel idling and a 60 Hz drag there, which pushes about 20 scenes a second.
  await host.switchTo(roles.main);
  const frameType = await host.execAsync(async () => {
    const { state } = await import('/scripts/core/state.js');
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
    (await import('/scripts/scene/undo.js')).pushSnapshot('bench sine');
    return state.type;
  });
  const frames = async () => {
    await host.switchTo(roles.main);
    const n0 = await host.exec(() => { window.__frames = []; return window.__landed.length; });
    await new Promise((r) => setTimeout(r, 3000));
    return host.exec((n0) => {
      const f = window.__frames;
      const mean = (v) => v.reduce((a, b) => a + b, 0) / Math.max(1, v.length);
      return { n: f.length, render: mean(f.map(([, d]) => d)), gap: mean(f.slice(1).map(([t], i) => t - f[i][0])), pushes: (window.__landed.length - n0) / 3 };
    }, n0);
  };
  const dragging = async (on) => {
    await host.switchTo(roles.panel);
    await host.exec((on) => {
      clearInterval(window.__dragTimer);
      if (!on) return;
      // Two neighbouring values in turn: every input changes the scene, and the frames to draw
      // stay the same as in the idle window.
      let i = 0;
      window.__dragTimer = setInterval(async () => {
        const { animators } = await import('/scripts/controls/controls.js');
        const s = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
        window.__dragBase ??= Number(s.range.value);
        s.range.value = String(window.__dragBase + (i++ % 2 ? Number(s.range.step) || 0.01 : 0));
        s.range.dispatchEvent(new Event('input', { bubbles: true }));
      }, 1000 / 60);
    }, on);
  };
  const pairs = [];
  for (let i = 0; i < FRAME_PAIRS; i++) {
    const idle = await frames();
    await dragging(true);
    const busy = await frames();
    await dragging(false);
    pairs.push({ idle, busy, change: ((busy.gap - idle.gap) / idle.gap) * 100 });
  }
  console.log(`render window frame time (${frameType}), ${FRAME_PAIRS} pairs of 3 s windows, idle panel → 60 Hz panel drag (load ${loadNow()}):`);
  for (const [i, p] of pairs.entries()) {
    console.log(`  pair ${i + 1}: frame interval ${p.idle.gap.toFixed(1)} → ${p.busy.gap.toFixed(1)} ms (${p.change >= 0 ? '+' : ''}${p.change.toFixed(1)} %), render ${p.idle.render.toFixed(1)} → ${p.busy.render.toFixed(1)} ms, ${p.busy.pushes.toFixed(1)} pushes/s`);
  }
  const medChange = median(pairs.map((p) => p.change));
  console.log(`  median change of the frame interval ${medChange >= 0 ? '+' : ''}${medChange.toFixed(1)} % (idle ${median(pairs.map((p) => p.idle.gap)).toFixed(1)} ms, busy ${median(pairs.map((p) => p.busy.gap)).toFixed(1)} ms) `
    + `at ${median(pairs.map((p) => p.busy.pushes)).toFixed(1)} pushes/s (target within 10 %)`);

  // The same with a 1 MB SVG library in the scene, set in the render window and mirrored.
  await host.switchTo(roles.main);
  await host.execAsync(async () => {
    const { snapshotState, restoreState } = await import('/scripts/scene/preset.js');
    const { getType } = await import('/scripts/core/types.js');
    const { makeRng } = await import('/scripts/core/util.js');
    const c = await import('/scripts/controls/controls.js');
    c.animators.find((x) => x.group === 'color' && x.key === 'hueStart').setMode('off');
    const outline = (n) => {
      let d = 'M0 0';
      for (let i = 0; d.length < 20000; i++) d += ` L${(Math.cos(i * 0.01 * n) * 100).toFixed(2)} ${(Math.sin(i * 0.013 + n) * 100).toFixed(2)}`;
      return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-100 -100 200 200"><path d="${d}"/></svg>`;
    };
    const base = snapshotState();
    base.type = 'svg-fractal';
    base.params = { ...getType('svg-fractal').seed(makeRng(42)), customSvgs: Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`shape-${i}`, outline(i + 1)])) };
    restoreState(base);
  });
  await host.switchTo(roles.panel);
  await pageWaitFor(host, 'the library in the panel', async () => {
    const { state } = await import('/scripts/core/state.js');
    return state.type === 'svg-fractal' && Object.keys(state.params.customSvgs || {}).length === 50;
  }, 30000);
  // The drag is of a scene already on screen: the render window's first drawing of the new type
  // (svg-fractal flattens its outline once, a few hundred ms on a software canvas) is over
  // first, shown by a second of animation frames none of which waited over 100 ms.
  await host.switchTo(roles.main);
  const settled = await host.execAsync(() => new Promise((resolve) => {
    const t0 = performance.now();
    let last = t0;
    let calmSince = t0;
    const tick = (t) => {
      if (t - last > 100) calmSince = t;
      last = t;
      if (t - calmSince >= 1000 || t - t0 > 20000) resolve(Math.round(calmSince - t0));
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }));
  await host.switchTo(roles.panel);
  report(`with a 1 MB SVG library (load ${loadNow()}; render window calm ${settled} ms after the switch)`, await drag(Math.min(SECONDS, 5)));
  await parts('1 MB SVG library');
} finally {
  await host.stop();
  home.remove();
}

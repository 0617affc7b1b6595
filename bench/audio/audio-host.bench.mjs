// End-to-end latency of system audio in the real host: from a click played into the default sink
// of a private sound server to the first changed value of a slider bound to an audio band in
// the hosted page, printed beside the host-only figure (the same click timing, up to the
// spectrum frame leaving the host's analyser). Figures only.
//
// Timing. The click comes from zl_click_player, which plays silence in 5 ms writes and, after
// each write, asks the server for its playback latency: the last written sample plays that much
// later, so the click's first sample plays at (now + latency − its distance from the end of the
// write). That moment is on the wall clock. The page notes the wall-clock time of the first
// slider value that rises after the click (performance.timeOrigin + performance.now(), checked
// against Date.now() for drift), inside the animation loop's own write of the value, and the
// first animation frame after it (the rendering update that paints it). The animation frame
// interval comes from a requestAnimationFrame loop of its own.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { acceptAgreement, tempHome, waitFor, sleep } from '../../tests/e2e/support.mjs';
import { startDrivenHost, pageWaitFor, startPrivatePulse } from '../../tests/e2e/driver.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const BUILD = join(root, process.env.BUILD_DIR || 'build/dev');
const CLICKS = Math.max(10, Number(process.env.ZL_BENCH_CLICKS || 20));
const SLIDER = 'color:hueSpan';

if (!process.env.DISPLAY) {
  // Re-run this script under its own virtual display.
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const fmt = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const stats = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), min: s[0], max: s[s.length - 1] };
};

/** The click player, its answers read line by line. */
function startClickPlayer(env) {
  const child = spawn(join(BUILD, 'zl_click_player'), ['--hz', '1000', '--ms', '100', '--amp', '0.9'],
    { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (l) => (waiters.length ? waiters.shift()(l) : lines.push(l)));
  const next = () => new Promise((r, j) => {
    if (lines.length) return r(lines.shift());
    const t = setTimeout(() => j(new Error('the click player did not answer')), 5000);
    waiters.push((l) => { clearTimeout(t); r(l); });
  });
  const exited = new Promise((r) => child.on('exit', r));
  return {
    next,
    click: async () => { child.stdin.write('click\n'); return JSON.parse(await next()); },
    stop: async () => { child.stdin.end(); if (child.exitCode === null) process.kill(child.pid, 'SIGTERM'); await exited; },
  };
}

/** The host-only figure: the host benchmark's click-to-spectrum-frame latency. */
function hostOnly() {
  const bin = join(BUILD, 'zl_bench');
  if (!existsSync(bin)) return null;
  const r = spawnSync(bin, ['--benchmark_filter=BM_ClickToFrameLatency', '--benchmark_format=json'], { encoding: 'utf8' });
  try {
    const b = JSON.parse(r.stdout).benchmarks.find((x) => x.name.startsWith('BM_ClickToFrameLatency'));
    return b && b.played_to_frame_median_ms !== undefined
      ? { median: b.played_to_frame_median_ms, worst: b.played_to_frame_worst_ms, n: b.clicks } : null;
  } catch {
    return null;
  }
}

async function pageLatency() {
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  let player;
  let host;
  try {
    player = startClickPlayer(pulse.env);
    if ((await player.next()) !== 'ready') throw new Error('the click player did not start');
    host = await startDrivenHost(home.dir, pulse.env, { ownSession: true });
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const on = await host.execAsync(async () => (await import('/scripts/audio/audio.js')).enableSystem());
    if (!on) throw new Error('system audio did not start');
    await pageWaitFor(host, 'spectrum frames', async () => !!(await import('/scripts/audio/audio-source.js')).getSystemBins(), 20000);
    // The spectrum scope draws cheaply, so the loop's frame rate is the webview's, not the
    // renderer's. The slider follows the 250–2000 Hz band with a short release, so it is back
    // at rest well before the next click.
    await host.execAsync(async (id) => {
      const sel = document.getElementById('type');
      sel.value = 'scope-spectrum';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
      const c = await import('/scripts/controls/controls.js');
      c.setAnimatorAudioBand(id, { lo: 250, hi: 2000, signal: 'amplitude', gain: 1, releaseMs: 20 });
      const a = c.findAnimator(id);
      const show = a._showPosition;
      const w = { armed: false, seen: 0, level: 0, frames: [] };
      window.__zlClick = w;
      a._showPosition = function (...args) {
        const now = performance.timeOrigin + performance.now();
        const level = a.lastLevel ?? 0;
        if (w.armed && !w.seen && level > w.level + 1e-3) w.seen = now;
        w.level = level;
        return show.apply(this, args);
      };
      let last = 0;
      const frame = (t) => {
        if (last && w.frames.length < 4096) w.frames.push(t - last);
        last = t;
        // The first animation frame that holds the value: the rendering update that paints it.
        if (w.seen && !w.framed) w.framed = performance.timeOrigin + performance.now();
        if (window.__zlClick === w) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, SLIDER);
    const skew = () => host.exec(() => {
      const d = [];
      for (let i = 0; i < 200; i++) d.push(performance.timeOrigin + performance.now() - Date.now());
      return d.sort((x, y) => x - y)[100];
    });
    const skewStart = await skew();
    const fromPlayed = [];
    const fromWritten = [];
    const toFrame = [];
    let missed = 0;
    for (let k = 0; k < CLICKS + 2; k++) {
      await pageWaitFor(host, 'the slider at rest', () => window.__zlClick.level < 0.002, 5000, 20);
      await host.exec(() => Object.assign(window.__zlClick, { armed: true, seen: 0, framed: 0 }));
      const t = await player.click();
      const seen = await waitFor('the slider to move', () => host.exec(() => window.__zlClick.seen), 2000, 10).catch(() => 0);
      const framed = seen ? await waitFor('the next animation frame', () => host.exec(() => window.__zlClick.framed), 2000, 10).catch(() => 0) : 0;
      await host.exec(() => { window.__zlClick.armed = false; });
      if (k < 2) continue; // the first clicks warm the path
      if (!seen) { missed++; continue; }
      fromPlayed.push(seen - t.played_ms);
      if (framed) toFrame.push(framed - t.played_ms);
      fromWritten.push(seen - t.written_ms);
      await sleep(150);
    }
    const skewEnd = await skew();
    const frames = stats(await host.exec(() => window.__zlClick.frames));
    // Correct the page's clock by its drift from the wall clock over the run (both ends shown).
    const drift = (skewStart + skewEnd) / 2;
    // How the webview paints (the host logs its choice at start): it sets the frame interval.
    const painting = host.logged(/webview painting/)?.fields;
    const paint = painting ? `${painting.paint}, ${painting.setting}` : '?';
    return { played: stats(fromPlayed.map((v) => v - drift)), framed: stats(toFrame.map((v) => v - drift)), written: stats(fromWritten.map((v) => v - drift)), missed, skewStart, skewEnd, frames, paint };
  } finally {
    await host?.stop();
    await player?.stop();
    await pulse.stop();
    home.remove();
  }
}

const load0 = loadavg()[0];
const page = await pageLatency();
const host = hostOnly();
const load1 = loadavg()[0];
console.log(`system audio, click into the sink → (host) spectrum frame sent | (page) first changed value of an audio-bound slider`);
console.log(`  host only : median ${fmt(host?.median)} ms, worst ${fmt(host?.worst)} ms over ${host?.n ?? 0} clicks`);
console.log(`  end to end: median ${fmt(page.played.median)} ms, p90 ${fmt(page.played.p90)} ms, min ${fmt(page.played.min)} ms, max ${fmt(page.played.max)} ms over ${page.played.n} clicks (${page.missed} missed; target ≤ 50 ms median)`);
console.log(`  end to end to the first animation frame holding the value (the rendering update that paints it): median ${fmt(page.framed.median)} ms, p90 ${fmt(page.framed.p90)} ms`);
console.log(`  end to end from the write that held the click: median ${fmt(page.written.median)} ms, p90 ${fmt(page.written.p90)} ms`);
console.log(`  page animation frame interval: median ${fmt(page.frames.median)} ms, p90 ${fmt(page.frames.p90)} ms (webview painting: ${page.paint}); page clock − wall clock ${fmt(page.skewStart)} → ${fmt(page.skewEnd)} ms`);
console.log(`  load average (1 min): ${load0.toFixed(2)} at start, ${load1.toFixed(2)} at end`);

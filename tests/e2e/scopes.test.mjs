// The scopes in the real host with a full-scale tone playing into a private sound server and
// system audio chosen as the source, at the default settings (Audio Gain 1.5, auto-gain on):
// each trace stays inside its frame, the rows a clipped trace would lie flat on, and no trace
// pixel lands on the stage's own edge rows. Read off screenshots of the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ART, acceptAgreement, tempHome, waitFor } from './support.mjs';
import { startDrivenHost, pageWaitFor, startPrivatePulse, ownDisplay } from './driver.mjs';

const RATE = 48000;
const TONE_HZ = 440;

/**
 * A full-scale stereo sine (both channels alike) played by pacat until `stop()`, which ends it
 * by its process group. One second of it is played over and over by a shell loop, which needs
 * nothing of this process: a file of fixed length ran out before the last scope was checked on a
 * crowded machine, and samples written from here stall while a screenshot blocks the event loop.
 */
function playFullScaleTone(server) {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-scope-tone-'));
  const file = join(dir, 'tone.f32');
  // A whole number of cycles, so each second joins the next without a step.
  const n = RATE;
  const buf = Buffer.alloc(8 * n);
  for (let i = 0; i < n; i++) {
    const v = Math.sin((2 * Math.PI * TONE_HZ * i) / RATE);
    buf.writeFloatLE(v, 8 * i);
    buf.writeFloatLE(v, 8 * i + 4);
  }
  writeFileSync(file, buf);
  const child = spawn('sh', ['-c', `while cat "$1"; do :; done | exec pacat --server "$2" --playback --raw --format=float32le --rate=${RATE} --channels=2 --latency-msec=20`,
    'sh', file, server], { stdio: 'ignore', detached: true });
  const done = new Promise((r) => child.on('exit', r));
  return {
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await done;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The lit pixels of the stage in a screenshot of the window, as distances from the stage's
 * centre: how far the trace reaches up, down, left and right, and how many lit pixels sit on the
 * stage's first and last rows and columns. The info bar and the full-screen button are left out.
 */
function traceExtent(file, g) {
  const { left, top, width: w, height: h, skip } = g;
  const px = execFileSync('convert', [file, '-crop', `${w}x${h}+${left}+${top}`, '+repage', '-colorspace', 'Gray', '-depth', '8', 'gray:-'],
    { maxBuffer: 64 * 1024 * 1024 });
  assert.equal(px.length, w * h, 'the stage crop is whole');
  const cx = w / 2;
  const cy = h / 2;
  const out = { up: 0, down: 0, left: 0, right: 0, edge: 0, lit: 0 };
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (px[y * w + x] < 60) continue;
      if (skip.some((r) => x >= r.left && x < r.right && y >= r.top && y < r.bottom)) continue;
      out.lit++;
      if (y === 0 || y === h - 1 || x === 0 || x === w - 1) out.edge++;
      out.up = Math.max(out.up, cy - y);
      out.down = Math.max(out.down, y + 1 - cy);
      out.left = Math.max(out.left, cx - x);
      out.right = Math.max(out.right, x + 1 - cx);
    }
  }
  return out;
}

// Each scope, the condition under which its feed carries the tone, and the frame its trace is
// drawn in, in units of 0.92 · half the stage's shorter side: `clip` is where a clipped trace
// lies flat, `fit` where auto-gain puts a full-scale tone's peaks.
const SCOPES = [
  {
    id: 'scope-oscilloscope',
    ready: async () => {
      const p = await import('/scripts/audio/audio-pcm.js');
      const s = p.getMode() === 1 && p.getMonoSamples(1024);
      return !!s && Math.max(...s.map(Math.abs)) > 0.9;
    },
    check(e, kk) {
      // The fit puts the peaks at 0.85 · 0.85; a clipped trace lies flat at 0.85.
      for (const side of ['up', 'down']) {
        assert.ok(e[side] < 0.79 * kk, `${side}: the trace reaches ${e[side]} px, its clip rows are at ${(0.85 * kk).toFixed(0)} px`);
        assert.ok(e[side] > 0.66 * kk, `${side}: the trace reaches only ${e[side]} px of ${(0.7225 * kk).toFixed(0)} px`);
      }
    },
  },
  {
    id: 'scope-lissajous',
    ready: async () => {
      const p = await import('/scripts/audio/audio-pcm.js');
      const s = p.getMode() === 2 && p.getStereoSamples(1024);
      return !!s && Math.max(...s.l.map(Math.abs)) > 0.9 && Math.max(...s.r.map(Math.abs)) > 0.9;
    },
    check(e, kk) {
      // Both channels alike: a diagonal whose ends the fit puts at 0.9 · 0.9 on each axis; a
      // clipped figure runs into the square at 0.9.
      for (const side of ['up', 'down', 'left', 'right']) {
        assert.ok(e[side] < 0.855 * kk, `${side}: the figure reaches ${e[side]} px, its clip square is at ${(0.9 * kk).toFixed(0)} px`);
        assert.ok(e[side] > 0.75 * kk, `${side}: the figure reaches only ${e[side]} px of ${(0.81 * kk).toFixed(0)} px`);
      }
    },
  },
  {
    id: 'scope-spectrum',
    ready: async () => {
      const a = await import('/scripts/audio/audio.js');
      const d = a.getAudioBinData();
      return !!d && Math.max(...d) > 200;
    },
    check(e, kk) {
      // The bars stand on the baseline at 0.85 and a full bar ends 1.6 higher, at 0.75 above
      // the centre (round caps add half a bar's width).
      assert.ok(e.up < 0.75 * kk + 6, `the tallest bar reaches ${e.up} px, a full bar ${(0.75 * kk).toFixed(0)} px`);
      assert.ok(e.up > 0.5 * kk, `the tone's bar reaches only ${e.up} px`);
      assert.ok(e.down < 0.85 * kk + 6, `the bars reach ${e.down} px below the centre, the baseline is at ${(0.85 * kk).toFixed(0)} px`);
    },
  },
];

test('a full-scale tone: every scope stays inside its frame and off the stage edges', async (t) => {
  mkdirSync(ART, { recursive: true });
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const tone = playFullScaleTone(pulse.server);
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    assert.equal(await host.execAsync(async () => (await import('/scripts/core/state.js')).state.audio.gain), 1.5, 'the default Audio Gain');

    await host.click('#audiosource option[value="system"]');
    await pageWaitFor(host, 'system audio on', async () => {
      const s = await import('/scripts/audio/audio-source.js');
      return s.getActiveSource() === 'system' && !!s.getSystemBins();
    }, 60000);
    await host.click('.tab-btn[data-tab="visual"]');

    for (const scope of SCOPES) await t.test(scope.id, async () => {
      await host.click(`#type option[value="${scope.id}"]`);
      await pageWaitFor(host, `${scope.id} chosen`, async (id) => {
        const { state } = await import('/scripts/core/state.js');
        return state.type === id && state.params.autoGain === 1;
      }, 60000, 100, scope.id);
      await pageWaitFor(host, `the tone in the feed of ${scope.id}`, scope.ready, 60000, 100);
      // The boot trace pane goes away a moment after init; a few frames drawn from the tone, then
      // the window as it shows.
      await pageWaitFor(host, 'the boot pane to go', () => getComputedStyle(document.getElementById('boot-err')).display === 'none', 60000);
      await host.execAsync(async () => {
        for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
      });
      const win = await waitFor('the render window', () => host.window(), 60000, 100);
      // A crowded machine's sound server can leave the feed silent for a moment (an underrun), so
      // a shot may catch the trace short: a shot that falls short is taken again, for up to a
      // minute. A trace past its bounds fails at once.
      const shortOf = (err) => /reaches only|a trace is drawn/.test(String(err?.message));
      const until = Date.now() + 60000;
      for (let shots = 1; ; shots++) {
        const g = await host.exec(() => {
          const box = (el) => el && el.getBoundingClientRect();
          const s = box(document.getElementById('stage'));
          const skip = [document.getElementById('info'), document.getElementById('fullscreen-btn')].map(box).filter((r) => r && r.width)
            .map((r) => ({ left: Math.floor(r.left - s.left) - 2, right: Math.ceil(r.right - s.left) + 2, top: Math.floor(r.top - s.top) - 2, bottom: Math.ceil(r.bottom - s.top) + 2 }));
          return { left: Math.round(s.left), top: Math.round(s.top), width: Math.round(s.width), height: Math.round(s.height), skip, inner: window.innerHeight };
        });
        const geo = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split('=')));
        const file = join(ART, `host-${scope.id}-full-scale.png`);
        execFileSync('import', ['-window', win, file]);
        // The capture holds the menu bar above the web view.
        const e = traceExtent(file, { ...g, top: g.top + Number(geo.HEIGHT) - g.inner });
        const kk = 0.92 * (Math.min(g.width, g.height) / 2);
        assert.equal(e.edge, 0, `${scope.id}: lit pixels on the stage's edge rows or columns`);
        try {
          assert.ok(e.lit > 200, `${scope.id}: a trace is drawn (${e.lit} lit pixels)`);
          scope.check(e, kk);
          break;
        } catch (err) {
          if (!shortOf(err) || Date.now() > until) throw err;
          console.log(`${scope.id}: shot ${shots} fell short (${err.message}); again`);
          await pageWaitFor(host, `the tone in the feed of ${scope.id}`, scope.ready, 60000, 100);
        }
      }
    });
  } finally {
    await host?.stop();
    await tone.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

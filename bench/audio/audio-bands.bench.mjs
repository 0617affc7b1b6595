// The band engine's cost per frame with 40 audio-bound sliders, in the booted page under headless
// Chromium. The fake microphone plays a generated mix (kick, bass line, chords, hats, a gliding
// lead), so the analyser's spectrum (2048 bins) changes every frame. The 40 sliders cover the
// built-in ranges under all five signals. Two figures per frame:
//   engine   — 40 `computeBandLevel` calls over the frame's spectrum, timed as one block (own
//              animator keys, so their envelopes and flux/pitch memories run as in the loop);
//   loop     — the animation loop's own path: from the start of its audio update (analyser read,
//              legacy meters) to the 40th slider's band level, sliders off screen.
// Target: the engine at most 0.3 ms a frame. The page is served cross-origin isolated, which
// gives the page clock 5 µs steps instead of 100 µs.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';
import { monoWav } from '../../tests/browser/support/wav.mjs';

const FRAMES = Number(process.env.BENCH_FRAMES || 600);
const RATE = 48000;
const TARGET_MS = 0.3;

/** Eight seconds of 16-bit mono music-like sound at 120 bpm. */
function mixWav(seconds = 8) {
  const n = RATE * seconds;
  const beat = RATE / 2;
  const bass = [55, 73.42, 82.41, 65.41];
  const chords = [[220, 277.18, 329.63], [196, 246.94, 293.66], [174.61, 220, 261.63], [196, 246.94, 311.13]];
  let seed = 1;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 31) - 1;
  let kickPhase = 0;
  let leadPhase = 0;
  let prevNoise = 0;
  return monoWav(RATE, n, (i) => {
    const t = i / RATE;
    const b = Math.floor(i / beat);
    const inBeat = (i % beat) / RATE;
    // Kick: a falling sine burst on every beat.
    kickPhase += (2 * Math.PI * (50 + 90 * Math.exp(-inBeat * 30))) / RATE;
    let s = 0.5 * Math.sin(kickPhase) * Math.exp(-inBeat * 9);
    s += 0.18 * Math.sin(2 * Math.PI * bass[b % 4] * t);
    for (const f of chords[Math.floor(b / 2) % 4]) s += 0.05 * Math.sin(2 * Math.PI * f * t);
    // Hats: high-passed noise on the off-beats.
    const off = ((i + beat / 2) % beat) / RATE;
    const w = noise();
    s += 0.25 * (w - prevNoise) * Math.exp(-off * 40);
    prevNoise = w;
    // Lead: glides between 440 and 880 Hz with a vibrato.
    leadPhase += (2 * Math.PI * (660 + 220 * Math.sin(2 * Math.PI * 0.25 * t) + 6 * Math.sin(2 * Math.PI * 5.5 * t))) / RATE;
    s += 0.08 * Math.sin(leadPhase);
    return s * 0.8;
  });
}

const dir = mkdtempSync(join(tmpdir(), 'zl-bench-bands-'));
const wav = join(dir, 'mix.wav');
writeFileSync(wav, mixWav());
const server = await startStaticServer();
const browser = await launchBrowser([
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
  '--autoplay-policy=no-user-gesture-required',
]);
try {
  const page = await browser.context.newPage();
  await page.route('**/*', async (route) => {
    const res = await route.fetch();
    await route.fulfill({
      response: res,
      headers: { ...res.headers(), 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' },
    });
  });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null,
    { timeout: 60000 });
  await page.evaluate(() => document.querySelectorAll('.eula-overlay').forEach((e) => e.remove()));
  await page.selectOption('#audiosource', 'mic');
  const r = await page.evaluate(async (frames) => {
    const c = await import('/scripts/controls/controls.js');
    const bands = await import('/scripts/audio/audio-bands.js');
    const audio = await import('/scripts/audio/audio.js');
    const start = performance.now();
    while (!audio.getAudioBinData()) {
      if (performance.now() - start > 10000) throw new Error('no microphone spectrum');
      await new Promise((res) => setTimeout(res, 50));
    }
    // The spectrum must be live, not silent.
    await new Promise((res) => setTimeout(res, 500));
    c.setRenderFn(() => {});
    const host = document.body.appendChild(document.createElement('div'));
    host.style.display = 'none';
    const slot = {};
    const signals = ['amplitude', 'amplitude', 'flux', 'centroid', 'amplitude', 'pitch', 'flux', 'pitchVelocity'];
    const list = [];
    for (let i = 0; i < 40; i++) {
      const key = `bench${i}`;
      slot[key] = 0.5;
      c.buildSlider(host, [key, key, 0, 1, 0.01], () => slot[key], (v) => { slot[key] = v; }, 'bench');
      const a = c.animators[c.animators.length - 1];
      const range = bands.BAND_PRESETS[bands.BAND_PRESET_ORDER[i % 10]];
      const band = { lo: range.lo, hi: range.hi, signal: signals[i % 8], gain: 1 + (i % 3) * 0.5 };
      if (i % 5 === 0) Object.assign(band, { attackMs: 10, releaseMs: 120, noiseFloor: 24 });
      a.setMode('audio', band);
      list.push({ key: {}, band: a.audioBand });
    }

    // Loop path: the audio update starts a frame, the 40th band level ends it; the split says
    // how much of it is the analyser read, the legacy meters and the sliders themselves.
    const loop = [];
    const split = { update: [], meters: [], sliders: [] };
    let t0 = 0;
    let tUpdate = 0;
    let tMeters = 0;
    let calls = 0;
    let timing = false;
    c.setControlsHooks({
      updateAudio: (now) => {
        calls = 0;
        t0 = performance.now();
        audio.updateAudio(now);
        tUpdate = performance.now();
      },
      updateVUMeter: () => {
        audio.updateVUMeter();
        tMeters = performance.now();
      },
      computeBandLevel: (...args) => {
        const v = bands.computeBandLevel(...args);
        if (++calls === 40 && timing) {
          const end = performance.now();
          loop.push(end - t0);
          split.update.push(tUpdate - t0);
          split.meters.push(tMeters - tUpdate);
          split.sliders.push(end - tMeters);
        }
        return v;
      },
    });

    // Engine alone, once per frame after the loop's update.
    const engine = [];
    const levels = new Float64Array(40);
    let changed = 0;
    let last = null;
    await new Promise((done) => {
      const step = () => {
        const d = audio.getAudioBinData();
        const s = performance.now();
        for (let i = 0; i < 40; i++) {
          const { key, band: b } = list[i];
          levels[i] = bands.computeBandLevel(b.lo, b.hi, key, b.gain, b.attackMs, b.releaseMs, b.signal, b.scale, b.noiseFloor);
        }
        const e = performance.now() - s;
        if (timing) {
          engine.push(e);
          if (last && d.some((v, i) => v !== last[i])) changed++;
          last = Uint8Array.from(d);
        }
        if (engine.length >= frames) done();
        else requestAnimationFrame(step);
      };
      setTimeout(() => {
        timing = true;
      }, 300);
      requestAnimationFrame(step);
    });
    timing = false;
    for (const a of c.animators.filter((x) => x.group === 'bench')) a.setMode('off');
    const stats = (xs) => {
      const s = [...xs].sort((x, y) => x - y);
      return { n: s.length, p50: s[s.length >> 1], p90: s[Math.floor(s.length * 0.9)], max: s[s.length - 1] };
    };
    return { engine: stats(engine), loop: stats(loop), update: stats(split.update), meters: stats(split.meters), sliders: stats(split.sliders), changed, isolated: self.crossOriginIsolated, bins: audio.getAudioBinData().length };
  }, FRAMES);
  const ms = (v) => `${v.toFixed(3)} ms`;
  const row = (name, s) => `  ${name.padEnd(8)} frames ${s.n}  median ${ms(s.p50)}  p90 ${ms(s.p90)}  max ${ms(s.max)}`;
  console.log(`band engine per frame, 40 audio-bound sliders, live microphone spectrum of ${r.bins} bins (headless Chromium)`);
  console.log(`${row('engine', r.engine)}  target ≤ ${TARGET_MS.toFixed(3)} ms: median ${r.engine.p50 <= TARGET_MS ? 'met' : 'missed'}, p90 ${r.engine.p90 <= TARGET_MS ? 'met' : 'missed'}`);
  console.log(row('loop', r.loop));
  for (const [name, label] of [['update', 'analyser read and legacy levels'], ['meters', 'the three meters'], ['sliders', '40 sliders']]) {
    console.log(`    ${label.padEnd(32)} median ${ms(r[name].p50)}  p90 ${ms(r[name].p90)}`);
  }
  console.log(`  spectrum changed on ${r.changed} of ${r.engine.n - 1} frames; page clock ${r.isolated ? '5 µs' : '100 µs'} steps`);
  console.log(`  load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);
} finally {
  await browser.close();
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}

// The animation loop's own cost per tick in headless Chromium: 40 animated sliders (30 sine,
// 10 audio-driven with a stand-in band level), a render function that draws nothing. Each
// animation-frame callback of the loop is timed inside the page. Target: under 0.5 ms a tick.
import { startStaticServer, launchBrowser } from '../tests/browser/support/browser.mjs';

const FRAMES = Number(process.env.BENCH_FRAMES || 600);
const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  // Tall enough that all 40 widgets are on screen: the worst case, every thumb and readout drawn.
  await page.setViewportSize({ width: 1280, height: 2600 });
  await page.goto(`${server.url}/tests/browser/fixtures/blank.html`);
  const r = await page.evaluate(async (frames) => {
    const samples = [];
    const orig = window.requestAnimationFrame.bind(window);
    let timing = false;
    window.requestAnimationFrame = (cb) =>
      orig((t) => {
        if (!timing) return cb(t);
        const s = performance.now();
        cb(t);
        samples.push(performance.now() - s);
      });
    const c = await import('/scripts/controls.js');
    const host = document.body.appendChild(document.createElement('div'));
    host.style.width = '284px';
    const slot = {};
    let renders = 0;
    c.setRenderFn(() => { renders++; });
    c.setControlsHooks({ computeBandLevel: (lo, hi, a) => 0.5 + 0.5 * Math.sin(performance.now() / 300 + lo) });
    for (let i = 0; i < 40; i++) {
      const key = `k${i}`;
      slot[key] = 0.5;
      c.buildSlider(host, [key, `Slider ${i}`, 0, i % 4 === 0 ? 100 : 1, i % 4 === 0 ? 1 : 0.01], () => slot[key], (v) => { slot[key] = v; }, 'bench');
      const a = c.animators[c.animators.length - 1];
      if (i < 30) a.setMode('sine', null, 0.2 + (i % 7) * 0.1);
      else a.setMode('audio', { lo: 60 + i, hi: 2000 + i, signal: 'amplitude', gain: 1 });
    }
    timing = true;
    await new Promise((done) => {
      const wait = () => (samples.length >= frames ? done() : setTimeout(wait, 50));
      wait();
    });
    timing = false;
    for (const a of [...c.animators]) a.setMode('off');
    samples.sort((x, y) => x - y);
    const mean = samples.reduce((s, v) => s + v, 0) / samples.length;
    return { n: samples.length, mean, p50: samples[samples.length >> 1], p95: samples[Math.floor(samples.length * 0.95)],
      max: samples[samples.length - 1], renders };
  }, FRAMES);
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log('animation loop tick, 40 active animators, no drawing (headless Chromium)');
  console.log(`  ticks ${r.n}  mean ${ms(r.mean)}  p50 ${ms(r.p50)}  p95 ${ms(r.p95)}  max ${ms(r.max)}  renders ${r.renders}`);
  // The median resists the stalls other processes cause on a shared machine; both are printed.
  console.log(`  target < 0.500 ms per tick: median ${r.p50 < 0.5 ? 'met' : 'missed'}, mean ${r.mean < 0.5 ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  await server.close();
}

// The animation loop's own cost per tick in headless Chromium: 40 animated sliders (30 sine,
// 10 audio-driven with a stand-in band level), a render function that draws nothing. Each
// animation-frame callback of the loop is timed inside the page, in two layouts: every widget
// on screen (each tick redraws thumbs and readouts) and every widget in a hidden tab (the
// loop's arithmetic and state writes alone). Target: under 0.5 ms a tick.
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const FRAMES = Number(process.env.BENCH_FRAMES || 600);

async function measure(context, url, hidden) {
  const page = await context.newPage();
  // Tall enough that all 40 widgets fit on screen when they are shown.
  await page.setViewportSize({ width: 1280, height: 2600 });
  await page.goto(url);
  const r = await page.evaluate(async ({ frames, hidden }) => {
    const samples = [];
    const requests = [];
    const orig = window.requestAnimationFrame.bind(window);
    let timing = false;
    let inTick = false;
    let requestMs = 0;
    // The tick ends by asking the browser for the next frame; that call is timed on its own
    // so the figure splits into the loop's work and the browser's frame request.
    window.requestAnimationFrame = (cb) => {
      const s0 = inTick ? performance.now() : 0;
      const id = orig((t) => {
        if (!timing) return cb(t);
        inTick = true;
        requestMs = 0;
        const s = performance.now();
        cb(t);
        samples.push(performance.now() - s);
        requests.push(requestMs);
        inTick = false;
      });
      if (inTick) requestMs += performance.now() - s0;
      return id;
    };
    const c = await import('/scripts/controls/controls.js');
    const host = document.body.appendChild(document.createElement('div'));
    host.style.width = '284px';
    if (hidden) host.style.display = 'none';
    const slot = {};
    c.setRenderFn(() => {});
    c.setControlsHooks({ computeBandLevel: (lo) => 0.5 + 0.5 * Math.sin(performance.now() / 300 + lo) });
    for (let i = 0; i < 40; i++) {
      const key = `k${i}`;
      slot[key] = 0.5;
      const integer = i % 4 === 0;
      c.buildSlider(host, [key, `Slider ${i}`, 0, integer ? 100 : 1, integer ? 1 : 0.01], () => slot[key], (v) => { slot[key] = v; }, 'bench');
      const a = c.animators[c.animators.length - 1];
      if (i < 30) a.setMode('sine', null, 0.2 + (i % 7) * 0.1);
      else a.setMode('audio', { lo: 60 + i, hi: 2000 + i, signal: 'amplitude', gain: 1 });
    }
    await new Promise((r) => setTimeout(r, 200));
    timing = true;
    await new Promise((done) => {
      const wait = () => (samples.length >= frames ? done() : setTimeout(wait, 50));
      wait();
    });
    timing = false;
    for (const a of [...c.animators]) a.setMode('off');
    const mean = (xs) => xs.reduce((s, v) => s + v, 0) / xs.length;
    samples.sort((x, y) => x - y);
    return { n: samples.length, mean: mean(samples), p50: samples[samples.length >> 1],
      p95: samples[Math.floor(samples.length * 0.95)], request: mean(requests) };
  }, { frames: FRAMES, hidden });
  await page.close();
  return r;
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const url = `${server.url}/tests/browser/fixtures/blank.html`;
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log('animation loop tick, 40 active animators, no drawing (headless Chromium)');
  for (const [name, hidden] of [['widgets on screen', false], ['widgets in a hidden tab', true]]) {
    const r = await measure(browser.context, url, hidden);
    console.log(`  ${name.padEnd(24)} ticks ${r.n}  mean ${ms(r.mean)}  median ${ms(r.p50)}  p95 ${ms(r.p95)}` +
      `  (next-frame request ${ms(r.request)})  target < 0.500 ms: median ${r.p50 < 0.5 ? 'met' : 'missed'}`);
  }
  // Timer resolution in a page without cross-origin isolation is 0.1 ms: read the means as
  // estimates, and the medians as the figure that survives other load on a shared machine.
} finally {
  await browser.close();
  await server.close();
}

// SVG fractal figures in headless Chromium at 1920 × 1080, device pixel ratio 1: the logo's
// first flatten, its cached frame at depth 0, every preset × rule at depth 7 (compute and the
// median frame) and the logo with koch-square at depth 7, where the vertex budget stops it.
// Frames are the type's draw on a 1920 × 1080 canvas ending with a one-pixel read. Figures only.
import { launchBrowser, startStaticServer } from '../../tests/browser/support/browser.mjs';

const FRAMES = Number(process.env.ZL_BENCH_RUNS || 20);
const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(`${server.url}/tests/browser/fixtures/blank.html`);
  const r = await page.evaluate(async (FRAMES) => {
    const g = await import('/scripts/render/2d/svg-fractal.js');
    const pr = await import('/scripts/render/2d/svg-fractal-presets.js');
    const t = await import('/scripts/render/2d/svg-fractal-type.js');
    const { TYPES_2D } = await import('/scripts/core/types-2d.js');
    const canvas = document.createElement('canvas');
    canvas.width = 1920;
    canvas.height = 1080;
    const ctx = canvas.getContext('2d');
    const pal = (x) => `hsl(${Math.floor(((x % 1) + 1) % 1 * 360)},80%,60%)`;
    const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)];
    const frame = (p, n = FRAMES) => {
      const ms = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        ctx.fillStyle = '#000';
        ctx.fillRect(0, 0, 1920, 1080);
        ctx.save();
        ctx.translate(960, 540);
        TYPES_2D['svg-fractal'].draw(p, ctx, 540, pal, { stroke: 1, density: 1, jitter: 0 });
        ctx.restore();
        ctx.getImageData(0, 0, 1, 1);
        ms.push(performance.now() - t0);
      }
      return median(ms);
    };
    const params = (presetKey, ruleIdx, depth) => ({ presetKey, customSvgs: {}, ruleIdx, depth, ruleParam: 60 });
    const compute = (p) => {
      const t0 = performance.now();
      const out = t.svgFractalOutlinesNow(p);
      return { ms: performance.now() - t0, points: out.reduce((a, o) => a + o.length, 0) };
    };
    const t0 = performance.now();
    g.parseSvgToPolylines(pr.SVG_FRACTAL_PRESETS.zelvora_logo.svgSource);
    const flatten = performance.now() - t0;
    t.resetSvgFractalCaches();
    compute(params('zelvora_logo', 2, 0));
    const logo0 = frame(params('zelvora_logo', 2, 0));
    let worstCompute = { ms: 0 };
    let worstFrame = { ms: 0 };
    for (const key of pr.SVG_FRACTAL_PRESET_KEYS) {
      for (let ri = 0; ri < 7; ri++) {
        if (key === 'zelvora_logo') continue;
        const p = params(key, ri, 7);
        const c = compute(p);
        if (c.ms > worstCompute.ms) worstCompute = { ...c, key, ri };
        const f = frame(p, 5);
        if (f > worstFrame.ms) worstFrame = { ms: f, key, ri, points: c.points };
      }
    }
    t.resetSvgFractalCaches();
    const deep = compute(params('zelvora_logo', 4, 7));
    const deepFrame = frame(params('zelvora_logo', 4, 7));
    return { flatten, logo0, worstCompute, worstFrame, deep, deepFrame };
  }, FRAMES);
  const f = (v) => v.toFixed(1).padStart(8);
  console.log('svg-fractal, headless Chromium, 1920 × 1080, DPR 1         ms    target');
  console.log(`logo first flatten                                   ${f(r.flatten)}    1500`);
  console.log(`logo cached frame, depth 0 (median of ${FRAMES})            ${f(r.logo0)}      20`);
  console.log(`worst preset × rule compute, depth 7 (${r.worstCompute.key}, rule ${r.worstCompute.ri}, ${r.worstCompute.points} pts) ${f(r.worstCompute.ms)}     400`);
  console.log(`worst preset × rule frame, depth 7 (${r.worstFrame.key}, rule ${r.worstFrame.ri}, ${r.worstFrame.points} pts, median of 5) ${f(r.worstFrame.ms)}      80`);
  console.log(`logo koch-square depth 7 compute (${r.deep.points} pts)        ${f(r.deep.ms)}    1000`);
  console.log(`logo koch-square depth 7 frame (median of ${FRAMES})          ${f(r.deepFrame)}     150`);
} finally {
  await browser.close();
  server.close();
}

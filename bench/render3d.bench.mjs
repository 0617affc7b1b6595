// True cost of one frame of each 3D type in headless Chromium (WebGL on SwiftShader): the draw
// and its completion on the GPU, timed between two 1-pixel read-backs, at 480 × 270 and at
// 1280 × 720 CSS px (pixel ratio 1, resolution scale 1, adaptive off), seed 42, each type at its
// own camera distance. Then the adaptive resolution on a 1280 × 720 Mandelbulb: frames until
// a measured frame is under the 33 ms budget, and where the scale settles.
// Targets: each fractal <= 60 ms at 480 x 270 (hybrid <= 90 ms); adaptive settles within 6 frames.
import { startStaticServer, launchBrowser } from '../tests/browser/support/browser.mjs';

const FRAMES = Number(process.env.BENCH_FRAMES || 3);
const SIZES = [[480, 270], [1280, 720]];
const TYPES = [
  'test-3d-screen', 'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube',
  'pseudo-kleinian', 'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
];

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.goto(`${server.url}/tests/browser/fixtures/engine3d.html`);
  await page.waitForFunction(() => window.zlReady === true);
  const rows = [];
  for (const id of TYPES) {
    const row = [id];
    for (const [w, h] of SIZES) {
      const ms = await page.evaluate(async ({ id, w, h, frames }) => {
        const { host, state, show } = window.zl;
        Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: false, maxStepsCap: 200, budgetMs: 33 });
        const e = await show(id, { w, h, bg: '#0a0a12' });
        const ctx = await host.getThreeCtx();
        const gl = ctx.renderer.getContext();
        const px = new Uint8Array(4);
        const sync = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        sync(); // the first draw compiled the programs; let it finish
        const samples = [];
        for (let i = 0; i < frames; i++) {
          sync();
          const t0 = performance.now();
          e.updateUniforms(ctx, state.params, null, null);
          host.render3d();
          sync();
          samples.push(performance.now() - t0);
        }
        samples.sort((a, b) => a - b);
        return samples[Math.floor(samples.length / 2)];
      }, { id, w, h, frames: FRAMES });
      row.push(ms);
    }
    rows.push(row);
    process.stdout.write('.');
  }
  process.stdout.write('\n');
  console.log('true ms per frame (median of %d), Chromium + SwiftShader, scale 1, adaptive off', FRAMES);
  console.log(`${'type'.padEnd(18)} ${'480x270'.padStart(9)} ${'1280x720'.padStart(9)}  target@480`);
  for (const [id, a, b] of rows) {
    const target = id === 'test-3d-screen' ? '' : id === 'hybrid-bulbox' ? 90 : 60;
    const mark = target === '' ? '' : a <= target ? `<= ${target} ok` : `> ${target} MISSED`;
    console.log(`${id.padEnd(18)} ${a.toFixed(1).padStart(9)} ${b.toFixed(1).padStart(9)}  ${mark}`);
  }

  const adapt = await page.evaluate(async () => {
    const { host, state, show, adaptiveTick } = window.zl;
    Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: true, maxStepsCap: 200, budgetMs: 33 });
    const e = await show('mandelbulb', { w: 1280, h: 720, bg: '#0a0a12' });
    const log = [];
    // As the animation loop does: each frame first feeds the cost measured since the last
    // frame to the adaptive step, then draws.
    for (let frame = 1; frame <= 20; frame++) {
      const ms = host.takeFrameCostMs3d();
      if (ms !== null && adaptiveTick(state, ms)) host.resize3d();
      await host.drawFrame3d(e);
      log.push({ frame, scale: state.quality.resolutionScale, fed: ms, cost: host.getFrameCostMs3d() });
    }
    return log;
  });
  const under = adapt.find((r) => r.fed !== null && r.fed < 33);
  const last = adapt.at(-1);
  let settled = adapt.length;
  while (settled > 1 && adapt[settled - 2].scale === last.scale) settled--;
  console.log('adaptive quality, 1280x720 Mandelbulb, budget 33 ms:');
  console.log(adapt.map((r) => `  frame ${String(r.frame).padStart(2)}  scale ${r.scale.toFixed(4)}  cost fed ${r.fed === null ? '   -  ' : r.fed.toFixed(1).padStart(6)} ms`).join('\n'));
  console.log(`  scale settles at ${last.scale.toFixed(4)} after frame ${settled}; ` +
    (under ? `first measured frame under budget: frame ${under.frame - 1}` : `no frame under 33 ms (last cost ${last.cost.toFixed(1)} ms)`));
} finally {
  await browser.close();
  await server.close();
}

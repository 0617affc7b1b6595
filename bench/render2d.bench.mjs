// Median milliseconds per frame of every drawn 2D type at 1920 × 1080, device pixel ratio 1,
// seed 42, the fresh look, in headless Chromium. Each frame ends with a one-pixel read, so
// rasterising the frame's drawing is inside the time. Figures only.
import { startStaticServer, launchBrowser } from '../tests/browser/support/browser.mjs';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 15);
const W = 1920;
const H = 1080;
// Targets in ms per frame.
const TARGET = (type) => {
  if (type === 'julia') return 120;
  if (type === 'fractal-phyllotaxis') return 40;
  if (['fractal-rose', 'pythagoras-tree', 'recursive-log-spiral', 'apollonian-gasket'].includes(type)) return 30;
  return 15;
};

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/tests/browser/fixtures/blank.html`);
  await page.evaluate(async () => {
    window.h = await import('/tests/browser/support/stage2d.mjs');
  });
  const types = await page.evaluate(() => window.h.DRAWN_TYPES);
  const rows = [];
  for (const type of types) {
    const { median, min } = await page.evaluate(({ type, W, H, RUNS }) => {
      window.h.setup(type);
      return window.h.timeFrames(W, H, RUNS);
    }, { type, W, H, RUNS });
    rows.push([type, median, min, TARGET(type)]);
  }
  const pad = Math.max(...rows.map((r) => r[0].length));
  console.log(`2D frame time, ${W}x${H}, ratio 1, seed 42, median of ${RUNS} frames`);
  // The least frame shows what the machine's other load leaves of the median.
  console.log(`${'type'.padEnd(pad)}  median ms  least ms  target ms`);
  for (const [type, ms, min, target] of rows) {
    console.log(`${type.padEnd(pad)}  ${ms.toFixed(1).padStart(9)}  ${min.toFixed(1).padStart(8)}  ${String(target).padStart(9)}${ms > target ? '  over' : ''}`);
  }
  console.log(`load average ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')} on ${(await import('node:os')).cpus().length} cores`);
} finally {
  await browser.close();
  await server.close();
}

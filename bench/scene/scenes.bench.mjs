// Median milliseconds of one snapshotState + restoreState round trip in the booted page (every
// control group rebuilt, every animator reconfigured), in headless Chromium. This is the cost
// of one undo step and of one mirrored scene. Figures only.
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 40);
const TARGET_MS = 5;

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  const rows = await page.evaluate(async (RUNS) => {
    console.log = () => {};
    console.warn = () => {};
    const { state } = await import('/scripts/core/state.js');
    const { snapshotState, restoreState } = await import('/scripts/scene/preset.js');
    const { getType } = await import('/scripts/core/types.js');
    const { makeRng } = await import('/scripts/core/util.js');
    // An imported outline of about 20 kB of path data, five of them in the SVG fractal's library.
    const outline = (n) => {
      let d = 'M0 0';
      for (let i = 0; i < 1200; i++) d += ` L${(Math.cos(i * 0.01 * n) * 100).toFixed(2)} ${(Math.sin(i * 0.013) * 100).toFixed(2)}`;
      return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-100 -100 200 200"><path d="${d}"/></svg>`;
    };
    const cases = [
      ['mandelbulb', {}],
      ['svg-fractal', { customSvgs: Object.fromEntries([1, 2, 3, 4, 5].map((i) => [`shape-${i}`, outline(i)])) }],
    ];
    const out = [];
    for (const [type, extra] of cases) {
      if (!getType(type)) continue;
      const base = snapshotState();
      base.type = type;
      base.params = { ...getType(type).seed(makeRng(42)), ...extra };
      restoreState(base);
      const times = [];
      for (let i = 0; i < RUNS + 5; i++) {
        const t0 = performance.now();
        const snap = snapshotState();
        restoreState(snap);
        const t = performance.now() - t0;
        if (i >= 5) times.push(t);
      }
      times.sort((a, b) => a - b);
      out.push([type, times[Math.floor(times.length / 2)], JSON.stringify(snapshotState()).length, state.type === type]);
    }
    return out;
  }, RUNS);
  console.log(`scene snapshot + restore round trip, booted page, median of ${RUNS}`);
  console.log('type          chromium ms  target ms  snapshot bytes');
  for (const [type, ms, bytes, ok] of rows) {
    console.log(`${type.padEnd(12)}  ${ms.toFixed(2).padStart(11)}  ${String(TARGET_MS).padStart(9)}  ${String(bytes).padStart(14)}${ms > TARGET_MS ? '  over' : ''}${ok ? '' : '  (type not applied)'}`);
  }
} finally {
  await browser.close();
  await server.close();
}

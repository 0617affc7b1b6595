// Seconds for a 2D PNG still of the booted scene at 4096 × 4096 and 16384 × 16384 (render,
// encode, density chunk), in headless Chromium and in the real host's webview (WebKitGTK under
// a private X display, driven through its WebDriver service). Targets: 4096² ≤ 3 s, 16384² ≤ 45 s.
// Figures only.
import { spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';

const SIZES = [[4096, 3], [16384, 1]]; // side, runs
const TARGET_S = { 4096: 3, 16384: 45 };

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');
const { acceptAgreement, tempHome } = await import('../../tests/e2e/support.mjs');
const { startDrivenHost, pageWaitFor } = await import('../../tests/e2e/driver.mjs');

// In the page: the median seconds of `runs` stills of side `side`, and the blob's size.
const STILL = async (side, runs) => {
  const { exportPngAt } = await import('/scripts/export/png-export.js');
  const times = [];
  let bytes = 0;
  let size = '';
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const blob = await exportPngAt(side, side, 300);
    times.push((performance.now() - t0) / 1000);
    bytes = blob.size;
    const dv = new DataView(await blob.slice(16, 24).arrayBuffer());
    size = `${dv.getUint32(0)}×${dv.getUint32(4)}`;
  }
  times.sort((a, b) => a - b);
  return { s: times[Math.floor(times.length / 2)], bytes, size };
};

const rows = [];
const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('type')?.options.length > 0, null, { timeout: 60000 });
  for (const [side, runs] of SIZES) rows.push({ engine: 'chromium', side, ...(await page.evaluate(([s, r, f]) => new Function(`return (${f})`)()(s, r), [side, runs, STILL.toString()])) });
} finally {
  await browser.close();
  await server.close();
}

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir);
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  for (const [side, runs] of SIZES) {
    const r = await host.execAsync(new Function('side', 'runs', `return (${STILL.toString()})(side, runs);`), side, runs);
    rows.push({ engine: 'webkitgtk', side, ...r });
  }
} finally {
  await host.stop();
  home.remove();
}

console.log(`png-export (load ${loadavg()[0].toFixed(1)})`);
for (const r of rows) {
  const ok = r.s <= TARGET_S[r.side] ? 'ok' : 'over';
  console.log(`  ${r.engine.padEnd(10)} ${String(r.side).padStart(5)}²  ${r.s.toFixed(2)} s  ${r.size}  ${(r.bytes / 1048576).toFixed(1)} MiB  target ≤ ${TARGET_S[r.side]} s: ${ok}`);
}

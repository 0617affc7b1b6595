// Seconds for a 2D PNG still of the booted scene at 4096 × 4096 and 16384 × 16384 (render,
// encode, density chunk), in headless Chromium and in the real host's webview (WebKitGTK under
// a private X display, driven through its WebDriver service). Targets: 4096² ≤ 3 s, 16384² ≤ 45 s.
// In the host also the web process's memory while the 16384² still is made: growth ≤ 3.5 GiB,
// and back within 200 MiB of where it started afterwards. Figures only.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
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

// The resident memory of the host's web process (the webview's page process), in bytes.
const webProcess = (hostPid) => {
  const kids = (pid) => {
    try {
      return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const all = kids(hostPid).flatMap((p) => [p, ...kids(p)]);
  return all.find((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  }) ?? null;
};
const rss = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0) * 1024;
const MIB = 1048576;
let memory = null;

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir, {}, { ownSession: true });
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  const wp = webProcess(host.pid);
  for (const [side, runs] of SIZES) {
    const sample = side === 16384 && wp;
    const before = sample ? rss(wp) : 0;
    let peak = before;
    const timer = sample ? setInterval(() => { peak = Math.max(peak, rss(wp)); }, 50) : null;
    const r = await host.execAsync(new Function('side', 'runs', `return (${STILL.toString()})(side, runs);`), side, runs);
    if (timer) clearInterval(timer);
    rows.push({ engine: 'webkitgtk', side, ...r });
    if (sample) {
      // The canvas and the encoder's buffers go back once collected: give that up to 30 s.
      const end = Date.now() + 30000;
      let after = rss(wp);
      while (after - before > 200 * MIB && Date.now() < end) {
        await new Promise((ok) => setTimeout(ok, 500));
        after = rss(wp);
      }
      memory = { before, peak, after };
    }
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
if (memory) {
  const growth = (memory.peak - memory.before) / MIB;
  const left = (memory.after - memory.before) / MIB;
  console.log(`  webkitgtk  web process at 16384²: ${(memory.before / MIB).toFixed(0)} MiB before, +${growth.toFixed(0)} MiB at the peak (target ≤ 3584: ${growth <= 3584 ? 'ok' : 'over'}), ${left >= 0 ? '+' : ''}${left.toFixed(0)} MiB after (target ≤ 200: ${left <= 200 ? 'ok' : 'over'})`);
} else {
  console.log('  webkitgtk  web process not found: no memory figures');
}

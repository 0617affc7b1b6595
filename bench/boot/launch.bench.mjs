// Launch time: from the process start to the first painted frame of the studio (agreement on
// record, so no gate), median of 5 launches, in the real host (WebKitGTK under its own virtual
// display) and in headless Chromium side by side, with the boot phases the page marks:
// document received, module graph evaluated, store hydrated, init() returned, first frame.
// Figures only.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { acceptAgreement, tempHome } from '../../tests/e2e/support.mjs';
import { startDrivenHost, pageWaitFor } from '../../tests/e2e/driver.mjs';
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 5);

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

// The page's phase marks as wall-clock times (ms since the epoch).
const readMarks = () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const at = (name) => {
    const m = performance.getEntriesByName(name)[0];
    return m ? performance.timeOrigin + m.startTime : null;
  };
  const frame = at('zl:first-frame');
  return frame && {
    navigation: performance.timeOrigin,
    document: performance.timeOrigin + (nav ? nav.responseEnd : 0),
    modules: at('zl:modules'),
    hydrated: at('zl:hydrated'),
    init: at('zl:init-returned'),
    frame,
  };
};

// When a process started, from the kernel's record (clock ticks after boot).
function processStart(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const btime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  const hz = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
  return btime * 1000 + (ticks / hz) * 1000;
}

async function hostOnce() {
  const home = tempHome();
  acceptAgreement(home.dir);
  const host = await startDrivenHost(home.dir, { PULSE_SERVER: `unix:${home.dir}/no-pulse` });
  try {
    const t0 = processStart(host.pid);
    const m = await pageWaitFor(host, 'the first frame', `return (${readMarks})()`, 60000, 50);
    return { t0, ...m };
  } finally {
    await host.stop();
    home.remove();
  }
}

async function chromiumOnce(url) {
  const t0 = Date.now();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${url}/index.html`);
    await page.waitForFunction(() => performance.getEntriesByName('zl:first-frame').length > 0, null, { timeout: 60000 });
    return { t0, ...(await page.evaluate(readMarks)) };
  } finally {
    await browser.close();
  }
}

const PHASES = [['process → navigation', 't0', 'navigation'], ['document', 'navigation', 'document'],
  ['module graph', 'document', 'modules'], ['store hydration', 'modules', 'hydrated'], ['init()', 'hydrated', 'init'],
  ['first frame', 'init', 'frame'], ['total: process → first frame', 't0', 'frame']];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function table(name, runs) {
  console.log(`${name}, median of ${runs.length} launches:`);
  for (const [label, a, b] of PHASES) {
    console.log(`  ${label.padEnd(30)} ${median(runs.map((r) => r[b] - r[a])).toFixed(0).padStart(6)} ms`);
  }
  return median(runs.map((r) => r.frame - r.t0));
}

const host = [];
for (let i = 0; i < RUNS; i++) host.push(await hostOnce());
const server = await startStaticServer();
const chromium = [];
try {
  for (let i = 0; i < RUNS; i++) chromium.push(await chromiumOnce(server.url));
} finally {
  await server.close();
}
const h = table('real host (WebKitGTK)', host);
const c = table('headless Chromium', chromium);
console.log(`launch to first painted frame: real host ${h.toFixed(0)} ms, Chromium ${c.toFixed(0)} ms, ratio ${(h / c).toFixed(2)}`);

// Launch time: from the process start to the first painted frame of the studio (agreement on
// record, so no gate), median of 5 launches, in the real host (WebKitGTK under its own virtual
// display) and in headless Chromium side by side, with the boot phases the page marks:
// document received, module graph evaluated, store hydrated, init() returned, first frame.
// For the real host also the start of its web process and each start-up step the host marks
// in its log (debug events of module "startup", in ms since the process started). Figures only.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { cpus, loadavg } from 'node:os';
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

// When the host process started, as a wall-clock time: each start-up mark carries its time
// since the process started ("ms", from the kernel's start record on the boot-time clock) and
// the wall-clock time it was written at ("ts"). The kernel's own boot time in /proc/stat is
// whole seconds, up to a second off, so it cannot place the start.
function processStart(lines) {
  const l = lines.find((x) => x.module === 'startup' && x.fields && x.fields.step === 'logging installed');
  return l ? Date.parse(l.ts) - l.fields.ms : null;
}

async function hostOnce() {
  const home = tempHome();
  acceptAgreement(home.dir);
  const host = await startDrivenHost(home.dir, {
    PULSE_SERVER: `unix:${home.dir}/no-pulse`, ZELVORA_LAB_LOG: 'info,zelvora_lab=debug,startup=debug',
  }, { ownSession: true });
  try {
    const m = await pageWaitFor(host, 'the first frame', `return (${readMarks})()`, 60000, 50);
    const t0 = processStart(host.lines);
    if (t0 === null) throw new Error('the host logged no start-up marks (is ZELVORA_LAB_LOG passed through?)');
    const steps = {};
    for (const l of host.lines) {
      if (l.module === 'startup' && l.fields && !(l.fields.step in steps)) steps[l.fields.step] = l.fields.ms;
    }
    const webProcess = steps['web process starting'];
    return { t0, ...m, steps, webProcess: webProcess === undefined ? null : t0 + webProcess };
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

const PHASES = [['process → web process start', 't0', 'webProcess'], ['process → navigation', 't0', 'navigation'], ['document', 'navigation', 'document'],
  ['module graph', 'document', 'modules'], ['store hydration', 'modules', 'hydrated'], ['init()', 'hydrated', 'init'],
  ['first frame', 'init', 'frame'], ['total: process → first frame', 't0', 'frame']];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function table(name, runs) {
  console.log(`${name}, median of ${runs.length} launches:`);
  for (const [label, a, b] of PHASES) {
    const xs = runs.filter((r) => r[a] != null && r[b] != null).map((r) => r[b] - r[a]);
    console.log(`  ${label.padEnd(30)} ${xs.length ? median(xs).toFixed(0).padStart(6) : '     —'} ms`);
  }
  return median(runs.map((r) => r.frame - r.t0));
}

// The two engines take turns, so a change in the machine's load falls on both alike.
const host = [];
const chromium = [];
const loads = [loadavg()[0]];
const server = await startStaticServer();
try {
  for (let i = 0; i < RUNS; i++) {
    host.push(await hostOnce());
    chromium.push(await chromiumOnce(server.url));
    loads.push(loadavg()[0]);
  }
} finally {
  await server.close();
}
console.log(`machine load (1-minute average) during the runs: ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} on ${cpus().length} CPUs`);
const h = table('real host (WebKitGTK)', host);
console.log('  host start-up steps, ms since the process started (median):');
const stepNames = [...new Set(host.flatMap((r) => Object.keys(r.steps)))]
  .sort((a, b) => median(host.map((r) => r.steps[a] ?? Infinity)) - median(host.map((r) => r.steps[b] ?? Infinity)));
for (const name of stepNames) {
  const xs = host.map((r) => r.steps[name]).filter((v) => v !== undefined);
  console.log(`    ${name.padEnd(28)} ${median(xs).toFixed(0).padStart(6)} ms`);
}
const c = table('headless Chromium', chromium);
console.log(`launch to first painted frame: real host ${h.toFixed(0)} ms, Chromium ${c.toFixed(0)} ms, ratio ${(h / c).toFixed(2)}`);

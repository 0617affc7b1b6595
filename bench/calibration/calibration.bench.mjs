// Audio-to-pixel latency as the calibration run measures it: 50 clicks at 1000 Hz, 500 ms apart,
// on the system path and the mic path of the real host (headless run, private Xvfb display and
// sound server), and the page's mic path in headless Chromium beside it; then the wall time of
// the headless quick and default sweeps from start to exit. The latency runs start with the
// agreement accepted, as a user's studio does: with the gate up its rendering slows the page's
// frames under software GL and the figures would measure the gate. Figures only.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPrivatePulse } from '../../tests/e2e/driver.mjs';
import { acceptAgreement } from '../../tests/e2e/support.mjs';
import { launchBrowser, startStaticServer } from '../../tests/browser/support/browser.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const BIN = join(root, process.env.BUILD_DIR || 'build/dev', 'zelvora-lab');
const CLICKS = 50;

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1400x900x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

function headless(args, env = {}, { accepted = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zl-bench-cal-'));
  if (accepted) acceptAgreement(home);
  const t0 = Date.now();
  const child = spawn(BIN, ['--headless', ...args], { env: { ...process.env, HOME: home, ...env }, stdio: 'ignore' });
  return new Promise((resolve) => {
    child.on('exit', (code) => {
      const ms = Date.now() - t0;
      const dir = join(home, '.zelvora-lab', 'calibration');
      let report = null;
      try {
        const first = readdirSync(dir).sort().find((f) => f.endsWith('-01.jsonl'));
        report = JSON.parse(readFileSync(join(dir, first), 'utf8').split('\n')[0]).report;
      } catch { /* no result: the row says so */ }
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      resolve({ code, ms, report });
    });
  });
}

const f1 = (v) => (typeof v === 'number' ? v.toFixed(1) : '—');
function row(name, report, extra = '') {
  if (!report) return console.log(`${name.padEnd(34)} no result ${extra}`);
  const t = report.total_latency_ms;
  const c = report.capture_latency_ms;
  const r = report.render_latency_ms;
  console.log(`${name.padEnd(34)} total p50 ${f1(t.p50).padStart(6)} p95 ${f1(t.p95).padStart(6)} ms | capture p50 ${f1(c.p50)} `
    + `p95 ${f1(c.p95)} | render p50 ${f1(r.p50)} p95 ${f1(r.p95)} | n ${report.n} drops ${report.drops} ${extra}`);
}

async function chromiumMicPath() {
  const server = await startStaticServer(root);
  const browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
    return await page.evaluate(async (n) => {
      const { CalibrationRun } = await import('/scripts/calibration/calibration-run.js');
      const run = new CalibrationRun({ nClicks: n, intervalMs: 500, frequencyHz: 1000 });
      const done = new Promise((resolve) => { run._onComplete = resolve; });
      await run.start(document.getElementById('stage'));
      return done;
    }, CLICKS);
  } finally {
    await browser.close();
    await server.close();
  }
}

console.log(`calibration latency, ${CLICKS} clicks at 1000 Hz, 500 ms apart`);
const sys = await headless(['--calibration-matrix', 'quick', '--calibration-clicks', String(CLICKS)], {}, { accepted: true });
row('host system-path', sys.report, `(exit ${sys.code})`);
const pulse = await startPrivatePulse();
try {
  const mic = await headless(['--calibration-matrix', 'quick', '--calibration-clicks', String(CLICKS), '--calibration-mode', 'mic-path'],
    pulse.env, { accepted: true });
  row('host mic-path', mic.report, `(exit ${mic.code})`);
} finally {
  await pulse.stop();
}
row('chromium mic-path', await chromiumMicPath());

const gated = await headless(['--calibration-matrix', 'quick', '--calibration-clicks', String(CLICKS)]);
row('host system-path, agreement gate up', gated.report, `(exit ${gated.code})`);

console.log('headless sweep wall time, start to exit (5 clicks per configuration, fresh HOME)');
const quick = await headless(['--calibration-matrix', 'quick']);
console.log(`quick   (1 configuration)    ${(quick.ms / 1000).toFixed(1)} s, exit ${quick.code}`);
const full = await headless([]);
console.log(`default (48 configurations)  ${(full.ms / 1000).toFixed(1)} s, exit ${full.code}`);

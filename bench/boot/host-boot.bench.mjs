// Boot time of the page inside the real host (WebKitGTK under a private Xvfb display): from the
// set-up step's "navigating main window" line to the page's agreement-status request, which
// `init` sends as its first step (init itself takes a few milliseconds more); and from the
// process start to that request. Figures only.
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const BIN = join(root, process.env.BUILD_DIR || 'build/dev', 'zelvora-lab');
const RUNS = Number(process.env.ZL_BENCH_RUNS || 5);

if (!process.env.DISPLAY) {
  // Re-run this script under its own virtual display.
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

function once() {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'zl-bench-home-'));
    const t0 = Date.now();
    const child = spawn(BIN, [], { env: { ...process.env, HOME: home, ZELVORA_LAB_LOG: 'info,zelvora_lab=debug' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let buf = '';
    let navigated = null;
    const timer = setTimeout(() => { child.kill('SIGTERM'); reject(new Error('no agreement-status request within 60 s')); }, 60000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        let rec;
        try { rec = JSON.parse(line); } catch { continue; }
        if (typeof rec.msg === 'string' && rec.msg.startsWith('navigating main window to')) navigated = Date.parse(rec.ts);
        if (typeof rec.msg === 'string' && rec.msg.startsWith('api: GET /api/eula/status')) {
          const t = Date.parse(rec.ts);
          clearTimeout(timer);
          child.kill('SIGTERM');
          child.on('exit', () => {
            rmSync(home, { recursive: true, force: true });
            resolve({ boot: t - navigated, total: t - t0 });
          });
        }
      }
    });
  });
}

const runs = [];
for (let i = 0; i < RUNS; i++) runs.push(await once());
const med = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
console.log(`host boot, navigation to init() over ${runs.length} launches: median ${med('boot')} ms ` +
  `(min ${Math.min(...runs.map((r) => r.boot))} ms); process start to init(): median ${med('total')} ms`);

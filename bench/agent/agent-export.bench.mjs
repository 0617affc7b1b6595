// The agent's PNG job in the real host (WebKitGTK under a private X display): from the queued
// POST /api/export/png to the file in the qa folder and its report, at 1080p and at 4K, on the
// booted scene. Figures only.
import { spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 5);

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const { acceptAgreement, tempHome, waitFor } = await import('../../tests/e2e/support.mjs');
const { startDrivenHost, pageWaitFor } = await import('../../tests/e2e/driver.mjs');

const home = tempHome();
acceptAgreement(home.dir);
let host;
try {
  host = await startDrivenHost(home.dir, {}, { ownSession: true });
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 40000);
  const { port, token } = host.discovery();
  const api = async (method, path, body) => {
    const r = await fetch(`http://127.0.0.1:${port}${path}`, {
      method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  };
  console.log('agent PNG export, queue → file on disk and reported (real host)');
  for (const [res, target] of [['1080p', 2000], ['4K', 8000]]) {
    const ms = [];
    let bytes = 0;
    for (let i = 0; i < RUNS; i++) {
      const name = `bench-${res}-${i}.png`;
      const file = join(home.dir, '.zelvora-lab', 'qa', name);
      const t0 = Date.now();
      await api('POST', '/api/export/png', { res, name });
      await waitFor(`${name}`, async () => existsSync(file) && (await api('GET', '/api/export/png')).path === file, 60000, 10);
      ms.push(Date.now() - t0);
      bytes = statSync(file).size;
    }
    ms.sort((a, b) => a - b);
    console.log(`  ${res}: median ${ms[Math.floor(ms.length / 2)]} ms, worst ${ms.at(-1)} ms over ${RUNS} (target ≤ ${target} ms); ${(bytes / 1e6).toFixed(2)} MB`);
  }
} finally {
  await host?.stop();
  home.remove();
}

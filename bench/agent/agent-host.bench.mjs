// Agent command latency in the real host over 100 applies of a 2D scene, one at a time: from
// the client's POST /api/state/apply to the page's restore of the scene (the page's wall clock,
// performance.timeOrigin + performance.now(), against the client's Date.now() on the same
// machine), and from the POST to the first GET /api/state that shows the scene. Each apply waits
// for the previous one to show. Figures only.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { acceptAgreement, tempHome, waitFor } from '../../tests/e2e/support.mjs';
import { startDrivenHost, pageWaitFor } from '../../tests/e2e/driver.mjs';

const APPLIES = Math.max(10, Number(process.env.ZL_BENCH_APPLIES || 100));

if (!process.env.DISPLAY) {
  // Re-run this script under its own virtual display.
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const stats = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1] };
};
const row = (name, st, target) => console.log(`${name.padEnd(30)} ${String(st.n).padStart(4)} ${st.median.toFixed(1).padStart(8)} ${st.p95.toFixed(1).padStart(8)} ${st.min.toFixed(1).padStart(8)} ${st.max.toFixed(1).padStart(8)}   ${target}`);

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir, {}, { ownSession: true });
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  const { port, token } = host.discovery();
  const api = (method, path, body) => fetch(`http://127.0.0.1:${port}${path}`, {
    method, body, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
  }).then((r) => r.json());
  // Notes the page's wall-clock time of each restore the executor runs.
  await host.execAsync(async () => {
    window.__restores = [];
    const [agent, preset] = [await import('/scripts/agent/agent-api.js'), await import('/scripts/scene/preset.js')];
    agent.setAgentHooks({
      restoreState: (snap) => {
        const ok = preset.restoreState(snap);
        window.__restores.push([snap?.color?.hueStart, performance.timeOrigin + performance.now(), Date.now()]);
        return ok;
      },
    });
  });
  const booted = await waitFor('the first state push', () => api('GET', '/api/state'), 20000, 50);
  if (!booted || !booted.type || booted.type.startsWith('scope-')) throw new Error(`not a 2D scene: ${booted?.type}`);

  const executed = [];
  const seen = [];
  let drift = 0;
  for (let i = 0; i < APPLIES; i++) {
    const hue = Number((0.1 + (0.8 * i) / APPLIES).toFixed(4));
    const body = JSON.stringify({ ...booted, color: { ...booted.color, hueStart: hue } });
    // A random pause, so the requests fall at every phase of the page's 250 ms poll instead of
    // just after the tick that the previous apply's push followed.
    await new Promise((r) => setTimeout(r, Math.random() * 250));
    const t0 = Date.now();
    await api('POST', '/api/state/apply', body);
    for (;;) {
      const s = await api('GET', '/api/state');
      if (s?.color?.hueStart === hue) break;
      if (Date.now() - t0 > 10000) throw new Error(`apply ${i} never reached the mirror`);
      await new Promise((r) => setTimeout(r, 5));
    }
    seen.push(Date.now() - t0);
    const r = await host.exec((h) => window.__restores.find((x) => x[0] === h), hue);
    if (!r) throw new Error(`apply ${i}: no restore noted`);
    executed.push(r[1] - t0);
    drift = Math.max(drift, Math.abs(r[1] - r[2]));
  }
  console.log(`agent applies in the real host: ${APPLIES} applies of a ${booted.type} scene (${JSON.stringify(booted).length} bytes), page clock drift ≤ ${drift.toFixed(1)} ms`);
  console.log(`${'ms'.padEnd(30)} ${'n'.padStart(4)} ${'median'.padStart(8)} ${'p95'.padStart(8)} ${'min'.padStart(8)} ${'max'.padStart(8)}   target`);
  row('queue → executed in the page', stats(executed), 'median ≤ 150, p95 ≤ 280');
  row('queue → seen in GET /api/state', stats(seen), 'median ≤ 420, p95 ≤ 560');
} finally {
  await host.stop();
  home.remove();
}

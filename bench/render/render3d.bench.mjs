// True cost of one frame of each 3D type, side by side in headless Chromium (WebGL on
// SwiftShader) and in the real host (WebKitGTK on Mesa's software GL): the draw and its completion
// on the GPU, timed between two 1-pixel read-backs, at 480 × 270 and at 1280 × 720 CSS px (pixel
// ratio 1, resolution scale 1, adaptive off), seed 42, each type at its own camera distance. Then
// the adaptive resolution on a 1280 × 720 Mandelbulb and pseudo-Kleinian in both: frames until a
// measured frame is under the 33 ms budget, and where the scale settles.
// Targets: each fractal <= 60 ms at 480 x 270 (hybrid <= 90 ms); adaptive settles within 6 frames.
// Figures only. The webview's clock counts whole milliseconds.
import { spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';
import { BIN, acceptAgreement, tempHome } from '../../tests/e2e/support.mjs';
import { startDrivenHost, pageWaitFor } from '../../tests/e2e/driver.mjs';

if (!process.env.DISPLAY) {
  // The real host needs a display: re-run this script under its own virtual one.
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const FRAMES = Number(process.env.BENCH_FRAMES || 3);
const SIZES = [[480, 270], [1280, 720]];
const BUDGET = 33;
const ADAPTIVE_TYPES = ['mandelbulb', 'pseudo-kleinian'];
const TYPES = (process.env.BENCH_TYPES || [
  'test-3d-screen', 'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube',
  'pseudo-kleinian', 'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
].join(',')).split(',');

// Runs in the page (the Chromium fixture or the hosted page; both serve the page's modules from
// the same paths). Sizes the render area, shows the type at seed 42 (through the type dropdown
// when the page has one, as a user picks it) and returns the median true frame cost.
async function measureType({ id, w, h, frames }) {
  const r3 = await import('/scripts/render/3d/render3d.js');
  const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
  const { state } = await import('/scripts/core/state.js');
  const { makeRng } = await import('/scripts/core/util.js');
  const main = document.querySelector('main');
  main.style.width = `${w}px`;
  main.style.height = `${h}px`;
  Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: false, maxStepsCap: 200, budgetMs: 33 });
  state.bg = '#0a0a12';
  state.seed = 42;
  const e = TYPES_3D[id];
  const ctx = await r3.getThreeCtx();
  const select = document.getElementById('type');
  if (select && [...select.options].some((o) => o.value === id)) {
    if (select.value !== id) {
      select.value = id;
      select.dispatchEvent(new Event('change'));
    }
    const t0 = performance.now();
    while (!(e.material && ctx.currentMaterial === e.material) && performance.now() - t0 < 30000) {
      await new Promise((res) => setTimeout(res, 20));
    }
  }
  state.type = id;
  state.params = e.seed(makeRng(42));
  await r3.activate3d(e);
  const gl = ctx.renderer.getContext();
  const px = new Uint8Array(4);
  const sync = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  sync(); // the first draw compiled the programs; let it finish
  const samples = [];
  for (let i = 0; i < frames; i++) {
    sync();
    const t0 = performance.now();
    e.updateUniforms(ctx, state.params, null, null);
    r3.render3d();
    sync();
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  return { ms: samples[Math.floor(samples.length / 2)], buffer: [gl.drawingBufferWidth, gl.drawingBufferHeight] };
}

// Runs in the page: the adaptive resolution on a 1280 × 720 frame of type `id` as the animation loop
// drives it, each frame first feeding the latest cost measured at the current size to the
// adaptive step, then drawing; each frame waits for the next animation frame, as the loop does,
// so a fence's signal can arrive between them and a slow type's frames do not queue up behind
// each other.
async function adaptiveRun(id) {
  const r3 = await import('/scripts/render/3d/render3d.js');
  const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
  const { state } = await import('/scripts/core/state.js');
  const { makeRng } = await import('/scripts/core/util.js');
  const { adaptiveTick } = await import('/scripts/render/3d/quality.js');
  const main = document.querySelector('main');
  main.style.width = '1280px';
  main.style.height = '720px';
  Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: true, maxStepsCap: 200, budgetMs: 33 });
  const e = TYPES_3D[id];
  state.type = id;
  state.params = e.seed(makeRng(42));
  // The page's own frame-cost probe, or one of this run's where the page has none.
  let probe = r3.frameCostProbe();
  if (!probe) {
    probe = (await import('/scripts/render/3d/frame-cost.js')).createFrameCostProbe();
    r3.useFrameCostProbe(probe);
  }
  await r3.activate3d(e);
  const log = [];
  for (let frame = 1; frame <= 20; frame++) {
    const ms = probe.latestMs();
    if (ms !== null && adaptiveTick(state, ms)) r3.resize3d();
    await r3.drawFrame3d(e);
    await new Promise((r) => requestAnimationFrame(r));
    log.push({ frame, scale: state.quality.resolutionScale, fed: ms, cost: probe.costMs() });
  }
  return log;
}

async function inChromium() {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 800 });
    await page.goto(`${server.url}/tests/browser/fixtures/engine3d.html`);
    await page.waitForFunction(() => window.zlReady === true);
    const run = (fn, arg) => page.evaluate(fn, arg);
    return await measureAll('Chromium', run);
  } finally {
    await browser.close();
    await server.close();
  }
}

async function inHost() {
  if (!existsSync(BIN)) return { skipped: `no host build at ${process.env.BUILD_DIR || 'build/dev'}` };
  const home = tempHome();
  acceptAgreement(home.dir);
  // A sound socket of this home's own, with no server behind it: the host's audio stays off.
  writeFileSync(join(home.dir, 'pulse-client.conf'), 'autospawn = no\n');
  const host = await startDrivenHost(home.dir, {
    PULSE_SERVER: `unix:${join(home.dir, 'pulse-native')}`, PULSE_CLIENTCONFIG: join(home.dir, 'pulse-client.conf'),
  }, { ownSession: true });
  try {
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    return await measureAll('WebKitGTK', (fn, arg) => host.execAsync(fn, arg));
  } finally {
    await host.stop();
    home.remove();
  }
}

async function measureAll(name, run) {
  const ms = {};
  for (const id of TYPES) {
    ms[id] = [];
    for (const [w, h] of SIZES) ms[id].push((await run(measureType, { id, w, h, frames: FRAMES })).ms);
    process.stdout.write(`${name[0]}`);
  }
  const adapt = {};
  for (const id of ADAPTIVE_TYPES) adapt[id] = await run(adaptiveRun, id);
  return { ms, adapt };
}

const chromium = await inChromium();
const webkit = await inHost();
process.stdout.write('\n');

const cell = (v) => (typeof v === 'number' ? v.toFixed(1) : '-').padStart(10);
const target = (id) => (id === 'test-3d-screen' ? null : id === 'hybrid-bulbox' ? 90 : 60);
console.log(`true ms per frame (median of ${FRAMES}), scale 1, adaptive off, seed 42; load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
if (webkit.skipped) console.log(`WebKitGTK column skipped: ${webkit.skipped}`);
console.log(`${'type'.padEnd(17)} ${'Chr 480'.padStart(10)} ${'WK 480'.padStart(10)} ${'Chr 1280'.padStart(10)} ${'WK 1280'.padStart(10)}  target@480x270  met?`);
for (const id of TYPES) {
  const c = chromium.ms[id];
  const k = webkit.ms?.[id] || [];
  const t = target(id);
  let met = '';
  if (t !== null) {
    const ok = [['Chromium', c[0]], ['WebKitGTK', k[0]]].filter(([, v]) => typeof v === 'number' && v <= t).map(([n]) => n);
    met = ok.length === 2 ? 'both' : ok.length === 1 ? `${ok[0]} only` : 'no';
  }
  console.log(`${id.padEnd(17)} ${cell(c[0])} ${cell(k[0])} ${cell(c[1])} ${cell(k[1])}  ${(t === null ? '' : `<= ${t} ms`).padEnd(14)}  ${met}`);
}

function adaptiveSummary(name, id, log) {
  if (!log) return;
  const under = log.find((r) => r.fed !== null && r.fed < BUDGET);
  const last = log.at(-1);
  let settled = log.length;
  while (settled > 1 && log[settled - 2].scale === last.scale) settled--;
  console.log(`adaptive quality in ${name}, 1280x720 ${id}, budget ${BUDGET} ms (fed: true cost fed to the rule, - = not measured that frame):`);
  console.log(`  scale: ${log.map((r) => r.scale.toFixed(3)).join(' ')}`);
  console.log(`  fed:   ${log.map((r) => (r.fed === null ? '-' : r.fed.toFixed(1))).join(' ')}`);
  console.log(`  scale settles at ${last.scale.toFixed(4)} after frame ${settled}; ` +
    (under ? `first measured frame under budget: frame ${under.frame - 1} (0 = the frame that showed the type)` : `no measured frame under ${BUDGET} ms (last cost ${last.cost.toFixed(1)} ms` +
      (last.cost <= BUDGET * 1.5 ? `, inside the rule's dead band of ${BUDGET / 2}..${BUDGET * 1.5} ms)` : last.scale <= 0.25 ? ', at the lowest scale)' : ')')));
}
for (const id of ADAPTIVE_TYPES) {
  adaptiveSummary('Chromium', id, chromium.adapt[id]);
  adaptiveSummary('WebKitGTK', id, webkit.adapt?.[id]);
}

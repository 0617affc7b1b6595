// Video recording throughput: 10 s recordings of a 2D spiral (fractal-phyllotaxis) through the
// Record button, read back by ffprobe. In the real host's webview (WebKitGTK under a private X
// display): 1080p30 H.264 (target ≥ 28 frames/s delivered and ≤ 5% of the asked frames
// missing), 720p30 H.264 (target ≤ 5% missing) and 1080p30 WebM; in headless Chromium 1080p30
// H.264 and WebM. First, where a 1080p tick's time goes in each engine. Figures only; arguments
// like "1080p-mp4" run only those rows.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');
const { probeVideo } = await import('../../tests/browser/support/video.mjs');
const { acceptAgreement, answerSavePanel, tempHome } = await import('../../tests/e2e/support.mjs');
const { startDrivenHost, pageWaitFor } = await import('../../tests/e2e/driver.mjs');

const SECONDS = 10;
const FPS = 30;
// Arguments like "1080p-mp4" keep only those rows.
// Arguments like "1080p-mp4" keep only those rows, "webkitgtk" or "chromium" only that engine.
const args = process.argv.slice(2);
const engines = args.filter((a) => a === 'webkitgtk' || a === 'chromium');
const only = args.filter((a) => !engines.includes(a));
const pickRows = (engine, list) => (engines.length && !engines.includes(engine) ? [] : list.filter(([res, format]) => !only.length || only.includes(`${res}-${format}`)));
const RUNS = pickRows('webkitgtk', [['1080p', 'mp4'], ['720p', 'mp4'], ['1080p', 'webm']]);
const CHROMIUM_RUNS = pickRows('chromium', [['1080p', 'mp4'], ['1080p', 'webm']]);
const out = mkdtempSync(join(tmpdir(), 'zl-video-bench-'));

// In the page: the spiral, the Export tab, the settings, then a click on Record video.
const START = (res, format, frames, fps) => {
  const type = document.getElementById('type');
  type.value = 'fractal-phyllotaxis';
  type.dispatchEvent(new Event('change'));
  document.querySelector('.tab-btn[data-tab="export"]')?.click();
  for (const [id, v] of Object.entries({ recres: res, recformat: format, recframes: String(frames), recfps: String(fps) })) document.getElementById(id).value = v;
  document.getElementById('recstatus').textContent = '';
  document.getElementById('recbtn').click();
};
// Where a recording tick's time goes, in the page, before any recording: the live 2D frame, the
// recording frame at the size, the frame copy out of the canvas and the encoder (time to take
// one frame, and the time a frame with up to three in flight), each in milliseconds per frame.
// One part a call: a loaded machine takes long over each.
const BREAKDOWN = async (res, fps, part) => {
  const { renderActive, renderRecFrame2D } = await import('/scripts/export/png-export.js');
  const { recCanvas, getActiveCanvas } = await import('/scripts/render/recording.js');
  const { pickEncoder } = await import('/scripts/export/video-encoder.js');
  const { recordingSize } = await import('/scripts/export/video-plan.js');
  const type = document.getElementById('type');
  if (type.value !== 'fractal-phyllotaxis') {
    type.value = 'fractal-phyllotaxis';
    type.dispatchEvent(new Event('change'));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }
  const live = getActiveCanvas();
  const { w, h } = recordingSize(res, live.width, live.height);
  recCanvas.width = w;
  recCanvas.height = h;
  const N = 5;
  const time = async (fn) => {
    await fn(0);
    const t = performance.now();
    for (let i = 1; i <= N; i++) await fn(i);
    return (performance.now() - t) / N;
  };
  if (part === 'live') return { live: `${live.width}×${live.height}`, ms: await time(() => renderActive()) };
  if (part === 'rec') return { ms: await time(() => renderRecFrame2D()) };
  if (part === 'copy') return { ms: await time((i) => new VideoFrame(recCanvas, { timestamp: i * 33333 }).close()) };
  const pick = await pickEncoder('mp4', w, h, fps, 6e6);
  if (!pick) return null;
  const enc = new VideoEncoder({ output: () => {}, error: () => {} });
  enc.configure(pick.config);
  renderRecFrame2D();
  const t = performance.now();
  let submit = 0;
  for (let i = 0; i < 2 * N; i++) {
    const s = performance.now();
    const f = new VideoFrame(recCanvas, { timestamp: Math.round((i * 1e6) / fps) });
    enc.encode(f, { keyFrame: i === 0 });
    f.close();
    submit += performance.now() - s;
    while (enc.encodeQueueSize >= 3) await new Promise((r) => setTimeout(r, 1));
  }
  await enc.flush();
  enc.close();
  return { codec: pick.config.codec, submitMs: submit / (2 * N), wallMs: (performance.now() - t) / (2 * N) };
};
const breakdowns = [];
async function breakdown(engine, run) {
  const get = (part) => run(part).catch((e) => ({ failed: String(e.message || e).slice(0, 80) }));
  const ms = (r, f) => (r?.failed ? `(${r.failed})` : f(r));
  const [live, rec, copy, enc] = [await get('live'), await get('rec'), await get('copy'), await get('encode')];
  breakdowns.push(`  ${engine.padEnd(10)} live ${ms(live, (r) => `${r.live}: ${r.ms.toFixed(1)}`)}  recording frame: ${ms(rec, (r) => r.ms.toFixed(1))}  ` +
    `frame copy: ${ms(copy, (r) => r.ms.toFixed(1))}  ` +
    `encode: ${ms(enc, (r) => (r ? `${r.codec} ${r.submitMs.toFixed(1)} to take a frame, ${r.wallMs.toFixed(1)} a frame in flight` : 'none'))}`);
  console.log(breakdowns.at(-1));
}

// Resolves once the capture has ended, without polling from outside during it.
// A loaded machine makes the pre-flight frame slow enough for the heavy-recording question:
// it is answered Continue.
// Answers false after 20 s with the capture still running (a script call has a time limit).
const CAPTURED = () => new Promise((resolve) => {
  const until = Date.now() + 20000;
  const check = () => {
    const heavy = document.querySelector('.recovery-overlay .recovery-restore');
    if (heavy) heavy.click();
    if (!heavy && !/^(recording |choosing)|^$/.test(document.getElementById('recstatus').textContent)) resolve(true);
    else if (Date.now() > until) resolve(false);
    else setTimeout(check, 250);
  };
  setTimeout(check, 250);
});
const RESULT = () => {
  const t = document.getElementById('recstatus').textContent;
  return /^(Saved |↓)|failed|no frames/.test(t) ? t : null;
};

const rows = [];
const row = (engine, res, format, file, status) => {
  const v = probeVideo(file);
  const dropped = Number(/(\d+) dropped/.exec(status)?.[1] || 0);
  rows.push({ engine, res, format, codec: v.codec, size: `${v.w}×${v.h}`, frames: v.frames, fps: v.frames / SECONDS, missing: 1 - v.frames / (SECONDS * FPS), dropped, duration: v.duration, load: loadavg()[0] });
};

const home = tempHome();
acceptAgreement(home.dir);
const host = RUNS.length ? await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' }, { ownSession: true }) : null;
if (host) try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  await breakdown('webkitgtk', (part) => host.execAsync(BREAKDOWN, '1080p', FPS, part));
  for (const [res, format] of RUNS) {
    await host.exec(START, res, format, SECONDS * FPS, FPS);
    while (!(await host.execAsync(CAPTURED)));
    const file = join(out, `host-${res}.${format}`);
    await answerSavePanel(file, 180000);
    const status = await pageWaitFor(host, 'the result line', RESULT, 60000);
    if (!status.startsWith('Saved ')) throw new Error(`${res} ${format}: ${status}`);
    row('webkitgtk', res, format, file, status);
  }
} finally {
  await host.stop();
}
home.remove();

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('type')?.options.length > 0, null, { timeout: 60000 });
  await breakdown('chromium', (part) => page.evaluate(([f, a]) => new Function(`return (${f})`)()(...a), [BREAKDOWN.toString(), ['1080p', FPS, part]]));
  for (const [res, format] of CHROMIUM_RUNS) {
    const download = page.waitForEvent('download', { timeout: 120000 });
    await page.evaluate(([f, a]) => new Function(`return (${f})`)()(...a), [START.toString(), [res, format, SECONDS * FPS, FPS]]);
    while (!(await page.evaluate(CAPTURED)));
    const file = join(out, `chromium-${res}.${format}`);
    await (await download).saveAs(file);
    const status = await (await page.waitForFunction(RESULT, null, { timeout: 60000 })).jsonValue();
    row('chromium', res, format, file, status);
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(out, { recursive: true, force: true });
}

console.log(`video (${SECONDS} s at ${FPS} fps, load ${loadavg()[0].toFixed(1)})`);
console.log('where a 1080p tick goes (ms a frame):');
for (const b of breakdowns) console.log(b);
for (const r of rows) {
  let target = '';
  if (r.engine === 'webkitgtk' && r.format === 'mp4') {
    target = r.res === '1080p'
      ? `  target ≥ 28 fps, ≤ 5% missing: ${r.fps >= 28 && r.missing <= 0.05 ? 'ok' : 'missed'}`
      : `  target ≤ 5% missing: ${r.missing <= 0.05 ? 'ok' : 'over'}`;
  }
  console.log(`  ${r.engine.padEnd(10)} ${r.res.padStart(5)} ${r.format.padEnd(4)} ${r.codec.padEnd(5)} ${r.size}  ${String(r.frames).padStart(3)} frames  ${r.fps.toFixed(1)} fps  ${(r.missing * 100).toFixed(1)}% missing  ${r.dropped} dropped  ${r.duration.toFixed(2)} s  (load ${r.load.toFixed(1)})${target}`);
}

// Video recording throughput: 10 s recordings of a light 2D spiral through the Record button,
// read back by ffprobe. In the real host's webview (WebKitGTK under a private X display):
// 1080p30 H.264 (target ≥ 27 frames/s delivered), 720p30 H.264 (target ≤ 5% of the asked
// frames missing) and 1080p30 WebM; in headless Chromium 1080p30 H.264 and WebM. Figures only.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');
const { probeVideo } = await import('../../tests/browser/support/video.mjs');
const { acceptAgreement, answerSavePanel, tempHome } = await import('../../tests/e2e/support.mjs');
const { startDrivenHost, pageWaitFor } = await import('../../tests/e2e/driver.mjs');

const SECONDS = 10;
const FPS = 30;
const RUNS = [['1080p', 'mp4'], ['720p', 'mp4'], ['1080p', 'webm']];
const CHROMIUM_RUNS = [['1080p', 'mp4'], ['1080p', 'webm']];
const out = mkdtempSync(join(tmpdir(), 'zl-video-bench-'));

// In the page: the spiral, the Export tab, the settings, then a click on Record video.
const START = (res, format, frames, fps) => {
  const type = document.getElementById('type');
  type.value = 'archimedean';
  type.dispatchEvent(new Event('change'));
  document.querySelector('.tab-btn[data-tab="export"]')?.click();
  for (const [id, v] of Object.entries({ recres: res, recformat: format, recframes: String(frames), recfps: String(fps) })) document.getElementById(id).value = v;
  document.getElementById('recstatus').textContent = '';
  document.getElementById('recbtn').click();
};
// Resolves once the capture has ended, without polling from outside during it.
const CAPTURED = () => new Promise((resolve) => {
  const check = () => (/^(recording |choosing)/.test(document.getElementById('recstatus').textContent) ? setTimeout(check, 250) : resolve());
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
  rows.push({ engine, res, format, codec: v.codec, size: `${v.w}×${v.h}`, frames: v.frames, fps: v.frames / SECONDS, missing: 1 - v.frames / (SECONDS * FPS), dropped });
};

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' });
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  for (const [res, format] of RUNS) {
    await host.exec(START, res, format, SECONDS * FPS, FPS);
    await host.execAsync(CAPTURED);
    const file = join(out, `host-${res}.${format}`);
    await answerSavePanel(file);
    const status = await pageWaitFor(host, 'the result line', RESULT, 60000);
    if (!status.startsWith('Saved ')) throw new Error(`${res} ${format}: ${status}`);
    row('webkitgtk', res, format, file, status);
  }
} finally {
  await host.stop();
  home.remove();
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('type')?.options.length > 0, null, { timeout: 60000 });
  for (const [res, format] of CHROMIUM_RUNS) {
    const download = page.waitForEvent('download', { timeout: 120000 });
    await page.evaluate(([f, a]) => new Function(`return (${f})`)()(...a), [START.toString(), [res, format, SECONDS * FPS, FPS]]);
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
for (const r of rows) {
  let target = '';
  if (r.engine === 'webkitgtk' && r.format === 'mp4') {
    target = r.res === '1080p' ? `  target ≥ 27 fps: ${r.fps >= 27 ? 'ok' : 'under'}` : `  target ≤ 5% missing: ${r.missing <= 0.05 ? 'ok' : 'over'}`;
  }
  console.log(`  ${r.engine.padEnd(10)} ${r.res.padStart(5)} ${r.format.padEnd(4)} ${r.codec.padEnd(5)} ${r.size}  ${String(r.frames).padStart(3)} frames  ${r.fps.toFixed(1)} fps  ${(r.missing * 100).toFixed(1)}% missing  ${r.dropped} dropped${target}`);
}

// Shared set-up of the benchmarks that measure one page function in headless Chromium and in
// the real host's webview (WebKitGTK, driven through its WebDriver service under a private X
// display and sound server).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * The host needs a display: without one, re-runs the calling script under its own virtual one
 * and exits with its status. Call it before importing anything that starts a browser.
 */
export function ensureDisplay(scriptUrl) {
  if (process.env.DISPLAY) return;
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(scriptUrl)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const initEnded = () => /init\(\) (returned cleanly|THREW)/.test(document.getElementById('boot-err')?.textContent || '');

/**
 * Opens `path` (the studio page unless told) in headless Chromium at 1920 × 1080, waits for the
 * studio's boot when it is the studio page, and resolves to what `fn(page)` returns.
 */
export async function inChromium(fn, { path = '/index.html' } = {}) {
  const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');
  const server = await startStaticServer();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.goto(`${server.url}${path}`);
    if (path === '/index.html') await page.waitForFunction(initEnded, null, { timeout: 60000 });
    return await fn(page);
  } finally {
    await browser.close();
    await server.close();
  }
}

/**
 * Starts the real host with its own HOME (the agreement on record, so no gate shows) and sound
 * server, waits for the page's boot, and resolves to what `fn(host)` returns.
 */
export async function inHost(fn) {
  const { BIN, acceptAgreement } = await import('../../tests/e2e/support.mjs');
  const { startDrivenHost, startPrivatePulse, pageWaitFor } = await import('../../tests/e2e/driver.mjs');
  if (!existsSync(BIN)) throw new Error(`no host binary at ${BIN}`);
  const home = mkdtempSync(join(tmpdir(), 'zl-bench-home-'));
  acceptAgreement(home);
  const pulse = await startPrivatePulse();
  let host;
  try {
    host = await startDrivenHost(home, pulse.env, { ownSession: true });
    await pageWaitFor(host, 'the end of init', initEnded, 60000);
    return await fn(host);
  } finally {
    await host?.stop();
    await pulse.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

/** Runs `measure(args)` in the studio page of both engines: { chromium, webkit, webkitError }. */
export async function measureInBoth(measure, args) {
  const call = `(${measure})(${JSON.stringify(args)})`;
  const chromium = await inChromium((page) => page.evaluate(call));
  try {
    const webkit = await inHost((host) => host.execAsync(`function () { return ${call}; }`));
    return { chromium, webkit, webkitError: null };
  } catch (e) {
    return { chromium, webkit: null, webkitError: e };
  }
}

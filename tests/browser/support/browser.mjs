// Shared set-up of the browser tier: a static server over the repository on a loopback port
// chosen by the system, and headless Chromium from the system through playwright-core.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { before, after } from 'node:test';
import { tmpdir } from 'node:os';
import { chromium } from 'playwright-core';

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));
/** Where screenshots and other test artefacts go. */
export const ART = process.env.ZL_ARTIFACTS || join(repoRoot, 'test-artifacts');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.md': 'text/markdown; charset=utf-8',
  '.woff2': 'font/woff2',
  '.ogg': 'audio/ogg',
};

// The narration build writes this index beside its clips; a checkout built without them gets
// the empty index, as the page treats a missing one, so that no test sees a 404 it did not cause.
const NARRATION_INDEX = '/vendor/audio/fractal_info/manifest.js';
const EMPTY_NARRATION_INDEX = 'export const MATH_AUDIO = {};\n';

/** Serves `root` on 127.0.0.1 at a free port; resolves to { url, close }. */
export async function startStaticServer(root = repoRoot) {
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const file = normalize(join(root, path));
      if (!file.startsWith(normalize(root)) || file.split(sep).some((s) => s.startsWith('.') && s.length > 1)) {
        res.writeHead(404).end();
        return;
      }
      if (path === NARRATION_INDEX && !(await stat(file).catch(() => null))) {
        res.writeHead(200, { 'content-type': TYPES['.js'], 'cache-control': 'no-store' });
        res.end(EMPTY_NARRATION_INDEX);
        return;
      }
      const target = (await stat(file)).isDirectory() ? join(file, 'index.html') : file;
      const body = await readFile(target);
      res.writeHead(200, { 'content-type': TYPES[extname(target)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

/** Launches the system's headless Chromium with a fresh profile. */
export async function launchBrowser(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'zl-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', ...extraArgs,
    ],
  });
  // Every wait without its own deadline gets one a crowded machine can meet; a condition that
  // holds ends the wait at once.
  browser.setDefaultTimeout(120000);
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context: browser, close };
}

/**
 * Starts the static server and a browser before this file's tests and stops both after them.
 * `extraArgs` (an array, or a function called in the hook) adds Chromium switches. The returned
 * record fills in once the hook has run: `url` is the server's base, `context` the browser's.
 * A file's own `before` hook that needs them awaits `env.ready` (top-level hooks may overlap).
 */
export function useBrowser(extraArgs = []) {
  let server;
  let browser;
  let started;
  const env = { url: null, context: null, ready: new Promise((r) => { started = r; }) };
  before(async () => {
    mkdirSync(ART, { recursive: true });
    server = await startStaticServer();
    browser = await launchBrowser(typeof extraArgs === 'function' ? extraArgs() : extraArgs);
    env.url = server.url;
    env.context = browser.context;
    started();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return env;
}

/**
 * Takes the agreement gate off a booted page. Its card is built after two fetches that can
 * finish after init() returns, so wait for the card before removing the gate's layer.
 */
export async function dismissAgreementGate(page) {
  await page.locator('.eula-overlay .eula-card').waitFor({ state: 'attached', timeout: 60000 }).catch(() => {});
  await page.evaluate(() => document.querySelectorAll('.eula-overlay').forEach((e) => e.remove()));
}

/**
 * Opens the studio's document in a new page of the shared browser, booted and with the gate
 * off; `problems` collects the page's uncaught errors and console errors as they come.
 */
export async function openBootedStudio(env, { width = 900, height = 600 } = {}) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.setViewportSize({ width, height });
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
  await dismissAgreementGate(page);
  return { page, problems };
}

/**
 * Pauses the page's installed clock a little ahead of its current time. The clock runs until
 * paused: a crowded machine may let the whole lead pass between reading the time and pausing
 * it, so the time is read again with a longer lead.
 */
export async function pauseClockAhead(page) {
  for (let lead = 1000; ; lead *= 2) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + lead);
      break;
    } catch (e) {
      if (lead >= 32000 || !/fast-forward to the past/.test(e.message)) throw e;
    }
  }
}

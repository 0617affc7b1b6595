// The agent surface end to end without windows: the host's page server alone (every /api route
// that needs no window) serves the page to Chromium, a stand-in for the shell's page object
// hands the page the server's token, and an outside client queues commands over HTTP and reads
// the mirrors back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, repoRoot } from './support/browser.mjs';

const SERVER = join(repoRoot, process.env.BUILD_DIR || 'build/dev', 'zl_bench_server');

async function until(what, fn, timeoutMs = 60000, stepMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

let server;
let browser;
let home;
let base;
let token;

before(async () => {
  if (!existsSync(SERVER)) return;
  home = mkdtempSync(join(tmpdir(), 'zl-agent-home-'));
  server = spawn(SERVER, [repoRoot], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  server.stdout.on('data', (d) => { out += d; });
  const port = await until('the page server port', () => /^(\d+)\n/.exec(out)?.[1]);
  base = `http://127.0.0.1:${port}`;
  token = JSON.parse(readFileSync(join(home, '.zelvora-lab', 'api-port.json'), 'utf8')).token;
  browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const gone = new Promise((r) => server.on('exit', r));
    server.kill('SIGTERM');
    await gone;
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

const api = async (method, path, body) => {
  const r = await fetch(base + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: r.status, json: await r.json() };
};

// The shell's page object as far as the page needs it here: the token and quiet events.
function fakeHost(t) {
  window.__ZELV_HOST__ = {
    core: { invoke: async (cmd) => (cmd === 'get_api_token' ? t : null) },
    event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
  };
}

test('queued apply, undo, tab and tone run in the page, and the mirror follows', { skip: !existsSync(SERVER) && 'page server not built' }, async (t) => {
  await api('POST', '/api/eula/accept', { version: 3 });
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(fakeHost, token);
  await page.goto(`${base}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });

  // The booted scene reaches the mirror by the first push.
  const booted = await until('the first state push', async () => (await api('GET', '/api/state')).json);
  assert.equal(booted.type, 'fractal-phyllotaxis');
  const before = await page.evaluate(() => window.__zelv.stack());

  const snap = { ...booted, color: { ...booted.color, hueStart: 0.9 } };
  const queued = [
    await api('POST', '/api/state/apply', snap),
    await api('POST', '/api/state/undo'),
    await api('POST', '/api/state/tab', '"camera"'),
    await api('POST', '/api/audio/tone', { freqHz: 1000, bpm: 0 }),
  ];
  assert.deepEqual(queued.map((q) => [q.status, q.json.kind]), [
    [202, 'apply'], [202, 'undo'], [202, 'ui.tab'], [202, 'audio.tone'],
  ]);
  const t0 = Date.now();
  const seen = await until('the commands to run', () => page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const tone = window.__zelv.audio.toneInfo();
    const done = tone && window.__zelv.ui.currentTab() === 'camera';
    return done && { hue: state.color.hueStart, tone: tone.freqHz, stack: window.__zelv.stack() };
  }), 60000);
  const ranIn = Date.now() - t0;
  // The apply added two entries with the same scene, so the one undo keeps the new colour.
  assert.equal(seen.hue, 0.9);
  assert.equal(seen.tone, 1000);
  assert.deepEqual(seen.stack, { undo: before.undo + 1, redo: 1, canUndo: true, canRedo: true });
  // How soon they run is a figure for bench/agent/, not a pass mark for a crowded machine.
  t.diagnostic(`ran ${ranIn} ms after queuing`);
  assert.deepEqual((await api('GET', '/api/state/pending')).json, [], 'the page drained the queue');

  // The mirror follows one debounce later, with the undo's counts.
  const mirrored = await until('the mirror', async () => {
    const [s, k] = [await api('GET', '/api/state'), await api('GET', '/api/state/stack')];
    return s.json?.color?.hueStart === 0.9 && k.json?.redo === 1 && { state: s.json, stack: k.json };
  }, 60000);
  assert.deepEqual(mirrored.stack, seen.stack);
  assert.equal(mirrored.state.type, 'fractal-phyllotaxis');

  // A second undo goes back to the scene before the apply; the mirror shows it too.
  await api('POST', '/api/state/undo');
  await until('the undone scene in the mirror', async () => (await api('GET', '/api/state')).json?.color?.hueStart === booted.color.hueStart, 60000);
  await page.evaluate(() => window.__zelv.audio.stopTone());
  assert.deepEqual(errors, []);
  await page.close();
});

// Panel input → render window latency of the detached control panel: a 10 s, 60 Hz slider drag
// in the panel page, relayed to the render page the way the host relays window events (here
// through the test browser's bindings), in headless Chromium. For each input, the time until the
// render window holds that value or a newer one. Figures only.
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const SECONDS = Number(process.env.ZL_BENCH_SECONDS || 10);

function fakeHost(label) {
  const listeners = new Map();
  window.__relayDeliver = (event, payload) => {
    for (const fn of [...(listeners.get(event) || [])]) fn({ event, payload });
  };
  window.__ZELV_HOST__ = {
    core: { invoke: async (cmd) => (cmd === 'get_api_token' ? 'e'.repeat(64) : null) },
    event: {
      listen: async (event, fn) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(fn);
        return () => listeners.get(event).delete(fn);
      },
      emit: async () => {},
      emitTo: async (to, event, payload) => window.__relayEmit(label, to, event, payload === undefined ? null : payload),
    },
  };
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const pages = {};
  const open = async (label, query) => {
    const page = await browser.context.newPage();
    await page.exposeFunction('__relayEmit', async (from, to, event, payload) => {
      const p = pages[to];
      if (p) await p.evaluate(([e, pl]) => window.__relayDeliver(e, pl), [event, payload]).catch(() => {});
    });
    await page.addInitScript(fakeHost, label);
    await page.route('**/api/**', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"value":null}' }));
    pages[label] = page;
    await page.goto(`${server.url}/index.html${query}`);
    await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
    await page.evaluate(() => { console.log = () => {}; console.warn = () => {}; });
    return page;
  };
  const main = await open('main', '');
  await main.evaluate(() => window.__relayDeliver('controls:opened', null));
  const panel = await open('controls', '?window=controls');
  await panel.waitForFunction(async () => (await import('/scripts/scene/window-sync.js')).syncEnabled());

  // The render window notes when each new value lands.
  await main.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const deliver = window.__relayDeliver;
    window.__landed = [];
    window.__relayDeliver = (event, payload) => {
      deliver(event, payload);
      if (event === 'sync:state') window.__landed.push([state.color.hueSpan, performance.timeOrigin + performance.now()]);
    };
  });
  const sent = await panel.evaluate(async (SECONDS) => {
    const { animators } = await import('/scripts/controls/controls.js');
    const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
    const n = SECONDS * 60;
    const out = [];
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      while (performance.now() < t0 + (i * 1000) / 60) await new Promise((r) => setTimeout(r, 1));
      a.range.value = String(a.min + ((a.max - a.min) * (i + 1)) / (n + 1));
      a.range.dispatchEvent(new Event('input', { bubbles: true }));
      out.push([Number(a.range.value), performance.timeOrigin + performance.now()]);
    }
    a.range.dispatchEvent(new Event('change', { bubbles: true }));
    return out;
  }, SECONDS);
  const finalValue = sent.at(-1)[0];
  await main.waitForFunction((v) => window.__landed.some(([x]) => Math.abs(x - v) < 1e-9), finalValue, { timeout: 5000 });
  const landed = await main.evaluate(() => window.__landed);

  const lat = [];
  for (const [v, t] of sent) {
    const hit = landed.find(([x, at]) => at >= t && x >= v - 1e-12);
    if (hit) lat.push(hit[1] - t);
  }
  lat.sort((x, y) => x - y);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  const finalAt = landed.find(([x]) => Math.abs(x - finalValue) < 1e-9)[1] - sent.at(-1)[1];
  console.log(`mirror: ${sent.length} inputs over ${SECONDS} s, ${landed.length} scenes applied in the render window`);
  console.log(`  input → render: median ${q(0.5).toFixed(1)} ms, p95 ${q(0.95).toFixed(1)} ms, max ${lat.at(-1).toFixed(1)} ms (target ≤ 30 / 65 / 100)`);
  console.log(`  final value after release: ${finalAt.toFixed(1)} ms (target ≤ 70)`);
} finally {
  await browser.close();
  await server.close();
}

// The activity feed's cost in headless Chromium on the full studio page: notifyAgent with the
// feed off (the price every agent action pays), and showing 100 toasts in a row with the feed
// on (time per toast and the most on screen at once). Figures only.
const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');

const CALLS = Number(process.env.ZL_BENCH_RUNS || 1000000);

async function measure(CALLS) {
  const feed = await import('/scripts/agent/agent-feed.js');
  document.querySelector('.eula-overlay')?.remove();
  feed.setFeedEnabled(false);
  for (let i = 0; i < 10000; i++) feed.notifyAgent('warm-up');
  let t = performance.now();
  for (let i = 0; i < CALLS; i++) feed.notifyAgent('Opened camera tab');
  const offNs = ((performance.now() - t) * 1e6) / CALLS;
  const made = document.getElementById('agent-feed') !== null;

  feed.setFeedEnabled(true);
  const per = [];
  let most = 0;
  for (let i = 0; i < 100; i++) {
    t = performance.now();
    feed.notifyAgent(`Applied scene · fractal → Rose (coiled) · step ${i}`);
    per.push(performance.now() - t);
    most = Math.max(most, document.querySelectorAll('#agent-feed .agent-toast').length);
  }
  feed.setFeedEnabled(false);
  per.sort((a, b) => a - b);
  return { offNs, made, meanMs: per.reduce((a, b) => a + b, 0) / per.length, p95Ms: per[94], maxMs: per[99], most };
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  console.log('agent feed (headless Chromium)');
  // Plain browser: the store is the page's local storage. Stand-in host: the store's cache.
  for (const hosted of [false, true]) {
    const page = await browser.context.newPage();
    if (hosted) {
      await page.addInitScript(() => {
        window.__ZELV_HOST__ = {
          core: { invoke: async () => null },
          event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
        };
      });
    }
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => /init\(\) (returned cleanly|THREW)/.test(document.getElementById('boot-err')?.textContent || ''), null, { timeout: 60000 });
    const r = await page.evaluate(measure, CALLS);
    console.log(`  ${hosted ? 'store cache (host)' : 'local storage (browser)'}:`);
    console.log(`    notifyAgent, feed off: ${r.offNs.toFixed(1)} ns a call over ${CALLS} calls (target ≤ 1000 ns); element made: ${r.made}`);
    console.log(`    100 toasts, feed on: mean ${r.meanMs.toFixed(3)} ms, p95 ${r.p95Ms.toFixed(3)} ms, max ${r.maxMs.toFixed(3)} ms (first toast builds the feed; target ≤ 0.5 ms); most on screen ${r.most} (target ≤ 6)`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

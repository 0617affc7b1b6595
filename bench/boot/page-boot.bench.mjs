// Boot time of the page in headless Chromium: from navigation start to "init() returned
// cleanly", as the boot module marks it. Figures only.
import { startStaticServer, launchBrowser } from '../../tests/browser/support/browser.mjs';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 10);
const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const times = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => performance.getEntriesByName('zl:init-returned').length > 0);
    const ms = await page.evaluate(() => performance.getEntriesByName('zl:init-returned')[0].startTime);
    if (i > 0) times.push(ms); // the first load warms the HTTP cache and the compiler
    await page.close();
  }
  times.sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`chromium boot to "init() returned cleanly" over ${times.length} loads: ` +
    `median ${pick(0.5).toFixed(1)} ms, p90 ${pick(0.9).toFixed(1)} ms, min ${times[0].toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.close();
}

// Seeds 1 to 50 of every seeded type draw a picture with structure: some of the frame unlike its
// commonest colour, edges in it, not a frame of speckle, and for a solid, background around it
// (see structureOf and hasStructure). A constant drawn outside the range where the type shows
// anything (a Julia set's c far from the Mandelbrot set, a box fractal's scale near 1) is drawn
// again by the type's seed function.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';

const SEEDS = 50;
const env = useBrowser();
let page;
const problems = [];
before(async () => {
  await env.ready;
  page = await env.context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/tests/browser/fixtures/engine3d.html`);
  await page.waitForFunction(() => window.zlReady === true, null, { timeout: 60000 });
});

test(`seeds 1 to ${SEEDS} of every seeded type draw a picture with structure`, async () => {
  const rows = await page.evaluate(async (seeds) => {
    const { SEEDED_TYPES, judge, hasStructure } = await import('/tests/browser/support/seed-sweep.mjs');
    const out = [];
    for (const type of SEEDED_TYPES) {
      const blank = [];
      const least = { cover: 1, edges: 1, bg: 1 };
      let speckle = 0;
      for (let seed = 1; seed <= seeds; seed++) {
        const s = await judge(type, seed);
        if (!hasStructure(s, type)) blank.push(`${seed} (${JSON.stringify(s)})`);
        for (const k of Object.keys(least)) least[k] = Math.min(least[k], s[k]);
        speckle = Math.max(speckle, s.speckle);
      }
      out.push({ type, blank, least, speckle });
    }
    return out;
  }, SEEDS);
  const pc = (x) => `${(x * 100).toFixed(1)}%`;
  console.log(`# least cover / edges / background, most speckle over seeds 1-${SEEDS}: ${rows.map((r) =>
    `${r.type} ${pc(r.least.cover)}/${pc(r.least.edges)}/${pc(r.least.bg)}/${pc(r.speckle)}`).join(', ')}`);
  assert.ok(rows.length >= 20, `${rows.length} seeded types`);
  assert.deepEqual(rows.filter((r) => r.blank.length).map((r) => `${r.type}: ${r.blank.join(', ')}`), []);
  assert.deepEqual(problems, []);
});

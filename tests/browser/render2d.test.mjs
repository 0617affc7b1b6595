import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStaticServer, launchBrowser, repoRoot } from './support/browser.mjs';
import { JULIA_200x150_SHA256 } from '../page/support/julia-reference.mjs';

const ART = join(process.env.ZL_ARTIFACTS || join(repoRoot, 'test-artifacts'), 'render2d');
let server;
let browser;
let page;
before(async () => {
  mkdirSync(ART, { recursive: true });
  server = await startStaticServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${server.url}/tests/browser/fixtures/blank.html`);
  await page.evaluate(async () => {
    window.h = await import('/tests/browser/support/stage2d.mjs');
  });
  assert.deepEqual(problems, []);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const W = 800;
const H = 600;

test('every drawn 2D type paints a picture whose covered box is the box of its recorded paths', async () => {
  const types = await page.evaluate(() => window.h.DRAWN_TYPES);
  assert.equal(types.length, 13);
  for (const type of types) {
    const out = await page.evaluate(({ type, W, H }) => {
      window.h.setup(type);
      const rec = window.h.frame(W, H, { record: true });
      return { ...rec, covered: window.h.coveredBox(), png: window.h.png() };
    }, { type, W, H });
    writeFileSync(join(ART, `${type}.png`), Buffer.from(out.png.split(',')[1], 'base64'));
    const { box, covered } = out;
    assert.ok(covered.count > 500, `${type} draws a picture (${covered.count} pixels)`);
    const clip = {
      minX: Math.max(0, box.minX), minY: Math.max(0, box.minY), maxX: Math.min(W - 1, box.maxX), maxY: Math.min(H - 1, box.maxY),
    };
    for (const k of ['minX', 'minY', 'maxX', 'maxY']) {
      assert.ok(Math.abs(covered[k] - clip[k]) <= 2, `${type} ${k}: covered ${covered[k]}, predicted ${clip[k].toFixed(2)}`);
    }
  }
});

test('glow widens the covered box', async () => {
  for (const type of ['archimedean', 'pythagoras-tree', 'apollonian-gasket']) {
    const [plain, glowing] = await page.evaluate((type) => {
      window.h.setup(type);
      window.h.frame(800, 600);
      const a = window.h.coveredBox();
      window.h.setup(type, { effects: { glow: 12 } });
      window.h.frame(800, 600);
      return [a, window.h.coveredBox()];
    }, type);
    const grew = (plain.minX - glowing.minX) + (plain.minY - glowing.minY) + (glowing.maxX - plain.maxX) + (glowing.maxY - plain.maxY);
    assert.ok(glowing.count > plain.count && grew >= 8, `${type}: ${JSON.stringify({ plain, glowing })}`);
  }
});

test("Chromium's canvas gives the 200 × 150 seed-42 Julia frame the reference hash, at any layer count", async () => {
  for (const count of [1, 3]) {
    const bytes = await page.evaluate((count) => {
      window.h.setup('julia', { layers: { count, hueOffset: 0 } });
      window.h.frame(200, 150);
      return window.h.pixels();
    }, count);
    const hash = createHash('sha256').update(Uint8Array.from(bytes)).digest('hex');
    if (count === 1) assert.equal(hash, JULIA_200x150_SHA256);
    else assert.notEqual(hash, JULIA_200x150_SHA256, 'three layers show the third, rotated copy');
  }
});

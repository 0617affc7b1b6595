import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART as ARTIFACTS, useBrowser } from './support/browser.mjs';
import { JULIA_200x150_SHA256 } from '../page/support/julia-reference.mjs';

const ART = join(ARTIFACTS, 'render2d');
const env = useBrowser();
let page;
before(async () => {
  await env.ready;
  mkdirSync(ART, { recursive: true });
  page = await env.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/tests/browser/fixtures/blank.html`);
  await page.evaluate(async () => {
    window.h = await import('/tests/browser/support/stage2d.mjs');
  });
  assert.deepEqual(problems, []);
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

test('strokes and stamps paint the picture of one path per segment and per stamp, under any opacity and compositing', async () => {
  // [type, effects, layers, brush, channel tolerance]. Opaque curves over source-over share
  // paths, which leaves only the antialiased fringe of each joint lighter than a doubled one.
  // (Tiny lone dots are left out: the canvas rasterises a path of one small circle by another
  // route than a path of many, a few levels apart, whatever the paint order.)
  const cases = [
    ['rose', { composite: true }, {}, {}, 2],
    ['rose', {}, { opacity: 0.5 }, {}, 2],
    ['rose', {}, {}, {}, 96],
    ['fractal-phyllotaxis', { composite: true }, {}, { scale: 4 }, 2],
    ['fractal-phyllotaxis', {}, { opacity: 0.5 }, { shape: 'star', scale: 3 }, 2],
  ];
  for (const [type, effects, layers, brush, tol] of cases) {
    const out = await page.evaluate(({ type, effects, layers, brush, tol, W, H }) => {
      window.h.freshLook();
      window.h.setup(type, { effects, layers });
      Object.assign(window.h.state.brush, { shape: 'circle', scale: 1 }, brush);
      window.h.frame(W, H);
      const drawn = window.h.pixels();
      window.h.perPathFrame(W, H);
      return { differ: window.h.pixelsDiffering(drawn, tol), covered: window.h.coveredBox().count };
    }, { type, effects, layers, brush, tol, W, H });
    const what = `${type} ${JSON.stringify({ effects, layers, brush })}`;
    assert.ok(out.covered > 500, `${what} draws (${out.covered} px)`);
    assert.equal(out.differ, 0, `${what}: ${out.differ} px differ from one path per segment and stamp`);
  }
  await page.evaluate(() => window.h.freshLook());
});

test('the 4K frames of the made-faster types are those of their old drawings, but for antialiasing', async () => {
  await page.evaluate(async () => {
    window.r = await import('/tests/browser/support/reference-2d.mjs');
  });
  // [type, set-up, at most this share of the covered pixels may differ by more than 2 levels,
  // at most this difference of means over any 8 × 8 square]. The Julia counts are the same to
  // the bit, also from the counts kept for a repeated frame, a moved palette and a turned view.
  // The small fractal roses are copies placed to the half pixel: their edges move by up to a
  // quarter pixel, which changes most of their antialiased pixels by a little and cancels out
  // over a square, where a rose left out or coloured from another phase shows by 30 levels
  // and more.
  const cases = [
    ['julia', {}, 0, 0],
    ['julia', {}, 0, 0],
    ['julia', { hueOffset: 0.25 }, 0, 0],
    ['julia', { transform: { rotation: 0.3 }, view: { tx: 0.5, scale: 1.3 } }, 0, 0],
    ['fractal-rose', {}, 0.7, 10],
    ['fractal-rose', { effects: { composite: true } }, 0.7, 10],
    ['fractal-rose', { layers: { opacity: 0.5, count: 3 } }, 0.7, 10],
    ['fractal-rose', { transform: { rotation: 0.3, squash: 1.2 }, view: { tx: 40.5, scale: 1.3 } }, 0.7, 10],
  ];
  for (const [type, look, share, blockDiff] of cases) {
    const out = await page.evaluate(({ type, look }) => {
      window.h.freshLook();
      window.h.setup(type);
      for (const [k, v] of Object.entries(look)) {
        if (typeof v === 'object') Object.assign(window.h.state[k], v);
        else window.h.state[k] = v;
      }
      const c = window.h.compareWith(window.r.REFERENCE_DRAWS[type], 3840, 2160, { block: 8 });
      window.h.freshLook();
      return c;
    }, { type, look });
    const name = `${type}-4k${Object.keys(look).length ? '-' + Object.keys(look).join('-') : ''}`;
    writeFileSync(join(ART, `${name}.png`), Buffer.from(out.minePng.split(',')[1], 'base64'));
    writeFileSync(join(ART, `${name}-reference.png`), Buffer.from(out.refPng.split(',')[1], 'base64'));
    const what = `${name}: ${out.differ} px differ (most by ${out.maxDiff}, squares by ${out.maxBlockDiff}), ` +
      `covered ${out.mine.covered} / ${out.ref.covered}`;
    assert.ok(out.ref.covered > 5000, what);
    assert.ok(out.differ <= share * out.ref.covered, what);
    assert.ok(out.maxBlockDiff <= blockDiff, what);
    assert.ok(Math.abs(out.mine.covered - out.ref.covered) <= 0.005 * out.ref.covered, what);
    for (let i = 0; i < 3; i++) assert.ok(Math.abs(out.mine.mean[i] - out.ref.mean[i]) <= 1, `${what}; mean colour ${out.mine.mean} / ${out.ref.mean}`);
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

test('the live page: stage sized at the pixel ratio, a drawn first frame, and the type select swaps types', async () => {
  const live = await env.context.newPage();
  const problems = [];
  live.on('pageerror', (e) => problems.push(String(e)));
  live.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  const cdp = await live.context().newCDPSession(live);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1100, height: 700, deviceScaleFactor: 2, mobile: false });
  await live.goto(`${env.url}/index.html`);
  await live.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await live.waitForFunction(() => /ms$/.test(document.getElementById('info').textContent));
  const sized = await live.evaluate(() => {
    const c = document.getElementById('stage');
    const r = c.parentElement.getBoundingClientRect();
    const t = c.getContext('2d').getTransform();
    return { w: c.width, h: c.height, want: [Math.floor(r.width * 2), Math.floor(r.height * 2)], css: c.style.width, cssWant: `${r.width}px`, scale: [t.a, t.d], info: document.getElementById('info').textContent };
  });
  assert.deepEqual([sized.w, sized.h], sized.want);
  assert.equal(sized.css, sized.cssWant);
  assert.deepEqual(sized.scale, [2, 2]);
  assert.match(sized.info, /^fractal-phyllotaxis {2}• {2}seed 42 {2}• {2}1\.00× {2}• {2}\d+ms$/);
  const painted = () => live.evaluate(() => {
    const c = document.getElementById('stage');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) n++;
    return n;
  });
  assert.ok((await painted()) > 2000);

  // The agreement gate covers the sidebar here: pick the type as the select's change would.
  await live.evaluate(() => {
    const sel = document.getElementById('type');
    sel.value = 'julia';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await live.waitForFunction(() => document.getElementById('info').textContent.startsWith('julia'));
  const after = await live.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { scheduleRender } = await import('/scripts/controls/controls.js');
    state.filters.hueRotate = 45;
    scheduleRender();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { type: state.type, stored: localStorage.getItem('zelvoraLabLastFractalType.v1'), cRe: state.params.cRe, filter: document.getElementById('stage').style.filter, filter3d: document.getElementById('stage3d').style.filter };
  });
  assert.deepEqual(after, { type: 'julia', stored: 'julia', cRe: -0.6356125831195689, filter: 'hue-rotate(45deg)', filter3d: 'hue-rotate(45deg)' });
  assert.ok((await painted()) > 0.9 * sized.w * sized.h, 'the Julia set covers the stage');
  const shot = await live.evaluate(() => document.getElementById('stage').toDataURL('image/png'));
  writeFileSync(join(ART, 'live-julia-stage.png'), Buffer.from(shot.split(',')[1], 'base64'));
  assert.deepEqual(problems, []);
  await live.close();
});

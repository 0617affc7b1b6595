import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { ART as ARTIFACTS, useBrowser } from './support/browser.mjs';

const ART = join(ARTIFACTS, 'svg-fractal');
mkdirSync(ART, { recursive: true });

const env = useBrowser();
let page;
before(async () => {
  await env.ready;
  page = await env.context.newPage();
  await page.goto(`${env.url}/tests/browser/fixtures/blank.html`);
  await page.evaluate(async () => {
    window.g = await import('/scripts/render/2d/svg-fractal.js');
    window.pr = await import('/scripts/render/2d/svg-fractal-presets.js');
  });
});

test('measured sampling: 256, 8000 or no samples, and the split samples agree with whole-path ones', async () => {
  const out = await page.evaluate(() => {
    const { measurePathSamples, sampleCount, parseSvgToPolylines } = window.g;
    const count = (d) => measurePathSamples(d).reduce((a, l) => a + l.length, 0);
    // The reference: every sample taken from one element holding the whole path data.
    const NS = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(NS, 'svg');
    const path = document.createElementNS(NS, 'path');
    svg.appendChild(path);
    document.body.appendChild(svg);
    const whole = (d) => {
      path.setAttribute('d', d);
      const L = path.getTotalLength();
      if (!(L > 0)) return [];
      const N = sampleCount(L);
      const pts = [];
      for (let i = 0; i < N; i++) {
        const p = path.getPointAtLength((i / (N - 1)) * L);
        pts.push([p.x, p.y]);
      }
      return pts;
    };
    const worst = {};
    const timing = {};
    for (const key of window.pr.SVG_FRACTAL_PRESET_KEYS) {
      const doc = new DOMParser().parseFromString(window.pr.SVG_FRACTAL_PRESETS[key].svgSource, 'image/svg+xml');
      const el = doc.querySelector('path');
      if (!el) continue;
      const d = el.getAttribute('d');
      const t0 = performance.now();
      const split = measurePathSamples(d).flat();
      timing[key] = performance.now() - t0;
      const ref = whole(d);
      let w = split.length === ref.length ? 0 : Infinity;
      // A sample that falls within float error of a subpath boundary may land on either side;
      // it must then be the whole path's point a hair before or after that length.
      path.setAttribute('d', d);
      const L = path.getTotalLength();
      let ties = 0;
      for (let i = 0; i < split.length && w < Infinity; i++) {
        let e = Math.hypot(split[i][0] - ref[i][0], split[i][1] - ref[i][1]);
        if (e > 1e-2) {
          const at = (i / (ref.length - 1)) * L;
          const near = [at - 0.05, at + 0.05].map((l) => path.getPointAtLength(l));
          if (near.some((q) => Math.hypot(split[i][0] - q.x, split[i][1] - q.y) < 0.06)) {
            ties += 1;
            e = 0;
          }
        }
        w = Math.max(w, e);
      }
      if (ties > 2) w = Infinity;
      worst[key] = w;
    }
    const t1 = performance.now();
    const logo = parseSvgToPolylines(window.pr.SVG_FRACTAL_PRESETS.zelvora_logo.svgSource);
    const logoMs = performance.now() - t1;
    return {
      short: count('M 0 0 L 100 0'), long: count('M 0 0 L 20000 0'), none: count('M 5 5'), worst, timing, logoMs,
      logoOutlines: logo.length,
    };
  });
  assert.deepEqual([out.short, out.long, out.none], [256, 8000, 0]);
  for (const [key, w] of Object.entries(out.worst)) assert.ok(w < 1e-2, `${key}: ${w}`);
  assert.ok(out.logoOutlines >= 100, `${out.logoOutlines} logo outlines`);
  console.log(`logo flatten ${out.logoMs.toFixed(0)} ms`);
});

test('the studio: picking SVG Fractal raises the overlay, then draws the logo', async () => {
  const app = await env.context.newPage();
  await app.setViewportSize({ width: 1400, height: 900 });
  const problems = [];
  app.on('pageerror', (e) => problems.push(String(e)));
  await app.goto(`${env.url}/index.html`);
  await app.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
  await app.locator('.eula-body').evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await app.waitForFunction(() => !document.querySelector('.eula-agree').disabled);
  await app.locator('.eula-agree').click();
  // Watch for the overlay from before the pick, so a short show is not missed.
  await app.evaluate(() => {
    window.__overlaySeen = false;
    new MutationObserver(() => {
      const o = document.querySelector('.svg-fractal-busy');
      if (o && o.style.display === 'flex') window.__overlaySeen = true;
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await app.evaluate(() => {
    const sel = document.getElementById('type');
    sel.value = 'svg-fractal';
    sel.dispatchEvent(new Event('change', { bubbles: true }));
    document.querySelector('button[data-tab="visual"]')?.click();
  });
  await app.waitForFunction(() => window.__overlaySeen, null, { timeout: 60000 });
  await app.waitForFunction(() => document.querySelector('.svg-fractal-busy')?.style.display === 'none', null, { timeout: 60000 });
  await app.screenshot({ path: join(ART, 'svg-fractal-logo.png') });
  const labels = await app.evaluate(() => [...document.querySelectorAll('#typespec label, #typespec .lbl')].map((l) => l.textContent));
  assert.ok(labels.some((t) => t.includes('Preset')), labels.join('|'));
  assert.deepEqual(problems, []);
  await app.close();
});

test('every preset at depths 0 and 3 fills the box its fitted outlines predict, within 2 px', async () => {
  const misses = await page.evaluate(async () => {
    const t = await import('/scripts/render/2d/svg-fractal-type.js');
    const { TYPES_2D } = await import('/scripts/core/types-2d.js');
    const W = 640;
    const H = 480;
    const half = Math.min(W, H) / 2;
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    const out = [];
    for (const key of window.pr.SVG_FRACTAL_PRESET_KEYS) {
      for (const depth of [0, 3]) {
        const p = { presetKey: key, customSvgs: {}, ruleIdx: 0, depth, ruleParam: 60 };
        const fitted = t.svgFractalOutlinesNow(p);
        let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
        for (const o of fitted) for (const [x, y] of o) {
          minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
        }
        const k = 0.92 * half;
        const want = [W / 2 + minX * k, H / 2 + minY * k, W / 2 + maxX * k, H / 2 + maxY * k];
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, W, H);
        ctx.translate(W / 2, H / 2);
        TYPES_2D['svg-fractal'].draw(p, ctx, half, () => '#fff', { stroke: 1, density: 1, jitter: 0 });
        const d = ctx.getImageData(0, 0, W, H).data;
        let a = Infinity, b = Infinity, e = -Infinity, f = -Infinity;
        for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
          if (d[4 * (y * W + x) + 3] > 0) { a = Math.min(a, x); b = Math.min(b, y); e = Math.max(e, x + 1); f = Math.max(f, y + 1); }
        }
        const got = [a, b, e, f];
        const err = Math.max(...got.map((g, i) => Math.abs(g - want[i])));
        // Half a line width plus antialiasing lies outside the geometric box.
        if (!(err <= 2)) out.push(`${key}@${depth}: ${got.map(Math.round)} vs ${want.map(Math.round)}`);
      }
    }
    return out;
  });
  assert.deepEqual(misses, []);
});

test('a phyllotaxis drawn with an imported star stamp paints stars, not circles', async () => {
  const out = await page.evaluate(async () => {
    const h = await import('/tests/browser/support/stage2d.mjs');
    const { importSvgBrush } = await import('/scripts/render/2d/art-brush-svg.js');
    const star = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><polygon points="50,0 61,38 100,38 69,61 80,100 50,76 20,100 31,61 0,38 39,38"/></svg>';
    const r = importSvgBrush(star, 'svg-star');
    const paint = (shape) => {
      h.setup('phyllotaxis');
      h.state.opts.stroke = 4;
      h.state.brush.shape = shape;
      h.frame(400, 300);
      const px = h.pixels();
      let lit = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 150) lit++;
      return lit;
    };
    const circles = paint('circle');
    const stars = paint('svg-star');
    h.state.brush.shape = 'circle';
    return { error: r.error, triangles: r.geometry && r.geometry.indices.length / 3, circles, stars };
  });
  assert.equal(out.error, '');
  assert.equal(out.triangles, 8);
  assert.ok(out.stars > 100 && out.stars !== out.circles, JSON.stringify(out));
});

test('filled imported stamps from the sprite cache look like their triangles, turned and squashed too', async () => {
  const out = await page.evaluate(async () => {
    const h = await import('/tests/browser/support/stage2d.mjs');
    const { importSvgBrush } = await import('/scripts/render/2d/art-brush-svg.js');
    const { resetStampSprites, stampSpriteCount } = await import('/scripts/render/2d/brush.js');
    const pts = Array.from({ length: 66 }, (_, i) => {
      const a = (2 * Math.PI * i) / 66;
      const r = i % 2 ? 5 : 11;
      return `${12 + r * Math.cos(a)},${12 + r * Math.sin(a)}`;
    }).join(' ');
    const r = importSvgBrush(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><polygon points="${pts}"/></svg>`, 'svg-sprite-star');
    const cases = [];
    for (const [stroke, rotation, squash] of [[1, 0, 1], [6, 0, 1], [6, 0.7, 0.6], [50, 0.3, 1]]) {
      const paint = (sprites) => {
        resetStampSprites({ enabled: sprites });
        h.setup('fractal-phyllotaxis');
        h.state.opts.stroke = stroke;
        Object.assign(h.state.transform, { rotation, squash });
        h.state.brush.shape = 'svg-sprite-star';
        h.frame(800, 600);
        return { px: h.pixels().slice(), sprites: stampSpriteCount() };
      };
      const paths = paint(false);
      const sprites = paint(true);
      // Light above the background (#0a0a12), summed, and the differences summed, over the frame.
      const bg = [10, 10, 18];
      let diff = 0;
      let lightA = 0;
      let lightB = 0;
      for (let i = 0; i < paths.px.length; i += 4) {
        for (let k = 0; k < 3; k++) {
          diff += Math.abs(paths.px[i + k] - sprites.px[i + k]);
          lightA += Math.max(0, paths.px[i + k] - bg[k]);
          lightB += Math.max(0, sprites.px[i + k] - bg[k]);
        }
      }
      cases.push({ stroke, rotation, squash, light: lightB / lightA, diff: diff / lightA, held: [paths.sprites, sprites.sprites] });
    }
    // The same id imported again with another shape paints the new one, not the cached sprites.
    const lit = () => {
      h.setup('fractal-phyllotaxis');
      h.state.opts.stroke = 6;
      h.state.brush.shape = 'svg-sprite-star';
      h.frame(800, 600);
      let n = 0;
      const px = h.pixels();
      for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 120) n++;
      return n;
    };
    // SVG export keeps the triangles: its drawing context takes no sprites.
    const { SvgContext } = await import('/scripts/export/svg-context.js');
    const { paintBrushes } = await import('/scripts/render/2d/brush.js');
    h.state.brush.shape = 'svg-sprite-star';
    const svgCtx = new SvgContext();
    paintBrushes(svgCtx, [10, 10, 5, 40, 10, 5], ['#f00', '#0f0'], 'fill');
    const svgText = svgCtx.parts.join('');
    const star = lit();
    importSvgBrush('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="10" y="10" width="4" height="4"/></svg>', 'svg-sprite-star');
    const small = lit();
    resetStampSprites();
    h.freshLook();
    return { error: r.error, cases, star, small, svgTriangles: (svgText.match(/Z/gi) || []).length, svgImages: (svgText.match(/<image/g) || []).length };
  });
  assert.equal(out.error, '');
  assert.ok(out.small < out.star / 4, `${out.small} vs ${out.star}`);
  assert.deepEqual([out.svgTriangles, out.svgImages], [2 * 64, 0]);
  for (const c of out.cases) {
    const msg = JSON.stringify(c);
    // The same light in the same places; dots of a pixel or two spread a little wider, since a
    // sprite lands between device pixels.
    assert.ok(Math.abs(c.light - 1) < (c.stroke > 1 ? 0.05 : 0.15), msg);
    assert.ok(c.diff < (c.stroke > 1 ? 0.12 : 0.8), msg);
    // Stroke 50 reaches past the sprite bound: painted as paths, no sprite made.
    assert.equal(c.held[0], 0, msg);
    if (c.stroke < 50) assert.ok(c.held[1] > 0, msg);
    else assert.equal(c.held[1], 0, msg);
  }
});

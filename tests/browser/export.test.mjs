import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, useBrowser } from './support/browser.mjs';

const env = useBrowser();
let page;
const problems = [];

before(async () => {
  await env.ready;
  page = await env.context.newPage();
  // A display of pixel ratio 2: stills must not depend on it.
  const cdp = await env.context.newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1000, height: 700, deviceScaleFactor: 2, mobile: false });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('stage')?.width > 0 && document.getElementById('type')?.options.length > 0, null, { timeout: 30000 });
});

// A still of `type` at the 4K preset: its pixel size read back from the PNG, and the live view
// before and after.
async function still4k(type) {
  return page.evaluate(async (t) => {
    const { state } = await import('/scripts/core/state.js');
    const { getType } = await import('/scripts/core/types.js');
    const { exportPngAt } = await import('/scripts/export/png-export.js');
    const { canvas, ctx } = await import('/scripts/render/recording.js');
    const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
    const select = document.getElementById('type');
    select.value = t;
    select.dispatchEvent(new Event('change'));
    const is3d = getType(t)?.renderer === '3d';
    const deadline = Date.now() + 20000;
    while (state.type !== t && Date.now() < deadline) await new Promise(requestAnimationFrame);
    const buffer = async () => {
      if (!is3d) return [canvas.width, canvas.height];
      const { renderer } = await getThreeCtx();
      const gl = renderer.getContext();
      return [gl.drawingBufferWidth, gl.drawingBufferHeight];
    };
    const transform = () => {
      const m = ctx.getTransform();
      return [m.a, m.d];
    };
    if (is3d) await getThreeCtx();
    const before = { size: await buffer(), css: canvas.style.width, transform: transform() };
    const blob = await exportPngAt(3840, 2160, 300);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const dv = new DataView(bytes.buffer);
    const after = { size: await buffer(), css: canvas.style.width, transform: transform() };
    // Pixels that are not the background: the render filled the frame.
    const img = await createImageBitmap(blob);
    const probe = new OffscreenCanvas(64, 36);
    const pc = probe.getContext('2d');
    pc.drawImage(img, 0, 0, 64, 36);
    const px = pc.getImageData(0, 0, 64, 36).data;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) colours.add(`${px[i] >> 4},${px[i + 1] >> 4},${px[i + 2] >> 4}`);
    return {
      w: dv.getUint32(16), h: dv.getUint32(20), phys: String.fromCharCode(...bytes.subarray(37, 41)), ppm: dv.getUint32(41),
      before, after, colours: colours.size, dpr: devicePixelRatio,
    };
  }, type);
}

for (const type of ['fractal-phyllotaxis', 'mandelbulb']) {
  test(`a 4K still of ${type} is exactly 3840 × 2160 and the live view is restored`, async () => {
    const r = await still4k(type);
    assert.equal(r.dpr, 2);
    assert.deepEqual([r.w, r.h], [3840, 2160]);
    assert.equal(r.phys, 'pHYs');
    assert.equal(r.ppm, 11811);
    assert.deepEqual(r.after, r.before);
    assert.ok(r.colours > 3, `the still shows the scene (${r.colours} colours)`);
  });
}

test('the Download PNG button saves a still and reports it', async () => {
  const result = await page.evaluate(async () => {
    document.getElementById('type').value = 'fractal-phyllotaxis';
    document.getElementById('type').dispatchEvent(new Event('change'));
    const res = document.getElementById('pngres');
    res.value = '720p';
    res.dispatchEvent(new Event('change'));
    const hint = document.getElementById('pngsizehint').textContent;
    document.getElementById('download').click();
    const status = document.getElementById('dlstatus');
    const deadline = Date.now() + 20000;
    while (!/^↓|failed/.test(status.textContent) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return { hint, status: status.textContent };
  });
  assert.equal(result.hint, '1280×720 px  •  0.9 MP  •  17.78″ × 10.00″ at 72 PPI');
  assert.match(result.status, /^↓ zelv-fractal-phyllotaxis-\d+-720p\.png \d+\.\d\d MB · \d+\.\ds$/);
  assert.deepEqual(problems, []);
});

// Picks a type and waits until the page has switched to it.
const pick = (type) => page.evaluate(async (t) => {
  const { state } = await import('/scripts/core/state.js');
  const select = document.getElementById('type');
  select.value = t;
  select.dispatchEvent(new Event('change'));
  const deadline = Date.now() + 20000;
  while (state.type !== t && Date.now() < deadline) await new Promise(requestAnimationFrame);
}, type);

// Clicks Download SVG with a size choice and waits for the final status.
const svgButton = (res) => page.evaluate(async (r) => {
  const sel = document.getElementById('pngres');
  sel.value = r;
  sel.dispatchEvent(new Event('change'));
  const status = document.getElementById('dlstatus');
  status.textContent = '';
  document.getElementById('downloadSvg').click();
  const deadline = Date.now() + 20000;
  while (!/^↓|failed/.test(status.textContent) && Date.now() < deadline) await new Promise((x) => setTimeout(x, 20));
  return status.textContent;
}, res);

test('types that cannot be vectorised are refused with their reason', async () => {
  await pick('mandelbulb');
  assert.equal(await svgButton('native'), "SVG export failed: 3D fractals can't be vectorized — use PNG or video export instead.");
  await pick('julia');
  assert.equal(await svgButton('native'), 'SVG export failed: Julia set is a raster fractal — use PNG export instead.');
});

test('an SVG still: size, view box, a solid background, valid XML that draws', async () => {
  await pick('fractal-phyllotaxis');
  assert.match(await svgButton('4K'), /^↓ zelv-fractal-phyllotaxis-\d+-4K\.svg \d+\.\d\d MB · \d+\.\d\ds$/);
  const { text, css } = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { exportSvg } = await import('/scripts/export/svg-export.js');
    state.bg = '"/><script>window.pwned=1</script>';
    try {
      const cv = document.getElementById('stage');
      return { text: exportSvg(3840, 2160), css: [cv.width / devicePixelRatio, cv.height / devicePixelRatio] };
    } finally {
      state.bg = '#05060a';
    }
  });
  const head = text.split('\n').slice(0, 3);
  assert.equal(head[0], '<?xml version="1.0" encoding="UTF-8"?>');
  assert.equal(head[1], `<svg xmlns="http://www.w3.org/2000/svg" width="3840" height="2160" viewBox="0 0 ${css[0].toFixed(2)} ${css[1].toFixed(2)}" preserveAspectRatio="xMidYMid meet">`);
  assert.equal(head[2], '  <rect width="100%" height="100%" fill="&quot;/&gt;&lt;script&gt;window.pwned=1&lt;/script&gt;"/>');
  assert.ok(text.endsWith('</svg>\n'));
  assert.ok((text.match(/<(path|circle|rect) /g) || []).length > 10, 'the scene is in the document');
  const parsed = await page.evaluate((t) => {
    const doc = new DOMParser().parseFromString(t, 'image/svg+xml');
    return { error: doc.querySelector('parsererror')?.textContent ?? null, scripts: doc.querySelectorAll('script').length };
  }, text);
  assert.deepEqual(parsed, { error: null, scripts: 0 });
  writeFileSync(join(ART, 'export-still.svg'), text);
  for (const [tool, args] of [['xmllint', ['--noout']], ['rsvg-convert', ['-o', join(ART, 'export-still-svg.png')]]]) {
    const r = spawnSync(tool, [...args, join(ART, 'export-still.svg')], { encoding: 'utf8' });
    if (r.error?.code === 'ENOENT') continue; // checkers installed by tools/install-deps
    assert.equal(r.status, 0, `${tool}: ${r.stderr}`);
  }
  assert.deepEqual(problems, []);
});

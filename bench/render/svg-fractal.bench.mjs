// SVG fractal and SVG stamp figures at 1920 × 1080, device pixel ratio 1, in headless Chromium
// and in the real host's webview (WebKitGTK under a private X display, driven through its
// WebDriver service), side by side with their targets:
// - the logo's first flatten, its cached frame at depth 0, every preset × rule at depth 7
//   (compute and the median frame) and the logo with koch-square at depth 7, where the vertex
//   budget stops it;
// - imported SVG stamps drawn by fractal-phyllotaxis: 4,800 stamps of a circle and of stars of
//   16, 64, 256 and 4,096 triangles (the most an import may hold).
// Frames are the type's draw on a 1920 × 1080 canvas ending with a one-pixel read. Each row is
// one call into the page, so no call outlives the WebDriver script timeout. Figures only.
import { spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';

const FRAMES = Number(process.env.ZL_BENCH_RUNS || 20);
// A row stops adding frames after this long; the figure says how many it had.
const ROW_BUDGET_MS = 12000;

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: process.env });
  process.exit(r.status ?? 1);
}

const { startStaticServer, launchBrowser } = await import('../../tests/browser/support/browser.mjs');
const { acceptAgreement, tempHome } = await import('../../tests/e2e/support.mjs');
const { startDrivenHost, pageWaitFor } = await import('../../tests/e2e/driver.mjs');

// In the page: one measurement `what` with `arg`; the bench state lives on window.__svgBench.
// Written as one self-contained function so both engines run the very same text.
const MEASURE = async (what, arg, FRAMES, ROW_BUDGET_MS) => {
  const g = await import('/scripts/render/2d/svg-fractal.js');
  const pr = await import('/scripts/render/2d/svg-fractal-presets.js');
  const t = await import('/scripts/render/2d/svg-fractal-type.js');
  const { TYPES_2D } = await import('/scripts/core/types-2d.js');
  const { state } = await import('/scripts/core/state.js');
  const { makeRng } = await import('/scripts/core/util.js');
  const { importSvgBrush } = await import('/scripts/render/2d/art-brush-svg.js');
  const { resetStampSprites } = await import('/scripts/render/2d/brush.js');
  await import('/scripts/render/2d/fractals2d.js');
  if (!window.__svgBench) {
    const canvas = document.createElement('canvas');
    canvas.width = 1920;
    canvas.height = 1080;
    window.__svgBench = { ctx: canvas.getContext('2d') };
  }
  const { ctx } = window.__svgBench;
  const pal = (x) => `hsl(${Math.floor(((x % 1) + 1) % 1 * 360)},80%,60%)`;
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  // With `moving`, the palette turns a little every frame, as the hue cycle does.
  const frame = (type, p, n, stroke = 1, moving = false) => {
    const ms = [];
    const start = performance.now();
    for (let i = 0; i < n && (i < 1 || performance.now() - start < ROW_BUDGET_MS); i++) {
      const t0 = performance.now();
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, 1920, 1080);
      ctx.save();
      ctx.translate(960, 540);
      const shift = moving ? i * 0.013 : 0;
      TYPES_2D[type].draw(p, ctx, 540, moving ? (x) => pal(x + shift) : pal, { stroke, density: 1, jitter: 0 });
      ctx.restore();
      ctx.getImageData(0, 0, 1, 1);
      ms.push(performance.now() - t0);
    }
    return { ms: median(ms), first: ms[0], n: ms.length };
  };
  const params = (presetKey, ruleIdx, depth) => ({ presetKey, customSvgs: {}, ruleIdx, depth, ruleParam: 60 });
  const compute = (p) => {
    const t0 = performance.now();
    const out = t.svgFractalOutlinesNow(p);
    return { ms: performance.now() - t0, points: out.reduce((a, o) => a + o.length, 0) };
  };
  if (what === 'flatten') {
    const t0 = performance.now();
    g.parseSvgToPolylines(pr.SVG_FRACTAL_PRESETS.zelvora_logo.svgSource);
    return { ms: performance.now() - t0 };
  }
  if (what === 'logo0') {
    t.resetSvgFractalCaches();
    compute(params('zelvora_logo', 2, 0));
    return frame('svg-fractal', params('zelvora_logo', 2, 0), FRAMES);
  }
  if (what === 'preset') {
    // Every rule of one preset at depth 7: the worst compute and the worst frame.
    const out = { compute: { ms: 0 }, frame: { ms: 0 } };
    for (let ri = 0; ri < 7; ri++) {
      const p = params(arg, ri, 7);
      const c = compute(p);
      if (c.ms > out.compute.ms) out.compute = { ...c, key: arg, ri };
      const f = frame('svg-fractal', p, 5);
      if (f.ms > out.frame.ms) out.frame = { ms: f.ms, key: arg, ri, points: c.points };
    }
    return out;
  }
  if (what === 'deep') {
    t.resetSvgFractalCaches();
    const c = compute(params('zelvora_logo', 4, 7));
    return { compute: c, frame: frame('svg-fractal', params('zelvora_logo', 4, 7), FRAMES) };
  }
  if (what === 'stamp') {
    // A star of `k` points is one polygon of 2k vertices, so 2k − 2 triangles; 0 is the circle.
    const { triangles, stroke, sprites, moving } = arg;
    let id = 'circle';
    if (triangles) {
      const n = triangles + 2;
      const pts = Array.from({ length: n }, (_, i) => {
        const a = (2 * Math.PI * i) / n;
        const r = i % 2 ? 5 : 11;
        return `${(12 + r * Math.cos(a)).toFixed(3)},${(12 + r * Math.sin(a)).toFixed(3)}`;
      }).join(' ');
      id = `svg-bench${triangles}`;
      const out = importSvgBrush(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><polygon points="${pts}"/></svg>`, id);
      if (out.error) throw new Error(out.error);
      if (out.geometry.indices.length / 3 !== triangles) throw new Error(`${out.geometry.indices.length / 3} triangles`);
    }
    const p = { ...TYPES_2D['fractal-phyllotaxis'].seed(makeRng(7)), nOuter: 120, nInner: 40 };
    const shape = state.brush.shape;
    state.brush.shape = id;
    resetStampSprites({ enabled: sprites });
    try {
      return frame('fractal-phyllotaxis', p, FRAMES, stroke, moving);
    } finally {
      state.brush.shape = shape;
      resetStampSprites();
    }
  }
  throw new Error(`unknown measurement ${what}`);
};

const PRESET_KEYS = (await import('../../scripts/render/2d/svg-fractal-presets.js')).SVG_FRACTAL_PRESET_KEYS.filter((k) => k !== 'zelvora_logo');
const STAMPS = [[0, 1], [16, 1], [64, 1], [256, 1], [256, 6], [256, 1, true], [4096, 1], [4096, 6], [4096, 1, true]];

// Runs every measurement through `call(what, arg)` and gathers the figures of one engine.
async function measureAll(call) {
  const r = {};
  r.flatten = await call('flatten');
  r.logo0 = await call('logo0');
  r.worstCompute = { ms: 0 };
  r.worstFrame = { ms: 0 };
  for (const key of PRESET_KEYS) {
    const x = await call('preset', key);
    if (x.compute.ms > r.worstCompute.ms) r.worstCompute = x.compute;
    if (x.frame.ms > r.worstFrame.ms) r.worstFrame = x.frame;
  }
  r.deep = await call('deep');
  r.stamps = [];
  for (const [triangles, stroke, moving = false] of STAMPS) {
    const paths = await call('stamp', { triangles, stroke, sprites: false, moving });
    const sprites = await call('stamp', { triangles, stroke, sprites: true, moving });
    r.stamps.push({ triangles, stroke, moving, paths, sprites });
  }
  return r;
}

const engines = {};
const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.goto(`${server.url}/tests/browser/fixtures/blank.html`);
  engines.chromium = await measureAll((what, arg) => page.evaluate(([f, w, a, n, b]) => new Function(`return (${f})`)()(w, a, n, b),
    [MEASURE.toString(), what, arg ?? null, FRAMES, ROW_BUDGET_MS]));
} finally {
  await browser.close();
  await server.close();
}

const home = tempHome();
acceptAgreement(home.dir);
const host = await startDrivenHost(home.dir, { PULSE_SERVER: `unix:${home.dir}/no-pulse` }, { ownSession: true });
try {
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  const fn = new Function('what', 'arg', 'n', 'b', `return (${MEASURE.toString()})(what, arg, n, b);`);
  engines.webkitgtk = await measureAll((what, arg) => host.execAsync(fn, what, arg ?? null, FRAMES, ROW_BUDGET_MS));
} finally {
  await host.stop();
  home.remove();
}

const c = engines.chromium;
const w = engines.webkitgtk;
const ms = (v) => (v == null ? '—' : v.toFixed(1)).padStart(9);
const rows = [
  ['logo first flatten', (e) => e.flatten.ms, 1500],
  [`logo cached frame, depth 0 (median of ${c.logo0.n})`, (e) => e.logo0.ms, 20],
  ['worst preset × rule compute, depth 7', (e) => e.worstCompute.ms, 400],
  ['worst preset × rule frame, depth 7 (median of 5)', (e) => e.worstFrame.ms, 80],
  ['logo koch-square depth 7 compute (budget stop)', (e) => e.deep.compute.ms, 1000],
  [`logo koch-square depth 7 frame (median of ${c.deep.frame.n})`, (e) => e.deep.frame.ms, 150],
];
console.log(`svg-fractal, 1920 × 1080, DPR 1 (load ${loadavg()[0].toFixed(1)})`);
console.log(`${'case'.padEnd(56)}  chromium  webkitgtk   target (ms)`);
for (const [name, get, target] of rows) {
  const over = target != null && (get(c) > target || get(w) > target) ? '  over' : '';
  console.log(`${name.padEnd(56)}${ms(get(c))} ${ms(get(w))}  ${target == null ? '' : String(target).padStart(8)}${over}`);
}
const where = (e) => `${e.worstCompute.key} rule ${e.worstCompute.ri} (${e.worstCompute.points} pts) / frame ${e.worstFrame.key} rule ${e.worstFrame.ri} (${e.worstFrame.points} pts)`;
console.log(`worst cases: chromium ${where(c)}; webkitgtk ${where(w)}`);
console.log(`koch-square budget stop: chromium ${c.deep.compute.points} pts, webkitgtk ${w.deep.compute.points} pts (limit 1048576 subdivided, 200000 drawn)`);
console.log('');
console.log(`fractal-phyllotaxis, 4800 stamps, median ms (first frame); paths = the stamp's triangles filled per stamp, sprites = the sprite cache`);
console.log(`${'stamp'.padEnd(30)}${'chromium paths'.padStart(16)}${'sprites'.padStart(18)}${'webkitgtk paths'.padStart(18)}${'sprites'.padStart(18)}   target`);
const cell = (x) => `${x.ms.toFixed(1)} (${x.first.toFixed(0)})${x.n < FRAMES ? `/${x.n}` : ''}`.padStart(16);
c.stamps.forEach((s, i) => {
  const v = w.stamps[i];
  const name = `${s.triangles ? `${s.triangles}-triangle star` : 'circle'}, stroke ${s.stroke}${s.moving ? ', hue moving' : ''}`;
  const target = s.triangles >= 256 ? 120 : null;
  const over = target != null && (s.sprites.ms > target || v.sprites.ms > target) ? '  over' : '';
  console.log(`${name.padEnd(30)}${cell(s.paths)}  ${cell(s.sprites)}  ${cell(v.paths)}  ${cell(v.sprites)}   ${target ?? ''}${over}`);
});
console.log(`(a "/n" after a figure: the row stopped after n frames, at ${ROW_BUDGET_MS / 1000} s)`);

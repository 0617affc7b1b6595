// Median milliseconds per frame of every drawn 2D type at 1920 × 1080, device pixel ratio 1,
// seed 42, the fresh look, in headless Chromium and in the real host's webview (WebKitGTK,
// driven through its WebDriver service under a private X display and sound server). Both
// columns draw the same frames the same way: the 2D harness's own 1920 × 1080 canvas through
// the pipeline's render-target path, each frame ending with a one-pixel read so that
// rasterising the frame's drawing is inside the time. Every type is timed twice in a row of
// all types and the second figure kept: the first pass also pays for compiling the drawing
// code and, in the host, for the page finishing its boot. A second table times the types whose
// 4K export or HiDPI frame users wait for at 3840 × 2160, ratio 1, against their 4K budgets and
// 80 % of them (the margin); "julia, new c" nudges c by a hair before every frame, so that no
// frame repeats the one before it, and its "before" row draws the same frames with the type's
// reference drawing (the way it drew before it was made faster), in the same run. Fermat's
// "one path, one colour" row strokes the same chords in one path and one colour: what the
// canvas takes for the chords' length alone, with no colour runs to stroke one by one.
// ZL_BENCH_TABLES=1080 or 4k runs one table only. Figures only.
import { cpus, loadavg } from 'node:os';
import { ensureDisplay, inChromium, inHost } from '../support/studio-pages.mjs';

const RUNS = Number(process.env.ZL_BENCH_RUNS || 15);
const W = 1920;
const H = 1080;
// Targets in ms per frame.
const TARGET = (type) => {
  if (type === 'julia') return 120;
  if (type === 'fractal-phyllotaxis') return 40;
  if (['fractal-rose', 'pythagoras-tree', 'recursive-log-spiral', 'apollonian-gasket'].includes(type)) return 30;
  return 15;
};

// The 4K rows: [row name, type, parameter nudged before each frame or null, budget in ms,
// the drawing: the type's own (null), its reference drawing as it drew before it was made
// faster ('reference'), or the same geometry in one path and one colour ('floor')].
const ROWS_4K = [
  ['fractal-rose', 'fractal-rose', null, 30, null],
  ['  before', 'fractal-rose', null, 30, 'reference'],
  ['julia', 'julia', null, 120, null],
  ['julia, new c', 'julia', 'cRe', 120, null],
  ['  before', 'julia', 'cRe', 120, 'reference'],
  ['recursive-log-spiral', 'recursive-log-spiral', null, 30, null],
  ['phyllotaxis', 'phyllotaxis', null, 15, null],
  ['fermat', 'fermat', null, 15, null],
  ['  one path, one colour', 'fermat', null, 15, 'floor'],
];
const drawing = (mode) => ({ reference: mode === 'reference', floor: mode === 'floor' });
const rowKey = (row) => `4k ${row[1]} ${row[2]} ${row[4]}`;
const TABLES = (process.env.ZL_BENCH_TABLES || '1080,4k').split(',');

ensureDisplay(import.meta.url);

const HARNESS = '/tests/browser/support/stage2d.mjs';

/** { type: { median, min } } of every drawn type in headless Chromium. */
async function chromiumFigures() {
  return inChromium(async (page) => {
    await page.evaluate(async (url) => { window.h = await import(url); }, HARNESS);
    const types = TABLES.includes('1080') ? await page.evaluate(() => window.h.DRAWN_TYPES) : [];
    const out = {};
    for (const type of [...types, ...types]) {
      out[type] = await page.evaluate(({ type, W, H, RUNS }) => {
        window.h.freshLook();
        window.h.setup(type);
        return window.h.timeFrames(W, H, RUNS);
      }, { type, W, H, RUNS });
    }
    for (const row of TABLES.includes('4k') ? [...ROWS_4K, ...ROWS_4K] : []) {
      const [, type, vary, , mode] = row;
      out[rowKey(row)] = await page.evaluate(({ type, vary, how, RUNS }) => {
        window.h.freshLook();
        window.h.setup(type);
        return window.h.timeFrames(3840, 2160, RUNS, { vary, ...how });
      }, { type, vary, how: drawing(mode), RUNS });
    }
    return out;
  }, { path: '/tests/browser/fixtures/blank.html' });
}

/** The same figures in the real host's live page; the agreement is on record so no gate shows. */
async function webkitFigures() {
  return inHost(async (host) => {
    const types = TABLES.includes('1080') ? await host.execAsync(async (url) => (await import(url)).DRAWN_TYPES, HARNESS) : [];
    const out = {};
    for (const type of [...types, ...types]) {
      out[type] = await host.execAsync(async (url, type, W, H, RUNS) => {
        const h = await import(url);
        h.freshLook();
        h.setup(type);
        return h.timeFrames(W, H, RUNS);
      }, HARNESS, type, W, H, RUNS);
    }
    for (const row of TABLES.includes('4k') ? [...ROWS_4K, ...ROWS_4K] : []) {
      const [, type, vary, , mode] = row;
      out[rowKey(row)] = await host.execAsync(async (url, type, vary, how, RUNS) => {
        const h = await import(url);
        h.freshLook();
        h.setup(type);
        return h.timeFrames(3840, 2160, RUNS, { vary, ...how });
      }, HARNESS, type, vary, drawing(mode), RUNS);
    }
    return out;
  });
}

const chromium = await chromiumFigures();
let webkit = {};
let webkitError = null;
try {
  webkit = await webkitFigures();
} catch (e) {
  webkitError = e;
}

const cell = (f) => (f ? `${f.median.toFixed(1)} (${f.min.toFixed(1)})` : 'n/a');
const met = (f, target) => (f ? (f.median <= target ? 'yes' : 'no') : '-');
const table = (title, head, rows) => {
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const line = (r) => r.map((c, i) => (i === 0 || i >= 4 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ').trimEnd();
  console.log(title);
  console.log(line(head));
  for (const r of rows) console.log(line(r));
};
const types = Object.keys(chromium).filter((k) => !k.startsWith('4k '));
if (types.length) {
  table(`2D frame time, ${W}x${H}, ratio 1, seed 42, fresh look: median (least) ms of ${RUNS} frames`,
    ['type', 'Chromium ms', 'WebKitGTK ms', 'target', 'met? (C / W)'],
    types.map((type) => [type, cell(chromium[type]), cell(webkit[type]), String(TARGET(type)),
      `${met(chromium[type], TARGET(type))} / ${met(webkit[type], TARGET(type))}`]));
}
if (TABLES.includes('4k')) {
  table(`2D frame time, 3840x2160, ratio 1, seed 42, fresh look: median (least) ms of ${RUNS} frames`,
    ['type', 'Chromium ms', 'WebKitGTK ms', 'target', 'met? (C / W)', 'in 80 %? (C / W)'],
    ROWS_4K.map((row) => {
      const [name, , , budget] = row;
      const c = chromium[rowKey(row)];
      const k = webkit[rowKey(row)];
      return [name, cell(c), cell(k), String(budget), `${met(c, budget)} / ${met(k, budget)}`,
        `${met(c, 0.8 * budget)} / ${met(k, 0.8 * budget)}`];
    }));
}
if (webkitError) console.log(`WebKitGTK column not measured: ${webkitError.message}`);
else console.log("WebKitGTK's page clock counts whole milliseconds.");
// The least frame shows what the machine's other load leaves of the median.
console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../../support/scene-page.mjs';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';
import { state } from '../../../../scripts/core/state.js';
import { TYPES_2D } from '../../../../scripts/core/types-2d.js';
import { makeRng } from '../../../../scripts/core/util.js';
import { _resetForTests, pushSnapshot, undo } from '../../../../scripts/scene/undo.js';
import { buildTypeControls } from '../../../../scripts/controls/ui.js';
import { setControlsHooks } from '../../../../scripts/core/scheduler.js';
import {
  hashText, resolveSource, resetSvgFractalCaches, setSvgFractalHooks, svgFractalOutlines, warmUpPending,
  convertLegacyParams, deleteDialog, MAX_LIBRARY_BYTES,
} from '../../../../scripts/render/2d/svg-fractal-type.js';

let page;
const labels = [];
beforeEach((t) => {
  page = installScenePage();
  globalThis.DOMParser = page.window.DOMParser;
  _resetForTests();
  labels.length = 0;
  setControlsHooks({ pushSnapshot: (l) => (labels.push(l), pushSnapshot(l)) });
  resetSvgFractalCaches();
  state.type = 'svg-fractal';
  state.params = TYPES_2D['svg-fractal'].seed(makeRng(1));
  setSvgFractalHooks({ rebuildControls: buildTypeControls, openFile: null });
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
});
afterEach(() => page.drain());

const entry = TYPES_2D['svg-fractal'];
const pal = () => '#fff';
const draw = (p = state.params) => {
  const ctx = makeRecordingContext();
  entry.draw(p, ctx, 300, pal, { stroke: 1, density: 1, jitter: 0 });
  return ctx;
};
const strokes = (ctx) => callsOf(ctx, 'lineTo').length + callsOf(ctx, 'moveTo').length;
const svg = (body) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">${body}</svg>`;
const flush = async () => {
  for (let i = 0; i < 50; i++) {
    page.frame();
    await new Promise((r) => setImmediate(r));
  }
};

test('source tags, the text hash and the memo', () => {
  assert.equal(hashText('abc'), 96354);
  assert.equal(hashText('x'.repeat(20)) | 0, hashText('x'.repeat(20)));
  const lib = { a: 'abc' };
  assert.deepEqual(resolveSource({ presetKey: '_custom:a', customSvgs: lib }), { source: 'abc', tag: 'custom:a:96354', custom: true });
  assert.equal(resolveSource({ presetKey: 'triangle', customSvgs: lib }).tag, 'baked:triangle');
  assert.deepEqual(resolveSource({ presetKey: 'nope', customSvgs: lib }), { source: '', tag: 'none', custom: false });
  assert.equal(resolveSource({ presetKey: '_custom:missing', customSvgs: lib }).source, '');
  assert.equal(resolveSource({ presetKey: '_custom:__proto__', customSvgs: lib }).source, '');
});

test('the logo waits behind the overlay; the next render draws it from the cache', async () => {
  assert.equal(strokes(draw()), 0);
  const overlay = document.querySelector('.svg-fractal-busy');
  assert.ok(overlay && overlay.style.display === 'flex' && overlay.textContent.includes('Rendering vector art…'));
  assert.ok(warmUpPending());
  assert.equal(strokes(draw()), 0, 'a pending warm-up draws nothing and schedules nothing new');
  page.frame();
  assert.ok(warmUpPending(), 'still two frames to go');
  await flush();
  assert.equal(overlay.style.display, 'none');
  assert.ok(!warmUpPending());
  assert.ok(strokes(draw()) > 0);
  assert.ok(svgFractalOutlines(state.params).length > 100);
  // Short presets never raise it.
  state.params.presetKey = 'triangle';
  assert.ok(strokes(draw()) > 0);
});

test('rule, depth and parameter clamps; 0.5° rounding reuses the cache; failed parses cached', async () => {
  const base = { presetKey: 'triangle', customSvgs: {}, ruleParam: 60 };
  const n = (p) => svgFractalOutlines({ ...base, ...p })[0].length;
  assert.equal(n({ ruleIdx: '3', depth: 1 }), 7); // levy-c: 3·2 + closing point
  assert.equal(n({ ruleIdx: 9, depth: 1 }), 10); // zigzag: 3·3 + 1
  assert.equal(n({ ruleIdx: -1, depth: 1 }), 13); // koch: 3·4 + 1
  assert.equal(svgFractalOutlines({ ...base, ruleIdx: 0, depth: 7.6 }), svgFractalOutlines({ ...base, ruleIdx: 0, depth: 7 }));
  const a = svgFractalOutlines({ ...base, ruleIdx: 1, depth: 2, ruleParam: 40.1 });
  assert.equal(svgFractalOutlines({ ...base, ruleIdx: 1, depth: 2, ruleParam: 40.2 }), a);
  assert.notEqual(svgFractalOutlines({ ...base, ruleIdx: 1, depth: 2, ruleParam: 40.3 }), a);
  // A broken import draws nothing after its warm-up, and is not parsed again.
  const broken = { presetKey: '_custom:b', customSvgs: { b: '<svg><oops' }, ruleIdx: 2, depth: 0 };
  assert.equal(svgFractalOutlines(broken), null);
  await flush();
  assert.deepEqual(svgFractalOutlines({ ...broken, depth: 1 }), []);
  assert.ok(!warmUpPending(), 'the cached failure skips the overlay');
});

test('the vertex budget stops deep subdivision and Iterations says so', async () => {
  const line = Array.from({ length: 4000 }, (_, i) => `${i % 2 ? 1 : 0},${i}`).join(' ');
  state.params = { presetKey: '_custom:dense', customSvgs: { dense: svg(`<polyline points="${line}"/>`) }, ruleIdx: 4, depth: 7, ruleParam: 60 };
  assert.equal(svgFractalOutlines(state.params), null);
  await flush();
  const out = svgFractalOutlines(state.params);
  assert.ok(out.reduce((a, o) => a + o.length, 0) <= 200000);
  buildTypeControls();
  assert.match(document.getElementById('typespec').textContent, /Iterations \(limited to 3\)/);
});

test('a deep configuration with a moving parameter draws every frame, the first flatten alone waits', async () => {
  // Koch-square ignores the parameter: every frame after the first is a cache hit.
  const tri = { presetKey: 'triangle', customSvgs: {}, ruleIdx: 4, depth: 7, ruleParam: 60 };
  const drew = [];
  for (let f = 0; f < 40; f++) drew.push(strokes(draw({ ...tri, ruleParam: 60 + f })) > 0);
  assert.deepEqual(drew.filter(Boolean).length, 40, `frames drawn: ${drew.join(',')}`);
  assert.equal(document.querySelector('.svg-fractal-busy')?.style.display ?? 'none', 'none');
  // Cesàro reads it: an imported outline waits for its first flatten only, then every moved
  // angle is subdivided in its own frame.
  const dodecagon = Array.from({ length: 12 }, (_, i) => `${50 + 40 * Math.cos(i / 1.91)},${50 + 40 * Math.sin(i / 1.91)}`).join(' ');
  const custom = { presetKey: '_custom:d', customSvgs: { d: svg(`<polygon points="${dodecagon}"/>`) }, ruleIdx: 1, depth: 7, ruleParam: 40 };
  assert.equal(svgFractalOutlines(custom), null);
  await flush();
  let prev = null;
  for (let f = 0; f < 6; f++) {
    const out = svgFractalOutlines({ ...custom, ruleParam: 41 + f });
    assert.ok(out && out[0].length > 1000, `frame ${f}`);
    assert.notEqual(out, prev);
    prev = out;
  }
  assert.ok(!warmUpPending());
});

test('legacy presetIdx and customSvg are converted once', () => {
  const cases = [
    [{ presetIdx: 0 }, 'triangle'], [{ presetIdx: 99 }, 'triangle'], [{}, 'triangle'],
    [{ presetIdx: 7, customSvg: '<svg/>' }, '_custom:Custom'], [{ presetKey: 'moon', presetIdx: 2 }, 'moon'],
  ];
  for (const [p, key] of cases) assert.equal(convertLegacyParams(p).presetKey, key, JSON.stringify(p));
  assert.equal(convertLegacyParams({ customSvg: 'x' }).customSvgs.Custom, 'x');
});

test('import and delete: dialogs, selection, undo labels and the library as copies', async () => {
  const files = [];
  setSvgFractalHooks({ openFile: async () => files.shift() ?? null });
  pushSnapshot('start');
  buildTypeControls();
  const click = (text) => [...document.querySelectorAll('#typespec button')].find((b) => b.textContent === text || b.title === text).click();
  const file = (name, body) => files.push({ name, bytes: new TextEncoder().encode(body) });

  file('Logo.SVG', svg('<circle cx="5" cy="5" r="4"/>'));
  const firstLib = state.params.customSvgs;
  state.params.ruleIdx = 4;
  click('Import custom SVG…');
  await flush();
  assert.equal(state.params.presetKey, '_custom:Logo');
  assert.deepEqual([state.params.ruleIdx, state.params.depth], [2, 0]);
  assert.notEqual(state.params.customSvgs, firstLib, 'a changed copy');
  const sel = document.getElementById('typespec-presetKey');
  assert.equal(sel.value, '_custom:Logo');
  assert.equal(sel.options[sel.selectedIndex].textContent, '✎ Logo');

  // A name that is markup stays text; "__proto__" is an ordinary entry.
  file('<img src=x onerror=alert(1)>.svg', svg('<rect width="1" height="1"/>'));
  click('Import custom SVG…');
  await flush();
  assert.equal(document.querySelectorAll('#typespec img').length, 0);
  file('__proto__.svg', svg('<rect width="1" height="1"/>'));
  click('Import custom SVG…');
  await flush();
  assert.deepEqual(Object.keys(state.params.customSvgs), ['Logo', '<img src=x onerror=alert(1)>', '__proto__']);
  file('.svg', svg('<rect width="1" height="1"/>'));
  click('Import custom SVG…');
  await flush();
  assert.equal(state.params.presetKey, '_custom:Custom');

  // Not an SVG: a notice, no change.
  file('notes.svg', 'hello');
  click('Import custom SVG…');
  await flush();
  assert.match(document.body.textContent, /That file doesn't look like an SVG\./);
  document.querySelector('.recovery-restore').click();
  assert.equal(state.params.presetKey, '_custom:Custom');

  // Re-import replaces; undo brings the earlier text back.
  const before = state.params.customSvgs.Logo;
  file('logo.svg', 'x');
  file('Logo.svg', svg('<circle cx="5" cy="5" r="2"/>'));
  click('Import custom SVG…');
  await flush();
  document.querySelector('.recovery-restore')?.click();
  click('Import custom SVG…');
  await flush();
  assert.notEqual(state.params.customSvgs.Logo, before);
  assert.equal(undo(), true);
  assert.equal(state.params.customSvgs.Logo, before);

  // Delete asks first; Escape cancels, Delete removes and selects the logo; undo restores both.
  state.params.presetKey = '_custom:Logo';
  pushSnapshot('select');
  buildTypeControls();
  click('Delete this imported SVG');
  await flush();
  assert.match(document.body.textContent, /“Logo” will be removed from your custom shapes\. You can undo with ⌘Z\./);
  assert.equal(document.activeElement.textContent, 'Cancel');
  document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape' }));
  await flush();
  assert.ok('Logo' in state.params.customSvgs);
  click('Delete this imported SVG');
  await flush();
  [...document.querySelectorAll('button')].find((b) => b.textContent === 'Delete').click();
  await flush();
  assert.equal(state.params.presetKey, 'zelvora_logo');
  assert.ok(!('Logo' in state.params.customSvgs));
  assert.equal(document.querySelector('#typespec button[title="Delete this imported SVG"]'), null);
  assert.deepEqual(labels.filter((l) => l.startsWith('svg-fractal:')), [
    'svg-fractal:custom-import:Logo', 'svg-fractal:custom-import:<img src=x onerror=alert(1)>',
    'svg-fractal:custom-import:__proto__', 'svg-fractal:custom-import:Custom', 'svg-fractal:custom-import:Logo',
    'svg-fractal:custom-delete:Logo',
  ]);
  assert.equal(undo(), true);
  assert.equal(state.params.presetKey, '_custom:Logo');
  assert.deepEqual(Object.keys(state.params.customSvgs), ['Logo', '<img src=x onerror=alert(1)>', '__proto__', 'Custom']);
});

test('an import that would take the library past its bound is refused and changes nothing', async () => {
  const files = [];
  setSvgFractalHooks({ openFile: async () => files.shift() ?? null });
  buildTypeControls();
  const click = () => [...document.querySelectorAll('#typespec button')].find((b) => b.textContent === 'Import custom SVG…').click();
  // Quotes are escaped in the scene's JSON text, so they count twice.
  const big = (n) => svg(`<desc>${'"'.repeat(n)}</desc><rect width="1" height="1"/>`);
  files.push({ name: 'a.svg', bytes: new TextEncoder().encode(big(MAX_LIBRARY_BYTES / 2 - 1000)) });
  click();
  await flush();
  assert.equal(state.params.presetKey, '_custom:a');
  const lib = state.params.customSvgs;
  files.push({ name: 'b.svg', bytes: new TextEncoder().encode(big(110000)) });
  click();
  await flush();
  assert.match(document.body.textContent, /“b” is too large to keep with your scenes: imported outlines may take 2\.0 MB in all, and this one would make 2\.2 MB\./);
  document.querySelector('.recovery-restore').click();
  assert.equal(state.params.customSvgs, lib);
  assert.equal(state.params.presetKey, '_custom:a');
  assert.deepEqual(labels, ['svg-fractal:custom-import:a']);
});

test('the Rule param row shows for Cesàro and Zigzag only; without a body the dialog cancels', async () => {
  const rows = () => document.getElementById('typespec').textContent.includes('Rule param');
  for (const [ri, shown] of [[0, false], [1, true], ['6', true], [2, false]]) {
    state.params.ruleIdx = ri;
    buildTypeControls();
    assert.equal(rows(), shown, `ruleIdx ${ri}`);
  }
  const body = document.body;
  body.remove();
  assert.equal(await deleteDialog({ title: 't', body: 'b' }), 'cancel');
  document.documentElement.appendChild(body);
});

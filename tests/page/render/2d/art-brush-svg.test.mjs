import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { makeRecordingContext, callsOf } from '../../support/recording-context.mjs';
import { BUILTIN_BRUSHES } from '../../../../scripts/render/2d/brush.js';
import {
  importSvgBrush, MAX_PATH_DATA, MAX_STAMP_TRIANGLES, MAX_STORED_STAMPS, parseSvgToGeometry, registerStoredStamps, registerSvgPlaceholder,
  withStoredStamp,
} from '../../../../scripts/render/2d/art-brush-svg.js';

before(() => {
  registerSvgPlaceholder();
  globalThis.DOMParser = new JSDOM('').window.DOMParser;
});
const svg = (body, attrs = 'viewBox="0 0 24 24"') => `<svg xmlns="http://www.w3.org/2000/svg" ${attrs}>${body}</svg>`;

test('geometry: view box or width/height, ring as a disc, arcs as chords, relative move after Z', () => {
  const mm = parseSvgToGeometry(svg('<rect width="10" height="10"/>', 'width="297mm" height="210mm"'));
  assert.deepEqual(mm.viewBox, { minX: 0, minY: 0, w: 297, h: 210 });
  assert.deepEqual(parseSvgToGeometry(svg('<rect width="1" height="1"/>', 'viewBox="1,2 3 x 4"')).viewBox, { minX: 1, minY: 2, w: 3, h: 4 });
  assert.deepEqual(parseSvgToGeometry(svg('<rect width="1" height="1"/>', 'width="0"')).viewBox, { minX: 0, minY: 0, w: 1, h: 1 });
  const ring = parseSvgToGeometry(svg('<circle cx="12" cy="12" r="10"/><circle cx="12" cy="12" r="5"/>'));
  assert.equal(ring.vertices.length, 2 * 64);
  assert.equal(ring.indices.length, 3 * 60, 'both circles filled solid');
  assert.ok(ring.indices instanceof Uint16Array);
  const half = parseSvgToGeometry(svg('<path d="M 2 12 A 10 10 0 0 1 22 12 L 12 20 Z"/>'));
  assert.deepEqual([...half.vertices], [2, 12, 22, 12, 12, 20]);
  const two = parseSvgToGeometry(svg('<path d="M 0 0 L 4 0 L 4 4 Z m 10 10 l 4 0 l 0 4 z"/>'));
  assert.deepEqual([...two.vertices].slice(6, 8), [10, 10]);
  const big = Array.from({ length: 70000 }, (_, i) => {
    const a = (2 * Math.PI * i) / 70000;
    return `${Math.cos(a)},${Math.sin(a)}`;
  }).join(' ');
  assert.ok(parseSvgToGeometry(svg(`<polygon points="${big}"/>`)).indices instanceof Uint32Array);
  assert.equal(parseSvgToGeometry(svg('<polygon points="0,0 1,1"/><rect width="0" height="2"/>')), null);
});

test('importSvgBrush: errors register nothing; a stamp spans 2r by its view box', () => {
  const before = Object.keys(BUILTIN_BRUSHES).length;
  const cases = [
    ['', 'parseSvgToGeometry: empty source'],
    ['<svg><oops', /^parseSvgToGeometry: SVG parse error — /],
    ['<html/>', 'parseSvgToGeometry: root element is not <svg>'],
    [svg('<polyline points="0 0 1 1"/>'), 'no drawable elements in SVG'],
  ];
  for (const [src, msg] of cases) {
    const out = importSvgBrush(src, 'svg-x');
    assert.equal(out.geometry, null);
    if (msg instanceof RegExp) assert.match(out.error, msg);
    else assert.equal(out.error, msg);
  }
  assert.equal(Object.keys(BUILTIN_BRUSHES).length, before);
  assert.equal(BUILTIN_BRUSHES.svg.name, 'Custom SVG (none imported)');

  const out = importSvgBrush(svg('<rect x="0" y="0" width="12" height="12"/>'), 'svg-a');
  assert.equal(out.error, '');
  assert.equal(BUILTIN_BRUSHES['svg-a'].name, 'Custom SVG');
  const ctx = makeRecordingContext();
  BUILTIN_BRUSHES['svg-a'].drawAt(ctx, 100, 100, 10);
  const xs = callsOf(ctx, 'moveTo').concat(callsOf(ctx, 'lineTo')).map((c) => c.slice(1));
  // The shape fills the view box's top-left quarter: x from 90 to 100 with r = 10.
  assert.deepEqual([Math.min(...xs.map((a) => a[0])), Math.max(...xs.map((a) => a[0]))], [90, 100]);
  assert.equal(callsOf(ctx, 'closePath').length, 2);
});

test('common icons import and come back from their stored record; a stamp above the bound is thinned, then refused with its limit', (t) => {
  t.mock.method(console, 'warn', () => {});
  const drawn = (id) => {
    const ctx = makeRecordingContext();
    BUILTIN_BRUSHES[id].drawAt(ctx, 50, 50, 10);
    return ctx.calls.map((c) => c.map((v) => (typeof v === 'number' ? Math.round(v * 1e3) / 1e3 : v)));
  };
  const star = (n, r1, r2) => Array.from({ length: n }, (_, i) => {
    const a = (2 * Math.PI * i) / n;
    const r = i % 2 ? r1 : r2;
    return `${(12 + r * Math.cos(a)).toFixed(4)},${(12 + r * Math.sin(a)).toFixed(4)}`;
  }).join(' ');
  // Twelve circles (360 triangles) and a 3,000-point outline (2,998 triangles).
  const circles = Array.from({ length: 12 }, (_, i) => `<circle cx="${2 + (i % 4) * 6}" cy="${4 + Math.floor(i / 4) * 8}" r="2.5"/>`).join('');
  for (const [id, body, tris] of [['svg-c12', circles, 360], ['svg-big', `<polygon points="${star(3000, 12, 6)}"/>`, 2998]]) {
    const out = importSvgBrush(svg(body), id);
    assert.equal(out.error, '', id);
    assert.equal(out.geometry.indices.length / 3, tris, id);
    const before = drawn(id);
    delete BUILTIN_BRUSHES[id];
    assert.deepEqual(registerStoredStamps(JSON.parse(JSON.stringify({ [id]: out.stored }))), [id], `${id} restores`);
    assert.deepEqual(drawn(id), before, id);
  }
  // A fine zigzag far above the bound is thinned to fit it.
  const fine = Array.from({ length: 9000 }, (_, i) => `${(i / 9000) * 24},${12 + (i % 2) * 0.001}`).join(' ');
  const ok = importSvgBrush(svg(`<polygon points="${fine} 24,24 0,24"/>`), 'svg-thin');
  assert.equal(ok.error, '');
  assert.ok(ok.geometry.indices.length / 3 <= MAX_STAMP_TRIANGLES);
  const no = importSvgBrush(svg(`<polygon points="${star(5000, 12, 6)}"/>`), 'svg-no');
  assert.equal(no.error, `stamp too complex: 4998 triangles (limit ${MAX_STAMP_TRIANGLES})`);
  assert.ok(!('svg-no' in BUILTIN_BRUSHES));
  // Under the triangle bound but too long to keep: refused, as a restore would skip it.
  const tris = Array.from({ length: 4000 }, (_, i) => `<polygon points="${i * 0.001 + 0.1234567},1.234567 ${i * 0.001 + 0.7654321},1.987654 ${i * 0.001 + 0.4567891},2.345678"/>`).join('');
  const long = importSvgBrush(svg(tris), 'svg-long');
  assert.match(long.error, new RegExp(`^stamp too complex: its outline takes \\d+ characters to keep \\(limit ${MAX_PATH_DATA}\\)$`));
  assert.ok(!('svg-long' in BUILTIN_BRUSHES));
});

test('a stored stamp registers again as the same triangles; damaged or oversized entries are skipped', (t) => {
  const warn = t.mock.method(console, 'warn', () => {});
  const src = svg('<path d="M 2 2 L 22 2 L 12 20 Z"/><circle cx="6" cy="18" r="3"/><rect x="14" y="14" width="8" height="6"/>');
  const out = importSvgBrush(src, 'svg-keep1');
  assert.equal(out.stored.name, 'Custom SVG');
  assert.deepEqual(out.stored.viewBox, { minX: 0, minY: 0, w: 24, h: 24 });
  const drawn = (id) => {
    const ctx = makeRecordingContext();
    BUILTIN_BRUSHES[id].drawAt(ctx, 50, 50, 10);
    return ctx.calls.map((c) => c.map((v) => (typeof v === 'number' ? Math.round(v * 1e4) / 1e4 : v)));
  };
  const before = drawn('svg-keep1');
  delete BUILTIN_BRUSHES['svg-keep1'];
  // Through the session's text, as a later run reads it.
  const stored = JSON.parse(JSON.stringify({ 'svg-keep1': out.stored }));
  assert.deepEqual(registerStoredStamps(stored), ['svg-keep1']);
  assert.deepEqual(drawn('svg-keep1'), before);
  assert.deepEqual(registerStoredStamps(stored), [], 'a stamp this run holds is left as it is');

  const good = out.stored;
  const damaged = {
    'svg-d1': 'text',
    'svg-d2': { ...good, pathData: 5 },
    'svg-d3': { ...good, viewBox: { minX: 0, minY: 0, w: 0, h: 24 } },
    'svg-d4': { ...good, viewBox: null },
    'svg-d5': { ...good, pathData: 'M 0 0 L nope' },
    'svg-d6': { ...good, pathData: `M0 0${'L1 1'.repeat(25000)}Z` },
    'svg-d7': { ...good, pathData: Array.from({ length: 4200 }, (_, i) => `M${i} 0L${i + 1} 0L${i} 1Z`).join('') },
    circle: good, // never replaces a built-in
    svg: good, // nor the placeholder
    'svg-ok2': good,
  };
  assert.deepEqual(registerStoredStamps(damaged), ['svg-ok2']);
  assert.equal(BUILTIN_BRUSHES.circle.name, 'Circle');
  assert.equal(BUILTIN_BRUSHES.svg.name, 'Custom SVG (none imported)');
  for (const id of ['svg-d1', 'svg-d2', 'svg-d3', 'svg-d4', 'svg-d5', 'svg-d6', 'svg-d7']) assert.ok(!(id in BUILTIN_BRUSHES), id);
  assert.equal(warn.mock.callCount(), 7);
  // The same damaged entries again (the next restore) are not tried or reported again.
  assert.deepEqual(registerStoredStamps(JSON.parse(JSON.stringify(damaged))), []);
  assert.equal(warn.mock.callCount(), 7);
  for (const junk of [null, 'x', 42, [good]]) assert.deepEqual(registerStoredStamps(junk), []);
});

test('the stored map keeps the newest imports up to its bound', () => {
  let map = {};
  for (let i = 0; i < MAX_STORED_STAMPS + 3; i++) map = withStoredStamp(map, `svg-n${i}`, { pathData: String(i) });
  const ids = Object.keys(map);
  assert.equal(ids.length, MAX_STORED_STAMPS);
  assert.equal(ids[0], 'svg-n3');
  assert.equal(ids.at(-1), `svg-n${MAX_STORED_STAMPS + 2}`);
  // Replacing an id moves it last without growing the map.
  const again = withStoredStamp(map, 'svg-n3', { pathData: 'new' });
  assert.equal(Object.keys(again).length, MAX_STORED_STAMPS);
  assert.equal(Object.keys(again).at(-1), 'svg-n3');
  assert.equal(map['svg-n3'].pathData, '3', 'the old map is not edited');
});

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { drawableOutlines, openSvgFile, parsePointList, parseSvgDocument } from '../../../../scripts/render/2d/svg-shapes.js';

before(() => {
  globalThis.DOMParser = new JSDOM('').window.DOMParser;
});
const rootOf = (body) => parseSvgDocument(`<svg xmlns="http://www.w3.org/2000/svg">${body}</svg>`, 'test').documentElement;
const shape = (o) => [o.points.length, o.closed];

test('every drawable element in document order, at any depth, with the caller\'s circle steps and smallest outline', () => {
  const seen = [];
  const pathOutlines = (d) => {
    seen.push(d);
    return d ? [{ points: [[0, 0], [1, 0], [1, 1]], closed: true }, { points: [[5, 5], [6, 6]], closed: false }] : [];
  };
  const root = rootOf('<defs><polygon points="0,0 10,0 10,10 5"/></defs><g><g><polyline points="1 1 2 2"/></g></g>'
    + '<rect x="1" y="2" width="3" height="4"/><rect width="0" height="5"/><rect width="5" height="-1"/>'
    + '<circle r="0"/><circle cx="5" cy="5" r="2"/><ellipse rx="3" ry="0"/><ellipse cx="1" rx="3" ry="1"/>'
    + '<path d="M 0 0"/><path/><text>not drawn</text>');

  const fractal = drawableOutlines(root, 'test', { pathOutlines, circleSteps: 16, minPoints: 2 });
  assert.deepEqual(fractal.map(shape), [[3, true], [2, false], [4, true], [16, true], [16, true], [3, true], [2, false]]);
  assert.deepEqual(seen, ['M 0 0', ''], 'a path without data is flattened as empty data');
  assert.deepEqual(fractal[2].points, [[1, 2], [4, 2], [4, 6], [1, 6]]);
  assert.deepEqual(fractal[3].points[4].map((v) => Math.round(v * 1e9) / 1e9), [5, 7]);
  assert.deepEqual(fractal[4].points[0], [4, 0], 'an ellipse starts at angle 0, missing centre coordinates are 0');

  const stamp = drawableOutlines(root, 'test', { pathOutlines, circleSteps: 32, minPoints: 3 });
  assert.deepEqual(stamp.map(shape), [[3, true], [4, true], [32, true], [32, true], [3, true]]);
});

test('an element that throws is skipped with a warning naming the caller; the walk goes on', (t) => {
  const warnings = [];
  t.mock.method(console, 'warn', (line) => warnings.push(line));
  const pathOutlines = (d) => {
    if (d === 'bad') throw new Error('no layout');
    if (d === 'odd') throw 'plain';
    return [{ points: [[0, 0], [1, 1]], closed: false }];
  };
  const root = rootOf('<path d="bad"/><rect width="1" height="1"/><path d="odd"/><path d="M 0 0 L 1 1"/>');
  const out = drawableOutlines(root, 'svg-fractal', { pathOutlines, circleSteps: 16, minPoints: 2 });
  assert.deepEqual(out.map(shape), [[4, true], [2, false]]);
  assert.deepEqual(warnings, ['svg-fractal: skipping <path> — no layout', 'svg-fractal: skipping <path> — plain']);
});

test('point lists: every number form, separators of any kind, a trailing odd number dropped', () => {
  const cases = [
    ['0,0 10,0 10,10 5', [[0, 0], [10, 0], [10, 10]]],
    ['-1.5e1-2 .5.25', [[-15, -2], [0.5, 0.25]]],
    ['', []],
    [null, []],
  ];
  for (const [text, want] of cases) assert.deepEqual(parsePointList(text), want, String(text));
});

test('an SVG file is asked for by its extension; its bytes read as UTF-8 text, a cancelled panel as null', async () => {
  const asked = [];
  const panel = (answer) => async (opts) => {
    asked.push(opts);
    return answer;
  };
  const text = '<svg><title>Blätter 🌿</title></svg>';
  assert.deepEqual(await openSvgFile(panel({ name: 'leaf.svg', bytes: new TextEncoder().encode(text) })), { name: 'leaf.svg', text });
  assert.deepEqual(await openSvgFile(panel({ name: 'a.svg', bytes: text })), { name: 'a.svg', text });
  assert.equal(await openSvgFile(panel(null)), null);
  assert.deepEqual(asked, Array(3).fill({ extensions: ['svg'], description: 'SVG image' }));
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import katex from 'katex';
import {
  MATH_FORMULAS, resolvePath, fmt, substituteEvaluated, resolveSymbols,
} from '../../../scripts/math/math-formulas.js';
import { TYPES, getType } from '../../../scripts/core/types.js';
import { makeRng } from '../../../scripts/core/util.js';

const DASH = '—';
const seeded = (id) => ({ type: id, params: getType(id).seed(makeRng(42)) });
const records = () => Object.entries(MATH_FORMULAS);

test('fmt: dash for non-numbers, "0" for zeros, three significant digits, exponential outside [0.001, 1000)', () => {
  const cases = [
    [null, DASH], [undefined, DASH], [NaN, DASH], [Infinity, DASH], [-Infinity, DASH],
    [true, DASH], [false, DASH], ['2', DASH], [{}, DASH], [[1], DASH],
    [0, '0'], [-0, '0'],
    [0.1, '0.100'], [0.024, '0.0240'], [8, '8.00'], [12.345, '12.3'], [999.4, '999'], [0.001, '0.00100'],
    [1234, '1.23e+3'], [1234.5, '1.23e+3'], [-1234.5, '-1.23e+3'], [0.0005, '5.00e-4'], [1e21, '1.00e+21'],
    // Rounding reaching 1000 switches to the exponential form of the rounded value.
    [999.7, '1.00e+3'], [999.5, '1.00e+3'], [-999.7, '-1.00e+3'],
    // Exact binary value, ties away from zero.
    [1.125, '1.13'], [-1.125, '-1.13'], [9995, '1.00e+4'], [0.00099996, '1.00e-3'], [0.0009995, '9.99e-4'],
    [5e-324, '4.94e-324'], [Number.MAX_VALUE, '1.80e+308'], [-0.0123456, '-0.0123'],
  ];
  for (const [v, want] of cases) assert.equal(fmt(v), want, `fmt(${String(v)})`);
});

test('resolvePath: the stored value at a dot path, null for every missing step', () => {
  const state = { params: { b: 2, flag: true, s: 'x', n: null, list: [7, { z: 3 }], o: { deep: { v: 0.5 } } } };
  const cases = [
    [state, 'params.b', 2], [state, 'params.flag', true], [state, 'params.s', 'x'], [state, 'params.n', null],
    [state, 'params.o.deep.v', 0.5], [state, 'params.list.1.z', 3], [state, 'params.list', state.params.list],
    [state, 'params.b.c', null], [state, 'params.missing', null], [state, 'params.missing.x', null],
    [{}, 'params.b', null], [{ params: null }, 'params.b', null], [{ params: 5 }, 'params.b', null],
    [null, 'params.b', null], [undefined, 'params.b', null], [state, '', null], [state, 42, null], [state, null, null],
  ];
  for (const [s, path, want] of cases) assert.equal(resolvePath(s, path), want, `resolvePath(…, ${String(path)})`);
});

test('substituteEvaluated: tokens become formatted values, a third brace stays LaTeX, missing names give a dash', () => {
  const cases = [
    ['r = {{a}} + {{b}}\\,\\theta', { a: 0.1, b: 0.024 }, 'r = 0.100 + 0.0240\\,\\theta'],
    ['e^{{{b}}\\,\\theta}', { b: 0.024 }, 'e^{0.0240\\,\\theta}'],
    ['\\dfrac{{{a}}}{\\theta}', { a: 0.5 }, '\\dfrac{0.500}{\\theta}'],
    [MATH_FORMULAS.mandelbulb.evaluated, { power: 8, bailout: 2 },
      '\\mathbf{v} \\to \\mathbf{v}^{8.00} + \\mathbf{c}, \\;\\; |\\mathbf{v}| > 2.00'],
    ['k = {{k}}, s = {{shrink}}', { k: 3 }, `k = 3.00, s = ${DASH}`],
    ['x = {{x}}', { x: '\\href{javascript:alert(1)}{y}' }, `x = ${DASH}`],
    ['{{toString}} {{__proto__}}', {}, `${DASH} ${DASH}`],
    ['{{a}}', null, DASH],
    ['{ {a} } {{ a }} {{}} {{a-b}}', { a: 1 }, '{ {a} } {{ a }} {{}} {{a-b}}'],
    ['N = 3', { N: 1 }, 'N = 3'],
    [undefined, {}, ''], [42, {}, ''],
  ];
  for (const [tpl, values, want] of cases) assert.equal(substituteEvaluated(tpl, values), want, String(tpl));
});

test('resolveSymbols: last path segment to value, later symbols win, pathless symbols skipped', () => {
  const entry = { symbols: [{ path: 'params.b' }, { glyph: 'x' }, { path: 'params.o.b' }, { path: 'params.k' }] };
  const map = resolveSymbols(entry, { params: { b: 1, o: { b: 2 } } });
  assert.deepEqual({ ...map }, { b: 2, k: null });
  assert.deepEqual({ ...resolveSymbols(null, {}) }, {});
  assert.deepEqual({ ...resolveSymbols({ symbols: 'no' }, {}) }, {});
  const julia = resolveSymbols(MATH_FORMULAS.julia, seeded('julia'));
  assert.deepEqual(Object.keys(julia), ['cRe', 'cIm', 'iters', 'zoom']);
});

test('the table: one frozen record per registered type, paths seeded as numbers, tokens naming symbols', () => {
  assert.deepEqual(Object.keys(MATH_FORMULAS).sort(), Object.keys(TYPES).sort());
  assert.equal(Object.getPrototypeOf(MATH_FORMULAS), null);
  assert.equal(MATH_FORMULAS.constructor, undefined);
  assert.ok(Object.isFrozen(MATH_FORMULAS) && Object.isFrozen(MATH_FORMULAS.julia.symbols[0]));
  let symbols = 0;
  const fixed = [];
  for (const [id, rec] of records()) {
    assert.equal(typeof rec.title, 'string', id);
    assert.equal(typeof rec.formula, 'string', id);
    const state = seeded(id);
    const names = new Set();
    for (const s of rec.symbols) {
      symbols++;
      assert.match(s.path, /^params\.\w+$/, `${id} ${s.path}`);
      assert.equal(typeof resolvePath(state, s.path), 'number', `${id} ${s.path} in a scene seeded with 42`);
      assert.ok(!/^params\.(epsilon|maxSteps)$/.test(s.path), `${id} lists a sphere-tracing control`);
      assert.ok(!/^params\.(live|autoGain)$/.test(s.path), `${id} lists a scope toggle`);
      names.add(s.path.split('.').pop());
      if (s.fixed) fixed.push(`${id}:${s.path}`);
    }
    for (const [, name] of (rec.evaluated ?? '').matchAll(/\{\{(\w+)\}\}/g)) assert.ok(names.has(name), `${id} token ${name}`);
  }
  assert.equal(symbols, 116);
  assert.deepEqual(fixed, [
    'archimedean:params.a', 'logarithmic:params.a', 'fermat:params.a', 'phyllotaxis:params.c',
    'scope-oscilloscope:params.lineWidth', 'scope-lissajous:params.lineWidth',
    'scope-spectrum:params.width', 'scope-spectrum:params.height',
  ]);
  assert.equal(records().filter(([, r]) => r.sweep).length, 27);
  assert.deepEqual(records().filter(([, r]) => !r.evaluated).map(([id]) => id), ['test-3d-screen']);
  assert.deepEqual(records().filter(([, r]) => r.note).map(([id]) => id), ['test-3d-screen']);
});

test('every LaTeX string typesets strictly: formulas, sweeps, glyphs, and templates filled with numbers and with dashes', () => {
  const opts = { throwOnError: true, output: 'html', trust: false, strict: 'ignore' };
  let n = 0;
  for (const [id, rec] of records()) {
    const sources = [rec.formula, rec.sweep, ...rec.symbols.map((s) => s.glyph)].filter((s) => s !== undefined);
    n += sources.length;
    if (rec.evaluated) {
      n++;
      sources.push(substituteEvaluated(rec.evaluated, resolveSymbols(rec, seeded(id))));
      sources.push(substituteEvaluated(rec.evaluated, {}));
      // Large and tiny values take the exponential form, which must typeset too.
      const extremes = Object.fromEntries(Object.keys(resolveSymbols(rec, {})).map((k) => [k, -1.5e-7]));
      sources.push(substituteEvaluated(rec.evaluated, extremes));
    }
    for (const src of sources) {
      assert.doesNotThrow(() => katex.renderToString(src, opts), `${id}: ${src}`);
      assert.doesNotThrow(() => katex.renderToString(src, { ...opts, displayMode: true }), `${id}: ${src}`);
    }
  }
  assert.equal(n, 206);
});

test('descriptions and symbol texts: present for every record and symbol, plain text of 20 to 400 characters', () => {
  const texts = [];
  for (const [id, rec] of records()) {
    texts.push([`${id} description`, rec.description]);
    for (const s of rec.symbols) texts.push([`${id} ${s.path}`, s.desc]);
  }
  assert.equal(texts.length, 32 + 116);
  for (const [where, text] of texts) {
    assert.equal(typeof text, 'string', where);
    assert.ok(text.length >= 20 && text.length <= 400, `${where}: ${text.length} characters`);
    assert.doesNotMatch(text, /[\\$<>{}]/, `${where} holds markup or LaTeX`);
  }
  const guide = records().flatMap(([, r]) => r.symbols.filter((s) => !s.fixed));
  assert.equal(guide.length, 108);
});

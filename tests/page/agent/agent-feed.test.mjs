import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../../../scripts/render/2d/spirals.js'; // attaches the spiral types' control rows
import { summarizeApply } from '../../../scripts/agent/agent-feed.js';

const sliders = (...modes) => Object.fromEntries(modes.map((mode, i) => [`g:k${i}`, { mode }]));

test('summarizeApply names the type, the reactive controls, the animation and the moved groups', () => {
  const before = { type: 'archimedean', params: { a: 0.01 }, animate: false, color: { hueStart: 0.1 }, sliders: {} };
  const after = {
    type: 'rose', params: { k: 3 }, animate: true, color: { hueStart: 0.5 }, sliders: sliders('audio', 'sine', 'off'),
  };
  assert.equal(summarizeApply(before, after),
    'Applied scene · fractal → Rose (coiled) · 2 reactive controls · animation on · updated color');
});

test('summarizeApply lists up to three changed shape params by their labels, rounded', () => {
  const base = { type: 'rose', params: { k: 3, growth: 0.0123, turns: 10, rot: 1 } };
  const cases = [
    [{ k: 5, growth: 0.0151234 }, 'Applied scene · Petals (k) → 5, Growth → 0.015'],
    [{ growth: 0.0125 }, 'Applied scene · Growth → 0.013'], // halves go up
    [{ rot: 2.5, mystery: 'x' }, 'Applied scene · rot → 2.5, mystery → x'], // no row: the key itself
    [{ k: 4, growth: 0.01, turns: 11, rot: 2 }, 'Applied scene · 4 shape params'],
    [{}, 'Applied a scene update'],
  ];
  for (const [patch, want] of cases) {
    assert.equal(summarizeApply(base, { ...base, params: { ...base.params, ...patch } }), want, JSON.stringify(patch));
  }
  assert.equal(summarizeApply(base, { ...base, sliders: sliders('audio') }), 'Applied scene · 1 reactive control');
});

// The host queues commands with every record's keys sorted.
const sortKeys = (v) => (Array.isArray(v) ? v.map(sortKeys)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])])) : v);

test('summarizeApply ignores key order inside the style groups and names every group that moved', () => {
  const live = {
    type: 'rose', params: { k: 3 }, animate: false,
    color: { hueStart: 0.1, hueEnd: 0.9, stops: [{ p: 0, c: '#fff' }] }, layers: [], effects: { glow: 1, blur: 0 },
    bgGradient: { on: false }, camera: { zoom: 1, x: 0 }, lighting: {}, filters: { hue: 0 }, opts: { stroke: 1, density: 2 },
  };
  const reordered = sortKeys(live);
  assert.equal(summarizeApply(live, reordered), 'Applied a scene update', 'an unchanged scene with its keys sorted');
  const moved = { ...reordered, bgGradient: { on: true }, opts: { density: 3, stroke: 1 }, camera: { x: 0 } };
  assert.equal(summarizeApply(live, moved), 'Applied scene · updated background, camera, stroke/density');
});

test('summarizeApply without a usable scene, and with no before', () => {
  for (const after of [undefined, null, 'rose', 3]) assert.equal(summarizeApply({}, after), 'Applied a scene update');
  assert.equal(summarizeApply(undefined, { type: 'no-such-type' }), 'Applied scene · fractal → no-such-type');
});

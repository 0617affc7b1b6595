import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hookRegistry } from '../../../scripts/core/hooks.js';

test('a registry takes only the names of its defaults, and null or undefined puts one back', () => {
  const fallback = () => 'default';
  const { hooks, set, reset } = hookRegistry('setThingHooks', { draw: fallback, size: 3, owner: null }, 'entry');
  const draw = () => 'mine';
  set({ draw, owner: draw });
  assert.equal(hooks.draw, draw);
  assert.equal(hooks.owner, draw);
  assert.throws(() => set({ drwa: draw }), { message: 'setThingHooks: unknown entry "drwa"' });
  assert.throws(() => set({ __proto__: draw, constructor: draw }), { message: 'setThingHooks: unknown entry "constructor"' });
  assert.throws(() => set({ toString: draw }), /unknown entry "toString"/);
  set({ draw: null, owner: undefined, size: 0 });
  assert.deepEqual(hooks, { draw: fallback, size: 0, owner: null });
  set({ size: 7, draw });
  reset();
  assert.deepEqual(hooks, { draw: fallback, size: 3, owner: null });
  set(undefined);
  assert.equal(hooks.size, 3);
});

test('a refusal names the setter and says "hook" unless told otherwise', () => {
  const { set } = hookRegistry('setPresetHooks', { getActiveSource: () => null });
  assert.throws(() => set({ getActivSource: () => 'mic' }), { message: 'setPresetHooks: unknown hook "getActivSource"' });
});

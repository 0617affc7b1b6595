import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  forgetSolo, getInvertedValue, isAnySoloActive, setFromLegacyEnabled, setSoloed, shouldGateAnimator, soloSet, toggleMuted,
  toggleSoloed,
} from '../../../scripts/core/slider-state.js';

const anim = (key, group = 'g') => ({ key, group, muted: false, soloed: false });
afterEach(() => soloSet.clear());

test('gating: mute wins over solo, several solos play together, no solo gates nothing', () => {
  const [a, b, c] = [anim('a'), anim('b'), anim('c')];
  assert.deepEqual([a, b, c].map(shouldGateAnimator), [false, false, false]);
  toggleSoloed(a);
  toggleSoloed(b);
  assert.deepEqual([a, b, c].map(shouldGateAnimator), [false, false, true]);
  assert.equal(toggleMuted(a), true);
  assert.deepEqual([a, b, c].map(shouldGateAnimator), [true, false, true]);
  toggleSoloed(a);
  toggleSoloed(b);
  assert.equal(isAnySoloActive(), false);
  assert.deepEqual([a, b, c].map(shouldGateAnimator), [true, false, false]);
});

test('the solo set holds exactly the locators of soloed animators', () => {
  const a = anim('x', 'color');
  setSoloed(a, true);
  setSoloed(a, true);
  assert.deepEqual([...soloSet], ['color:x']);
  forgetSolo(a);
  assert.equal(soloSet.size, 0);
  const d = { key: 'k', muted: false, soloed: false };
  setSoloed(d, true);
  assert.deepEqual([...soloSet], ['default:k'], 'a missing group counts as "default"');
});

test('legacy enabled values map onto mute and solo', () => {
  for (const [value, muted, soloed] of [['mute', true, false], ['solo', false, true], ['on', false, false], [undefined, false, false]]) {
    const a = anim('l');
    a.muted = !muted;
    a.soloed = false;
    setFromLegacyEnabled(a, value);
    assert.deepEqual([a.muted, a.soloed], [muted, soloed], String(value));
    setSoloed(a, false);
  }
});

test('the inverse mirror is its own inverse', () => {
  assert.equal(getInvertedValue(0.3, 0, 1, true), 0.7);
  assert.equal(getInvertedValue(0.3, 0, 1, false), 0.3);
  assert.equal(getInvertedValue(getInvertedValue(-2, -5, 5, true), -5, 5, true), -2);
});

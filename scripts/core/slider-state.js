// Mute and solo bookkeeping of the slider animators and the inverse mirror. Pure: no DOM,
// no imports, so the animation loop, the restore path and Node tests share one rule set.

/** Locators ("group:key") of every soloed animator that is still registered. */
export const soloSet = new Set();

/** The locator of an animator: group + ":" + key ("default" when the group is missing). */
export function animatorId(a) {
  return `${a && a.group ? a.group : 'default'}:${a ? a.key : ''}`;
}

/** min + max − value while inverse is on, else value; applying it twice gives the value back. */
export function getInvertedValue(value, min, max, inverse) {
  return inverse ? min + max - value : value;
}

export function setMuted(a, on) {
  a.muted = !!on;
}

export function setSoloed(a, on) {
  const flag = !!on;
  if (a.soloed === flag) return;
  a.soloed = flag;
  if (flag) soloSet.add(animatorId(a));
  else soloSet.delete(animatorId(a));
}

/** Flips the mute flag and answers the new one. */
export function toggleMuted(a) {
  setMuted(a, !a.muted);
  return a.muted;
}

/** Flips the solo flag (keeping the solo set in step) and answers the new one. */
export function toggleSoloed(a) {
  setSoloed(a, !a.soloed);
  return a.soloed;
}

/** Maps the `enabled` field of older scenes: "mute", "solo" or anything else (neither). */
export function setFromLegacyEnabled(a, value) {
  setMuted(a, value === 'mute');
  setSoloed(a, value === 'solo');
}

export function isAnySoloActive() {
  return soloSet.size > 0;
}

/** Whether the loop must leave this animator's value alone: mute wins over solo. */
export function shouldGateAnimator(a) {
  if (a.muted) return true;
  if (a.soloed) return false;
  return soloSet.size > 0;
}

/** Drops a locator that left the registry (a group rebuild). */
export function forgetSolo(a) {
  soloSet.delete(animatorId(a));
}

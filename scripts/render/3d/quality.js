// The Quality group and the adaptive resolution rule. The module imports nothing: the state and
// the slider operations come in as arguments.

export const DEFAULT_QUALITY_STATE = Object.freeze({ resolutionScale: 1.0, maxStepsCap: 200, adaptiveScale: true, budgetMs: 33 });

export const QUALITY_CTRLS = Object.freeze([
  ['resolutionScale', 'Resolution scale', 0.25, 1.0, 0.05],
  ['maxStepsCap', 'Max ray steps cap', 16, 300, 1],
  ['budgetMs', 'Budget ms (adapt)', 16, 100, 1],
]);

export const MIN_SCALE = 0.25;
export const MAX_SCALE = 1.0;

/**
 * Builds the Quality sliders into `host`. Rows stepping by 1 or more store whole numbers.
 * Answers {syncs, wireAdaptiveCheckbox}; the latter binds the "Adaptive quality" check box.
 */
export function buildQualityControls(host, state, buildSlider, clearAnimatorsByGroup) {
  host.replaceChildren();
  clearAnimatorsByGroup('quality');
  const syncs = QUALITY_CTRLS.map((row) =>
    buildSlider(host, row, () => state.quality[row[0]], (v) => {
      state.quality[row[0]] = row[4] >= 1 ? Math.round(v) : v;
    }, 'quality'),
  );
  const wireAdaptiveCheckbox = (el) => {
    if (!el) return;
    el.checked = !!state.quality.adaptiveScale;
    el.addEventListener('change', () => {
      state.quality.adaptiveScale = !!el.checked;
    });
  };
  return { syncs, wireAdaptiveCheckbox };
}

/**
 * One adaptive step from the cost of the last frame: above 1.5 budgets the scale drops by a
 * quarter (not below 0.25), under half a budget it climbs by a tenth (not above 1.0); frames
 * in between leave it, so a borderline frame cannot make it flip back and forth.
 * Answers whether the scale changed.
 */
export function adaptiveTick(state, lastRenderMs) {
  const q = state.quality;
  if (!q.adaptiveScale) return false;
  if (lastRenderMs > 1.5 * q.budgetMs && q.resolutionScale > MIN_SCALE) {
    q.resolutionScale = Math.max(MIN_SCALE, q.resolutionScale * 0.75);
    return true;
  }
  if (lastRenderMs < 0.5 * q.budgetMs && q.resolutionScale < MAX_SCALE) {
    q.resolutionScale = Math.min(MAX_SCALE, q.resolutionScale * 1.1);
    return true;
  }
  return false;
}

/** Copies the quality defaults into `state.quality`. */
export function resetQualityState(state) {
  Object.assign(state.quality, DEFAULT_QUALITY_STATE);
}

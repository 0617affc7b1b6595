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

// While the adaptive rule holds the scale away from the one the user set: {user, adapted}, the
// user's scale and the one the rule wrote last. A still drawn once the animation loop stops
// gets the user's scale back, so the picture agrees with the control again.
let held = null;

/**
 * Builds the Quality sliders into `host`. Rows stepping by 1 or more store whole numbers.
 * Answers {syncs, wireAdaptiveCheckbox}; the latter binds the "Adaptive quality" check box.
 */
export function buildQualityControls(host, state, buildSlider, clearAnimatorsByGroup) {
  host.replaceChildren();
  clearAnimatorsByGroup('quality');
  const read = (key) => (key === 'resolutionScale' ? userResolutionScale(state) : state.quality[key]);
  const syncs = QUALITY_CTRLS.map((row) =>
    buildSlider(host, row, () => read(row[0]), (v) => {
      state.quality[row[0]] = row[4] >= 1 ? Math.round(v) : v;
      if (row[0] === 'resolutionScale') held = null; // the user's own choice: nothing to give back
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
  const from = q.resolutionScale;
  let next;
  if (lastRenderMs > 1.5 * q.budgetMs && from > MIN_SCALE) next = Math.max(MIN_SCALE, from * 0.75);
  else if (lastRenderMs < 0.5 * q.budgetMs && from < MAX_SCALE) next = Math.min(MAX_SCALE, from * 1.1);
  else return false;
  // A scale other than the one this rule wrote last was set by someone else (the slider, a
  // scene, an agent): that one is the user's from now on.
  if (!held || held.adapted !== from) held = { user: from, adapted: from };
  held.adapted = next;
  q.resolutionScale = next;
  return true;
}

/**
 * For the end of the animation loop: puts back the scale the user set when the adaptive rule
 * left it elsewhere, unless someone has set another scale since. Answers whether it changed
 * the scale (the caller then resizes the drawing buffer and draws the still once, however
 * long that frame takes).
 */
export function settleAdaptiveScale(state) {
  const h = held;
  held = null;
  const q = state.quality;
  if (!h || q.resolutionScale !== h.adapted || h.user === h.adapted) return false;
  q.resolutionScale = h.user;
  return true;
}

/**
 * The scale the user set: while the adaptive rule holds the live scale below it, the one the
 * rule gives back when the loop stops; otherwise the live scale. The slider shows this one and
 * every record of the look (undo step, session, crash file, preset) stores it.
 */
export function userResolutionScale(state) {
  const q = state.quality;
  return held && q.resolutionScale === held.adapted ? held.user : q.resolutionScale;
}

/**
 * Writes the scale a scene brings back (a restore, an undo step, a mirrored scene), after the
 * scene's adaptive flag. The user's own scale coming back while the adaptive rule holds it down
 * leaves the rule's scale live, so the animation runs on without a full-size frame and the
 * still gets it back as before; any other scale, or any scale with the rule off, is live at
 * once and the user's from now on.
 */
export function applySceneScale(state, scale) {
  const q = state.quality;
  if (held && q.adaptiveScale && q.resolutionScale === held.adapted && scale === held.user) return;
  q.resolutionScale = scale;
  held = null;
}

/** Copies the quality defaults into `state.quality`. */
export function resetQualityState(state) {
  Object.assign(state.quality, DEFAULT_QUALITY_STATE);
  held = null;
}

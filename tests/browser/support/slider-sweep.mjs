// Moving sliders through their thumbs and counting the pixels each position changes, shared by
// the slider sweeps of the 2D and 3D types. The sweep half runs in the page (loaded there by
// URL); the verdict half runs in Node. Nothing here touches the document at import time.

/** Pixels whose colour differs between two pictures {w, h, px} (all of them when sizes differ). */
export function differ(a, b) {
  if (a.w !== b.w || a.h !== b.h) return a.w * a.h;
  let n = 0;
  for (let i = 0; i < a.px.length; i += 4) {
    if (a.px[i] !== b.px[i] || a.px[i + 1] !== b.px[i + 1] || a.px[i + 2] !== b.px[i + 2]) n++;
  }
  return n;
}

/** The slider widgets of the document, as [element, locator "group:key"], in document order. */
export function sliderWidgets(doc = document) {
  return [...doc.querySelectorAll('[data-ctrl]')]
    .filter((el) => el.querySelector('.sl-range'))
    .map((el) => [el, el.getAttribute('data-ctrl')]);
}

/** Puts a slider's thumb at v as a user's drag does: the widget's own input handler writes it. */
export function moveThumb(el, v) {
  const range = el.querySelector('.sl-range');
  range.value = String(v);
  range.dispatchEvent(new Event('input', { bubbles: true }));
}

/**
 * Moves one slider to its two ends and its middle, and to its quarter points when none of those
 * changed the picture (a slider may rightly draw the seed's picture at an end or in the middle:
 * a turn by π of a picture with that symmetry, a cap above what the type reaches). `slot` holds
 * the slider's value under `key`; `draw` draws a frame and answers its picture. Answers the
 * positions tried, each with the pixels changed against `seedPicture` and against the position
 * tried before it, and with `everyStep`, the pixels each step of the slider changes. The slot
 * gets its value back at the end (the caller redraws).
 */
export async function sweepSlider(el, slot, key, draw, seedPicture, { everyStep = false } = {}) {
  const range = el.querySelector('.sl-range');
  const before = slot[key];
  const min = Number(range.min);
  const max = Number(range.max);
  const tried = [];
  let previous = null;
  const moveTo = async (v) => {
    moveThumb(el, v);
    const set = slot[key];
    if (set === before) return; // the seed's own value
    const picture = await draw();
    tried.push({ value: set, changed: differ(picture, seedPicture), fromLast: previous ? differ(picture, previous) : null });
    previous = picture;
  };
  for (const v of [min, (min + max) / 2, max]) await moveTo(v);
  if (tried.every((t) => t.changed === 0)) for (const v of [min + (max - min) / 4, max - (max - min) / 4]) await moveTo(v);
  const steps = [];
  if (everyStep) {
    let last = null;
    for (let v = min; v <= max; v += Number(range.step)) {
      moveThumb(el, v);
      const picture = await draw();
      if (last) steps.push({ value: slot[key], changed: differ(picture, last) });
      last = picture;
    }
  }
  slot[key] = before;
  return { before, tried, steps };
}

/**
 * The verdict on one swept slider {loc, before, tried, steps}: a list of texts, empty when it
 * acts. It fails when no position differs from the seed's value, when every position drew the
 * seed's picture, and (with steps) on a step that changes no pixel.
 */
export function inertReport(what, s) {
  const out = [];
  const dead = s.tried.filter((t) => t.changed === 0).map((t) => t.value);
  const at = `${what} ${s.loc} (seed ${s.before})`;
  if (s.tried.length === 0) out.push(`${at}: no position differs from the seed's value`);
  else if (dead.length === s.tried.length) out.push(`${at}: no pixel changes at ${dead.join(', ')}`);
  for (const step of s.steps || []) if (step.changed === 0) out.push(`${at}: the step to ${step.value} changes no pixel`);
  return out;
}

// The palette every 2D type and scope colours its output with. Pure: no DOM.

const frac = (x) => ((x % 1) + 1) % 1;

/** HSL (each 0..1) → [r, g, b] bytes, each channel truncated toward zero. */
export function hslToRgb(h, s, l) {
  if (s === 0) {
    const v = Math.trunc(l * 255);
    return [v, v, v];
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const ch = (t) => {
    t = frac(t);
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [Math.trunc(255 * ch(h + 1 / 3)), Math.trunc(255 * ch(h)), Math.trunc(255 * ch(h - 1 / 3))];
}

// One text per byte colour, shared by every palette: a drawing that colours thousands of
// segments hands the canvas the same few hundred strings again and again, which the canvas
// takes in far faster than a fresh string per segment.
const texts = new Map();
const TEXTS_MAX = 8192;

function rgbText(r, g, b) {
  if (!(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255)) return `rgb(${r},${g},${b})`;
  const key = (r << 16) | (g << 8) | b;
  let text = texts.get(key);
  if (text === undefined) {
    if (texts.size >= TEXTS_MAX) texts.clear();
    text = `rgb(${r},${g},${b})`;
    texts.set(key, text);
  }
  return text;
}

// `hslToRgb`'s channel function, without its per-call closure.
function channel(p, q, t) {
  t = frac(t);
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

/**
 * The palette function t → "rgb(r,g,b)": hue hueStart + hueSpan·t wrapped into [0, 1),
 * lightness light + ramp·(t − 0.5) clamped to [0.05, 0.95] (t itself is not wrapped).
 * Computes exactly what `hslToRgb` gives, step for step, without allocating.
 */
export function makeColor(hueStart, hueSpan, sat, light, ramp = 0) {
  return (t) => {
    const h = frac(hueStart + hueSpan * t);
    const l = Math.min(0.95, Math.max(0.05, light + ramp * (t - 0.5)));
    if (sat === 0) {
      const v = Math.trunc(l * 255);
      return rgbText(v, v, v);
    }
    const q = l < 0.5 ? l * (1 + sat) : l + sat - l * sat;
    const p = 2 * l - q;
    return rgbText(Math.trunc(255 * channel(p, q, h + 1 / 3)), Math.trunc(255 * channel(p, q, h)),
      Math.trunc(255 * channel(p, q, h - 1 / 3)));
  };
}

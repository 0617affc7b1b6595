// The band editor's frequency axis and its texts: canvas x and Hz on a log scale from 20 Hz to
// 22050 Hz, note names and the readout's frequencies, and what a point on the canvas hits (an
// edge, the threshold line or the band's body) and where a body drag takes the band. Pure
// functions: no state, no DOM.

export const F_MIN = 20;
export const F_MAX = 22050;
const LN_MIN = Math.log(F_MIN);
const LN_SPAN = Math.log(F_MAX) - LN_MIN;
const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

/** Canvas x → Hz on the log axis; the two ends give exactly 20 Hz and 22050 Hz. */
export function xToHz(x, w) {
  const t = x / w;
  if (!(t > 0)) return F_MIN;
  if (t >= 1) return F_MAX;
  return Math.exp(LN_MIN + LN_SPAN * t);
}
/** Hz → canvas x on the log axis. */
export const hzToX = (hz, w) => ((Math.log(clamp(hz, F_MIN, F_MAX)) - LN_MIN) / LN_SPAN) * w;

/** Equal-tempered note name (A4 = 440 Hz), or null for 0 or less. */
export function noteName(hz) {
  if (!(hz > 0)) return null;
  const midi = Math.round(69 + 12 * Math.log2(hz / 440));
  return `${NOTE_NAMES[((midi % 12) + 12) % 12]}${Math.floor(midi / 12) - 1}`;
}

/** "60 Hz", "1.5 kHz", "12 kHz". */
export function readoutHz(hz) {
  if (hz < 1000) return `${Math.round(hz)} Hz`;
  const k = hz / 1000;
  return k < 10 ? `${k.toFixed(1)} kHz` : `${Math.round(k)} kHz`;
}

/** "250", "2k", "1.5k": an edge of a built-in range as the range select shows it. */
export const kHzShort = (hz) => (hz >= 1000 ? `${Number.isInteger(hz / 1000) ? hz / 1000 : (hz / 1000).toFixed(1)}k` : String(hz));

/** Which drag target a canvas point hits. */
export function hitTest(x, y, loX, hiX, thresholdY, showThreshold) {
  const zone = Math.min(22, Math.max(8, (hiX - loX) / 3));
  const dLo = Math.abs(x - loX);
  const dHi = Math.abs(x - hiX);
  if (dLo < zone && dLo <= dHi) return 'lo';
  if (dHi < zone) return 'hi';
  if (showThreshold && x >= loX && x <= hiX && Math.abs(y - thresholdY) <= 9) return 'threshold';
  if (x > loX && x < hiX) return 'band';
  return null;
}

/** The band after dragging the body from anchorHz to hz: a move on the log axis. */
export function dragBody(anchorHz, lo0, hi0, hz) {
  const ratio = hi0 / lo0;
  let lo = lo0 * (hz / anchorHz);
  let hi = hi0 * (hz / anchorHz);
  if (lo < F_MIN) {
    lo = F_MIN;
    hi = F_MIN * ratio;
  }
  if (hi > F_MAX) {
    hi = F_MAX;
    lo = F_MAX / ratio;
  }
  return { lo, hi };
}

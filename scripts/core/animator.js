// The animator record: one slider's animation as the frame scheduler's loop reads it and the
// slider widget (controls/controls.js) fills it in. The loop reads the mode, the operating range
// and the sine anchor or the audio band, writes every frame's value through `_showPosition` and
// leaves the band's level in `lastLevel`, `levelPeak` and `levelEMA`; the scene snapshot, the
// restore, the window mirror and the agent surface read and set the rest. No imports, no DOM.

/**
 * @typedef {object} Animator
 * @property {string} key the row's param key
 * @property {string} group the control group; "group:key" is the animator's locator
 * @property {'off'|'sine'|'audio'} mode who drives the value: the user, the sine or an audio band
 * @property {object|string|null} audioBand the band record in audio mode (a built-in range name in
 *   an older record, which the loop turns into its record on first read), else null
 * @property {number} freq the sine's speed, cycles per second
 * @property {number} startTime when the sine was anchored, ms on the page clock
 * @property {number} startNorm where in the operating range the sine started, −1..1
 * @property {number} defaultMin the row's lower bound
 * @property {number} defaultMax the row's upper bound
 * @property {number} min the operating range's lower bound
 * @property {number} max the operating range's upper bound
 * @property {number} step the row's step; 1 or more writes integers
 * @property {boolean} muted frozen at its value
 * @property {boolean} soloed the only animated slider that moves while any is soloed
 * @property {boolean} inverse the state holds min + max − position
 * @property {boolean} allowInverse whether `inverse` can be set at all
 * @property {number} defaultValue the value ↩ goes back to
 * @property {((v: number) => void)|null} setValue writes a position into the state slot
 * @property {HTMLInputElement|null} range the widget's range input
 * @property {HTMLElement|null} valEl the widget's readout
 * @property {number} [lastLevel] the band's level in the last frame, 0..1
 * @property {number} [levelPeak] its slowly falling peak
 * @property {number} [levelEMA] its running mean
 * @property {(mode: string, band?: object|string|null, freq?: number) => void} [setMode]
 * @property {() => void} [sync] shows the state slot's value while the slider is off
 * @property {(lo: unknown, hi: unknown) => void} [applyRange]
 * @property {() => void} [applyInverse]
 * @property {() => void} [refreshAudioBtn]
 * @property {() => void} [refreshMuteSoloButtons]
 * @property {() => void} [refreshInverseBtn]
 * @property {{read: () => unknown, write: (v: unknown) => void}} [slot] the state slot itself
 * @property {(position: number, write: boolean, redraw?: boolean) => void} _showPosition takes a new
 *   position: `write` puts it into the state, `redraw` (the default) shows it on the widget
 * @property {() => boolean} _isOnScreen whether the widget is on screen (the loop counts them)
 * @property {() => void} _detach the widget stops watching its own visibility (its group is gone)
 * @property {HTMLElement|null} _root the widget's element
 */

const noop = () => {};

/**
 * An animator at rest (mode "off", position at the row's bounds) for a row's key, group and
 * bounds. Its entry points do nothing until the widget that owns it puts its own in their place;
 * `_detach` and `_root` are left out of the record's enumerable fields.
 * @param {{key: string, group: string, min: number, max: number, step: number, freq: number,
 *   allowInverse?: boolean}} row
 * @returns {Animator}
 */
export function createAnimator({ key, group, min, max, step, freq, allowInverse = true }) {
  const a = {
    key,
    mode: 'off',
    audioBand: null,
    freq,
    startTime: 0,
    startNorm: 0,
    defaultMin: min,
    defaultMax: max,
    min,
    max,
    step,
    group,
    setValue: null,
    range: null,
    valEl: null,
    muted: false,
    soloed: false,
    inverse: false,
    allowInverse,
    defaultValue: min,
    _showPosition: noop,
    _isOnScreen: () => false,
  };
  Object.defineProperties(a, {
    _detach: { value: noop, writable: true },
    _root: { value: null, writable: true },
  });
  return a;
}

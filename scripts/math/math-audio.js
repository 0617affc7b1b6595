// Math Mode's narration player: one spoken clip at a time, per type and card section, through a
// single audio element that lives as long as the page. Nothing of it is stored. Subscribers hear
// every change of the current clip, which is how the info card keeps its playing marks.
import { errText, log } from '../core/log.js';
import { audioFor } from './math-audio-manifest.js';

const defaultCreate = () => (typeof Audio === 'function' ? new Audio() : document.createElement('audio'));

let createAudio = defaultCreate;
let resolveClip = audioFor;
let el = null; // the audio element, made on the first play
let cur = null; // { typeKey, section, url, token } of the clip playing
const subscribers = new Set();

const pairOf = (c) => (c ? { typeKey: c.typeKey, section: c.section } : null);

function notify() {
  for (const fn of [...subscribers]) {
    try {
      fn(pairOf(cur));
    } catch (e) {
      // One subscriber's fault must not keep the others from hearing the change.
      log.warn('math.audio', 'subscriber threw', { error: errText(e) });
    }
  }
}

function clear() {
  if (!cur) return;
  cur = null;
  notify();
}

// The end of a clip, or a source that cannot be fetched or decoded. A new source aborts the
// old load and drops its pending events, so these always concern the current clip.
const onFinished = () => clear();

function element() {
  if (el) return el;
  el = createAudio();
  el.preload = 'metadata';
  el.crossOrigin = 'anonymous';
  el.addEventListener('ended', onFinished);
  el.addEventListener('error', onFinished);
  return el;
}

/**
 * Plays the narration of one section ("main", "math", "app" or "fact") of a type, replacing any
 * other clip. Returns the clip's address, or null when there is none (and then changes nothing).
 * The clip already playing is not restarted.
 */
export function play(typeKey, section) {
  const clip = resolveClip(typeKey, section);
  if (!clip || typeof clip.url !== 'string') return null;
  if (cur && cur.typeKey === typeKey && cur.section === section) return cur.url;
  const a = element();
  a.src = clip.url;
  // Each request has its own token: a start that fails after a newer request (or after a stop
  // and a replay of the same pair) must not clear the clip that is current by then.
  const token = {};
  cur = { typeKey, section, url: clip.url, token };
  let started;
  try {
    started = a.play();
  } catch (e) {
    started = Promise.reject(e);
  }
  Promise.resolve(started).catch((e) => {
    console.warn('[math-audio] play() rejected:', errText(e));
    if (cur && cur.token === token) clear();
  });
  notify();
  return clip.url;
}

/** Stops the clip and drops its buffered audio. Idle, it only makes sure nothing is current. */
export function stop() {
  if (!el) {
    clear();
    return;
  }
  try {
    el.pause();
  } catch {
    // Pausing an element that holds nothing is harmless.
  }
  try {
    el.removeAttribute('src');
    el.load();
  } catch {
    // Nothing is left to release.
  }
  clear();
}

/** The clip playing as a fresh { typeKey, section }, or null. */
export function current() {
  return pairOf(cur);
}

/** Calls `fn` with current() after every change; returns the function that unsubscribes it. */
export function onChange(fn) {
  if (typeof fn !== 'function') return () => {};
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

/**
 * Test seam: `createAudio` makes the audio element, `resolve(typeKey, section)` gives a clip's
 * { url, duration_s } or null. Either left out goes back to the real one. Forgets the element,
 * the current clip and the subscribers.
 */
export function _setNarrationSeams({ createAudio: make, resolve } = {}) {
  createAudio = typeof make === 'function' ? make : defaultCreate;
  resolveClip = typeof resolve === 'function' ? resolve : audioFor;
  el = null;
  cur = null;
  subscribers.clear();
}

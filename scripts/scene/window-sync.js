// Window sync: the transport that keeps the render window and the detached control panel
// showing the same scene. Each page sends its whole scene snapshot to the other window's label
// as "sync:state"; this module holds the echo guard, the 50 ms throttle with one trailing push,
// the receiver pause used during canvas gestures, push numbering and duplicate suppression.
// The scene's libraries (the SVG fractal's imported shapes, the imported stamps: up to megabytes
// that seldom change) travel only when they changed: a push names the library its peer already
// holds by an id instead, and a receiver that does not hold that one asks for the whole scene.
// DOM-free: the host bridge and the timers are read at call time (tests swap them).
import { emit_to, emit_to_json, isHosted, listen } from '../core/runtime.js';

export const THROTTLE_MS = 50;
export const RESUME_DELAY_MS = 250;
export const SYNC_EVENT = 'sync:state';

// `emitTo` gets the payload and, when the sender has it, the payload's JSON text, which then
// travels as it is: the scene is serialised once, here, and parsed once, by the peer.
const defaultIo = () => ({
  emitTo: (label, event, payload, text) => (text === undefined ? emit_to(label, event, payload) : emit_to_json(label, event, text)),
  listen,
  hosted: isHosted,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (t) => globalThis.clearTimeout(t),
  now: () => Date.now(),
});

let io = defaultIo();
let peer = null;
let enabled = false;
let applying = false;
// The throttle window: a timer armed by each throttled push that went out, ending 50 ms later.
// It is timed from the push itself and not from a later reading of the clock, which pages may
// only see in whole milliseconds: a window never ends early, and windows do not lock onto a
// 60 Hz input's phase (each third input would otherwise just miss the window's push).
let windowTimer = null;
// When the push that opened the current window went out (io.now()). A timer that a busy page
// runs late would hold every input after the window's end until it fires: an input that finds
// the window over by the clock (by more than THROTTLE_MS whole milliseconds, so never early)
// ends it itself.
let windowOpenedAt = 0;
// The trailing push: the snapshot function of the first call inside the window, sent when the
// window ends.
let trailing = null;
let paused = false;
let resumeTimer = null;
// Numbering: `ownSeq` counts this page's pushes; `peerSeq` is the last number received from the
// peer and goes back with every push, so the peer can tell a scene built before its latest push.
let ownSeq = 0;
let peerSeq = 0;
let dropStale = false;
// The text of the last scene sent or received: an equal push carries nothing new.
let lastText = null;

// Where a scene holds a library, as [parent key, key]; a library is an object of texts.
const LIBRARIES = [['params', 'customSvgs'], ['brush', 'customPaths']];
// Per library ("params.customSvgs"): the last one sent or received, {id, value}, which the peer
// holds. Ids are this page's tag and a count, so the two windows never hand out the same one.
const known = new Map();
const pageTag = Math.random().toString(36).slice(2, 10);
let libraryCount = 0;
// A push whose library this page lacks asks for the whole scene, at most every half second.
const ASK_INTERVAL_MS = 500;
let askedAt = -Infinity;
let snapshotSource = null;

/** Names the other window ("main" or "controls") for every later push. */
export function setPeer(label) {
  peer = typeof label === 'string' && label !== '' ? label : null;
}

/** Switches outbound pushes on or off; switching off also drops a pending trailing push. */
export function setSyncEnabled(on) {
  enabled = !!on;
  if (!enabled) cancelTrailing();
}

/** True while outbound pushes are on. */
export const syncEnabled = () => enabled;

/** True only while a received snapshot is being applied synchronously (the echo guard). */
export const isApplyingRemote = () => applying;

/** True while the receiver ignores incoming snapshots. */
export const isReceiverPaused = () => paused;

/** This page's push count and the last number it received from the peer. */
export const pushNumbers = () => ({ own: ownSeq, peer: peerSeq });

/**
 * Makes the receiver drop scenes that the peer built before this page's latest push (the render
 * window is the leader: its undo or gesture push wins over older panel scenes in flight).
 */
export function setDropStale(on) {
  dropStale = !!on;
}

const gateOpen = () => enabled && !applying && peer !== null && io.hosted();

function cancelTrailing() {
  trailing = null;
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function sameLibrary(a, b) {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) if (!Object.hasOwn(b, k) || a[k] !== b[k]) return false;
  return true;
}

/**
 * The push of a scene as {payload, text} (seq and ack left to the caller), or null when it
 * cannot be serialised. Each library the peer already holds goes as its id under "keep"; a new
 * or changed one goes whole under "libs" and becomes the one the peer holds. In the scene itself
 * a library's place holds 0 (its keys keep their order). The scene's text goes first, its length
 * before it, so that the receiver finds it without parsing the rest.
 */
export function encodeScene(snap) {
  let wire = snap;
  const libs = {};
  const keep = {};
  const libTexts = [];
  try {
    for (const [parent, key] of LIBRARIES) {
      const lib = isObj(snap) && isObj(snap[parent]) ? snap[parent][key] : undefined;
      if (!isObj(lib)) continue;
      const path = `${parent}.${key}`;
      const held = known.get(path);
      if (held && sameLibrary(held.value, lib)) {
        keep[path] = held.id;
      } else {
        const id = `${pageTag}.${++libraryCount}`;
        const text = JSON.stringify(lib);
        libs[path] = { id, value: lib };
        libTexts.push(`${JSON.stringify(path)}:{"id":${JSON.stringify(id)},"value":${text}}`);
        known.set(path, { id, value: lib });
      }
      if (wire === snap) wire = { ...snap };
      wire[parent] = { ...wire[parent], [key]: 0 };
    }
    const text = JSON.stringify(wire);
    if (text === undefined) return null;
    if (wire === snap) return { payload: { snap }, text, head: '' };
    const payload = { snap: wire, libs, keep };
    const tail = `,"libs":{${libTexts.join(',')}},"keep":${JSON.stringify(keep)}`;
    return { payload, text, head: `"len":${text.length},`, tail };
  } catch (e) {
    console.warn('sync:state snapshot not serialisable:', e);
    return null;
  }
}

/** Makes the next push carry the whole scene, libraries included. */
function forgetSent() {
  lastText = null;
  known.clear();
}

function send(snap) {
  const enc = encodeScene(snap);
  if (enc === null) return false;
  const sameLibs = !enc.payload.libs || Object.keys(enc.payload.libs).length === 0;
  if (enc.text === lastText && sameLibs) return false;
  lastText = enc.text;
  ownSeq += 1;
  const envelope = `{"seq":${ownSeq},"ack":${peerSeq},${enc.head}"snap":${enc.text}${enc.tail || ''}}`;
  const payload = { seq: ownSeq, ack: peerSeq, ...enc.payload };
  Promise.resolve(io.emitTo(peer, SYNC_EVENT, payload, envelope)).catch((e) => {
    // The peer may not have the libraries this push carried.
    forgetSent();
    console.warn('sync:state push failed:', e);
  });
  return true;
}

/**
 * Sends the snapshot to the peer at once, unless sync is off, a received snapshot is being
 * applied, no peer is set, the page is outside the host, or it equals the last scene sent or
 * received. Returns true when it went out.
 */
export function pushStateToPeer(snap) {
  if (!gateOpen()) return false;
  return send(snap);
}

function callSnapshot(fn) {
  try {
    return { ok: true, snap: fn() };
  } catch (e) {
    console.warn('sync:state snapshot failed:', e);
    return { ok: false };
  }
}

function windowEnded() {
  windowTimer = null;
  const fn = trailing;
  trailing = null;
  if (fn !== null && gateOpen()) throttledSend(fn);
}

// Only a push that really went out opens a throttle window: a scene equal to the last one sent
// costs nothing, so the first change after it still goes at once.
function throttledSend(snapshotFn) {
  const r = callSnapshot(snapshotFn);
  if (!r.ok || !send(r.snap)) return false;
  if (windowTimer !== null) io.clearTimeout(windowTimer);
  windowTimer = io.setTimeout(windowEnded, THROTTLE_MS);
  windowOpenedAt = io.now();
  return true;
}

/**
 * Throttled push: at most one every 50 ms, plus one trailing push, sent when the 50 ms have
 * passed, that carries the latest state; a change after a quiet spell goes out at once.
 * `snapshotFn` is called only outside a throttle window or when the trailing push fires.
 */
export function pushStateThrottled(snapshotFn) {
  if (!gateOpen()) return;
  if (windowTimer !== null && io.now() - windowOpenedAt > THROTTLE_MS) {
    // The window is over and its timer late: this push carries the latest state in its place.
    io.clearTimeout(windowTimer);
    windowTimer = null;
    trailing = null;
  }
  if (windowTimer === null) {
    throttledSend(snapshotFn);
    return;
  }
  if (trailing === null) trailing = snapshotFn;
}

/** Sends a pending trailing push now (a gesture's end must not wait for the timer). */
export function flushThrottled(snapshotFn) {
  if (trailing === null) return false;
  cancelTrailing();
  if (!gateOpen()) return false;
  return throttledSend(snapshotFn);
}

// A payload is {seq, ack, snap} (with libs and keep when the scene has libraries); a bare
// snapshot (no envelope) is taken as unnumbered.
function unwrap(payload) {
  if (payload && typeof payload === 'object' && Object.hasOwn(payload, 'snap') && Object.hasOwn(payload, 'seq')) {
    const seq = Number(payload.seq);
    const ack = Number(payload.ack);
    return {
      snap: payload.snap,
      seq: Number.isFinite(seq) ? seq : null,
      ack: Number.isFinite(ack) ? ack : null,
      libs: isObj(payload.libs) ? payload.libs : null,
      keep: isObj(payload.keep) ? payload.keep : null,
    };
  }
  return { snap: payload, seq: null, ack: null, libs: null, keep: null };
}

// The scene's text inside a payload text that `send` built: what JSON.stringify would give for
// the parsed scene, without serialising it again. Null for any other text.
const ENVELOPE = /^\{"seq":-?\d+,"ack":-?\d+,(?:"len":(\d+),)?"snap":/;
function sceneText(text) {
  if (typeof text !== 'string' || !text.endsWith('}')) return null;
  const m = ENVELOPE.exec(text.slice(0, 80));
  if (!m) return null;
  const start = m[0].length;
  if (m[1] === undefined) return text.slice(start, -1);
  const end = start + Number(m[1]);
  return text[end] === ',' ? text.slice(start, end) : null;
}

// Takes the libraries a push carries as the ones the peer holds, and puts the libraries it
// names back into the scene. Null when it names one this page does not hold.
function withLibraries(snap, libs, keep) {
  let out = snap;
  for (const [parent, key] of LIBRARIES) {
    const path = `${parent}.${key}`;
    let value;
    const got = libs && libs[path];
    if (isObj(got) && typeof got.id === 'string' && isObj(got.value)) {
      known.set(path, { id: got.id, value: got.value });
      value = got.value;
    } else if (keep && Object.hasOwn(keep, path)) {
      const held = known.get(path);
      if (!held || held.id !== keep[path]) return null;
      value = held.value;
    } else {
      continue;
    }
    if (!isObj(out[parent])) continue;
    if (out === snap) out = { ...snap };
    out[parent] = { ...out[parent], [key]: value };
  }
  return out;
}

function askForScene() {
  const t = io.now();
  if (peer === null || !io.hosted() || t - askedAt < ASK_INTERVAL_MS) return;
  askedAt = t;
  Promise.resolve(io.emitTo(peer, SYNC_EVENT, { resend: true }, '{"resend":true}')).catch((e) =>
    console.warn('sync:state request failed:', e),
  );
}

// The peer lacks a library: the next push carries the whole scene, and goes now.
function resendScene() {
  forgetSent();
  if (snapshotSource === null || !gateOpen()) return;
  const r = callSnapshot(snapshotSource);
  if (r.ok) send(r.snap);
}

/**
 * Applies one received payload as the "sync:state" listener does; `text`, when given, is the
 * payload's JSON text as it arrived. Returns "applied", "paused", "stale", "invalid", "failed",
 * "missing" (it names a library this page does not hold: the whole scene is asked for) or
 * "resend" (the peer asked for the whole scene).
 */
export function receiveState(payload, applyFn, text) {
  if (payload && typeof payload === 'object' && payload.resend === true && !Object.hasOwn(payload, 'snap')) {
    resendScene();
    return 'resend';
  }
  const { snap: wire, seq, ack, libs, keep } = unwrap(payload);
  if (!wire || typeof wire !== 'object') return 'invalid';
  // Libraries that arrive count as held even when the scene is not applied.
  const snap = withLibraries(wire, libs, keep);
  if (paused) return 'paused';
  if (dropStale && ack !== null && ack < ownSeq) return 'stale';
  if (snap === null) {
    askForScene();
    return 'missing';
  }
  if (seq !== null && seq > peerSeq) peerSeq = seq;
  try {
    lastText = (seq !== null && sceneText(text)) || JSON.stringify(wire);
  } catch {
    lastText = null;
  }
  applying = true;
  try {
    applyFn(snap);
    return 'applied';
  } catch (e) {
    console.warn('sync:state apply failed:', e);
    return 'failed';
  } finally {
    applying = false;
  }
}

/**
 * Listens for "sync:state" and applies each payload; outside the host a no-op. `snapshotFn`
 * gives this page's scene when the peer asks for all of it.
 */
export function installStateReceiver(applyFn, snapshotFn = null) {
  if (typeof snapshotFn === 'function') snapshotSource = snapshotFn;
  if (!io.hosted()) return Promise.resolve(() => {});
  return io.listen(SYNC_EVENT, (e) => receiveState(e?.payload, applyFn, e?.text));
}

/** Stops applying received snapshots and cancels a pending resume. */
export function pauseReceiver() {
  paused = true;
  if (resumeTimer !== null) io.clearTimeout(resumeTimer);
  resumeTimer = null;
}

/** Starts applying again `delayMs` (default 250) after the last call; 0 resumes at once. */
export function resumeReceiver(delayMs = RESUME_DELAY_MS) {
  if (resumeTimer !== null) io.clearTimeout(resumeTimer);
  resumeTimer = null;
  const ms = Number.isFinite(Number(delayMs)) ? Math.max(0, Number(delayMs)) : RESUME_DELAY_MS;
  if (ms === 0) {
    paused = false;
    return;
  }
  resumeTimer = io.setTimeout(() => {
    resumeTimer = null;
    paused = false;
  }, ms);
}

/**
 * Forgets the last scene and libraries sent or received, so the next push goes out even if
 * equal, with every library (a new peer).
 */
export function forgetLastScene() {
  forgetSent();
}

/** Test seam: replaces parts of the host bridge and timers, and resets all state. */
export function _resetForTests(overrides = {}) {
  if (windowTimer !== null) io.clearTimeout(windowTimer);
  if (resumeTimer !== null) io.clearTimeout(resumeTimer);
  io = { ...defaultIo(), ...overrides };
  peer = null;
  enabled = false;
  applying = false;
  windowTimer = null;
  windowOpenedAt = 0;
  trailing = null;
  paused = false;
  resumeTimer = null;
  ownSeq = 0;
  peerSeq = 0;
  dropStale = false;
  lastText = null;
  known.clear();
  askedAt = -Infinity;
  snapshotSource = null;
}

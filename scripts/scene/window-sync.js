// Window sync: the transport that keeps the render window and the detached control panel
// showing the same scene. Each page sends its whole scene snapshot to the other window's label
// as "sync:state"; a transport holds the echo guard, the 50 ms throttle with one trailing push,
// the receiver pause used during canvas gestures, push numbering and duplicate suppression.
// The scene's libraries (the SVG fractal's imported shapes, the imported stamps: up to megabytes
// that seldom change) travel only when they changed: a push names the library its peer already
// holds by an id instead, and a receiver that does not hold that one asks for the whole scene.
// `createWindowSync` makes one transport: the boot makes the one its window uses, and a test
// makes as many as it needs (two joined by a relay are the two windows). DOM-free: a transport
// reaches the host bridge and the timers through the record it was made with.
import { emit_to, emit_to_json, isHosted, listen } from '../core/runtime.js';
import { errText, log } from '../core/log.js';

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

// Where a scene holds a library, as [parent key, key]; a library is an object of texts.
const LIBRARIES = [['params', 'customSvgs'], ['brush', 'customPaths']];
// A push whose library this page lacks asks for the whole scene, at most every half second.
const ASK_INTERVAL_MS = 500;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function sameLibrary(a, b) {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) if (!Object.hasOwn(b, k) || a[k] !== b[k]) return false;
  return true;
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

class WindowSync {
  #io;
  #peer = null;
  #enabled = false;
  #applying = false;
  // The throttle window: a timer armed by each throttled push that went out, ending 50 ms later.
  // It is timed from the push itself and not from a later reading of the clock, which pages may
  // only see in whole milliseconds: a window never ends early, and windows do not lock onto a
  // 60 Hz input's phase (each third input would otherwise just miss the window's push).
  #windowTimer = null;
  // When the push that opened the current window went out (io.now()). A timer that a busy page
  // runs late would hold every input after the window's end until it fires: an input that finds
  // the window over by the clock (by more than THROTTLE_MS whole milliseconds, so never early)
  // ends it itself.
  #windowOpenedAt = 0;
  // The trailing push: the snapshot function of the first call inside the window, sent when the
  // window ends.
  #trailing = null;
  #paused = false;
  #resumeTimer = null;
  // Numbering: `ownSeq` counts this page's pushes; `peerSeq` is the last number received from the
  // peer and goes back with every push, so the peer can tell a scene built before its latest push.
  #ownSeq = 0;
  #peerSeq = 0;
  #dropStale = false;
  // The text of the last scene sent or received: an equal push carries nothing new.
  #lastText = null;

  // Per library ("params.customSvgs"): the last one sent or received, {id, value}, which the peer
  // holds. Ids are this transport's tag and a count, so the two windows never hand out the same one.
  #known = new Map();
  #pageTag = Math.random().toString(36).slice(2, 10);
  #libraryCount = 0;
  #askedAt = -Infinity;
  #snapshotSource = null;

  constructor(overrides) {
    this.#io = { ...defaultIo(), ...overrides };
  }

  /** Names the other window ("main" or "controls") for every later push. */
  setPeer(label) {
    this.#peer = typeof label === 'string' && label !== '' ? label : null;
  }

  /** Switches outbound pushes on or off; switching off also drops a pending trailing push. */
  setSyncEnabled(on) {
    this.#enabled = !!on;
    if (!this.#enabled) this.#cancelTrailing();
  }

  /** True while outbound pushes are on. */
  syncEnabled() {
    return this.#enabled;
  }

  /** True only while a received snapshot is being applied synchronously (the echo guard). */
  isApplyingRemote() {
    return this.#applying;
  }

  /** True while the receiver ignores incoming snapshots. */
  isReceiverPaused() {
    return this.#paused;
  }

  /** This page's push count and the last number it received from the peer. */
  pushNumbers() {
    return { own: this.#ownSeq, peer: this.#peerSeq };
  }

  /**
   * Makes the receiver drop scenes that the peer built before this page's latest push (the render
   * window is the leader: its undo or gesture push wins over older panel scenes in flight).
   */
  setDropStale(on) {
    this.#dropStale = !!on;
  }

  #gateOpen() {
    return this.#enabled && !this.#applying && this.#peer !== null && this.#io.hosted();
  }

  #cancelTrailing() {
    this.#trailing = null;
  }

  /**
   * The push of a scene as {payload, text} (seq and ack left to the caller), or null when it
   * cannot be serialised. Each library the peer already holds goes as its id under "keep"; a new
   * or changed one goes whole under "libs" and becomes the one the peer holds. In the scene itself
   * a library's place holds 0 (its keys keep their order). The scene's text goes first, its length
   * before it, so that the receiver finds it without parsing the rest.
   */
  encodeScene(snap) {
    let wire = snap;
    const libs = {};
    const keep = {};
    const libTexts = [];
    try {
      for (const [parent, key] of LIBRARIES) {
        const lib = isObj(snap) && isObj(snap[parent]) ? snap[parent][key] : undefined;
        if (!isObj(lib)) continue;
        const path = `${parent}.${key}`;
        const held = this.#known.get(path);
        if (held && sameLibrary(held.value, lib)) {
          keep[path] = held.id;
        } else {
          const id = `${this.#pageTag}.${++this.#libraryCount}`;
          const text = JSON.stringify(lib);
          libs[path] = { id, value: lib };
          libTexts.push(`${JSON.stringify(path)}:{"id":${JSON.stringify(id)},"value":${text}}`);
          this.#known.set(path, { id, value: lib });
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
      log.warn('scene.window-sync', 'snapshot not serialisable', { error: errText(e) });
      return null;
    }
  }

  /** Makes the next push carry the whole scene, libraries included. */
  #forgetSent() {
    this.#lastText = null;
    this.#known.clear();
  }

  #send(snap) {
    const enc = this.encodeScene(snap);
    if (enc === null) return false;
    const sameLibs = !enc.payload.libs || Object.keys(enc.payload.libs).length === 0;
    if (enc.text === this.#lastText && sameLibs) return false;
    this.#lastText = enc.text;
    this.#ownSeq += 1;
    const envelope = `{"seq":${this.#ownSeq},"ack":${this.#peerSeq},${enc.head}"snap":${enc.text}${enc.tail || ''}}`;
    const payload = { seq: this.#ownSeq, ack: this.#peerSeq, ...enc.payload };
    Promise.resolve(this.#io.emitTo(this.#peer, SYNC_EVENT, payload, envelope)).catch((e) => {
      // The peer may not have the libraries this push carried.
      this.#forgetSent();
      log.warn('scene.window-sync', 'push failed', { error: errText(e) });
    });
    return true;
  }

  /**
   * Sends the snapshot to the peer at once, unless sync is off, a received snapshot is being
   * applied, no peer is set, the page is outside the host, or it equals the last scene sent or
   * received. Returns true when it went out.
   */
  pushStateToPeer(snap) {
    if (!this.#gateOpen()) return false;
    return this.#send(snap);
  }

  #callSnapshot(fn) {
    try {
      return { ok: true, snap: fn() };
    } catch (e) {
      log.warn('scene.window-sync', 'snapshot failed', { error: errText(e) });
      return { ok: false };
    }
  }

  #windowEnded() {
    this.#windowTimer = null;
    const fn = this.#trailing;
    this.#trailing = null;
    if (fn !== null && this.#gateOpen()) this.#throttledSend(fn);
  }

  // Only a push that really went out opens a throttle window: a scene equal to the last one sent
  // costs nothing, so the first change after it still goes at once.
  #throttledSend(snapshotFn) {
    const r = this.#callSnapshot(snapshotFn);
    if (!r.ok || !this.#send(r.snap)) return false;
    if (this.#windowTimer !== null) this.#io.clearTimeout(this.#windowTimer);
    this.#windowTimer = this.#io.setTimeout(() => this.#windowEnded(), THROTTLE_MS);
    this.#windowOpenedAt = this.#io.now();
    return true;
  }

  /**
   * Throttled push: at most one every 50 ms, plus one trailing push, sent when the 50 ms have
   * passed, that carries the latest state; a change after a quiet spell goes out at once.
   * `snapshotFn` is called only outside a throttle window or when the trailing push fires.
   */
  pushStateThrottled(snapshotFn) {
    if (!this.#gateOpen()) return;
    if (this.#windowTimer !== null && this.#io.now() - this.#windowOpenedAt > THROTTLE_MS) {
      // The window is over and its timer late: this push carries the latest state in its place.
      this.#io.clearTimeout(this.#windowTimer);
      this.#windowTimer = null;
      this.#trailing = null;
    }
    if (this.#windowTimer === null) {
      this.#throttledSend(snapshotFn);
      return;
    }
    if (this.#trailing === null) this.#trailing = snapshotFn;
  }

  /** Sends a pending trailing push now (a gesture's end must not wait for the timer). */
  flushThrottled(snapshotFn) {
    if (this.#trailing === null) return false;
    this.#cancelTrailing();
    if (!this.#gateOpen()) return false;
    return this.#throttledSend(snapshotFn);
  }

  // Takes the libraries a push carries as the ones the peer holds, and puts the libraries it
  // names back into the scene. Null when it names one this page does not hold.
  #withLibraries(snap, libs, keep) {
    let out = snap;
    for (const [parent, key] of LIBRARIES) {
      const path = `${parent}.${key}`;
      let value;
      const got = libs && libs[path];
      if (isObj(got) && typeof got.id === 'string' && isObj(got.value)) {
        this.#known.set(path, { id: got.id, value: got.value });
        value = got.value;
      } else if (keep && Object.hasOwn(keep, path)) {
        const held = this.#known.get(path);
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

  #askForScene() {
    const t = this.#io.now();
    if (this.#peer === null || !this.#io.hosted() || t - this.#askedAt < ASK_INTERVAL_MS) return;
    this.#askedAt = t;
    Promise.resolve(this.#io.emitTo(this.#peer, SYNC_EVENT, { resend: true }, '{"resend":true}')).catch((e) =>
      log.warn('scene.window-sync', 'resend request failed', { error: errText(e) }),
    );
  }

  // The peer lacks a library: the next push carries the whole scene, and goes now.
  #resendScene() {
    this.#forgetSent();
    if (this.#snapshotSource === null || !this.#gateOpen()) return;
    const r = this.#callSnapshot(this.#snapshotSource);
    if (r.ok) this.#send(r.snap);
  }

  /**
   * Applies one received payload as the "sync:state" listener does; `text`, when given, is the
   * payload's JSON text as it arrived. Returns "applied", "paused", "stale", "invalid", "failed",
   * "missing" (it names a library this page does not hold: the whole scene is asked for) or
   * "resend" (the peer asked for the whole scene).
   */
  receiveState(payload, applyFn, text) {
    if (payload && typeof payload === 'object' && payload.resend === true && !Object.hasOwn(payload, 'snap')) {
      this.#resendScene();
      return 'resend';
    }
    const { snap: wire, seq, ack, libs, keep } = unwrap(payload);
    if (!wire || typeof wire !== 'object') return 'invalid';
    // Libraries that arrive count as held even when the scene is not applied.
    const snap = this.#withLibraries(wire, libs, keep);
    if (this.#paused) return 'paused';
    if (this.#dropStale && ack !== null && ack < this.#ownSeq) return 'stale';
    if (snap === null) {
      this.#askForScene();
      return 'missing';
    }
    if (seq !== null && seq > this.#peerSeq) this.#peerSeq = seq;
    try {
      this.#lastText = (seq !== null && sceneText(text)) || JSON.stringify(wire);
    } catch {
      this.#lastText = null;
    }
    this.#applying = true;
    try {
      applyFn(snap);
      return 'applied';
    } catch (e) {
      console.warn('sync:state apply failed:', e);
      return 'failed';
    } finally {
      this.#applying = false;
    }
  }

  /**
   * Listens for "sync:state" and applies each payload; outside the host a no-op. `snapshotFn`
   * gives this page's scene when the peer asks for all of it.
   */
  installStateReceiver(applyFn, snapshotFn = null) {
    if (typeof snapshotFn === 'function') this.#snapshotSource = snapshotFn;
    if (!this.#io.hosted()) return Promise.resolve(() => {});
    return this.#io.listen(SYNC_EVENT, (e) => this.receiveState(e?.payload, applyFn, e?.text));
  }

  /** Stops applying received snapshots and cancels a pending resume. */
  pauseReceiver() {
    this.#paused = true;
    if (this.#resumeTimer !== null) this.#io.clearTimeout(this.#resumeTimer);
    this.#resumeTimer = null;
  }

  /** Starts applying again `delayMs` (default 250) after the last call; 0 resumes at once. */
  resumeReceiver(delayMs = RESUME_DELAY_MS) {
    if (this.#resumeTimer !== null) this.#io.clearTimeout(this.#resumeTimer);
    this.#resumeTimer = null;
    const ms = Number.isFinite(Number(delayMs)) ? Math.max(0, Number(delayMs)) : RESUME_DELAY_MS;
    if (ms === 0) {
      this.#paused = false;
      return;
    }
    this.#resumeTimer = this.#io.setTimeout(() => {
      this.#resumeTimer = null;
      this.#paused = false;
    }, ms);
  }

  /**
   * Forgets the last scene and libraries sent or received, so the next push goes out even if
   * equal, with every library (a new peer).
   */
  forgetLastScene() {
    this.#forgetSent();
  }

  // Test seam: replaces parts of the host bridge and timers of a live transport (a bench in the
  // real page times the boot's own transport's sends this way).
  _setIoForTests(partial) {
    this.#io = { ...this.#io, ...partial };
  }
}

/**
 * A new two-window transport: its own peer, gates, throttle window, receiver pause, numbering
 * and libraries. `overrides` replace parts of its host bridge and timers (`emitTo`, `listen`,
 * `hosted`, `setTimeout`, `clearTimeout`, `now`); by default it uses the page's.
 */
export function createWindowSync(overrides = {}) {
  return new WindowSync(overrides);
}

// ---- The window's own transport ----------------------------------------------------------------
// The boot installs the one transport its window uses, in this one slot; these named functions
// and the window link (scene/window-link.js) act on it, so a caller that holds no transport
// reaches its window's. Before one is installed they do nothing,
// as every sync call does outside the host.
let installed = null;

/** Makes `transport` the window's own, the one the named functions below act on; answers it. */
export function useWindowSync(transport) {
  installed = transport;
  return transport;
}

/** The window's own transport, null before `useWindowSync`: what the window link and a check in the live page use. */
export const installedWindowSync = () => installed;

/** Names the other window ("main" or "controls") for every later push. */
export const setPeer = (label) => installed?.setPeer(label);
/** Sends the snapshot `snapshotFn` returns at most every 50 ms, with one trailing push. */
export const pushStateThrottled = (snapshotFn) => installed?.pushStateThrottled(snapshotFn);
/** Sends `snap` to the peer at once. */
export const pushStateToPeer = (snap) => installed?.pushStateToPeer(snap);
/** Stops applying received snapshots and cancels a pending resume. */
export const pauseReceiver = () => installed?.pauseReceiver();
/** Applies received snapshots again `delayMs` (250 by default) after the last call. */
export const resumeReceiver = (delayMs) => installed?.resumeReceiver(delayMs);

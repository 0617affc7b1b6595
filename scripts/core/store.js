// Per-user key-value store in place of browser storage, whose origin changes with the server's
// port at every launch. Inside the host each key is one file on the host, read once at boot
// into a cache and written through on every change; outside the host the page has a stable
// origin and uses the webview's own local storage.
import { apiFetch, isHosted, retryAfterMs } from './runtime.js';

const registered = new Set();
const cache = new Map();
let hydrated = false;
let hydrating = null;

// Write-through state per key: one request in flight at a time, and the newest value waiting
// behind it. Later values replace waiting ones, so the host ends with the last value set and
// two writes of one key are never in flight together. Each write carries the callers that wait
// for it (`flushItem`); a replaced value hands its waiters on to the value that replaced it.
const inFlight = new Map(); // key → the write being sent
const waiting = new Map(); // key → {text, waiters}
const localErrors = new Map(); // key → the last failed local write (outside the host)

// A 503 means the host holds too much request data for the moment: the write goes again after
// the reply's Retry-After (at most BUSY_TRIES sends). A write that still fails for a reason that
// may pass (503, another 5xx, an unreachable host) is kept and sent again after RETRY_LATER_MS,
// or at once by `flushItem`, until a newer value of the key replaces it: a save is never lost
// while the page lives.
const BUSY_TRIES = 4;
const RETRY_AFTER_DEFAULT_MS = 1000;
const RETRY_AFTER_MAX_MS = 10000;
let retryLaterMs = 5000;
const kept = new Map(); // key → the text of a write that failed and waits for its next try
const keptTimers = new Map(); // key → the timer of that next try

/** Adds a key to the set read at boot; call at module load. */
export function register(key) {
  registered.add(key);
}

const storeUrl = (key) => `/api/store?key=${encodeURIComponent(key)}`;

async function readKey(key) {
  try {
    const res = await apiFetch(storeUrl(key), { cache: 'no-store' });
    if (!res.ok) return;
    const body = await res.json();
    if (body && typeof body.value === 'string') cache.set(key, body.value);
  } catch {
    // Unreachable host, refused request or unreadable body: the key stays unset.
  }
}

/** Reads every registered key once; never rejects. A second call after completion does nothing. */
export function hydrate() {
  if (hydrated) return Promise.resolve();
  if (!hydrating) {
    hydrating = (async () => {
      if (isHosted()) await Promise.all([...registered].map(readKey));
      hydrated = true;
    })();
  }
  return hydrating;
}

function local() {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored text or null. Synchronous; null before hydration. */
export function getItem(key) {
  if (!hydrated) return null;
  if (!isHosted()) {
    try {
      return local()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }
  return cache.has(key) ? cache.get(key) : null;
}

/** Sends one value: null when it reached the host, else the error (with `status` for a reply). */
async function send(key, text) {
  try {
    const res = await apiFetch(storeUrl(key), { method: 'PUT', body: text, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
    if (res.ok) return null;
    let detail = '';
    try {
      detail = await res.text();
    } catch {
      // An unreadable reply body: the status says enough.
    }
    const error = new Error(`${res.status}: ${detail}`);
    error.status = res.status;
    error.retryAfterMs = res.status === 503 ? Math.min(retryAfterMs(res) ?? RETRY_AFTER_DEFAULT_MS, RETRY_AFTER_MAX_MS) : 0;
    return error;
  } catch (e) {
    return e instanceof Error ? e : new Error(String(e));
  }
}

/** True for a failure that may pass: the host busy or failing, or not reachable. */
const mayPass = (error) => error.status === undefined || error.status >= 500;

function keep(key, text) {
  kept.set(key, text);
  clearTimeout(keptTimers.get(key));
  const timer = setTimeout(() => {
    keptTimers.delete(key);
    resend(key);
  }, retryLaterMs);
  timer.unref?.();
  keptTimers.set(key, timer);
}

/** Sends a kept value again unless a newer one is on its way. */
function resend(key) {
  if (!kept.has(key)) return;
  const text = kept.get(key);
  kept.delete(key);
  clearTimeout(keptTimers.get(key));
  keptTimers.delete(key);
  if (waiting.has(key) || inFlight.has(key)) return;
  waiting.set(key, { text, waiters: [] });
  flush(key);
}

async function flush(key) {
  try {
    while (waiting.has(key)) {
      const write = waiting.get(key);
      waiting.delete(key);
      inFlight.set(key, write);
      let error = await send(key, write.text);
      for (let tries = 1; error?.status === 503 && tries < BUSY_TRIES && !waiting.has(key); tries++) {
        await new Promise((r) => setTimeout(r, error.retryAfterMs));
        if (waiting.has(key)) break;
        error = await send(key, write.text);
      }
      if (error && waiting.has(key)) {
        // A newer value came while this one waited to be sent again: it goes instead, and its
        // write answers this one's callers.
        waiting.get(key).waiters.unshift(...write.waiters);
        continue;
      }
      if (error) {
        console.warn('[store] write failed for', key, error);
        if (mayPass(error)) keep(key, write.text);
      }
      for (const w of write.waiters) (error ? w.reject : w.resolve)(error);
    }
  } finally {
    inFlight.delete(key);
  }
}

/** Stores `value` as text (null or undefined as ""); the host write runs in the background. */
export function setItem(key, value) {
  const text = value === null || value === undefined ? '' : String(value);
  if (!isHosted()) {
    try {
      local()?.setItem(key, text);
      localErrors.delete(key);
    } catch (e) {
      // Storage full or refused: the write is dropped; `flushItem` reports it.
      localErrors.set(key, e);
    }
    return;
  }
  cache.set(key, text);
  kept.delete(key);
  clearTimeout(keptTimers.get(key));
  keptTimers.delete(key);
  const replaced = waiting.get(key);
  waiting.set(key, { text, waiters: replaced ? replaced.waiters : [] });
  if (!inFlight.has(key)) flush(key);
}

/**
 * Takes a value that the other window has written to the host: this window's cache holds it and
 * nothing is sent. Inside the host only (outside it there is one window).
 */
export function adoptItem(key, value) {
  if (!isHosted()) return;
  cache.set(key, value === null || value === undefined ? '' : String(value));
}

/**
 * Resolves once the key's latest value has reached the host; rejects with the failure when that
 * write failed. A value kept from a failed write is sent again now. With nothing pending it
 * resolves at once.
 */
export function flushItem(key) {
  if (!isHosted()) {
    const e = localErrors.get(key);
    localErrors.delete(key);
    return e ? Promise.reject(e) : Promise.resolve();
  }
  resend(key);
  const write = waiting.get(key) || inFlight.get(key);
  if (!write) return Promise.resolve();
  return new Promise((resolve, reject) => write.waiters.push({ resolve, reject }));
}

/** Test seam: how long a failed write waits before it is sent again. */
export function _setRetryLaterForTests(ms) {
  retryLaterMs = ms;
}

/** Test seam: forgets every key, value and pending write. */
export function _resetForTests() {
  for (const t of keptTimers.values()) clearTimeout(t);
  keptTimers.clear();
  kept.clear();
  retryLaterMs = 5000;
  registered.clear();
  cache.clear();
  waiting.clear();
  inFlight.clear();
  localErrors.clear();
  hydrated = false;
  hydrating = null;
}

// Per-user key-value store in place of browser storage, whose origin changes with the server's
// port at every launch. Inside the host each key is one file on the host, read once at boot
// into a cache and written through on every change; outside the host the page has a stable
// origin and uses the webview's own local storage.
import { apiFetch, isHosted } from './runtime.js';

const registered = new Set();
const cache = new Map();
let hydrated = false;
let hydrating = null;

// Write-through state per key: one request in flight at a time, and the newest value waiting
// behind it. Later values replace waiting ones, so the host ends with the last value set and
// two writes of one key are never in flight together.
const inFlight = new Set();
const waiting = new Map();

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

async function flush(key) {
  inFlight.add(key);
  try {
    while (waiting.has(key)) {
      const value = waiting.get(key);
      waiting.delete(key);
      try {
        await apiFetch(storeUrl(key), { method: 'PUT', body: value, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
      } catch (e) {
        console.warn('[store] write failed for', key, e);
      }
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
    } catch {
      // Storage full or refused: the write is dropped.
    }
    return;
  }
  cache.set(key, text);
  waiting.set(key, text);
  if (!inFlight.has(key)) flush(key);
}

/** Test seam: forgets every key, value and pending write. */
export function _resetForTests() {
  registered.clear();
  cache.clear();
  waiting.clear();
  inFlight.clear();
  hydrated = false;
  hydrating = null;
}

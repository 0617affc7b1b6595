// The page's one way to the host: commands, byte channels, events, and /api requests with the
// per-launch token. The shell's page object is read from the window at every call (never
// cached); outside the host every operation degrades to a harmless answer.

// Where the shell's injected page object lives, and its internal companion.
const PAGE_OBJECT = '__ZELV_HOST__';
const INTERNALS = '__ZELV_IPC__';

const win = () => (typeof window === 'undefined' ? undefined : window);
const pageObject = () => win()?.[PAGE_OBJECT];
const core = () => {
  const c = pageObject()?.core;
  return c && typeof c.invoke === 'function' ? c : null;
};
const events = () => pageObject()?.event || null;
const noop = () => {};

/** The page's window role: the address's `window` parameter, "main" when it has none. */
export function windowRole(search = typeof location === 'undefined' ? '' : location.search) {
  return new URLSearchParams(search).get('window') || 'main';
}

/** True in the control panel window: the role is exactly "controls"; any other is a render window. */
export const isControlsWindow = (search) => windowRole(search) === 'controls';

/** True inside the desktop host: the page object and its command member are present. */
export function isHosted() {
  return core() !== null;
}

/** The shell's window member (full screen, sizes, resize notifications), or null outside the host. */
export function hostWindow() {
  const w = pageObject()?.window;
  return w && typeof w === 'object' ? w : null;
}

/** Calls a host command; rejects with the host's error text, or at once outside the host. */
export function invoke(cmd, args = {}) {
  const c = core();
  if (!c) return Promise.reject(new Error(`host not available: not running inside the desktop host (cmd: ${cmd})`));
  try {
    return Promise.resolve(c.invoke(cmd, args)).catch((e) => {
      throw e instanceof Error ? e : new Error(String(e));
    });
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
}

/** A new byte channel for the host to send frames through, or null. */
export function makeChannel() {
  const C = core()?.Channel;
  return typeof C === 'function' ? new C() : null;
}

/** Listens for a host or window event; resolves to an unlisten function. */
export async function listen(event, handler) {
  const ev = events();
  if (!ev || typeof ev.listen !== 'function') return noop;
  const un = await ev.listen(event, handler);
  return typeof un === 'function' ? un : noop;
}

/** Sends an event to the host and every listener. */
export async function emit(event, payload) {
  const ev = events();
  if (!ev || typeof ev.emit !== 'function') return;
  await ev.emit(event, payload);
}

/** Sends an event to one window ("main" or "controls"). */
export async function emit_to(label, event, payload) {
  const ev = events();
  if (!ev || typeof ev.emitTo !== 'function') return;
  await ev.emitTo(label, event, payload);
}

/**
 * Sends an event to one window with its payload given as JSON text: the host passes the text
 * on without parsing it and the receiving window parses it once. Where the page object offers
 * only `emitTo`, the text is parsed here and sent as an object.
 */
export async function emit_to_json(label, event, text) {
  const ev = events();
  if (!ev) return;
  if (typeof ev.emitToJson === 'function') await ev.emitToJson(label, event, text);
  else if (typeof ev.emitTo === 'function') await ev.emitTo(label, event, JSON.parse(text));
}

/** Which parts of the page object exist; for diagnostics only. */
export function hostDiagnostic() {
  const w = win();
  if (!w) return { runtime: 'no window (not a browser page)' };
  const po = w[PAGE_OBJECT];
  if (!po) {
    return { runtime: `browser: ${w.navigator?.userAgent || 'unknown'}`, hasGlobal: false, hasInternals: !!w[INTERNALS] };
  }
  const c = po.core;
  const ev = po.event;
  return {
    runtime: 'zelvora-lab host (WebKitGTK)',
    hasGlobal: true,
    hasCore: !!c,
    hasInvoke: typeof c?.invoke === 'function',
    hasChannel: typeof c?.Channel === 'function',
    hasEvent: !!ev,
    hasListen: typeof ev?.listen === 'function',
  };
}

let token = null;
let pending = null;

/** The API token, fetched once through `get_api_token`; concurrent callers share one call. */
export function ensureApiToken() {
  if (token) return Promise.resolve(token);
  if (!isHosted()) return Promise.resolve(null);
  if (!pending) {
    pending = (async () => {
      try {
        const t = await invoke('get_api_token');
        if (typeof t === 'string' && t.length > 0) token = t;
        return token;
      } catch (e) {
        console.warn('[runtime] api token fetch failed:', e);
        pending = null;
        return null;
      }
    })();
  }
  return pending;
}

/** The cached token or null. */
export function getApiToken() {
  return token;
}

const hasHeader = (h, name) => h.has(name);

/**
 * fetch() for the /api family with the bearer token attached. Only paths under "/api/" are
 * accepted, so the token can never be sent anywhere but the local server.
 */
export async function apiFetch(path, options = {}) {
  if (typeof path !== 'string' || !path.startsWith('/api/')) {
    throw new TypeError(`apiFetch: refusing a path outside /api/: ${String(path)}`);
  }
  const t = await ensureApiToken();
  let opts = options || {};
  if (t) {
    const h = opts.headers;
    if (typeof Headers !== 'undefined' && h instanceof Headers) {
      if (!hasHeader(h, 'authorization') && !hasHeader(h, 'x-zelv-token')) h.set('Authorization', `Bearer ${t}`);
    } else if (Array.isArray(h)) {
      opts = { ...opts, headers: [...h.filter(([k]) => String(k).toLowerCase() !== 'authorization'), ['Authorization', `Bearer ${t}`]] };
    } else {
      const copy = {};
      for (const [k, v] of Object.entries(h || {})) if (k.toLowerCase() !== 'authorization') copy[k] = v;
      copy.Authorization = `Bearer ${t}`;
      opts = { ...opts, headers: copy };
    }
  }
  return fetch(path, opts);
}

/** A reply's Retry-After in milliseconds (the seconds form only), or null without one. */
export function retryAfterMs(res) {
  const text = String(res?.headers?.get?.('Retry-After') ?? '').trim();
  return /^\d+$/.test(text) ? Number(text) * 1000 : null;
}

/**
 * The wait before a write the host refused goes again, or null when trying again cannot help
 * (a 4xx). `res` is the reply, or undefined when the host was out of reach. A 503's Retry-After
 * is kept; otherwise the wait is `baseMs`, doubled for each failure in a row after the first.
 * Never more than `maxMs`.
 */
export function retryWaitMs(res, failures, baseMs, maxMs) {
  const status = typeof res?.status === 'number' ? res.status : undefined;
  const after = status === 503 ? retryAfterMs(res) : null;
  if (after !== null) return Math.min(after, maxMs);
  if (status !== undefined && status < 500) return null;
  return Math.min(baseMs * 2 ** Math.min(failures - 1, 10), maxMs);
}

/** Test seam: forgets the cached token. */
export function _resetTokenForTests() {
  token = null;
  pending = null;
}

/**
 * The JSON text with every lone UTF-16 surrogate replaced by U+FFFD. JSON.stringify writes a lone
 * surrogate (a cut emoji, say) as a \udXXX escape: no Unicode text, and the host refuses the
 * whole body. A pair is written as its character, so every such escape in its output is lone.
 */
export function wellFormedJson(text) {
  if (!text.includes('\\ud')) return text;
  // An escape only where the run of backslashes before the "u" is odd: \\ud800 is an escaped
  // backslash and the plain text "ud800".
  return text.replace(/(\\+)u(d[89a-f][0-9a-f]{2})/g, (m, slashes) => (
    slashes.length % 2 === 1 ? `${slashes.slice(0, -1)}\\ufffd` : m));
}

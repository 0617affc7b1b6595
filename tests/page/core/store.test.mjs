import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../../scripts/core/store.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';

const realFetch = globalThis.fetch;
let requests;
let files;

function host({ delay = 0 } = {}) {
  globalThis.window = { __ZELV_HOST__: { core: { invoke: async () => 't'.repeat(64) } } };
  globalThis.fetch = async (path, opts = {}) => {
    const key = decodeURIComponent(new URL(path, 'http://h').searchParams.get('key'));
    requests.push([opts.method || 'GET', key, opts.body, opts.cache, opts.headers?.Authorization]);
    if (delay) await new Promise((r) => setTimeout(r, delay));
    if (key === 'boom') throw new TypeError('network down');
    if (key === 'refused') return new Response('missing or invalid token', { status: 401 });
    if (key === 'garbled') return new Response('{not json', { status: 200 });
    if (opts.method === 'PUT') { files.set(key, opts.body); return Response.json({ ok: true }); }
    return Response.json({ value: files.has(key) ? files.get(key) : null });
  };
}

/** Resolves once cond() holds; a loaded machine may take a while, so only a long deadline fails. */
async function until(cond, ms = 5000) {
  for (const end = Date.now() + ms; !cond();) {
    if (Date.now() > end) throw new Error(`condition not met within ${ms} ms: ${cond}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

beforeEach(() => {
  store._resetForTests();
  _resetTokenForTests();
  requests = [];
  files = new Map();
});
afterEach(() => {
  delete globalThis.window;
  delete globalThis.localStorage;
  globalThis.fetch = realFetch;
});

test('hydrate reads every registered key once; failures leave keys unset', async () => {
  host();
  files.set('zelvoraLabActiveTab.v1', 'camera');
  files.set('zelvoraMathMode.v1', '');
  for (const k of ['zelvoraLabActiveTab.v1', 'zelvoraMathMode.v1', 'never.v1', 'boom', 'refused', 'garbled', 'a b/c']) store.register(k);
  assert.equal(store.getItem('zelvoraLabActiveTab.v1'), null, 'null before hydration');
  await Promise.all([store.hydrate(), store.hydrate()]);
  await store.hydrate();
  assert.equal(requests.length, 7, 'one request per key, however often hydrate is called');
  assert.ok(requests.every((r) => r[0] === 'GET' && r[3] === 'no-store' && r[4] === `Bearer ${'t'.repeat(64)}`));
  assert.ok(requests.some((r) => r[1] === 'a b/c'), 'the key is percent-encoded and decodes back');
  assert.equal(store.getItem('zelvoraLabActiveTab.v1'), 'camera');
  assert.equal(store.getItem('zelvoraMathMode.v1'), '', 'an empty value is not null');
  for (const k of ['never.v1', 'boom', 'refused', 'garbled', 'unregistered']) assert.equal(store.getItem(k), null, k);
});

test('setItem caches at once and the host ends with the last value, one write in flight per key', async () => {
  host({ delay: 10 });
  await store.hydrate();
  for (const v of ['1', '2', '3', '4']) store.setItem('k.v1', v);
  store.setItem('other.v1', null);
  assert.equal(store.getItem('k.v1'), '4');
  assert.equal(store.getItem('other.v1'), '');
  await until(() => files.get('k.v1') === '4' && files.has('other.v1'));
  const puts = requests.filter((r) => r[0] === 'PUT');
  assert.deepEqual(puts.filter((r) => r[1] === 'k.v1').map((r) => r[2]), ['1', '4'], 'waiting values coalesce to the newest');
  assert.equal(files.get('k.v1'), '4');
  assert.equal(files.get('other.v1'), '');
  store.setItem('k.v1', 5);
  await until(() => files.get('k.v1') !== '4');
  assert.equal(files.get('k.v1'), '5', 'numbers are stored as their text');
});

test('a failed write is logged and keeps the value in the cache', async () => {
  host();
  await store.hydrate();
  const warned = [];
  const warn = console.warn;
  console.warn = (...a) => warned.push(a.slice(0, 2));
  try {
    store.setItem('boom', 'x');
    await until(() => warned.length > 0);
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(warned, [['[store] write failed for', 'boom']]);
  assert.equal(store.getItem('boom'), 'x');
});

test('outside the host the store is the browser storage; storage errors read as null', async () => {
  const mem = new Map();
  globalThis.localStorage = { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => mem.set(k, v) };
  globalThis.fetch = () => { throw new Error('no request may be sent'); };
  store.register('zelvoraLabActiveTab.v1');
  await store.hydrate();
  store.setItem('zelvoraLabActiveTab.v1', 'export');
  store.setItem('n', undefined);
  assert.equal(store.getItem('zelvoraLabActiveTab.v1'), 'export');
  assert.equal(mem.get('n'), '');
  globalThis.localStorage = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };
  assert.equal(store.getItem('zelvoraLabActiveTab.v1'), null);
  assert.doesNotThrow(() => store.setItem('x', 'y'));
});

/** A host whose PUT answers follow `script` (status and Retry-After per answer), then 200. */
function busyHost(script) {
  globalThis.window = { __ZELV_HOST__: { core: { invoke: async () => 't'.repeat(64) } } };
  globalThis.fetch = async (path, opts = {}) => {
    const key = decodeURIComponent(new URL(path, 'http://h').searchParams.get('key'));
    requests.push([opts.method || 'GET', key, opts.body, performance.now()]);
    const next = script.shift();
    if (next) {
      return new Response('busy: too much request data in memory', { status: next.status, headers: next.retryAfter === undefined ? {} : { 'Retry-After': next.retryAfter } });
    }
    files.set(key, opts.body);
    return Response.json({ ok: true });
  };
}

test('a 503 is sent again after its Retry-After, and newer values waiting go instead', async () => {
  busyHost([{ status: 503, retryAfter: '1' }]);
  await store.hydrate();
  store.setItem('k.v1', 'first');
  const flushed = store.flushItem('k.v1');
  await flushed;
  assert.equal(files.get('k.v1'), 'first');
  assert.deepEqual(requests.map((r) => r[2]), ['first', 'first']);
  assert.ok(requests[1][3] - requests[0][3] >= 950, 'the second try waits out the Retry-After');

  // While a write waits to be sent again, a newer value replaces it and answers its callers.
  requests.length = 0;
  busyHost([{ status: 503, retryAfter: '1' }]);
  store.setItem('k.v1', 'second');
  const older = store.flushItem('k.v1');
  await until(() => requests.length === 1);
  store.setItem('k.v1', 'third');
  await older;
  assert.equal(files.get('k.v1'), 'third');
  assert.deepEqual(requests.map((r) => r[2]), ['second', 'third']);
});

test('a write still refused after its tries is kept and sent again later; none is lost', async () => {
  const busy = { status: 503, retryAfter: '0' };
  busyHost([busy, busy, busy, busy, { status: 500 }]);
  store._setRetryLaterForTests(50);
  await store.hydrate();
  const warned = [];
  const warn = console.warn;
  console.warn = (...a) => warned.push(a.slice(0, 2));
  try {
    store.setItem('k.v1', 'kept');
    await assert.rejects(store.flushItem('k.v1'), /503: busy/);
    assert.equal(requests.length, 4, 'a few tries, then the caller hears of it');
    assert.deepEqual(warned, [['[store] write failed for', 'k.v1']]);
    // The next try (a 500, which may pass too) keeps it again; the one after lands.
    await until(() => files.get('k.v1') === 'kept');
    assert.equal(requests.length, 6);

    // A refusal that cannot pass (a bad key) is not sent again.
    requests.length = 0;
    busyHost([{ status: 400 }]);
    store.setItem('bad', 'x');
    await assert.rejects(store.flushItem('bad'), /400/);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(requests.length, 1);
  } finally {
    console.warn = warn;
  }
  assert.equal(store.getItem('k.v1'), 'kept');
});

test('flushItem sends a kept value at once', async () => {
  const busy = { status: 503, retryAfter: '0' };
  busyHost([busy, busy, busy, busy]);
  store._setRetryLaterForTests(60 * 60 * 1000);
  await store.hydrate();
  const warn = console.warn;
  console.warn = () => {};
  try {
    store.setItem('k.v1', 'v');
    await assert.rejects(store.flushItem('k.v1'));
  } finally {
    console.warn = warn;
  }
  await store.flushItem('k.v1');
  assert.equal(files.get('k.v1'), 'v');
  assert.equal(requests.length, 5);
});

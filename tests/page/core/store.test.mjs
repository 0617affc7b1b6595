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

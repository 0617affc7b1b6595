import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as rt from '../../../scripts/core/runtime.js';

const realFetch = globalThis.fetch;
let sent;

function fakeHost({ token = 'a'.repeat(64), fail = 0 } = {}) {
  const calls = [];
  let failures = fail;
  const po = {
    core: {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return new Promise((resolve, reject) => setTimeout(() => {
          if (cmd === 'get_api_token' && failures > 0) { failures--; reject('token store unavailable'); } else resolve(cmd === 'get_api_token' ? token : null);
        }, 5));
      },
    },
    event: {},
  };
  globalThis.window = { __ZELV_HOST__: po, navigator: { userAgent: 'test' } };
  return { calls, po };
}

beforeEach(() => {
  rt._resetTokenForTests();
  sent = [];
  globalThis.fetch = async (path, opts) => { sent.push([path, opts]); return new Response('{}', { status: 200 }); };
});
afterEach(() => {
  delete globalThis.window;
  globalThis.fetch = realFetch;
});

test('outside the host every operation degrades', async () => {
  assert.equal(rt.isHosted(), false);
  await assert.rejects(rt.invoke('get_api_token'), (e) => e.message.endsWith('(cmd: get_api_token)'));
  assert.equal(rt.makeChannel(), null);
  const un = await rt.listen('menu', () => {});
  assert.equal(typeof un, 'function');
  un();
  assert.equal(await rt.emit('x', 1), undefined);
  assert.equal(await rt.emit_to('main', 'x', 1), undefined);
  assert.equal(await rt.ensureApiToken(), null);
  assert.equal(rt.getApiToken(), null);
  await rt.apiFetch('/api/state');
  assert.deepEqual(sent, [['/api/state', {}]]);
  assert.equal(rt.hostDiagnostic().runtime.includes('no window'), true);
  globalThis.window = { navigator: { userAgent: 'Chrome' } };
  assert.deepEqual(rt.hostDiagnostic(), { runtime: 'browser: Chrome', hasGlobal: false, hasInternals: false });
});

test('ten concurrent apiFetch calls make one get_api_token call and all carry the token', async () => {
  const { calls } = fakeHost();
  await Promise.all(Array.from({ length: 10 }, (_, i) => rt.apiFetch(`/api/store?key=k${i}`)));
  assert.deepEqual(calls.map((c) => c[0]), ['get_api_token']);
  assert.equal(sent.length, 10);
  for (const [, o] of sent) assert.equal(o.headers.Authorization, `Bearer ${'a'.repeat(64)}`);
  assert.equal(rt.getApiToken(), 'a'.repeat(64));
});

test('a failed token request is retried by the next caller; a non-text answer is not', async () => {
  const { calls } = fakeHost({ fail: 1 });
  const warn = console.warn;
  const warned = [];
  console.warn = (...a) => warned.push(a[0]);
  try {
    await rt.apiFetch('/api/state');
    assert.equal(sent[0][1].headers, undefined, 'no token, options unchanged');
    await rt.apiFetch('/api/state');
    assert.equal(calls.length, 2);
    assert.equal(sent[1][1].headers.Authorization, `Bearer ${'a'.repeat(64)}`);
    assert.deepEqual(warned, ['[runtime] api token fetch failed:']);
  } finally {
    console.warn = warn;
  }
  rt._resetTokenForTests();
  const h = fakeHost({ token: '' });
  assert.equal(await rt.ensureApiToken(), null);
  assert.equal(await rt.ensureApiToken(), null);
  assert.equal(h.calls.length, 1, 'an empty answer leaves the page without a token, no retry');
});

test('header rules: Headers objects are changed in place, plain records are copied', async () => {
  fakeHost();
  const bearer = `Bearer ${'a'.repeat(64)}`;
  const withZelv = new Headers({ 'x-zelv-token': 'mine' });
  await rt.apiFetch('/api/a', { headers: withZelv });
  assert.equal(withZelv.has('authorization'), false);
  const plainHeaders = new Headers({ Accept: 'text/plain' });
  await rt.apiFetch('/api/b', { headers: plainHeaders });
  assert.equal(plainHeaders.get('authorization'), bearer);
  assert.equal(sent[1][1].headers, plainHeaders);
  const record = { 'X-Zelv-Token': 'mine', authorization: 'Bearer old' };
  const opts = { method: 'PUT', headers: record };
  await rt.apiFetch('/api/c', opts);
  assert.deepEqual(record, { 'X-Zelv-Token': 'mine', authorization: 'Bearer old' }, 'caller record unchanged');
  assert.equal(opts.headers, record);
  assert.deepEqual(sent[2][1], { method: 'PUT', headers: { 'X-Zelv-Token': 'mine', Authorization: bearer } });
});

test('apiFetch refuses paths outside /api/ so the token never leaves the local server', async () => {
  const { calls } = fakeHost();
  for (const bad of ['https://elsewhere.example/api/x', '//elsewhere.example/api/', '/apix', 'api/store', '/API/x', null]) {
    await assert.rejects(rt.apiFetch(bad), TypeError, String(bad));
  }
  assert.equal(sent.length, 0);
  assert.equal(calls.length, 0);
});

test('each family looks only at its own member of the page object', async () => {
  const { po } = fakeHost();
  const got = [];
  po.event = {
    listen: async (name, h) => { got.push(['listen', name]); h({ payload: 1 }); return () => got.push(['unlisten']); },
    emit: async (n, p) => got.push(['emit', n, p]),
  };
  const un = await rt.listen('menu', (e) => got.push(['handler', e.payload]));
  un();
  await rt.emit('calibration-sweep-complete', { ok: true });
  await rt.emit_to('controls', 'sync:state', {});
  assert.deepEqual(got, [['listen', 'menu'], ['handler', 1], ['unlisten'], ['emit', 'calibration-sweep-complete', { ok: true }]]);
  assert.equal(rt.makeChannel(), null, 'no channel constructor');
  po.core.Channel = class { constructor() { this.onmessage = null; } };
  assert.ok(rt.makeChannel() instanceof po.core.Channel);
  delete po.core;
  assert.equal(rt.isHosted(), false);
  await assert.rejects(rt.invoke('open_url', { url: 'x' }), /cmd: open_url/);
  const d = rt.hostDiagnostic();
  assert.equal(d.hasGlobal, true);
  assert.equal(d.hasCore, false);
  assert.equal(d.hasListen, true);
});

test('invoke passes arguments and turns a plain rejection into an Error with the host text', async () => {
  globalThis.window = { __ZELV_HOST__: { core: { invoke: async (cmd) => { throw 'main window not found'; } } } };
  await assert.rejects(rt.invoke('open_controls_window'), { message: 'main window not found' });
  globalThis.window.__ZELV_HOST__.core.invoke = () => { throw new Error('sync throw'); };
  await assert.rejects(rt.invoke('x'), { message: 'sync throw' });
});

test('the window role is the exact value of the window parameter; only "controls" is the panel', () => {
  const cases = [
    ['', 'main', false], ['?window=controls', 'controls', true], ['?dev=1&window=controls', 'controls', true],
    ['?window=controls-x', 'controls-x', false], ['?window=controls.old', 'controls.old', false], ['?window=Controls', 'Controls', false],
    ['?window=', 'main', false], ['?window=controls&window=main', 'controls', true], ['?xwindow=controls', 'main', false],
  ];
  for (const [search, role, panel] of cases) {
    assert.equal(rt.windowRole(search), role, search);
    assert.equal(rt.isControlsWindow(search), panel, search);
  }
});

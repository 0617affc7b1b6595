import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import { state } from '../../../scripts/core/state.js';
import * as store from '../../../scripts/core/store.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';
import { registerPostRestoreHook, restoreState, snapshotState } from '../../../scripts/scene/preset.js';
import { SESSION_KEY, cancelPendingSave, loadSession, saveSession } from '../../../scripts/scene/session-persist.js';
import {
  _resetForTests, consumeRecoveryOnLaunch, launchRestore, promptRecovery, RECOVERY_URL, scheduleCrashFlush, stopFlushing,
} from '../../../scripts/scene/crash-recovery.js';

const realFetch = globalThis.fetch;
let page;
let requests;
let recoveryFile; // text or null
let fail;
let putReplies; // statuses (or 'throw') for the next recovery PUTs, then 200

function fakeHost() {
  page.window.__ZELV_HOST__ = { core: { invoke: async () => 'a'.repeat(64) } };
  globalThis.fetch = async (path, opts = {}) => {
    const method = opts.method || 'GET';
    requests.push([method, path, opts.body]);
    if (fail) throw new TypeError('host gone');
    if (path === RECOVERY_URL) {
      const reply = method === 'PUT' ? putReplies.shift() : undefined;
      if (reply === 'throw') throw new TypeError('host gone');
      if (reply === 503) return new Response('busy', { status: 503, headers: { 'Retry-After': '2' } });
      if (reply) return new Response('no', { status: reply });
      if (method === 'PUT') recoveryFile = opts.body;
      if (method === 'DELETE') recoveryFile = null;
      if (method === 'GET') return new Response(recoveryFile === null ? 'null' : recoveryFile, { status: 200 });
      return Response.json({ ok: true });
    }
    return Response.json(method === 'PUT' ? { ok: true } : { value: null });
  };
}

beforeEach(async (t) => {
  page = installScenePage();
  store._resetForTests();
  store.register(SESSION_KEY);
  _resetTokenForTests();
  _resetForTests();
  requests = [];
  recoveryFile = null;
  fail = false;
  putReplies = [];
  fakeHost();
  await store.hydrate();
  registerPostRestoreHook(() => {});
  for (const m of ['log', 'warn', 'info']) t.mock.method(console, m, () => {});
});
afterEach(() => {
  cancelPendingSave();
  _resetForTests();
  globalThis.fetch = realFetch;
  page.drain();
});

const settle = () => new Promise((r) => setImmediate(r));

test('session save: debounced 600 ms, the last call wins, cancel drops it', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let n = 0;
  saveSession(() => ({ n: ++n }));
  t.mock.timers.tick(599);
  saveSession(() => ({ n: ++n }));
  t.mock.timers.tick(599);
  assert.equal(store.getItem(SESSION_KEY), null);
  t.mock.timers.tick(1);
  assert.equal(store.getItem(SESSION_KEY), '{"n":1}', 'the snapshot is taken when the timer fires');
  saveSession(() => ({ n: 99 }));
  cancelPendingSave();
  t.mock.timers.tick(1000);
  assert.equal(store.getItem(SESSION_KEY), '{"n":1}');
  saveSession(() => { throw new Error('no scene'); });
  t.mock.timers.tick(600);
  assert.equal(store.getItem(SESSION_KEY), '{"n":1}');
});

test('loadSession drops the audio on/off state and source and tolerates bad text', () => {
  assert.equal(loadSession(), null);
  store.setItem(SESSION_KEY, JSON.stringify({ v: 10, audio: { gain: 2, enabled: true, source: 'mic', preset: 'x' } }));
  assert.deepEqual(loadSession(), { v: 10, audio: { gain: 2, preset: 'x' } });
  store.setItem(SESSION_KEY, '{broken');
  assert.equal(loadSession(), null);
  store.setItem(SESSION_KEY, '');
  assert.equal(loadSession(), null);
});

test('crash flush: 1500 ms after the last call, the scene as JSON; none after the window closes', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  scheduleCrashFlush();
  state.color.hueStart = 0.2;
  t.mock.timers.tick(1000);
  scheduleCrashFlush();
  t.mock.timers.tick(1499);
  assert.equal(requests.filter((r) => r[1] === RECOVERY_URL).length, 0, 'nothing is serialised in the gesture');
  t.mock.timers.tick(1);
  await settle();
  await settle();
  const puts = requests.filter((r) => r[0] === 'PUT' && r[1] === RECOVERY_URL);
  assert.equal(puts.length, 1);
  assert.equal(JSON.parse(puts[0][2]).color.hueStart, 0.2);
  scheduleCrashFlush();
  stopFlushing();
  scheduleCrashFlush();
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(requests.filter((r) => r[0] === 'PUT').length, 1);
});

test('crash flush: a refused write goes again with the scene of then, unless a newer flush or a 4xx ends it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const puts = () => requests.filter((r) => r[0] === 'PUT' && r[1] === RECOVERY_URL);
  const step = async (ms) => {
    t.mock.timers.tick(ms);
    for (let i = 0; i < 4; i++) await settle();
  };
  // A 503 waits for its Retry-After (2 s); then an unreachable host and a 500, the second and
  // third failures in a row, wait 3 s doubled once and twice.
  putReplies = [503, 'throw', 500];
  state.color.hueStart = 0.1;
  scheduleCrashFlush();
  await step(1500);
  assert.equal(puts().length, 1);
  state.color.hueStart = 0.3;
  await step(1999);
  assert.equal(puts().length, 1, 'the busy reply\'s Retry-After is kept');
  await step(1);
  assert.equal(puts().length, 2);
  await step(5999);
  assert.equal(puts().length, 2);
  await step(1);
  assert.equal(puts().length, 3);
  await step(11999);
  assert.equal(puts().length, 3, 'each failure in a row waits twice as long');
  await step(1);
  assert.equal(puts().length, 4);
  assert.equal(JSON.parse(recoveryFile).color.hueStart, 0.3, 'the retry wrote the scene as it was then');
  await step(60000);
  assert.equal(puts().length, 4, 'nothing more once a write went through');

  // A newer flush takes the place of a pending retry: one write, not two.
  putReplies = [503];
  scheduleCrashFlush();
  await step(1500);
  scheduleCrashFlush();
  await step(1500);
  await step(60000);
  assert.equal(puts().length, 6);

  // A refusal that cannot pass is not repeated; nor is a retry after the window closed.
  putReplies = [400];
  scheduleCrashFlush();
  await step(1500);
  await step(60000);
  assert.equal(puts().length, 7);
  putReplies = [500];
  scheduleCrashFlush();
  await step(1500);
  stopFlushing();
  await step(60000);
  assert.equal(puts().length, 8);
});

test('crash flush: a lone surrogate in the scene goes as U+FFFD, so the host keeps the flush', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const before = requests.length;
  const bg = state.bg;
  state.bg = 'cut \ud83d';
  try {
    scheduleCrashFlush();
    t.mock.timers.tick(1500);
    await settle();
    await settle();
  } finally {
    state.bg = bg;
  }
  const put = requests.slice(before).find((r) => r[0] === 'PUT' && r[1] === RECOVERY_URL);
  assert.ok(put, 'the scene is flushed');
  assert.doesNotMatch(put[2], /\\ud[89a-f]/i, 'no lone surrogate escape in the body');
  assert.equal(JSON.parse(put[2]).bg, 'cut \ufffd');
});

test('consume: a scene is returned and the file deleted; anything else gives null and keeps the file', async () => {
  for (const text of ['42', '"x"', 'null', '[1]', '{broken']) {
    recoveryFile = text;
    requests = [];
    assert.equal(await consumeRecoveryOnLaunch(), null, text);
    assert.ok(!requests.some((r) => r[0] === 'DELETE'), text);
  }
  recoveryFile = JSON.stringify({ v: 10, type: 'rose' });
  assert.deepEqual(await consumeRecoveryOnLaunch(), { v: 10, type: 'rose' });
  assert.equal(recoveryFile, null);
  fail = true;
  assert.equal(await consumeRecoveryOnLaunch(), null, 'a failed request never rejects');
});

test('prompt: texts, countdown, focus; Restore, Enter and the timeout say yes, Start fresh and Escape no', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const $ = (sel) => page.document.querySelector(sel);
  const key = (k) => page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  let p = promptRecovery();
  assert.equal($('.recovery-title').textContent, 'Restore your previous session?');
  assert.equal($('.recovery-msg').textContent, "Zelvora Lab didn't shut down cleanly last time. Bring back the scene you had?");
  assert.deepEqual([...$('.recovery-btns').children].map((b) => b.textContent), ['Start fresh', 'Restore (10)']);
  assert.equal(page.document.activeElement, $('.recovery-restore'));
  // A page too busy to paint the card has not shown it yet: its ten seconds have not begun.
  t.mock.timers.tick(30000);
  assert.equal($('.recovery-restore').textContent, 'Restore (10)');
  page.frame();
  t.mock.timers.tick(3000);
  assert.equal($('.recovery-restore').textContent, 'Restore (7)');
  t.mock.timers.tick(7000);
  assert.equal(await p, true);
  assert.equal($('.recovery-overlay'), null);
  for (const [act, want] of [[() => key('Enter'), true], [() => key('Escape'), false], [() => $('.recovery-fresh').click(), false], [() => $('.recovery-restore').click(), true]]) {
    p = promptRecovery();
    act();
    assert.equal(await p, want);
    assert.equal($('.recovery-overlay'), null);
  }
  p = promptRecovery({ timeoutMs: 0 });
  assert.equal($('.recovery-restore').textContent, 'Restore');
  t.mock.timers.tick(60000);
  key('Escape');
  assert.equal(await p, false, 'without a timeout only an answer ends it');
});

test('launch: crash scene restored on Restore, the session otherwise', async () => {
  const crashed = { ...snapshotState(), seed: 777 };
  recoveryFile = JSON.stringify(crashed);
  store.setItem(SESSION_KEY, JSON.stringify({ ...snapshotState(), seed: 555 }));
  const restored = [];
  const answer = (yes) => setTimeout(() => page.document.querySelector(yes ? '.recovery-restore' : '.recovery-fresh').click(), 0);
  answer(true);
  await launchRestore((s) => restored.push(s.seed));
  assert.deepEqual(restored, [777]);
  recoveryFile = JSON.stringify(crashed);
  answer(false);
  await launchRestore((s) => restored.push(s.seed));
  assert.deepEqual(restored, [777, 555]);
  await launchRestore((s) => restored.push(s.seed));
  assert.deepEqual(restored, [777, 555, 555], 'no file: the session, silently');
});

test('a recovered scene that crashes again before any edit is offered without the timeout', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  recoveryFile = JSON.stringify({ ...snapshotState(), seed: 31 });
  const flushAfterRestore = () => scheduleCrashFlush();
  let launched = launchRestore((s) => { restoreState(s); flushAfterRestore(); });
  await settle(); await settle(); await settle(); await settle();
  page.frame();
  t.mock.timers.tick(10000); // nobody answers: the first time the timeout restores
  await launched;
  t.mock.timers.tick(1500);
  await settle(); await settle();
  assert.equal(state.seed, 31);
  assert.equal(JSON.parse(recoveryFile).recoveryRestores, 1, 'the restore\'s own flush carries the mark');
  // The page dies here. Next launch: the prompt waits for the user.
  let done = false;
  launched = launchRestore(() => {}).then(() => { done = true; });
  await settle(); await settle(); await settle(); await settle();
  const restoreBtn = page.document.querySelector('.recovery-restore');
  assert.equal(restoreBtn.textContent, 'Restore');
  t.mock.timers.tick(60000);
  await settle();
  assert.equal(done, false);
  restoreBtn.click();
  await launched;
  // After a real edit the mark is gone again.
  scheduleCrashFlush();
  scheduleCrashFlush();
  t.mock.timers.tick(1500);
  await settle(); await settle();
  assert.ok(!('recoveryRestores' in JSON.parse(recoveryFile)));
});

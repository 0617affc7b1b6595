import { test, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../support/fake-page.mjs';
import { handleMenu, MENU_IDS, notAvailable } from '../../../scripts/files/menu-actions.js';
import * as mathMode from '../../../scripts/math/math-mode.js';
import { feedEnabled, setFeedEnabled } from '../../../scripts/agent/agent-feed.js';
import { hydrate } from '../../../scripts/core/store.js';

let page;
let clicks;
// The page's own storage, where the check items' settings live outside the host.
before(async () => {
  const mem = new Map();
  globalThis.localStorage = { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => mem.set(k, String(v)) };
  await hydrate();
});
beforeEach((t) => {
  page = installFakePage('<!doctype html><body><input id="presetname" type="text">'
    + '<button id="presetexport"></button><button id="presetimport"></button><button id="download"></button><button id="recbtn"></button></body>');
  clicks = [];
  for (const id of ['presetexport', 'presetimport', 'download', 'recbtn']) document.getElementById(id).addEventListener('click', () => clicks.push(id));
  for (const m of ['log', 'warn']) t.mock.method(console, m, () => {});
});
afterEach(() => {
  mathMode.enable(false);
  setFeedEnabled(false);
  document.querySelectorAll('.recovery-overlay').forEach((o) => o.remove());
});

test('every menu id acts once; buttons are clicked, the check items flip their settings; other ids do nothing', () => {
  assert.deepEqual([...MENU_IDS].sort(), ['about-app', 'export-presets', 'import-presets', 'record-video', 'redo', 'save-png',
    'toggle-agent-feed', 'toggle-math-mode', 'undo']);
  const settings = () => ({ math: mathMode.visible(), feed: feedEnabled() });
  assert.deepEqual(settings(), { math: false, feed: false });
  for (const id of ['export-presets', 'import-presets', 'save-png', 'record-video', 'toggle-math-mode', 'toggle-agent-feed', 'quit', '__proto__', 42]) handleMenu(id);
  assert.deepEqual(clicks, ['presetexport', 'presetimport', 'download', 'recbtn']);
  assert.deepEqual(settings(), { math: true, feed: true });
  handleMenu('toggle-math-mode');
  assert.deepEqual(settings(), { math: false, feed: true }, 'each item flips only its own setting');
  handleMenu('about-app');
  assert.ok(document.querySelector('.recovery-overlay'), 'About opens');
});

test('while the agreement gate shows only About acts', () => {
  const gate = document.createElement('div');
  gate.className = 'eula-overlay';
  document.body.appendChild(gate);
  handleMenu('export-presets');
  handleMenu('save-png');
  assert.deepEqual(clicks, []);
  handleMenu('about-app');
  assert.ok(document.querySelector('.recovery-overlay'));
});

test('Undo in a focused text field is the field\'s own undo', () => {
  const commands = [];
  document.execCommand = (c) => commands.push(c);
  const field = document.getElementById('presetname');
  field.focus();
  handleMenu('undo');
  handleMenu('redo');
  assert.deepEqual(commands, ['undo', 'redo']);
  field.blur();
  handleMenu('undo');
  assert.deepEqual(commands, ['undo', 'redo'], 'outside a field the scene steps instead');
});

test('a missing owner says so, one notice at a time', async () => {
  const first = notAvailable('PNG export');
  notAvailable('Video recording');
  const notes = [...document.querySelectorAll('.recovery-overlay .recovery-msg')].map((e) => e.textContent);
  assert.deepEqual(notes, ['PNG export is not available yet.']);
  document.querySelector('.recovery-overlay button').click();
  await first;
  notAvailable('Video recording');
  assert.equal(document.querySelector('.recovery-overlay .recovery-msg').textContent, 'Video recording is not available yet.');
  assert.ok(page);
});

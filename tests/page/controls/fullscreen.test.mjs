import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { installFakePage } from '../support/fake-page.mjs';

installFakePage();
const { wireFullscreen } = await import('../../../scripts/controls/view-input.js');

const settle = () => new Promise((r) => setImmediate(r));

// A render window's page with the shell's window interface of a test's own: `state` is what the
// window system reports, `report(on)` a state event, and `read` may hold an isFullscreen answer.
function hostedPage(state, { read } = {}) {
  const { window: win } = new JSDOM('<!doctype html><body><button id="fullscreen-btn"></button><aside><input id="presetname"><input id="other"></aside></body>');
  win.requestAnimationFrame = () => 0;
  win.setTimeout = () => 0;
  const asked = [];
  const handlers = [];
  let resizes = 0;
  const hw = {
    isFullscreen: () => (read ? read() : Promise.resolve(state)),
    setFullscreen: async (on) => { asked.push(on); },
    onFullscreenChanged: async (fn) => { handlers.push(fn); return () => {}; },
  };
  wireFullscreen({ resize: () => { resizes += 1; }, win, doc: win.document, hw });
  return {
    asked,
    doc: win.document,
    get resizes() { return resizes; },
    shown: () => win.document.body.classList.contains('fullscreen'),
    click: () => win.document.getElementById('fullscreen-btn').click(),
    report(on) {
      state = on;
      for (const fn of handlers) fn(on);
    },
  };
}

test('the layout follows the window\'s state reports, never the ask', async () => {
  const p = hostedPage(false);
  await settle();
  p.click();
  await settle();
  assert.deepEqual(p.asked, [true]);
  assert.equal(p.shown(), false, 'an ask the window manager ignores changes no layout');
  p.report(true);
  assert.equal(p.shown(), true);
  assert.equal(p.resizes, 1, 'the canvases are sized for the new layout');
  p.click();
  await settle();
  assert.deepEqual(p.asked, [true, false], 'the button asks for the opposite of the real state');
  assert.equal(p.shown(), true);
  p.report(false); // Esc, F11 or the window manager's own controls
  assert.equal(p.shown(), false);
  p.report(false);
  assert.equal(p.resizes, 2, 'a report of the state already shown changes nothing');
});

test('at wiring the layout takes the window\'s state; a report during that read wins', async () => {
  const full = hostedPage(true);
  await settle();
  assert.equal(full.shown(), true);

  let answer;
  const racing = hostedPage(true, { read: () => new Promise((r) => { answer = r; }) });
  await settle();
  racing.report(false);
  answer(true); // the read's answer was made before the report
  await settle();
  assert.equal(racing.shown(), false);
});

test('a field focused before full screen has the focus again after it', async () => {
  const p = hostedPage(false);
  await settle();
  const field = p.doc.getElementById('presetname');
  // The hidden sidebar blurs its field, as the engine does when the full-screen layout applies.
  const enter = () => { p.report(true); p.doc.activeElement?.blur(); };
  field.focus();
  enter();
  assert.equal(p.doc.activeElement, p.doc.body);
  p.report(false);
  assert.equal(p.doc.activeElement, field, 'the field is focused again');

  // Something the user focused meanwhile keeps the focus; a later round starts afresh.
  field.focus();
  enter();
  p.doc.getElementById('other').focus();
  p.report(false);
  assert.equal(p.doc.activeElement.id, 'other');
  p.doc.activeElement.blur();
  enter();
  p.report(false);
  assert.equal(p.doc.activeElement, p.doc.body, 'nothing was focused when full screen began');
});

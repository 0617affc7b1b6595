import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { confirmDialog, infoDialog } from '../../../scripts/core/confirm-dialog.js';

let dom;
function installDom() {
  dom = new JSDOM('<!doctype html><body><input id="elsewhere"></body>');
  globalThis.document = dom.window.document;
  globalThis.window = dom.window;
}
function removeDom() {
  delete globalThis.document;
  delete globalThis.window;
}
const key = (k) =>
  document.body.dispatchEvent(new dom.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const click = (el) => {
  el.dispatchEvent(new dom.window.MouseEvent('mousedown', { bubbles: true }));
  el.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true }));
};
const cards = () => [...document.querySelectorAll('.recovery-overlay')];

beforeEach(installDom);

test('confirmation defaults: title, two buttons in order, no message line, focus on confirm', async () => {
  const p = confirmDialog();
  const [ov] = cards();
  assert.equal(ov.querySelector('.recovery-title').textContent, 'Are you sure?');
  assert.equal(ov.querySelector('.recovery-msg'), null);
  assert.deepEqual([...ov.querySelectorAll('button')].map((b) => b.textContent), ['Cancel', 'Confirm']);
  assert.equal(document.activeElement.textContent, 'Confirm');
  click(ov.querySelector('.recovery-restore'));
  assert.equal(await p, true);
  assert.equal(cards().length, 0);
});

test('confirmation answers: buttons, Enter, Escape, the dimmed area and a click inside the card', async () => {
  const cases = [
    ['cancel button', (ov) => click(ov.querySelector('.recovery-fresh')), false],
    ['confirm button', (ov) => click(ov.querySelector('.recovery-restore')), true],
    ['Enter with focus elsewhere', () => { document.getElementById('elsewhere').focus(); key('Enter'); }, true],
    ['Escape', () => key('Escape'), false],
    ['backdrop', (ov) => click(ov), false],
    ['Enter on the focused cancel button', (ov) => { ov.querySelector('.recovery-fresh').focus(); key('Enter'); }, false],
  ];
  for (const [name, act, want] of cases) {
    const p = confirmDialog({ title: 't', message: 'm' });
    const [ov] = cards();
    click(ov.querySelector('.recovery-modal'));
    assert.equal(cards().length, 1, `${name}: a click inside the card answers nothing`);
    act(ov);
    assert.equal(await p, want, name);
    assert.equal(cards().length, 0, `${name}: overlay removed`);
  }
});

test('Tab keeps the focus on the dialog buttons', async () => {
  const p = confirmDialog();
  const names = [];
  for (let i = 0; i < 3; i++) {
    key('Tab');
    names.push(document.activeElement.textContent);
  }
  assert.deepEqual(names, ['Cancel', 'Confirm', 'Cancel']);
  key('Enter');
  assert.equal(await p, false, 'Enter on the focused Cancel cancels');
});

test('a notice is dismissed by its button, Enter, Escape and the backdrop', async () => {
  for (const act of [(ov) => click(ov.querySelector('button')), () => key('Enter'), () => key('Escape'), (ov) => click(ov)]) {
    const p = infoDialog({ message: 'x' });
    const [ov] = cards();
    assert.equal(ov.querySelector('.recovery-title').textContent, 'Notice');
    assert.equal(ov.querySelector('button').textContent, 'OK');
    act(ov);
    assert.equal(await p, undefined);
    assert.equal(cards().length, 0);
  }
});

test('two stacked dialogs need two answers, the top one first', async () => {
  const first = confirmDialog({ title: 'first' });
  const second = confirmDialog({ title: 'second' });
  let firstDone = false;
  first.then(() => { firstDone = true; });
  key('Enter');
  assert.equal(await second, true);
  await Promise.resolve();
  assert.equal(firstDone, false, 'one Enter answered only the top dialog');
  assert.equal(cards().length, 1);
  key('Escape');
  assert.equal(await first, false);
  assert.equal(cards().length, 0);
});

test('markup in texts is shown literally', async () => {
  const p = confirmDialog({ title: '<b>t</b>', message: '<img src=x onerror=alert(1)>', confirmLabel: '<i>ok</i>' });
  const [ov] = cards();
  assert.equal(ov.querySelector('img'), null);
  assert.equal(ov.querySelector('.recovery-msg').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(ov.querySelector('.recovery-title').textContent, '<b>t</b>');
  key('Escape');
  await p;
});

test('without a document both resolve at once; a confirmation with its default result', async () => {
  removeDom();
  assert.equal(await confirmDialog({ defaultResult: true }), true);
  assert.equal(await confirmDialog(), false);
  assert.equal(await infoDialog({ title: 'x' }), undefined);
});

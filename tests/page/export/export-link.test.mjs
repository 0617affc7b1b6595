import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installScenePage } from '../support/scene-page.mjs';
import { setRecording, setRemoteExport, wirePngControls } from '../../../scripts/export/export-controls.js';
import { wireRecordControls } from '../../../scripts/export/video-record.js';
import {
  ANSWER_MS, REQUEST_EVENT, STATUS_EVENT, answerRequest, installExportLink, takeStatus, _resetExportLinkForTests,
} from '../../../scripts/export/export-link.js';

let page;
let sent; // events this window sent: {to, event, payload}
let handlers; // event → listener

beforeEach((t) => {
  page = installScenePage();
  for (const m of ['log', 'warn', 'error']) t.mock.method(console, m, () => {});
  sent = [];
  handlers = new Map();
  page.window.__ZELV_HOST__ = {
    core: { invoke: async () => null },
    event: {
      listen: async (event, fn) => {
        handlers.set(event, fn);
        return () => handlers.delete(event);
      },
      emitTo: async (to, event, payload) => {
        sent.push({ to, event, payload: JSON.parse(JSON.stringify(payload)) });
      },
    },
  };
  wirePngControls();
  wireRecordControls();
});

afterEach(() => {
  _resetExportLinkForTests();
  setRemoteExport(null);
  setRecording(false);
  delete page.window.__ZELV_CONTROLS_WINDOW_ALIVE;
});

const $ = (id) => page.window.document.getElementById(id);
const flush = () => new Promise((r) => setImmediate(r));

test('panel: the buttons send their own fields; a request nobody takes up ends in its failure line, and a late answer is dropped', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  await installExportLink({ panel: true });
  assert.ok(handlers.has(STATUS_EVENT));
  for (const [id, v] of Object.entries({ pngres: 'custom', pngw: '640', pngh: '360', pngppi: '300', recres: '720p', recfps: '24' })) $(id).value = v;
  const cases = [
    { button: 'download', op: 'png', form: { pngres: 'custom', pngw: '640', pngh: '360', pngppi: '300' }, status: 'dlstatus', line: 'export failed: the main window did not answer' },
    { button: 'downloadSvg', op: 'svg', form: { pngres: 'custom', pngw: '640', pngh: '360', pngppi: '300' }, status: 'dlstatus', line: 'SVG export failed: the main window did not answer' },
    { button: 'recbtn', op: 'video', form: { recres: '720p', recfps: '24', recframes: '180', recbitrate: '6', recformat: 'mp4' }, status: 'recstatus', line: 'recording failed: the main window did not answer' },
  ];
  for (const c of cases) {
    sent = [];
    $(c.button).click();
    await flush();
    assert.deepEqual(sent.map((m) => [m.to, m.event, m.payload.op, m.payload.form]), [['main', REQUEST_EVENT, c.op, c.form]], c.op);
    if (c.op !== 'video') assert.equal($(c.button).disabled, true, `${c.op}: disabled while the render window works`);
    t.mock.timers.tick(ANSWER_MS);
    assert.equal($(c.status).textContent, c.line);
    assert.equal($(c.button).disabled, false);
    takeStatus({ replyTo: sent[0].payload.id, op: c.op, done: true, line: ['Saved ', { code: '/x.png' }] });
    assert.equal($(c.status).textContent, c.line, `${c.op}: an answer after the time-out changes nothing`);
  }
});

test('panel: the render window\'s lines are shown as they come, the path in a code element, the record button following its recording', async () => {
  await installExportLink({ panel: true });
  $('recbtn').click();
  await flush();
  const replyTo = sent[0].payload.id;
  takeStatus({ replyTo, op: 'video', done: false, line: [{ spinner: true }, 'recording 10%'], recording: true });
  assert.equal($('recstatus').querySelector('.spinner') !== null, true);
  assert.equal($('recbtn').textContent, 'Stop recording');
  takeStatus({ replyTo, op: 'video', done: true, line: ['Saved ', { code: '<b>/v.mp4</b>' }, ' 1.0 MB 640×360 MP4'], recording: false });
  assert.equal($('recstatus').querySelector('code').textContent, '<b>/v.mp4</b>');
  assert.equal($('recstatus').textContent, 'Saved <b>/v.mp4</b> 1.0 MB 640×360 MP4');
  assert.equal($('recbtn').textContent, 'Record video');
});

test('render window: a request is refused while a recording runs, and none is taken up while the panel is closed', async () => {
  setRecording(true);
  await answerRequest({ id: 1, op: 'png', form: {} });
  assert.deepEqual(sent, [], 'no panel window: nothing is done or sent');
  page.window.__ZELV_CONTROLS_WINDOW_ALIVE = true;
  for (const op of ['png', 'svg']) await answerRequest({ id: 2, op, form: {} });
  await flush();
  assert.deepEqual(sent.map((m) => [m.to, m.event, m.payload.done, m.payload.refused, m.payload.line]), [
    ['controls', STATUS_EVENT, true, true, ['refused: the main window is busy with another export or a recording']],
    ['controls', STATUS_EVENT, true, true, ['refused: the main window is busy with another export or a recording']],
  ]);
  sent = [];
  for (const bad of [null, { id: 'x', op: 'png' }, { id: 3, op: 'toString' }]) await answerRequest(bad);
  await flush();
  assert.deepEqual(sent, []);
});

test('the native size hint: wired as the panel it shows the render window\'s canvas; the render window answers with its own', async () => {
  $('pngres').value = 'native';
  handlers.clear();
  wirePngControls({ panel: true });
  assert.ok(!handlers.has('export:canvas-size-request'), 'the panel answers no size question');
  handlers.get('sync:state')({ payload: {} });
  await flush();
  assert.deepEqual(sent.map((m) => [m.to, m.event]), [['main', 'export:canvas-size-request']]);
  handlers.get('export:canvas-size')({ payload: { width: 1280, height: 720 } });
  assert.match($('pngsizehint').textContent, /^1280×720 px/);

  sent = [];
  handlers.clear();
  wirePngControls({ panel: false });
  handlers.get('export:canvas-size-request')({ payload: null });
  await flush();
  assert.deepEqual(sent.filter((m) => m.event === 'export:canvas-size').map((m) => m.to), ['controls']);
});

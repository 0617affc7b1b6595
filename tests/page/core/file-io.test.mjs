import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { openFile } from '../../../scripts/core/file-open.js';
import { saveFile, extensionOf } from '../../../scripts/core/file-save.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';

const realFetch = globalThis.fetch;
let requests;
let replies;

// The host as the page sees it: the token command and a scripted /api.
function host() {
  globalThis.window = { __ZELV_HOST__: { core: { invoke: async () => 't'.repeat(64) } } };
  globalThis.fetch = async (path, opts = {}) => {
    const url = new URL(path, 'http://h');
    const body = opts.body instanceof Blob ? Buffer.from(await opts.body.arrayBuffer()).toString() : opts.body;
    requests.push({ method: opts.method || 'GET', path: url.pathname, query: Object.fromEntries(url.searchParams), raw: url.search, headers: opts.headers || {}, body });
    const r = replies.shift() || [200, ''];
    return new Response(r[1], { status: r[0] });
  };
}

beforeEach(() => {
  _resetTokenForTests();
  requests = [];
  replies = [];
  host();
});
afterEach(() => {
  delete globalThis.window;
  delete globalThis.document;
  globalThis.fetch = realFetch;
});

test('openFile asks the panel with the filter, then reads the chosen file', async () => {
  replies = [[200, ' /home/u/a b.svg\n'], [200, '<svg/>']];
  const f = await openFile({ extensions: ['svg'], description: 'SVG image' });
  assert.equal(requests[0].raw, '?ext=svg&description=SVG%20image');
  assert.equal(requests[1].raw, `?path=${encodeURIComponent('/home/u/a b.svg')}`);
  assert.equal(requests[1].query.path, '/home/u/a b.svg');
  assert.equal(requests[0].headers.Authorization, `Bearer ${'t'.repeat(64)}`);
  assert.deepEqual({ name: f.name, path: f.path, text: Buffer.from(f.bytes).toString() }, { name: 'a b.svg', path: '/home/u/a b.svg', text: '<svg/>' });

  replies = [[204, null]];
  assert.equal(await openFile(), null);
  assert.equal(requests[2].raw, '?ext=&description=Files');
  replies = [[204, null]];
  await openFile({ extensions: ['json', '', 'png'] });
  assert.deepEqual(requests[3].query, { ext: 'json,png', description: 'json, png' });

  replies = [[200, 'C:\\dir\\x.json'], [200, '{}']];
  assert.equal((await openFile()).name, 'x.json');
});

test('openFile and saveFile reject with the host status and text', async () => {
  const cases = [
    [() => openFile(), [[403, 'forbidden']], 'open dialog failed (403): forbidden'],
    [() => openFile(), [[200, '  ']], 'open dialog returned an empty path'],
    [() => openFile(), [[200, '/etc/hosts'], [400, 'unsafe path: path lives under a protected system directory']],
      'file read failed (400): unsafe path: path lives under a protected system directory'],
    [() => saveFile('a.png', 'x'), [[401, 'unauthorized']], 'save dialog failed (401): unauthorized'],
    [() => saveFile('a.png', 'x'), [[200, '']], 'save dialog returned an empty path'],
    [() => saveFile('a.png', 'x'), [[200, '/etc/x'], [400, 'unsafe path: path lives under a protected system directory']],
      'file write failed (400): unsafe path: path lives under a protected system directory'],
  ];
  for (const [run, scripted, message] of cases) {
    replies = [...scripted];
    await assert.rejects(run(), { message });
  }
});

test('saveFile proposes the name, filters by the extension and counts the bytes', async () => {
  replies = [[200, '/home/u/p.json'], [200, '1234']];
  const blob = new Blob(['{"a":1}'], { type: 'application/json' });
  assert.deepEqual(await saveFile('presets.json', blob, { extension: 'json' }), { path: '/home/u/p.json', bytesWritten: 1234, cancelled: false });
  assert.deepEqual(requests[0].query, { suggested: 'presets.json', ext: 'json' });
  assert.equal(requests[1].method, 'PUT');
  assert.equal(requests[1].headers['content-type'], 'application/json');
  assert.equal(requests[1].body, '{"a":1}');

  replies = [[200, '/n'], [200, '']];
  assert.equal((await saveFile('notes', 'héllo')).bytesWritten, 6, 'an empty reply counts the UTF-8 bytes');
  assert.deepEqual(requests[2].query, { suggested: 'notes' });
  replies = [[200, '/n'], [200, 'ok']];
  await saveFile('calibration.md', '# r', 'text/markdown');
  assert.equal(requests[4].query.ext, 'md');
  assert.equal(requests[5].headers['content-type'], 'application/octet-stream');
  replies = [[204, null]];
  assert.deepEqual(await saveFile('a.b.png', 'x'), { path: null, bytesWritten: 0, cancelled: true });
  assert.equal(requests[6].query.ext, 'png');

  for (const [name, ext] of [['frame.png', 'png'], ['a.b.png', 'png'], ['notes', ''], ['dir.x/notes', ''], ['end.', ''], ['a\\b', '']]) {
    assert.equal(extensionOf(name), ext, name);
  }
});

test('outside the host: a dismissed picker resolves null; a save is a download', async (t) => {
  const dom = new JSDOM('<!doctype html><body></body>');
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let clicked = null;
  dom.window.HTMLInputElement.prototype.click = function click() { clicked = this; };
  const pending = openFile({ extensions: ['json', 'png'] });
  assert.equal(clicked.accept, '.json,.png');
  dom.window.dispatchEvent(new dom.window.Event('focus'));
  t.mock.timers.tick(249);
  assert.ok(document.body.contains(clicked), 'still waiting just before 250 ms');
  t.mock.timers.tick(1);
  assert.equal(await pending, null);
  assert.ok(!document.body.contains(clicked), 'the input is removed');

  const second = openFile();
  clicked.dispatchEvent(new dom.window.Event('cancel'));
  assert.equal(await second, null, 'the input\'s own cancel answers at once');

  const urls = [];
  globalThis.URL.createObjectURL = () => 'blob:x';
  globalThis.URL.revokeObjectURL = (u) => urls.push(u);
  let downloaded = null;
  dom.window.HTMLAnchorElement.prototype.click = function click() { downloaded = this.download; };
  assert.deepEqual(await saveFile('zelv.png', 'abc'), { path: null, bytesWritten: 3, cancelled: false });
  assert.equal(downloaded, 'zelv.png');
  t.mock.timers.tick(1000);
  assert.deepEqual(urls, ['blob:x']);
});

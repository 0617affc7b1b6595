import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { _resetForTests, checkDataFolder, dataFolderMessage, NOTICE_TITLE } from '../../../scripts/core/data-folder.js';
import { _resetTokenForTests } from '../../../scripts/core/runtime.js';

const realFetch = globalThis.fetch;
let asked;

/** A host whose GET /api/data-folder answers `reply` (a function: throw for an unreachable host). */
function host(reply) {
  const dom = new JSDOM('<!doctype html><body></body>');
  globalThis.document = dom.window.document;
  globalThis.window = Object.assign(dom.window, { __ZELV_HOST__: { core: { invoke: async () => 't'.repeat(64) } } });
  globalThis.fetch = async (path) => {
    asked.push(path);
    return reply();
  };
}
const notices = () => [...document.querySelectorAll('.recovery-overlay')];

beforeEach(() => {
  asked = [];
  _resetForTests();
  _resetTokenForTests();
});
afterEach(() => {
  delete globalThis.window;
  delete globalThis.document;
  globalThis.fetch = realFetch;
});

test('the notice names the folder and the reason, or says there is none; a writable folder or a stray answer says nothing', () => {
  const cases = [
    [{ path: '/home/u/.zelvora-lab', writable: false, error: 'Read-only file system' },
      /^Zelvora Lab cannot write its data folder \/home\/u\/\.zelvora-lab: Read-only file system\. .*agreement.*presets.*session.*crash.*agents/],
    [{ path: '/home/u/.zelvora-lab', writable: false, error: 'No space left on device' },
      /^Zelvora Lab cannot write its data folder \/home\/u\/\.zelvora-lab: No space left on device\. .*agents cannot find the running studio/],
    [{ path: '/home/u/.zelvora-lab', writable: false, error: 'a link to a missing folder (/media/usb/zl)' },
      /data folder \/home\/u\/\.zelvora-lab: a link to a missing folder \(\/media\/usb\/zl\)\. /],
    [{ path: null, writable: false, error: 'could not resolve user home directory' },
      /^Zelvora Lab has no data folder: could not resolve user home directory\. /],
    [{ path: '/d', writable: false }, /data folder \/d: unknown error\./],
    [{ path: '/d', writable: true }, null],
    [null, null],
    ['no', null],
    [{ path: '/d' }, null],
  ];
  for (const [status, want] of cases) {
    const text = dataFolderMessage(status);
    if (want) assert.match(text, want, JSON.stringify(status));
    else assert.equal(text, null, JSON.stringify(status));
  }
});

test('one notice per page for a folder that cannot be written, dismissed by its button; none when the question fails', async () => {
  host(() => Response.json({ path: '/d', writable: false, error: 'Permission denied' }));
  const shown = checkDataFolder();
  for (const end = Date.now() + 5000; !notices().length && Date.now() < end;) await new Promise((r) => setTimeout(r, 5));
  const [card] = notices();
  assert.equal(card.querySelector('.recovery-title').textContent, NOTICE_TITLE);
  assert.match(card.querySelector('.recovery-msg').textContent, /\/d: Permission denied/);
  card.querySelector('button').click();
  assert.equal(await shown, true);
  assert.equal(await checkDataFolder(), false, 'asked once per page');
  assert.deepEqual([notices().length, asked], [0, ['/api/data-folder']]);

  for (const reply of [() => { throw new TypeError('host gone'); }, () => new Response('no', { status: 404 }), () => new Response('{not json')]) {
    _resetForTests();
    host(reply);
    assert.equal(await checkDataFolder(), false);
    assert.equal(notices().length, 0);
  }
});

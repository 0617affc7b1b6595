// The agent activity feed in a real browser behind a stand-in host, with fake timers: off by
// default, the six-toast stack and its timings, labels as text, forwarding while detached, and
// the File menu's check in both directions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, useBrowser, pauseClockAhead } from './support/browser.mjs';

const env = useBrowser();
const KEY = 'zelvoraAgentFeed.v1';

function fakeHostScript(token) {
  window.__hostCalls = [];
  window.__emits = [];
  window.__listeners = {};
  window.__ZELV_HOST__ = {
    core: {
      invoke: async (cmd, args) => {
        window.__hostCalls.push([cmd, args ?? null]);
        return cmd === 'get_api_token' ? token : null;
      },
    },
    event: {
      listen: async (name, fn) => {
        window.__listeners[name] = fn;
        return () => {};
      },
      emit: async () => {},
      emitTo: async (label, name, payload) => {
        window.__emits.push([label, name, payload]);
      },
    },
  };
}

async function openStudio(stored) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  const store = stored === undefined ? {} : { [KEY]: stored };
  await page.addInitScript(fakeHostScript, 'c'.repeat(64));
  await page.route('**/api/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const json = (body) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body });
    if (url.pathname === '/api/store') {
      const key = url.searchParams.get('key');
      if (req.method() === 'PUT') {
        store[key] = req.postData() ?? '';
        return json('{"ok":true}');
      }
      return json(JSON.stringify({ value: store[key] ?? null }));
    }
    if (url.pathname === '/api/eula/status') return json('{"acceptedAt":"2026-12-01T10:00:00+00:00","version":3}');
    if (url.pathname === '/api/state/pending') return json('[]');
    return json('null');
  });
  await page.clock.install();
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'),
    null, { timeout: 60000, polling: 50 });
  await pauseClockAhead(page);
  return { page, problems, store };
}

// Store writes reach the stand-in server through the page's own requests: poll for them.
async function storedBecomes(store, want) {
  const end = Date.now() + 60000;
  while (store[KEY] !== want) {
    if (Date.now() > end) assert.fail(`store ${KEY}: ${store[KEY]}, wanted ${want}`);
    await new Promise((r) => setImmediate(r));
  }
}

const checks = (page) => page.evaluate(() => window.__hostCalls.filter(([c]) => c === 'set_agent_feed_check').map(([, a]) => a.on));
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#agent-feed .agent-toast')].map((t) => ({
  title: t.children[0].textContent, label: t.children[1].textContent, fade: t.classList.contains('fade'),
})));

test('feed off: an agent action makes no element and sends no event; the boot sets the check from the store', async () => {
  const { page, problems } = await openStudio();
  assert.deepEqual(await checks(page), [false]);
  await page.evaluate(() => {
    window.__zelv.feed.note('Opened camera tab');
    window.__zelv.ui.tab('camera');
  });
  assert.equal(await page.evaluate(() => document.getElementById('agent-feed')), null);
  assert.deepEqual(await page.evaluate(() => window.__emits.filter(([, n]) => n === 'agent:feed')), []);
  assert.equal(await page.evaluate(() => window.__zelv.feed.enabled()), false);
  assert.deepEqual(problems, []);
  await page.close();

  const on = await openStudio('1');
  assert.deepEqual(await checks(on.page), [true], 'a stored "1" checks the menu item at boot');
  await on.page.close();
});

test('feed on: six toasts at most, fade at 7000 ms, gone at 7800 ms, labels shown as text', async () => {
  const { page, problems, store } = await openStudio();
  await page.evaluate(() => window.__zelv.feed.enable(true));
  await storedBecomes(store, '1');
  assert.deepEqual(await checks(page), [false, true]);

  await page.evaluate(() => {
    for (let i = 1; i <= 6; i++) window.__zelv.feed.note(`step ${i}`);
  });
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__zelv.feed.note('<img src=x onerror="window.__pwned=1"><b>bold</b>'));
  let t = await toasts(page);
  assert.equal(t.length, 6, 'the seventh removes the first at once');
  assert.deepEqual(t.map((x) => x.label), ['step 2', 'step 3', 'step 4', 'step 5', 'step 6', '<img src=x onerror="window.__pwned=1"><b>bold</b>']);
  assert.ok(t.every((x) => x.title === '✦ Agent'));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-feed img, #agent-feed b').length), 0);

  const box = await page.evaluate(() => {
    const f = document.getElementById('agent-feed');
    const r = f.getBoundingClientRect();
    return { left: r.left, bottom: innerHeight - r.bottom, width: r.width, z: getComputedStyle(f).zIndex, events: getComputedStyle(f).pointerEvents };
  });
  assert.deepEqual(box, { left: 8, bottom: 8, width: 304, z: '9000', events: 'none' });
  await page.screenshot({ path: join(ART, 'agent-feed-toasts.png') });

  await page.clock.runFor(5999); // 6999 ms after the first six
  assert.equal((await toasts(page)).filter((x) => x.fade).length, 0);
  await page.clock.runFor(1);
  assert.equal((await toasts(page)).filter((x) => x.fade).length, 5, '7000 ms: the five older ones fade');
  await page.clock.runFor(799);
  assert.equal((await toasts(page)).length, 6);
  await page.clock.runFor(1);
  t = await toasts(page);
  assert.equal(t.length, 1, '7800 ms: removed');
  await page.clock.runFor(7000);
  assert.equal((await toasts(page)).length, 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await page.evaluate(() => {
    window.__zelv.feed.note('a');
    window.__zelv.feed.note('b');
    window.__zelv.feed.enable(false);
  });
  assert.equal((await toasts(page)).length, 0, 'turning the feed off empties it at once');
  await storedBecomes(store, '0');
  assert.deepEqual(problems, []);
  await page.close();
});

test('detached: toasts go to the control panel window only', async () => {
  const { page } = await openStudio('1');
  await page.evaluate(() => {
    document.body.classList.add('detached');
    window.__zelv.feed.note('Opened camera tab');
  });
  assert.deepEqual(await page.evaluate(() => window.__emits), [['controls', 'agent:feed', { label: 'Opened camera tab' }]]);
  assert.equal(await page.evaluate(() => document.getElementById('agent-feed')), null);
  await page.evaluate(() => {
    document.body.classList.remove('detached');
    window.__zelv.feed.note('back');
  });
  assert.equal((await toasts(page)).length, 1, 'after reattaching the render window shows them again');
  await page.close();
});

test('the "menu" event flips the feed and pushes the new check value', async () => {
  const { page, store } = await openStudio();
  const menu = () => page.evaluate(() => window.__listeners.menu({ payload: 'toggle-agent-feed' }));
  await menu();
  await storedBecomes(store, '1');
  assert.equal(await page.evaluate(() => window.__zelv.feed.enabled()), true);
  await menu();
  await storedBecomes(store, '0');
  assert.deepEqual(await checks(page), [false, true, false]);
  await page.close();
});

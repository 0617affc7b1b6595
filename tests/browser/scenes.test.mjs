// The scene wiring of the boot in a real browser with a stand-in host: each accepted undo push
// schedules the session save and the crash flush, the launch restore offers a crashed scene or
// silently brings back the session, and the undo keys drive the history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/browser.mjs';

const env = useBrowser();

const SESSION_KEY = 'zelvoraLabLastSession.v1';

function fakeHostScript(token) {
  window.__ZELV_HOST__ = {
    core: { invoke: async (cmd) => (cmd === 'get_api_token' ? token : null) },
    event: { listen: async () => () => {}, emit: async () => {}, emitTo: async () => {} },
  };
}

/** Opens the page against a host whose store and recovery file live in `disk`. */
async function openHosted(disk) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.addInitScript(fakeHostScript, 'e'.repeat(64));
  await page.route('**/api/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const json = (body) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body });
    if (url.pathname === '/api/state/crash-recovery') {
      if (req.method() === 'PUT') {
        disk.recovery = req.postData();
        disk.recoveryAt = Date.now();
      }
      if (req.method() === 'DELETE') disk.recovery = null;
      return json(req.method() === 'GET' ? disk.recovery ?? 'null' : '{"ok":true}');
    }
    if (url.pathname === '/api/store') {
      const key = url.searchParams.get('key');
      if (req.method() === 'PUT') {
        disk.store[key] = req.postData() ?? '';
        disk.storedAt[key] = Date.now();
        return json('{"ok":true}');
      }
      return json(JSON.stringify({ value: disk.store[key] ?? null }));
    }
    return route.fulfill({ status: 404, body: 'no route' });
  });
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  return { page, problems };
}

/** Polls `probe` until it gives a truthy value; the page's timers may run late on a loaded machine. */
async function until(probe, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const edit = (page, hue) =>
  page.evaluate(async (h) => {
    const { state } = await import('/scripts/core/state.js');
    const { pushSnapshot } = await import('/scripts/scene/undo.js');
    state.color.hueStart = h;
    return pushSnapshot('slider:color:hueStart');
  }, hue);
const hue = (page) => page.evaluate(async () => (await import('/scripts/core/state.js')).state.color.hueStart);

test('an edit reaches the session key after 600 ms and the recovery file after 1500 ms; the next launch brings it back silently', async () => {
  const disk = { store: {}, storedAt: {}, recovery: null };
  const { page, problems } = await openHosted(disk);
  const pushed = Date.now();
  assert.equal(await edit(page, 0.21), true);
  await until(() => disk.store[SESSION_KEY], 'the session save');
  assert.ok(disk.storedAt[SESSION_KEY] - pushed >= 600, `saved ${disk.storedAt[SESSION_KEY] - pushed} ms after the push`);
  assert.equal(JSON.parse(disk.store[SESSION_KEY]).color.hueStart, 0.21);
  await until(() => disk.recovery, 'the crash flush');
  assert.ok(disk.recoveryAt - pushed >= 1500, `flushed ${disk.recoveryAt - pushed} ms after the push`);
  assert.equal(JSON.parse(disk.recovery).color.hueStart, 0.21);
  // Ctrl+Z undoes to the boot scene; the stores keep the pre-undo scene until the next push.
  await page.keyboard.press('Control+z');
  assert.equal(await hue(page), 0.58);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await hue(page), 0.21);
  await page.close();
  assert.deepEqual(problems, []);

  disk.recovery = null; // a clean exit deletes the file
  const next = await openHosted(disk);
  await next.page.waitForFunction(async () => (await import('/scripts/core/state.js')).state.color.hueStart === 0.21);
  assert.equal(await next.page.locator('.recovery-overlay').count(), 0, 'no prompt after a clean exit');
  await next.page.close();
});

test('a crash file at launch: the prompt offers it, Restore brings it back, the file is consumed', async () => {
  const disk = { store: {}, storedAt: {}, recovery: null };
  const first = await openHosted(disk);
  await edit(first.page, 0.33);
  await until(() => disk.recovery, 'the crash flush');
  await first.page.close({ runBeforeUnload: false });
  disk.store = {}; // no session either: only the crash file can bring the scene back
  const { page, problems } = await openHosted(disk);
  const restore = page.locator('.recovery-overlay .recovery-restore', { hasText: /^Restore/ });
  await restore.waitFor();
  assert.equal(disk.recovery, null, 'deleted before the restore');
  assert.match(await restore.textContent(), /^Restore \(\d+\)$/);
  // The agreement gate may lie above the prompt on a first run; press the button itself.
  await restore.dispatchEvent('click');
  await page.waitForFunction(async () => (await import('/scripts/core/state.js')).state.color.hueStart === 0.33);
  await page.close();
  assert.deepEqual(problems, []);
});

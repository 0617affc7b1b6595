import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, dismissAgreementGate, useBrowser } from './support/browser.mjs';

const env = useBrowser();

const TOKEN = 'f'.repeat(64);

// A stand-in for the shell's page object: records commands, answers the token, and lets the
// test decide what /api answers.
function fakeHostScript(token) {
  window.__hostCalls = [];
  window.__ZELV_HOST__ = {
    core: {
      invoke: async (cmd, args) => {
        window.__hostCalls.push([cmd, args ?? null]);
        if (cmd === 'get_api_token') return token;
        return null;
      },
    },
    event: {
      listen: async (name, handler) => {
        (window.__listeners ||= {})[name] = handler;
        return () => {};
      },
      emit: async () => {},
      emitTo: async () => {},
    },
  };
}

async function openPage(path, { host = false, api = null } = {}) {
  const page = await env.context.newPage();
  const problems = [];
  const logs = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
    if (m.type() === 'log') logs.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  const requests = [];
  if (host) await page.addInitScript(fakeHostScript, TOKEN);
  if (api) {
    await page.route('**/api/**', async (route) => {
      const req = route.request();
      requests.push({ method: req.method(), url: new URL(req.url()).pathname + new URL(req.url()).search, auth: req.headers().authorization, body: req.postData() });
      const [status, body] = api(req);
      await route.fulfill({ status, contentType: 'application/json; charset=utf-8', body });
    });
  }
  await page.goto(`${env.url}${path}`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'), null, { timeout: 60000 });
  return { page, problems, requests, logs };
}

test('a plain browser boots to "init() returned cleanly" with no console error, gate up', async () => {
  const { page, problems } = await openPage('/index.html');
  const trace = await page.locator('#boot-err').textContent();
  assert.equal(trace, 'modules loaded; hydrating store…\nstore hydrated; calling init()\ninit() returned cleanly\n');
  const info = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    return {
      version: window.ZELVORA_LAB_VERSION,
      type: state.type,
      seed: state.seed,
      nOuter: state.params.nOuter,
      controls: document.body.classList.contains('win-controls'),
    };
  });
  assert.deepEqual(info, { version: (await import('../../scripts/version.js')).VERSION, type: 'fractal-phyllotaxis', seed: 42, nOuter: 120, controls: false });
  await page.locator('.eula-overlay').waitFor();
  assert.equal(await page.locator('.eula-agree').isDisabled(), true);
  assert.equal(await page.locator('.eula-hint').textContent(), 'Scroll to the bottom to continue.');
  assert.equal(await page.locator('.eula-body h1').first().textContent(), 'Zelvora Lab End-User License Agreement');
  assert.equal(await page.locator('.eula-body h2').count(), 19);
  assert.equal(await page.locator('.eula-body a[href^="https://"]').count(), 3);
  await page.screenshot({ path: join(ART, 'eula-gate.png') });
  // The native context menu stays available outside the host.
  const prevented = await page.evaluate(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('stage').dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, false);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('boot-err')).display === 'none');
  assert.deepEqual(problems, []);
  await page.close();
});

test('Agree is enabled only near the end; Escape does not dismiss; Disagree outside the host keeps the gate', async () => {
  const { page } = await openPage('/index.html');
  await page.locator('.eula-overlay').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.eula-overlay').count(), 1);
  await page.locator('.eula-disagree').click();
  assert.equal(await page.locator('.eula-overlay').count(), 1);
  await page.locator('.eula-body').evaluate((b) => { b.scrollTop = b.scrollHeight - b.clientHeight - 40; });
  await page.waitForTimeout(50);
  assert.equal(await page.locator('.eula-agree').isDisabled(), true);
  await page.locator('.eula-body').evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await page.waitForFunction(() => !document.querySelector('.eula-agree').disabled);
  assert.equal(await page.locator('.eula-hint').textContent(), 'You may now Agree to continue.');
  await page.locator('.eula-agree').click();
  await page.locator('.eula-overlay').waitFor({ state: 'detached' });
  await page.close();
});

test('?window=controls hides the render area and the Math Mode parts; another role is a render window', async () => {
  const { page, problems } = await openPage('/index.html?window=controls');
  const r = await page.evaluate(() => ({
    cls: document.body.classList.contains('win-controls'),
    main: getComputedStyle(document.querySelector('main')).display,
    aside: getComputedStyle(document.querySelector('aside')).display,
    columns: getComputedStyle(document.body).gridTemplateColumns.split(' ').length,
    panel: document.getElementById('math-mode-panel').style.display,
    card: document.getElementById('math-info-card').style.display,
  }));
  assert.deepEqual(r, { cls: true, main: 'none', aside: 'block', columns: 1, panel: 'none', card: 'none' });
  assert.deepEqual(problems, []);
  await page.close();
  const other = await openPage('/index.html?window=anything-else');
  assert.equal(await other.page.evaluate(() => document.body.classList.contains('win-controls')), false);
  assert.equal(await other.page.locator('main').isVisible(), true);
  await other.page.close();
});

test('inside a host: a covering record shows no gate and the store hydrates with the token', async () => {
  const { page, requests, problems, logs } = await openPage('/index.html', {
    host: true,
    api: (req) => {
      const u = new URL(req.url());
      if (u.pathname === '/api/eula/status') return [200, '{"acceptedAt":"2026-12-01T10:00:00+00:00","version":3}'];
      if (u.pathname === '/api/store') return [200, JSON.stringify({ value: u.searchParams.get('key') === 'zelvoraLabLastFractalType.v1' ? 'mandelbulb' : null })];
      if (u.pathname === '/api/audio/devices') return [200, '[]'];
      if (u.pathname === '/api/state/crash-recovery') return [200, 'null'];
      if (u.pathname === '/api/state') return [200, '{"ok":true}'];
      if (u.pathname === '/api/state/pending') return [200, '[]'];
      if (u.pathname === '/api/data-folder') return [200, '{"path":"/home/u/.zelvora-lab","writable":true}'];
      return [404, '"no route"'];
    },
  });
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.eula-overlay').count(), 0);
  const calls = await page.evaluate(() => window.__hostCalls.map((c) => c[0]));
  assert.equal(calls.filter((c) => c === 'get_api_token').length, 1);
  assert.ok(requests.length >= 2 && requests.every((r) => r.auth === `Bearer ${TOKEN}`));
  assert.ok(requests.some((r) => r.url === '/api/store?key=zelvoraLabLastFractalType.v1'));
  const { type, p } = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    return { type: state.type, p: state.params };
  });
  assert.equal(type, 'mandelbulb', 'the stored last type is applied');
  assert.equal(p.iterations, 10);
  // Inside a release build the canvas has no native context menu, text fields keep theirs.
  const prevented = await page.evaluate(() => ['stage', 'presetname'].map((id) => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById(id).dispatchEvent(ev);
    return ev.defaultPrevented;
  }));
  assert.deepEqual(prevented, [true, false]);
  // The capture's state events are written to the console under their own label.
  await page.evaluate(() => window.__listeners['audio:system:state']({ payload: 'started' }));
  for (const end = Date.now() + 60000; !logs.some((l) => l.includes('system:state')) && Date.now() < end;) await page.waitForTimeout(50);
  assert.ok(logs.includes('audio:system:state: started'), JSON.stringify(logs.filter((l) => l.includes('system'))));
  assert.deepEqual(problems, []);
  await page.close();
});

test('inside a host: an old record shows the gate, Agree posts version 3, links go to open_url, Disagree to eula_decline', async () => {
  for (const record of ['{"version":2}', '{"version":"3"}', '7', '{broken']) {
    const { page, requests } = await openPage('/index.html', {
      host: true,
      api: (req) => {
        const u = new URL(req.url());
        if (u.pathname === '/api/eula/status') return [200, record];
        if (u.pathname === '/api/eula/accept') return [200, '{"ok":true,"version":3}'];
        return [200, '{"value":null}'];
      },
    });
    await page.locator('.eula-overlay').waitFor();
    if (record !== '{"version":2}') { await page.close(); continue; }
    await page.locator('.eula-body a', { hasText: 'privacy policy' }).click();
    await page.locator('.eula-disagree').click();
    await page.locator('.eula-body').evaluate((b) => { b.scrollTop = b.scrollHeight; });
    await page.waitForFunction(() => !document.querySelector('.eula-agree').disabled);
    await page.locator('.eula-agree').click();
    await page.locator('.eula-overlay').waitFor({ state: 'detached' });
    // The gate's own commands; the boot's menu-check pushes are not the gate's.
    const calls = await page.evaluate(() => window.__hostCalls.filter((c) => c[0] === 'open_url' || c[0].startsWith('eula_')));
    assert.deepEqual(calls, [['open_url', { url: 'https://zelvoralab.example/privacy' }], ['eula_decline', {}]]);
    const accept = requests.find((r) => r.url === '/api/eula/accept');
    assert.equal(accept.method, 'POST');
    assert.equal(accept.body, '{"version":3}');
    assert.equal(accept.auth, `Bearer ${TOKEN}`);
    await page.close();
  }
});

test('About: version, no API box outside the host; Escape and the backdrop close; notices open in a frame', async () => {
  const { page } = await openPage('/index.html');
  await dismissAgreementGate(page);
  const open = () => page.evaluate(async () => (await import('/scripts/controls/about-dialog.js')).showAboutDialog());
  await open();
  assert.equal(await page.locator('.recovery-modal .recovery-msg').textContent(), 'Version 3.3.0');
  assert.equal(await page.locator('.about-api').isVisible(), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.recovery-overlay').count(), 0);
  await open();
  await page.locator('.recovery-modal').click();
  assert.equal(await page.locator('.recovery-overlay').count(), 1, 'a click inside the card keeps it');
  await page.mouse.click(5, 5);
  assert.equal(await page.locator('.recovery-overlay').count(), 0);
  await open();
  await page.locator('text=Third-party licenses').click();
  assert.equal(await page.locator('.recovery-overlay').count(), 0);
  const frame = page.frameLocator('.eula-overlay iframe');
  await frame.locator('h2', { hasText: 'three.js' }).waitFor();
  assert.equal(await page.locator('.eula-overlay iframe').getAttribute('sandbox'), 'allow-same-origin');
  await page.screenshot({ path: join(ART, 'third-party-notices.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.eula-overlay').count(), 0);
  await page.close();
});

test('About inside a host shows the masked token and copies the real one', async () => {
  const { page } = await openPage('/index.html', { host: true, api: () => [200, '{"version":3}'] });
  await env.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.url });
  await page.evaluate(async () => (await import('/scripts/controls/about-dialog.js')).showAboutDialog());
  await page.locator('.about-api').waitFor({ state: 'visible' });
  const rows = await page.locator('.about-api-row span:nth-child(2)').allTextContents();
  assert.deepEqual(rows, [env.url, '•'.repeat(64)]);
  await page.screenshot({ path: join(ART, 'about-hosted.png') });
  // "Copied" shows for a moment only: every text the button takes is kept, so a crowded machine's
  // late look cannot miss it.
  await page.evaluate(() => {
    const btn = document.querySelectorAll('.about-api-row button')[1];
    window.__copyTexts = [];
    new MutationObserver(() => window.__copyTexts.push(btn.textContent)).observe(btn, { subtree: true, childList: true, characterData: true });
  });
  await page.locator('.about-api-row').nth(1).locator('button').click();
  await page.waitForFunction(() => window.__copyTexts.includes('Copied'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), TOKEN);
  await page.close();
});

test('errors after boot reach the pane, which the boot timer still hides', async () => {
  const page = await env.context.newPage();
  // The failure is thrown from a timer set the moment init() returns, so it always lands before
  // the pane's hide timer, however slowly the machine runs.
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!document.getElementById('boot-err')?.textContent.includes('init() returned cleanly')) return;
      observer.disconnect();
      setTimeout(() => { throw new Error('late failure'); });
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err').textContent.startsWith('ERROR: late failure'));
  const text = await page.locator('#boot-err').textContent();
  assert.match(text, /^ERROR: late failure\n\nat \?:\d+:\d+$/, "a script without a file name shows ?");
  await page.waitForFunction(() => getComputedStyle(document.getElementById('boot-err')).display === 'none');
  await page.evaluate(() => { Promise.reject(new Error('nobody caught me')); });
  await page.waitForFunction(() => document.getElementById('boot-err').textContent === 'PROMISE REJECTION: nobody caught me');
  assert.equal(await page.locator('#boot-err').isVisible(), true);
  await page.close();
});

test("the PNG size hint at boot names the canvas as laid out, not the unsized 300 × 150 element", async () => {
  const api = (lastType) => (req) => {
    const u = new URL(req.url());
    if (u.pathname === '/api/eula/status') return [200, '{"acceptedAt":"2026-12-01T10:00:00+00:00","version":3}'];
    if (u.pathname === '/api/store') return [200, JSON.stringify({ value: u.searchParams.get('key') === 'zelvoraLabLastFractalType.v1' ? lastType : null })];
    if (u.pathname === '/api/audio/devices') return [200, '[]'];
    if (u.pathname === '/api/state/crash-recovery') return [200, 'null'];
    if (u.pathname === '/api/state/pending') return [200, '[]'];
    return [200, '{"ok":true}'];
  };
  for (const [what, opts] of [['2D, plain browser', {}], ['3D last type, in a host', { host: true, api: api('mandelbulb') }]]) {
    const { page, problems } = await openPage('/index.html', opts);
    const { want, hint } = await page.evaluate(async () => {
      const { getActiveCanvas } = await import('/scripts/render/recording.js');
      const { state } = await import('/scripts/core/state.js');
      const { getType } = await import('/scripts/core/types.js');
      const deadline = Date.now() + 60000;
      // A 3D type's drawing buffer exists once its renderer has started.
      while (getActiveCanvas().width === 300 && Date.now() < deadline) await new Promise(requestAnimationFrame);
      for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);
      const cv = getActiveCanvas();
      return { want: `${cv.width}×${cv.height} px  •  `, hint: document.getElementById('pngsizehint').textContent, is3d: getType(state.type).renderer };
    });
    assert.notEqual(want, '300×150 px  •  ', `${what}: the canvas is laid out`);
    assert.ok(hint.startsWith(want), `${what}: hint "${hint}", canvas ${want}`);
    assert.deepEqual(problems, [], what);
    await page.close();
  }
});

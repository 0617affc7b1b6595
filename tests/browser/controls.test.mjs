import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, dismissAgreementGate, useBrowser } from './support/browser.mjs';

const env = useBrowser();

// Boots the real document, lifts the agreement gate (not under test here) and installs a
// render function that records the animation frame it ran in, plus an undo recorder.
async function openStudio(page = null) {
  const p = page || (await env.context.newPage());
  await p.setViewportSize({ width: 1100, height: 900 });
  const problems = [];
  p.on('pageerror', (e) => problems.push(String(e)));
  await p.goto(`${env.url}/index.html`);
  await p.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await instrument(p);
  return { page: p, problems };
}
async function instrument(p) {
  await dismissAgreementGate(p);
  await p.evaluate(async () => {
    const c = await import('/scripts/controls/controls.js');
    window.__frame = 0;
    const count = () => { window.__frame++; requestAnimationFrame(count); };
    requestAnimationFrame(count);
    window.__renders = [];
    window.__undo = [];
    c.setRenderFn(() => window.__renders.push(window.__frame));
    c.setControlsHooks({ pushSnapshot: (label) => window.__undo.push(label) });
    window.__state = (await import('/scripts/core/state.js')).state;
  });
}

test('dragging a slider with the mouse writes its state slot and asks for one render per frame', async () => {
  const { page, problems } = await openStudio();
  await page.click('button[data-tab="visual"]');
  const range = page.locator('[data-ctrl="color:sat"] .sl-range');
  const box = await range.boundingBox();
  const y = box.y + box.height / 2;
  const thumbX = box.x + box.width * 0.85;
  await page.evaluate(() => { window.__renders.length = 0; });
  await page.mouse.move(thumbX, y);
  await page.mouse.down();
  for (let i = 1; i <= 30; i++) await page.mouse.move(thumbX - (box.width * 0.6 * i) / 30, y);
  await page.mouse.up();
  // The gesture's undo step and its frames, however late a crowded machine draws them.
  await page.waitForFunction(() => window.__undo.length > 0 && window.__renders.length >= 2);
  const r = await page.evaluate(() => ({
    sat: window.__state.color.sat, renders: window.__renders, undo: window.__undo,
    readout: document.querySelector('[data-ctrl="color:sat"] .sl-val').textContent,
  }));
  assert.ok(r.sat > 0.2 && r.sat < 0.35, `sat followed the drag: ${r.sat}`);
  assert.equal(r.readout, r.sat.toFixed(2));
  assert.ok(r.renders.length >= 2, `renders: ${r.renders.length}`);
  assert.equal(new Set(r.renders).size, r.renders.length, `never two renders in one frame: ${r.renders}`);
  assert.deepEqual(r.undo, ['slider:color:sat'], 'one undo step for the whole gesture');
  await page.screenshot({ path: join(ART, 'controls-visual-tab.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a slider row works from the keyboard: arrows move it, Enter types a value', async () => {
  const { page } = await openStudio();
  await page.click('button[data-tab="camera"]');
  await page.focus('[data-ctrl="view:tx"] .sl-range');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.focus('[data-ctrl="view:scale"] .sl-val');
  await page.keyboard.press('Enter');
  await page.keyboard.type('2.5');
  await page.keyboard.press('Enter');
  const r = await page.evaluate(() => ({ tx: window.__state.view.tx, scale: window.__state.view.scale, undo: window.__undo }));
  assert.equal(r.tx, 2);
  assert.equal(r.scale, 2.5);
  assert.deepEqual(r.undo, ['slider:view:tx', 'slider:view:tx', 'slider:view:scale (typed)']);
  await page.close();
});

test('a sine animator set up through its buttons moves the value within its operating range over time', async () => {
  const { page } = await openStudio();
  await page.click('button[data-tab="visual"]');
  const w = page.locator('[data-ctrl="color:hueStart"]');
  await w.locator('.sl-range-btn').click();
  await w.locator('.sl-bound-min input').fill('0.2');
  await w.locator('.sl-bound-min input').dispatchEvent('change');
  await w.locator('.sl-bound-max input').fill('0.4');
  await w.locator('.sl-bound-max input').dispatchEvent('change');
  await w.locator('.sl-sine').click();
  await w.locator('.sl-speed input[type=number]').fill('1.5');
  await w.locator('.sl-speed input[type=number]').dispatchEvent('change');
  const seen = await page.evaluate(() => new Promise((done) => {
    const out = [];
    const f = () => {
      out.push([window.__state.color.hueStart, document.querySelector('[data-ctrl="color:hueStart"] .sl-val').textContent]);
      if (out.length < 90) requestAnimationFrame(f);
      else done(out);
    };
    requestAnimationFrame(f);
  }));
  const values = seen.map(([v]) => v);
  assert.ok(Math.min(...values) >= 0.2 - 1e-9 && Math.max(...values) <= 0.4 + 1e-9, `${Math.min(...values)}..${Math.max(...values)}`);
  assert.ok(Math.max(...values) - Math.min(...values) > 0.1, 'it moves across the range');
  assert.equal(await w.locator('.sl-sine').textContent(), '■');
  assert.ok(await w.locator('.sl-speed').isVisible());
  await page.screenshot({ path: join(ART, 'controls-sine-running.png') });
  await w.locator('.sl-sine').click();
  const frozen = await page.evaluate(() => window.__state.color.hueStart);
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__state.color.hueStart), frozen, 'off leaves the value where the last frame put it');
  assert.deepEqual(await page.evaluate(() => window.__undo), [], 'range, mode and speed changes push no undo step');
  await page.close();
});

test('the active tab survives a reload, and each tab keeps its own scroll offset', async () => {
  const { page } = await openStudio();
  // A tab puts its scroll offset back in the next frame.
  const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.click('button[data-tab="visual"]');
  await nextFrame();
  await page.evaluate(() => { document.querySelector('aside').scrollTop = 400; });
  await page.click('button[data-tab="export"]');
  await nextFrame();
  assert.equal(await page.evaluate(() => document.querySelector('aside').scrollTop), 0);
  await page.click('button[data-tab="visual"]');
  await nextFrame();
  assert.equal(await page.evaluate(() => document.querySelector('aside').scrollTop), 400);
  await page.click('button[data-tab="camera"]');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  const active = await page.evaluate(() => ({
    button: document.querySelector('button[data-tab].active')?.dataset.tab,
    shown: [...document.querySelectorAll('.tab-content.active')].map((e) => e.className),
  }));
  assert.deepEqual(active, { button: 'camera', shown: ['tab-content tab-camera active'] });
  await page.close();
});

test('scrollToControl opens the holding tab and centres the control; dialogs look right', async () => {
  const { page } = await openStudio();
  const r = await page.evaluate(async () => {
    const ui = await import('/scripts/controls/ui.js');
    const ok = ui.scrollToControl('transform:squash');
    const aside = document.querySelector('aside');
    const side = aside.getBoundingClientRect();
    const el = document.querySelector('[data-ctrl="transform:squash"]').getBoundingClientRect();
    return { ok, tab: ui.getActiveTab(), scrolled: aside.scrollTop, offset: Math.abs((el.top + el.bottom) / 2 - (side.top + side.bottom) / 2) };
  });
  assert.deepEqual([r.ok, r.tab], [true, 'visual'], JSON.stringify(r));
  assert.ok(r.scrolled > 0 && r.offset < 30, `scrolled and centred within 30px: ${JSON.stringify(r)}`);
  // A control already in view in the upper half of its tab, asked for from another tab: the tab
  // opens where it starts, brand and all, and stays there (centring it would scroll a little).
  const top = await page.evaluate(async () => {
    const ui = await import('/scripts/controls/ui.js');
    const aside = document.querySelector('aside');
    const frames = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
    aside.scrollTop = 0;
    await frames();
    const side = aside.getBoundingClientRect();
    const target = [...document.querySelectorAll('.tab-visual [data-ctrl]')].find((el) => {
      const r = el.getBoundingClientRect();
      return r.bottom <= side.top + aside.clientHeight && r.top - side.top - (aside.clientHeight - r.height) / 2 > 4;
    })?.getAttribute('data-ctrl');
    ui.setActiveTab('source');
    await frames();
    const ok = ui.scrollToControl(target);
    await frames();
    return { target, ok, tab: ui.getActiveTab(), scrolled: aside.scrollTop };
  });
  assert.ok(top.target, 'a control in view that centring would move');
  assert.deepEqual(top, { target: top.target, ok: true, tab: 'visual', scrolled: 0 });
  await page.evaluate(async () => {
    const d = await import('/scripts/core/confirm-dialog.js');
    window.__answer = d.confirmDialog({ title: 'Delete preset?', message: 'The preset "<b>dusk</b>" will be removed.', confirmLabel: 'Delete' });
  });
  await page.screenshot({ path: join(ART, 'controls-confirm-dialog.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__answer), false);
  await page.close();
});

test("a slider bound to a band keeps its whole name, and the band's range shows in full", async () => {
  const { page, problems } = await openStudio();
  await page.click('button[data-tab="visual"]');
  await page.selectOption('#type', 'scope-harmonograph');
  // Live monitor binds Freq A and Freq B to the 200 Hz–2 kHz and 2–8 kHz bands.
  await page.waitForFunction(() => document.querySelector('[data-ctrl="typespec:b"] .sl-audio')?.classList.contains('audio-on'));
  const clipped = await page.evaluate(() => {
    const out = [];
    for (const row of document.querySelectorAll('#typespec .slider')) {
      for (const el of row.querySelectorAll('.sl-label, .sl-btn:not([hidden])')) {
        if (el.scrollWidth > el.clientWidth) out.push(`${row.dataset.ctrl} "${el.textContent}" ${el.scrollWidth} > ${el.clientWidth}`);
      }
      const head = row.querySelector('.sl-head').getBoundingClientRect();
      const right = Math.max(...[...row.querySelectorAll('.sl-head > *')].map((e) => e.getBoundingClientRect().right));
      if (right > head.right + 0.5) out.push(`${row.dataset.ctrl}: the head overflows its row by ${right - head.right} px`);
    }
    return out;
  });
  assert.deepEqual(clipped, []);
  assert.equal(await page.textContent('[data-ctrl="typespec:a"] .sl-audio'), '200Hz–2.0kHz');
  await page.locator('[data-ctrl="typespec:a"]').screenshot({ path: join(ART, 'controls-band-bound-row.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

// The formula tile in a real browser with fake timers: boot from the stored flag, the 100 ms
// tick, static and live renders, the info card and its seam, the snapshot and the menu toggle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, dismissAgreementGate, useBrowser, pauseClockAhead } from './support/browser.mjs';

const env = useBrowser();
const KEY = 'zelvoraMathMode.v1';

// A stand-in host: records commands, keeps event handlers for the test to call.
function fakeHostScript(token) {
  window.__hostCalls = [];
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
      emitTo: async () => {},
    },
  };
}

/**
 * Opens the studio with the flag `stored` ("1", "0" or undefined for no key), in a plain
 * browser or behind the stand-in host, and stops its clock once the boot has returned.
 */
async function openStudio({ stored, host = false } = {}) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || /LaTeX|katex/i.test(m.text())) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  const store = {};
  if (host) {
    if (stored !== undefined) store[KEY] = stored;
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
      // An accepted agreement: the gate, which holds back the menu while it shows, stays away.
      if (url.pathname === '/api/eula/status') return json('{"acceptedAt":"2026-12-01T10:00:00+00:00","version":3}');
      return json('null');
    });
  } else {
    // Pages of one browser profile share their local storage: set or clear the key every time.
    await page.addInitScript(([k, v]) => (v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v)), [KEY, stored ?? null]);
  }
  await page.clock.install();
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'),
    null, { timeout: 60000, polling: 50 });
  await pauseClockAhead(page);
  const tick = (ms = 100) => page.clock.runFor(ms);
  return { page, problems, store, tick };
}

/** What the tile shows, read from the page. */
const read = (page) => page.evaluate(() => {
  const panel = document.getElementById('math-mode-panel');
  const q = (s) => panel.querySelector(s);
  const rows = (sel, name, val) => [...panel.querySelectorAll(sel)].map((r) => [r.querySelector(name).textContent, r.querySelector(val).textContent]);
  return {
    hidden: panel.hidden,
    title: q('.mm-title').textContent,
    formula: q('.mm-formula').textContent,
    // KaTeX writes a minus as U+2212 and separates parts with zero-width spaces.
    evaluated: q('.mm-evaluated').textContent.replace(/\u200b/g, '').replace(/\u2212/g, '-'),
    sweepHidden: q('.mm-sweep').hidden,
    rows: rows('.mm-row', '.mm-name', '.mm-val'),
    guide: rows('.sg-row', '.sg-name', '.sg-val'),
    desc: q('.mm-desc').textContent,
    button: q('.mm-info-btn')?.textContent ?? null,
    heroHidden: q('.mm-hero').hidden,
    guideHidden: q('.mm-slider-guide').hidden,
    order: [...panel.children].map((c) => c.className),
    images: panel.querySelectorAll('img').length,
  };
});

/** Sets the type and its params seeded with 42, as a type switch does. */
const setType = (page, id) => page.evaluate(async (t) => {
  const { state } = await import('/scripts/core/state.js');
  const { getType } = await import('/scripts/core/types.js');
  const { makeRng } = await import('/scripts/core/util.js');
  state.type = t;
  state.params = getType(t)?.seed ? getType(t).seed(makeRng(42)) : {};
}, id);

const setParam = (page, key, value) => page.evaluate(async ([k, v]) => {
  const { state } = await import('/scripts/core/state.js');
  if (v === undefined) delete state.params[k];
  else state.params[k] = v;
}, [key, value]);

const mathMode = (page, fn, arg) => page.evaluate(async ([body, a]) => {
  const m = await import('/scripts/math/math-mode.js');
  return new Function('m', 'a', body)(m, a);
}, [fn, arg]);

const checkPushes = (page) => page.evaluate(() => window.__hostCalls.filter(([c]) => c === 'set_math_mode_check').map(([, a]) => a));

test('boot: a stored "1" shows the tile with values at once; "0" or no key keep it hidden', async () => {
  const shown = await openStudio({ stored: '1' });
  const t = await read(shown.page);
  assert.equal(t.hidden, false);
  assert.equal(t.title, 'Fractal Phyllotaxis');
  assert.deepEqual(t.rows, [['Outer count', '120'], ['Inner count', '40.0'], ['Inner size', '0.0659'], ['Inner drift', '6.79e-4']]);
  assert.equal(t.evaluated, 'NO=120,NI=40.0,s=0.0659');
  assert.equal(t.sweepHidden, true);
  assert.deepEqual(t.order, ['mm-title', 'mm-formula', 'mm-evaluated', 'mm-sweep', 'mm-rows', 'mm-desc', 'mm-info-btn', 'mm-hero', 'mm-slider-guide']);
  assert.equal(t.button, 'Read more ⓘ');
  assert.equal(t.heroHidden, true);
  const box = await shown.page.evaluate(() => {
    const r = document.getElementById('math-mode-panel').getBoundingClientRect();
    return { top: r.top, right: innerWidth - r.right, width: r.width, z: getComputedStyle(document.getElementById('math-mode-panel')).zIndex };
  });
  assert.deepEqual(box, { top: 16, right: 16, width: 300, z: '60' });
  // The full-screen button is not under the tile: a click at its centre reaches it.
  const fullscreenHit = async (page) => (await dismissAgreementGate(page), page.evaluate(() => {
    const r = document.getElementById('fullscreen-btn').getBoundingClientRect();
    const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return { hit: e?.id, right: innerWidth - r.right };
  }));
  assert.deepEqual(await fullscreenHit(shown.page), { hit: 'fullscreen-btn', right: 332 });
  await shown.page.screenshot({ path: join(ART, 'math-mode-tile.png') });
  assert.deepEqual(shown.problems, []);
  await shown.page.close();

  for (const stored of ['0', undefined]) {
    const { page, problems, tick } = await openStudio({ stored });
    await tick(500);
    const h = await read(page);
    assert.equal(h.hidden, true, `stored ${stored}`);
    assert.equal(h.title, '', 'nothing rendered while hidden');
    assert.equal(await mathMode(page, 'return m.visible()'), false);
    assert.deepEqual(await fullscreenHit(page), { hit: 'fullscreen-btn', right: 12 });
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('boot inside the host pushes the stored flag to the menu check, false for no key', async () => {
  for (const [stored, on] of [['1', true], ['0', false], [undefined, false]]) {
    const { page } = await openStudio({ stored, host: true });
    assert.deepEqual(await checkPushes(page), [{ on }], `stored ${stored}`);
    assert.equal((await read(page)).hidden, !on);
    await page.close();
  }
});

test('enable(true) twice keeps one 100 ms tick and refreshes nothing out of turn; enable(false) stops it', async () => {
  const { page, tick } = await openStudio();
  await page.evaluate(() => {
    window.__evaluatedRenders = 0;
    const render = window.katex.render;
    window.katex.render = function (src, el, opts) {
      if (el.classList.contains('mm-evaluated')) window.__evaluatedRenders++;
      return render.call(this, src, el, opts);
    };
  });
  const renders = () => page.evaluate(() => window.__evaluatedRenders);
  assert.equal(await mathMode(page, 'return m.enable(1)'), true);
  assert.equal(await renders(), 1, 'the first tick runs at once');
  assert.equal(await mathMode(page, 'return m.enable(true)'), true);
  assert.equal(await renders(), 1);
  await tick(1000);
  assert.equal(await renders(), 11, 'one timer: ten ticks a second');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), '1');
  assert.equal(await mathMode(page, 'return m.enable(0)'), false);
  await tick(1000);
  assert.equal(await renders(), 11);
  assert.equal((await read(page)).hidden, true);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), '0');
  await page.close();
});

test('a type change shows within one tick; a fixed symbol has a row but no guide entry; an unknown id shows literally', async () => {
  const { page, problems, tick } = await openStudio({ stored: '1' });
  await setType(page, 'scope-oscilloscope');
  await tick(100);
  let t = await read(page);
  assert.equal(t.title, 'Oscilloscope');
  assert.deepEqual(t.rows, [['Samples shown', '1.02e+3'], ['Amplitude', '1.00'], ['Trigger mode', '1.00'], ['Line width', '1.50']]);
  assert.deepEqual(t.guide.map(([name]) => name), ['Samples shown', 'Amplitude', 'Trigger mode']);
  assert.equal(t.sweepHidden, false);

  await setType(page, 'kifs-octa'); // its sweep puts "≈" inside \text
  await tick(100);
  t = await read(page);
  assert.equal(t.title, 'KIFS Octa (3D)');
  assert.equal(t.rows.length, 7);
  assert.match(t.desc, /π\/4/);

  const hostile = '<img src=x onerror="window.__pwned=1">';
  await setType(page, hostile);
  await tick(100);
  t = await read(page);
  assert.equal(t.title, hostile);
  assert.equal(t.desc, 'Math entry pending for this type.');
  assert.deepEqual([t.formula, t.evaluated, t.rows, t.guide, t.sweepHidden, t.images], ['', '', [], [], true, 0]);
  await setType(page, '');
  await tick(100);
  assert.equal((await read(page)).title, '(no type)');
  await setType(page, 'julia');
  await tick(100);
  assert.equal((await read(page)).title, 'Julia Set');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await page.close();
});

test('row values and the evaluated line follow the params; missing, non-numeric and hostile values show a dash', async () => {
  const { page, problems, tick } = await openStudio({ stored: '1' });
  await setType(page, 'julia');
  await tick(100);
  for (const [value, shown] of [[0.1, '0.100'], [1234.5, '1.23e+3'], [999.7, '1.00e+3'], [0, '0'], [-0.0005, '-5.00e-4'],
    [undefined, '—'], [true, '—'], ['\\href{javascript:alert(1)}{x}', '—'], [NaN, '—']]) {
    await setParam(page, 'cRe', value);
    await tick(100);
    const t = await read(page);
    assert.equal(t.rows[0][1], shown, `row for ${String(value)}`);
    assert.equal(t.guide[0][1], shown, `guide for ${String(value)}`);
    assert.ok(t.evaluated.startsWith(`c=${shown}+`), `evaluated line "${t.evaluated}" for ${String(value)}`);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#math-mode-panel a').length), 0);
  // Ten ticks a second with a dash in the line: not one warning.
  await tick(2000);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the hero, the guide and the button label follow the info card; turning off closes an open card', async () => {
  const { page, tick } = await openStudio({ stored: '1' });
  await dismissAgreementGate(page); // the agreement gate of a fresh profile
  // The real card first: the button opens it and the next tick shows the hero.
  await page.locator('.mm-info-btn').click();
  assert.equal(await page.evaluate(() => document.getElementById('math-info-card').hidden), false);
  await tick(100);
  assert.deepEqual([(await read(page)).heroHidden, (await read(page)).button], [false, 'Close info ×']);
  await page.locator('.mm-info-btn').click();
  assert.equal(await page.evaluate(() => document.getElementById('math-info-card').hidden), true);

  // Then a stand-in card, whose state the test sets directly.
  await mathMode(page, `
    window.__card = { open: false, calls: [] };
    m.registerInfoCard({
      visible: () => window.__card.open,
      toggle: () => { window.__card.calls.push('toggle'); window.__card.open = !window.__card.open; },
      open: (on) => { window.__card.calls.push('open ' + on); window.__card.open = on; },
    });`);
  await page.evaluate(() => { window.__card.open = true; });
  await tick(100);
  let t = await read(page);
  assert.deepEqual([t.heroHidden, t.guideHidden, t.button], [false, false, 'Close info ×']);
  assert.equal(t.guide.length, 4);
  await page.screenshot({ path: join(ART, 'math-mode-hero.png') });

  await page.locator('.mm-info-btn').click();
  t = await read(page);
  assert.deepEqual([t.heroHidden, t.guideHidden, t.button], [true, true, 'Read more ⓘ']);
  await page.evaluate(() => { window.__card.open = true; });
  await tick(100);
  assert.equal((await read(page)).heroHidden, false);
  assert.equal(await mathMode(page, 'return m.enable(false)'), false);
  assert.deepEqual(await page.evaluate(() => window.__card.calls), ['toggle', 'open false']);
  await mathMode(page, 'm.registerInfoCard(null)');
  await page.close();
});

test('snapshot(): the record with raw live values, shown or hidden; four keys for an unknown id', async () => {
  const { page } = await openStudio();
  await setType(page, 'archimedean');
  const params = await page.evaluate(async () => (await import('/scripts/core/state.js')).state.params);
  for (const on of [false, true]) {
    await mathMode(page, 'm.enable(a)', on);
    const s = await mathMode(page, 'return m.snapshot()');
    assert.deepEqual(Object.keys(s), ['type', 'title', 'formula', 'evaluated', 'sweep', 'description', 'note', 'symbols']);
    assert.equal(s.type, 'archimedean');
    assert.equal(s.title, 'Archimedean Spiral');
    assert.equal(s.note, null);
    assert.match(s.evaluated, /^r = \d\.\d+(e-\d)? \+ 0\.0\d+\\,\\theta$/);
    assert.deepEqual(s.symbols.map((x) => [x.path, x.value, x.fixed]),
      [['params.a', params.a, true], ['params.b', params.b, false], ['params.turns', params.turns, false]]);
  }
  await setType(page, 'test-3d-screen');
  const screen = await mathMode(page, 'return m.snapshot()');
  assert.deepEqual([screen.evaluated, screen.sweep, screen.symbols, screen.note], [null, null, [], 'Validation stub — no user-driven math parameters.']);
  await setType(page, 'no-such-type');
  for (const on of [true, false]) {
    await mathMode(page, 'm.enable(a)', on);
    assert.deepEqual(await mathMode(page, 'return m.snapshot()'), { type: 'no-such-type', title: null, formula: null, symbols: [] });
  }
  await page.close();
});

test('the "menu" event toggles the tile and the check mark; two clicks end where they began', async () => {
  const { page, store, tick } = await openStudio({ host: true });
  const click = () => page.evaluate(() => window.__listeners.menu({ event: 'menu', payload: 'toggle-math-mode' }));
  await click();
  await tick(100);
  assert.equal((await read(page)).hidden, false);
  assert.equal(store[KEY], '1');
  await click();
  await tick(100);
  assert.equal((await read(page)).hidden, true);
  assert.deepEqual(await checkPushes(page), [{ on: false }, { on: true }, { on: false }]);
  assert.equal(store[KEY], '0');
  await page.close();
});

// What each typeset line of the tile shows, read from its layout. KaTeX sets each run up to a
// top-level relation or operator as one box: for each break between two boxes comes what ends
// the box before it and how deep in brackets the break falls; a break inside a box is a fault
// unless it falls inside prose. Also whether any part lies outside the line's box, and whether
// the line or the tile scrolls.
const readLines = (page, sels) => page.evaluate((selectors) => {
  const panel = document.getElementById('math-mode-panel');
  const out = { tileScrolls: panel.scrollWidth > panel.clientWidth + 1, lines: [] };
  const count = (t, re) => (t.match(re) || []).length;
  const atomsOf = (b) => [...b.children].filter((c) => !c.classList.contains('strut') && !c.classList.contains('mspace'));
  // Where an element's last line fragment ends.
  const end = (e) => [...e.getClientRects()].at(-1)?.right ?? e.getBoundingClientRect().right;
  const newLine = (e, after) => e.getBoundingClientRect().left < end(after) - 1;
  for (const sel of selectors) {
    const el = panel.querySelector(sel);
    const k = el.querySelector('.katex');
    if (el.closest('[hidden]') || !k) continue;
    const cs = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    const left = box.left + parseFloat(cs.paddingLeft) - 0.5;
    const right = box.right - parseFloat(cs.paddingRight) + 0.5;
    const bases = [...k.querySelectorAll('.katex-html .base')];
    const breaks = [];
    const inside = [];
    let depth = 0;
    let prev = null;
    for (const b of bases) {
      const shown = atomsOf(b);
      if (prev && newLine(b, prev.lastElementChild ?? prev)) {
        const last = atomsOf(prev).at(-1);
        breaks.push({ after: last ? ['mrel', 'mbin'].find((c) => last.classList.contains(c)) ?? last.className : null, depth, text: prev.textContent });
      }
      for (let i = 1; i < shown.length; i++) if (newLine(shown[i], shown[i - 1])) inside.push(`${shown[i - 1].textContent}|${shown[i].textContent}`);
      for (const t of b.querySelectorAll('.text')) if (t.getClientRects().length > 1) breaks.push({ prose: t.textContent });
      depth += count(b.textContent, /[([{⟨]/g) - count(b.textContent, /[)\]}⟩]/g);
      prev = b;
    }
    const rects = bases.flatMap((b) => [...b.getClientRects()]);
    out.lines.push({
      sel, breaks, inside, room: right - left, fontPx: parseFloat(cs.fontSize),
      oneLine: bases.reduce((a, b) => a + [...b.getClientRects()].reduce((w, r) => w + r.width, 0), 0),
      outside: Math.max(...rects.map((r) => r.right)) > right || Math.min(...rects.map((r) => r.left)) < left,
      scrolls: el.scrollWidth > el.clientWidth,
    });
  }
  return out;
}, sels);

test('every type\'s tile lines fit their line or break only at a top-level relation or operator; no scroll bar', async () => {
  const { page, tick } = await openStudio({ stored: '1' });
  await dismissAgreementGate(page);
  await page.setViewportSize({ width: 1400, height: 900 });
  await mathMode(page, 'm.registerInfoCard({ visible: () => true, toggle: () => {}, open: () => {} })');
  const ids = await page.evaluate(async () => Object.keys((await import('/scripts/math/math-formulas.js')).MATH_FORMULAS));
  assert.equal(ids.length, 32);
  // The tile's lines at its own size (the tile's text is 13 px): the formula at 1.25 em, the
  // evaluated line at 1.05 em, the sweep at 0.9 em; the smallest each is set at is 0.6 of
  // that, but never under 9 px.
  const smallest = {
    '.mm-formula': Math.max(9, 0.6 * 16.25), '.mm-evaluated': Math.max(9, 0.6 * 13.65), '.mm-sweep': Math.max(9, 0.6 * 11.7),
    '.mh-formula': 0.6 * 20.15, // the hero, in display mode at 1.55 em, shown while the info card is open
  };
  const bad = [];
  const broken = [];
  for (const id of ids) {
    await setType(page, id);
    await tick(100);
    const seen = await readLines(page, Object.keys(smallest));
    if (seen.tileScrolls) bad.push(`${id}: the tile scrolls sideways`);
    for (const l of seen.lines) {
      const at = `${id} ${l.sel}`;
      if (l.scrolls) bad.push(`${at}: scroll bar`);
      if (l.outside) bad.push(`${at}: wider than its line`);
      for (const cut of l.inside) bad.push(`${at}: broken inside a term at "${cut}"`);
      if (!l.breaks.length) continue;
      broken.push(`${at} (${l.breaks.length + 1} lines)`);
      // A line breaks only when it does not fit on one line at the smallest size...
      if (l.fontPx > smallest[l.sel] + 0.05) bad.push(`${at}: broken at ${l.fontPx}px, above the smallest size`);
      if (!(l.oneLine > l.room)) bad.push(`${at}: broken though ${l.oneLine.toFixed(1)}px fit in ${l.room.toFixed(1)}px`);
      // ...and then after a relation or an operator outside every bracket, never inside a term;
      // prose too long for the line wraps between its words.
      for (const b of l.breaks) {
        if (b.prose === undefined && (!['mrel', 'mbin'].includes(b.after) || b.depth !== 0)) bad.push(`${at}: broken after "${b.text}" (${b.after}, depth ${b.depth})`);
      }
    }
    if (['tpms-gyroid', 'hybrid-bulbox', 'sierpinski-tet', 'apollonian-3d', 'julia'].includes(id)) {
      await page.screenshot({ path: join(ART, `math-mode-lines-${id}.png`), clip: { x: 1400 - 340, y: 0, width: 340, height: 900 } });
    }
  }
  await mathMode(page, 'm.registerInfoCard(null)');
  assert.deepEqual(bad, []);
  // The longest lines need a second line even at the smallest size (how many more do depends on
  // the engine's fonts and its smallest font size).
  for (const line of ['tpms-gyroid .mm-formula', 'sierpinski-tet .mm-sweep', 'tpms-gyroid .mm-sweep']) {
    assert.ok(broken.some((b) => b.startsWith(line)), `${line} on one line; broken: ${broken.join(', ')}`);
  }
  console.log(`# tile lines on two or more lines: ${broken.join(', ')}`);
  await page.close();
});

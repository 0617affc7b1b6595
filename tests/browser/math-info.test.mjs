// The info card in a real browser: opened from the tile, its structure, layout and typeset rows,
// every way it closes, the speakers against a stand-in set of narration clips (a data module and
// short WAV files served in place of the build's), a type change, the test screen and the
// snapshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ART, dismissAgreementGate, useBrowser } from './support/browser.mjs';
import { monoWav } from './support/wav.mjs';

const env = useBrowser(['--autoplay-policy=no-user-gesture-required']);
const TILE_KEY = 'zelvoraMathMode.v1';
const CARD_KEY = 'zelvoraMathInfo.v1';
const SECTIONS = ['main', 'math', 'app', 'fact'];

// Narration for two scopes only; every other type has none.
const NARRATED = ['scope-oscilloscope', 'scope-spectrum'];
const MANIFEST = `export const MATH_AUDIO = ${JSON.stringify(Object.fromEntries(NARRATED.map((id, i) => [id, {
  voice: 'nova',
  sections: Object.fromEntries(SECTIONS.map((s) => [s, { file: `${28 + i}-${id}_${s}_nova.ogg`, duration_s: s === 'fact' ? 1 : 20 }])),
}])))};`;
const LONG_CLIP = monoWav(24000, 24000 * 20, (i) => 0.2 * Math.sin((2 * Math.PI * 440 * i) / 24000));
const SHORT_CLIP = monoWav(24000, 24000 * 1, (i) => 0.2 * Math.sin((2 * Math.PI * 440 * i) / 24000));

/** Opens the studio with the two flags ("1", "0" or undefined) and the stand-in clips. */
async function openStudio({ tile = '1', card } = {}) {
  const page = await env.context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || /LaTeX|katex/i.test(m.text())) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.route('**/vendor/audio/fractal_info/manifest.js', (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: MANIFEST }));
  await page.route('**/vendor/audio/fractal_info/*.ogg', (route) =>
    route.fulfill({ status: 200, contentType: 'audio/wav', body: route.request().url().includes('_fact_') ? SHORT_CLIP : LONG_CLIP }));
  // Pages of one browser profile share their local storage: set or clear the keys every time.
  await page.addInitScript((flags) => {
    for (const [k, v] of flags) (v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v));
  }, [[TILE_KEY, tile ?? null], [CARD_KEY, card ?? null]]);
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'),
    null, { timeout: 60000, polling: 50 });
  await dismissAgreementGate(page);
  await setType(page, 'scope-oscilloscope');
  return { page, problems };
}

const setType = (page, id) => page.evaluate(async (t) => {
  const { state } = await import('/scripts/core/state.js');
  const { getType } = await import('/scripts/core/types.js');
  state.type = t;
  state.params = getType(t)?.seed ? getType(t).seed(() => 0.5) : {};
}, id);

const card = (page, body, arg) => page.evaluate(async ([b, a]) => {
  const m = await import('/scripts/math/math-info.js');
  const n = await import('/scripts/math/math-audio.js');
  return new Function('m', 'n', 'a', b)(m, n, a);
}, [body, arg]);

/** What the card shows, read from the page. */
const read = (page) => page.evaluate(() => {
  const el = document.getElementById('math-info-card');
  const q = (s) => el.querySelector(s);
  const ownText = (e) => [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
  return {
    hidden: el.hidden,
    title: ownText(q('.mi-title')),
    short: q('.mi-short').textContent,
    long: [...q('.mi-long').children].map((p) => [p.tagName, p.textContent]),
    rows: [...q('.mi-math').children].map((r) => ({
      cls: r.className, display: !!r.querySelector('.formula .katex-display'), note: r.querySelector('.note')?.textContent,
    })),
    impl: q('.mi-impl').textContent,
    fact: q('.mi-fact').textContent,
    speakers: [...el.querySelectorAll('.mi-speaker')].filter((b) => b.offsetParent !== null)
      .map((b) => [b.dataset.section, b.parentElement.className, b.classList.contains('playing')]),
    stored: localStorage.getItem('zelvoraMathInfo.v1'),
    button: document.querySelector('#math-mode-panel .mm-info-btn')?.textContent ?? null,
    scrollTop: el.scrollTop,
  };
});

const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000, polling: 20 });
const waitTitle = (page, title) => waitFor(page, (t) => document.querySelector('#math-info-card .mi-title')?.firstChild?.textContent === t, title);
const playing = (page) => card(page, 'return n.current()');

test('"Read more ⓘ" opens the card over the stage, under the tile, with the type\'s texts and typeset rows', async () => {
  const { page, problems } = await openStudio();
  await page.locator('#math-mode-panel .mm-info-btn', { hasText: 'Read more ⓘ' }).click();
  await waitTitle(page, 'The Shape of Sound Itself');
  const c = await read(page);
  const rec = await page.evaluate(async () => (await import('/scripts/math/math-content.js')).MATH_CONTENT['scope-oscilloscope']);
  assert.equal(c.hidden, false);
  assert.equal(c.stored, '1');
  assert.equal(c.button, 'Close info ×');
  assert.equal(c.short, rec.short);
  assert.deepEqual(c.long, rec.long.map((p) => ['P', p]));
  assert.deepEqual(c.rows, rec.math.map((m) => ({ cls: 'row', display: true, note: m.note })));
  assert.deepEqual([c.impl, c.fact], [rec.implementation, rec.fact]);
  assert.deepEqual(c.speakers, [['main', 'mi-title', false], ['math', 'mi-section', false], ['app', 'mi-section', false],
    ['fact', 'mi-section', false]]);
  const shape = await page.evaluate(() => {
    const el = document.getElementById('math-info-card');
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    const speaker = el.querySelector('.mi-speaker');
    return {
      children: [...el.children].map((x) => `${x.tagName.toLowerCase()}.${x.className}`),
      header: [...el.querySelector('.mi-header').children].map((x) => `${x.tagName.toLowerCase()}.${x.className}`),
      sections: [...el.querySelectorAll('h3.mi-section')].map((h) => h.firstChild.textContent),
      box: [r.top, innerWidth - r.right, innerHeight - r.bottom, r.left],
      z: cs.zIndex, padding: cs.padding, border: cs.borderTopColor, tileZ: getComputedStyle(document.getElementById('math-mode-panel')).zIndex,
      speaker: [speaker.offsetWidth, speaker.offsetHeight, speaker.getAttribute('aria-label'), speaker.type],
      svg: ['viewBox', 'width', 'height', 'aria-hidden'].map((a) => speaker.querySelector('svg').getAttribute(a)),
      waves: [...speaker.querySelectorAll('path.mi-speaker-wave')].map((p) => getComputedStyle(p).opacity),
      formulaBottom: el.querySelector('.mi-math .row .formula').getBoundingClientRect().bottom,
      noteTop: el.querySelector('.mi-math .row .note').getBoundingClientRect().top,
    };
  });
  assert.deepEqual(shape.children, ['div.mi-header', 'p.mi-short', 'div.mi-long', 'h3.mi-section', 'div.mi-math',
    'h3.mi-section', 'p.mi-impl', 'h3.mi-section', 'p.mi-fact']);
  assert.deepEqual(shape.header, ['h2.mi-title', 'button.mi-close']);
  assert.deepEqual(shape.sections, ['Math', 'In the app', 'Did you know?']);
  assert.deepEqual(shape.box, [16, 16, 16, 200]);
  assert.deepEqual([shape.z, shape.tileZ, shape.padding, shape.border], ['50', '60', '22px 340px 22px 28px', 'rgb(168, 85, 247)']);
  assert.deepEqual(shape.speaker, [24, 24, 'Play main narration', 'button']);
  assert.deepEqual(shape.svg, ['0 0 16 16', '14', '14', 'true']);
  assert.deepEqual(shape.waves, ['0', '0']);
  assert.ok(shape.formulaBottom <= shape.noteTop, 'each formula stands above its note');
  await waitFor(page, () => !document.querySelector('#math-mode-panel .mm-hero').hidden);
  await page.screenshot({ path: join(ART, 'math-info-card.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('six ways to close: each stores "0", hides, stops the narration and relabels the tile\'s button', async () => {
  const { page, problems } = await openStudio();
  const ways = [
    ['its close button', () => page.locator('#math-info-card .mi-close').click()],
    ["the tile's button", () => page.locator('#math-mode-panel .mm-info-btn', { hasText: 'Close info ×' }).click()],
    ['Escape', () => page.keyboard.press('Escape')],
    ['a press outside', () => page.mouse.click(100, 500)],
    ['Math Mode off', () => page.evaluate(async () => (await import('/scripts/math/math-mode.js')).enable(false))],
    ['the agent surface', () => page.evaluate(() => window.__zelv.ui.mathInfo(false))],
  ];
  for (const [way, close] of ways) {
    await page.evaluate(async () => (await import('/scripts/math/math-mode.js')).enable(true));
    await card(page, 'm.open(true)');
    await waitTitle(page, 'The Shape of Sound Itself');
    await page.locator('#math-info-card .mi-speaker[data-section="app"]').click();
    assert.deepEqual(await playing(page), { typeKey: 'scope-oscilloscope', section: 'app' }, way);
    await close();
    const c = await read(page);
    assert.deepEqual([c.hidden, c.stored, await playing(page)], [true, '0', null], way);
    if (way !== 'Math Mode off') assert.equal(c.button, 'Read more ⓘ', way);
    assert.equal(await page.evaluate(() => document.querySelector('audio')?.src ?? null), null, 'the element stays off the document');
  }
  // Closed, the handlers are gone: Escape is left to the page.
  const prevented = await page.evaluate(() => {
    const ev = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
    document.body.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Escape closes from a text field; presses on the tile, the card and its speakers never close it', async () => {
  const { page } = await openStudio();
  await card(page, 'm.open(true)');
  await waitTitle(page, 'The Shape of Sound Itself');
  for (const target of ['#math-mode-panel .mm-title', '#math-mode-panel .mm-formula', '#math-info-card .mi-short',
    '#math-info-card .mi-title', '#math-info-card .mi-speaker[data-section="main"]', '#math-info-card .mi-speaker[data-section="main"]']) {
    await page.locator(target).click();
    assert.equal((await read(page)).hidden, false, target);
  }
  assert.equal(await playing(page), null, 'the second press on the same speaker stopped it');
  // The tile's button toggles the card through its click, not through the outside-press rule.
  await page.locator('#math-mode-panel .mm-info-btn').dispatchEvent('pointerdown');
  assert.equal((await read(page)).hidden, false);

  // A press on a sidebar control both closes the card and works the control.
  await page.locator('.tab-btn[data-tab="visual"]').click();
  assert.equal((await read(page)).hidden, true);
  await waitFor(page, () => document.querySelector('.tab-btn[data-tab="visual"]').classList.contains('active'));

  await card(page, 'm.open(true)');
  await page.locator('#seed').focus();
  await page.keyboard.press('Escape');
  assert.equal((await read(page)).hidden, true);
  await page.close();
});

test('speakers: a press plays its section and marks it, again stops, another switches; the end clears the mark', async () => {
  const { page, problems } = await openStudio();
  await card(page, 'm.open(true)');
  await waitTitle(page, 'The Shape of Sound Itself');
  const speaker = (s) => page.locator(`#math-info-card .mi-speaker[data-section="${s}"]`);
  const marks = async () => (await read(page)).speakers.filter(([, , on]) => on).map(([s]) => s);

  await speaker('main').click();
  assert.deepEqual(await marks(), ['main']);
  assert.deepEqual(await playing(page), { typeKey: 'scope-oscilloscope', section: 'main' });
  await waitFor(page, (n) => performance.getEntriesByType('resource').some((e) => e.name.endsWith(n)), '28-scope-oscilloscope_main_nova.ogg');
  await speaker('math').click();
  assert.deepEqual(await marks(), ['math']);
  await speaker('math').click();
  assert.deepEqual(await marks(), []);
  assert.equal(await playing(page), null);

  // The mark and its waves are read in one step, so the short clip cannot end between them.
  const factMark = () => page.evaluate(() => {
    const b = document.querySelector('#math-info-card .mi-speaker[data-section="fact"]');
    return { playing: b.classList.contains('playing'), waves: [...b.querySelectorAll('.mi-speaker-wave')].map((p) => getComputedStyle(p).opacity) };
  });
  await speaker('fact').click();
  assert.deepEqual(await factMark(), { playing: true, waves: ['1', '1'] });
  // The 1 s clip plays to its end: the mark goes out by itself.
  await waitFor(page, () => !document.querySelector('#math-info-card .mi-speaker.playing'));
  assert.equal(await playing(page), null);

  // The agent plays a section of the current type; the card marks it like a press.
  assert.match(await page.evaluate(() => window.__zelv.ui.mathAudio.play('app')), /\/vendor\/audio\/fractal_info\/28-scope-oscilloscope_app_nova\.ogg$/);
  await waitFor(page, () => document.querySelector('#math-info-card .mi-speaker[data-section="app"]').classList.contains('playing'));
  await page.screenshot({ path: join(ART, 'math-info-playing.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a type change while narrating stops it and renders the new type; the test screen and unknown ids show no speakers', async () => {
  const { page, problems } = await openStudio();
  await card(page, 'm.open(true)');
  await waitTitle(page, 'The Shape of Sound Itself');
  await page.locator('#math-info-card .mi-speaker[data-section="math"]').click();
  await setType(page, 'scope-spectrum');
  await waitTitle(page, 'Sound Broken Into Color');
  let c = await read(page);
  assert.equal(c.hidden, false, 'a type change does not close the card');
  assert.equal(await playing(page), null);
  assert.deepEqual(c.speakers.map(([s, , on]) => [s, on]), SECTIONS.map((s) => [s, false]));
  assert.equal(c.rows.length, 3);

  // Content without narration: the harmonograph's stand-in manifest has no entry.
  await setType(page, 'scope-harmonograph');
  await waitTitle(page, "The Victorian Pendulum's Drawing");
  assert.deepEqual((await read(page)).speakers, []);

  // The test screen has its own texts once its record is in the bank, but never narration.
  const screen = await page.evaluate(async () => (await import('/scripts/math/math-content.js')).MATH_CONTENT['test-3d-screen']?.longTitle);
  for (const id of ['test-3d-screen', '<img src=x onerror="window.__pwned=1">', '']) {
    await setType(page, id);
    await waitTitle(page, id === '' ? '(no type)' : id === 'test-3d-screen' ? screen ?? id : id);
    c = await read(page);
    assert.deepEqual(c.speakers, [], `no speakers for "${id}"`);
    assert.equal(await page.evaluate(() => window.__zelv.ui.mathAudio.play('main')), null);
    if (id !== 'test-3d-screen' || !screen) {
      assert.equal(c.short, 'No info entry for this fractal yet.');
      assert.deepEqual([c.long, c.rows, c.impl, c.fact], [[], [], '', '']);
    }
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#math-info-card img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await page.close();
});

test('snapshot: the current record from the data, or null texts and empty lists for an id without one', async () => {
  const { page } = await openStudio({ tile: '0' });
  const rec = await page.evaluate(async () => (await import('/scripts/math/math-content.js')).MATH_CONTENT['scope-lissajous']);
  await setType(page, 'scope-lissajous');
  for (const via of ['return m.snapshot()', 'return window.__zelv.ui.mathInfoState()']) {
    const s = await card(page, via);
    assert.deepEqual(s, {
      type: 'scope-lissajous', title: rec.longTitle, short: rec.short, long: rec.long,
      math: rec.math.map(({ formula, note }) => ({ formula, note })), implementation: rec.implementation, fact: rec.fact,
    }, via);
  }
  // The copy is the caller's: changing it leaves the bank alone.
  assert.equal(await card(page, 'const s = m.snapshot(); s.long.push("x"); s.math.pop(); return m.snapshot().long.length + m.snapshot().math.length'), 5);
  for (const id of ['no-such-type', 'constructor', '__proto__']) {
    await setType(page, id);
    assert.deepEqual(await card(page, 'return m.snapshot()'),
      { type: id, title: null, short: null, long: [], math: [], implementation: null, fact: null }, id);
  }
  await page.close();
});

test('boot: a stored "1" reopens the card even with the tile hidden; reopening scrolls to the top and keeps the clip', async () => {
  const { page } = await openStudio({ tile: '0', card: '1' });
  await waitTitle(page, 'The Shape of Sound Itself');
  let c = await read(page);
  assert.deepEqual([c.hidden, c.button], [false, null]);
  assert.equal(await page.evaluate(() => document.getElementById('math-mode-panel').hidden), true);

  await page.locator('#math-info-card .mi-speaker[data-section="main"]').click();
  await page.evaluate(() => { document.getElementById('math-info-card').scrollTop = 400; });
  assert.ok((await read(page)).scrollTop > 0);
  assert.equal(await card(page, 'return m.open(true)'), true);
  c = await read(page);
  assert.equal(c.scrollTop, 0);
  assert.deepEqual(await playing(page), { typeKey: 'scope-oscilloscope', section: 'main' }, 'opening again leaves the clip playing');

  // Standing alone, any press outside the card closes it.
  await page.mouse.click(100, 660);
  assert.equal((await read(page)).hidden, true);
  // Closed, it follows no type; reopening renders the type current then.
  await setType(page, 'scope-spectrum');
  assert.equal((await read(page)).title, 'The Shape of Sound Itself');
  await card(page, 'm.open(true)');
  await waitTitle(page, 'Sound Broken Into Color');
  // Closing a closed card still stops a clip started elsewhere.
  await card(page, 'm.open(false)');
  await page.evaluate(() => window.__zelv.ui.mathAudio.play('fact'));
  assert.notEqual(await playing(page), null);
  assert.equal(await card(page, 'return m.open(false)'), false);
  assert.equal(await playing(page), null);
  await page.close();
});

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { ART, dismissAgreementGate, useBrowser } from './support/browser.mjs';
import { monoWav } from './support/wav.mjs';

const RATE = 48000;

/** A 16-bit mono WAV: a 150 Hz tone, 0.6 s on and 0.6 s off, four times. */
function toneWav() {
  const n = Math.round(RATE * 4.8);
  return monoWav(RATE, n, (i) => (Math.floor(i / (RATE * 0.6)) % 2 === 0 ? 0.6 * Math.sin((2 * Math.PI * 150 * i) / RATE) : 0));
}

// The type select sits on a tab that may be hidden; choose through its change handler.
const chooseType = (page, id) => page.evaluate((v) => {
  const sel = document.getElementById('type');
  sel.value = v;
  sel.dispatchEvent(new Event('change', { bubbles: true }));
}, id);

/** Evaluates fn in the page until it answers a truthy value; rejects after ms. */
async function poll(page, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.evaluate(fn);
    if (v) return v;
    if (Date.now() > end) throw new Error(`no answer within ${ms} ms: ${fn}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let dir;
const env = useBrowser(() => {
  dir = mkdtempSync(join(tmpdir(), 'zl-tone-'));
  const wav = join(dir, 'tone.wav');
  writeFileSync(wav, toneWav());
  return [
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required',
  ];
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('microphone: a bound slider and the meters follow the tone; the scopes draw it', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await dismissAgreementGate(page);
  await page.selectOption('#audiosource', 'mic');
  await poll(page, async () => (await import('/scripts/audio/audio-source.js')).getActiveSource() === 'mic');
  const locator = await page.evaluate(async () => {
    const c = await import('/scripts/controls/controls.js');
    const a = c.animators.find((x) => x.group !== 'typespec');
    c.setAnimatorAudioBand(c.animatorId(a), { lo: 100, hi: 250, signal: 'amplitude', gain: 1, releaseMs: 30 });
    window.__levels = [];
    window.__vu = [];
    const watch = () => {
      window.__levels.push(a.lastLevel ?? 0);
      window.__vu.push(parseFloat(document.getElementById('vu-bass').style.width) || 0);
      if (window.__levels.length < 180) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    return c.animatorId(a);
  });
  await page.waitForFunction(() => window.__levels.length >= 180, null, { timeout: 60000 });
  const { levels, vu } = await page.evaluate(() => ({ levels: window.__levels, vu: window.__vu }));
  const max = Math.max(...levels);
  const min = Math.min(...levels.slice(30));
  assert.ok(max > 0.3, `${locator} reaches the tone's level: max ${max}`);
  assert.ok(min < 0.1, `and falls in the gaps: min ${min}`);
  assert.ok(Math.max(...vu) > 5 && Math.min(...vu.slice(30)) < Math.max(...vu) / 3, `bass meter moves: ${Math.min(...vu)}..${Math.max(...vu)}`);

  // Oscilloscope: the sample feed reads the microphone; the trace shows the tone.
  await chooseType(page, 'scope-oscilloscope');
  await poll(page, async () => {
    const p = await import('/scripts/audio/audio-pcm.js');
    const s = p.getMonoSamples(1024);
    return !!s && p.getMode() === 1 && Math.max(...s.map(Math.abs)) > 0.2;
  });
  await page.screenshot({ path: join(ART, 'audio-oscilloscope.png') });
  // Spectrum: the strongest bin sits at the tone's frequency.
  await chooseType(page, 'scope-spectrum');
  const hz = await poll(page, async () => {
    const a = await import('/scripts/audio/audio.js');
    const d = a.getAudioBinData();
    let best = 0;
    for (let i = 1; i < d.length; i++) if (d[i] > d[best]) best = i;
    return d[best] > 150 ? (best * a.getAudioSampleRate()) / a.getAudioFftSize() : false;
  });
  assert.ok(Math.abs(hz - 150) < 25, `spectrum peak at ${hz} Hz`);
  await page.screenshot({ path: join(ART, 'audio-spectrum.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('band editor: opens over a slider, draws the live band, follows the pointer, moves, and closes', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await dismissAgreementGate(page);
  await page.selectOption('#audiosource', 'mic');
  await poll(page, async () => (await import('/scripts/audio/audio-source.js')).getActiveSource() === 'mic');

  const button = page.locator('.slider .sl-audio').filter({ visible: true }).first();
  const locator = await button.evaluate((b) => b.closest('.slider').dataset.ctrl);
  await button.click();
  const panel = page.locator('.audio-band-popover');
  await panel.waitFor();
  const band = () => page.evaluate(async (loc) => {
    const a = (await import('/scripts/controls/controls.js')).findAnimator(loc);
    return { mode: a.mode, ...a.audioBand };
  }, locator);
  assert.deepEqual((({ mode, lo, hi, presetName }) => ({ mode, lo, hi, presetName }))(await band()),
    { mode: 'audio', lo: 60, hi: 250, presetName: 'bass' });

  // The 150 Hz tone lights gained bars inside the band and nothing of that colour outside it.
  const bars = () => page.evaluate(async () => {
    const { hzToX } = await import('/scripts/controls/audio-spectrum-axis.js');
    const c = document.querySelector('.audio-band-popover canvas');
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height - 14);
    const lo = hzToX(60, c.width);
    const hi = hzToX(250, c.width);
    let inside = 0;
    let outside = 0;
    for (let i = 0; i < data.length; i += 4) {
      const x = (i / 4) % c.width;
      if (Math.abs(data[i] - 185) + Math.abs(data[i + 1] - 140) + Math.abs(data[i + 2] - 245) > 12) continue;
      if (x >= lo - 1 && x <= hi + 1) inside++;
      else outside++;
    }
    return { inside, outside };
  });
  let lit = { inside: 0, outside: 0 };
  for (const end = Date.now() + 60000; lit.inside <= 300 && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 100));
    lit = await bars();
  }
  assert.ok(lit.inside > 300, `gained bars inside the band: ${lit.inside} pixels`);
  assert.equal(lit.outside, 0);
  await panel.screenshot({ path: join(ART, 'audio-band-editor.png') });

  // Drag the low edge to 100 Hz with the mouse: canvas pixels scale with the drawn size.
  const box = await page.locator('.audio-band-popover canvas').boundingBox();
  const toPage = await page.evaluate(async () => {
    const { hzToX } = await import('/scripts/controls/audio-spectrum-axis.js');
    const c = document.querySelector('.audio-band-popover canvas');
    const k = c.getBoundingClientRect().width / c.width;
    return { from: hzToX(60, c.width) * k, to: hzToX(100, c.width) * k };
  });
  await page.mouse.move(box.x + toPage.from, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(box.x + toPage.to, box.y + 40, { steps: 5 });
  await page.mouse.up();
  const moved = await band();
  assert.ok(Math.abs(moved.lo - 100) < 3, `low edge at ${moved.lo}`);
  assert.equal(moved.hi, 250);
  assert.equal(moved.presetName, undefined);
  assert.equal(await button.textContent(), `${Math.round(moved.lo)}Hz–250Hz`);

  // Typing into the gain field and Enter reaches the slider's band.
  const gainField = panel.locator('.abp-row', { hasText: 'Gain' }).locator('input[type=number]');
  await gainField.fill('2.5');
  await gainField.press('Enter');
  assert.equal((await band()).gain, 2.5);

  // Saving names the band; its chip's × shows only while the pointer is over the chip.
  await panel.locator('.abp-name').fill('Punch');
  await panel.locator('.abp-name').press('Enter');
  const chip = panel.locator('.abp-chip', { hasText: 'Punch' });
  const del = chip.locator('.abp-chip-del');
  assert.equal(await del.evaluate((e) => getComputedStyle(e).visibility), 'hidden');
  await chip.hover();
  assert.equal(await del.evaluate((e) => getComputedStyle(e).visibility), 'visible');
  assert.equal(await button.textContent(), 'Punch');
  await panel.screenshot({ path: join(ART, 'audio-band-editor-chips.png') });

  // The header moves the panel; the next editor opens where it was left.
  const head = await panel.locator('.abp-head').boundingBox();
  const before = await panel.boundingBox();
  await page.mouse.move(head.x + 40, head.y + head.height / 2);
  await page.mouse.down();
  await page.mouse.move(head.x - 160, head.y + head.height / 2 - 60, { steps: 4 });
  await page.mouse.up();
  const after = await panel.boundingBox();
  assert.ok(Math.abs(after.x - (before.x - 200)) < 2 && Math.abs(after.y - (before.y - 60)) < 2, JSON.stringify({ before, after }));
  // The resize handle widens the panel; the canvas's drawing width follows it.
  const canvasWidth = () => page.evaluate(() => {
    const c = document.querySelector('.audio-band-popover canvas');
    return { surface: c.width, shown: c.clientWidth };
  });
  const first = await canvasWidth();
  assert.equal(first.surface, Math.max(540, Math.round(first.shown)));
  await page.mouse.move(after.x + after.width - 3, after.y + after.height - 3);
  await page.mouse.down();
  await page.mouse.move(after.x + after.width + 117, after.y + after.height + 37, { steps: 4 });
  await page.mouse.up();
  const wide = await panel.boundingBox();
  assert.ok(wide.width > after.width + 100, `resized: ${after.width} → ${wide.width}`);
  await page.waitForFunction(() => {
    const c = document.querySelector('.audio-band-popover canvas');
    return c.width === Math.max(540, Math.round(c.clientWidth));
  });
  assert.ok((await canvasWidth()).surface > first.surface + 100);
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
  await button.click();
  await panel.waitFor();
  const again = await panel.boundingBox();
  assert.ok(Math.abs(again.x - after.x) < 2 && Math.abs(again.y - after.y) < 2, 'the remembered position');
  assert.ok(Math.abs(again.width - wide.width) < 2 && Math.abs(again.height - wide.height) < 2, 'and size');
  // A press outside the panel closes it; the slider stays audio-driven.
  await page.mouse.click(5, 850);
  await panel.waitFor({ state: 'detached' });
  assert.equal((await band()).mode, 'audio');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a restore records the live microphone, closes the band editor and starts the scene\'s microphone again', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await dismissAgreementGate(page);
  await page.selectOption('#audiosource', 'mic');
  await poll(page, async () => (await import('/scripts/audio/audio-source.js')).getActiveSource() === 'mic');
  // The live microphone is the snapshot's source even while the picked source says otherwise.
  const source = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    state.audio.source = 'off';
    const snap = (await import('/scripts/scene/preset.js')).snapshotState();
    state.audio.source = 'mic';
    window.__scene = snap;
    return [snap.audio.enabled, snap.audio.source];
  });
  assert.deepEqual(source, [true, 'mic']);

  await page.selectOption('#audiosource', 'off');
  await poll(page, async () => (await import('/scripts/audio/audio-source.js')).getActiveSource() === 'off');
  await page.locator('.slider .sl-audio').filter({ visible: true }).first().click();
  await page.locator('.audio-band-popover').waitFor();
  const restored = await page.evaluate(async () => (await import('/scripts/scene/preset.js')).restoreState(window.__scene));
  assert.equal(restored, true);
  assert.equal(await page.locator('.audio-band-popover').count(), 0, 'the editor of a rebuilt slider is closed');
  await poll(page, async () => {
    const { state } = await import('/scripts/core/state.js');
    const src = await import('/scripts/audio/audio-source.js');
    return src.getActiveSource() === 'mic' && state.audio.enabled && document.getElementById('audiosource').value === 'mic';
  });
  assert.deepEqual(problems, []);
  await page.close();
});

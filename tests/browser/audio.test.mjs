import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { startStaticServer, launchBrowser, repoRoot } from './support/browser.mjs';

const ART = process.env.ZL_ARTIFACTS || join(repoRoot, 'test-artifacts');
const RATE = 48000;

/** A 16-bit mono WAV: a 150 Hz tone, 0.6 s on and 0.6 s off, four times. */
function toneWav() {
  const n = Math.round(RATE * 4.8);
  const buf = Buffer.alloc(44 + 2 * n);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + 2 * n, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(RATE, 24);
  buf.writeUInt32LE(RATE * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) {
    const on = Math.floor(i / (RATE * 0.6)) % 2 === 0;
    const s = on ? 0.6 * Math.sin((2 * Math.PI * 150 * i) / RATE) : 0;
    buf.writeInt16LE(Math.round(s * 32767), 44 + 2 * i);
  }
  return buf;
}

// The type select sits on a tab that may be hidden; choose through its change handler.
const chooseType = (page, id) => page.evaluate((v) => {
  const sel = document.getElementById('type');
  sel.value = v;
  sel.dispatchEvent(new Event('change', { bubbles: true }));
}, id);

/** Evaluates fn in the page until it answers a truthy value; rejects after ms. */
async function poll(page, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.evaluate(fn);
    if (v) return v;
    if (Date.now() > end) throw new Error(`no answer within ${ms} ms: ${fn}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let server;
let browser;
let dir;
before(async () => {
  mkdirSync(ART, { recursive: true });
  dir = mkdtempSync(join(tmpdir(), 'zl-tone-'));
  const wav = join(dir, 'tone.wav');
  writeFileSync(wav, toneWav());
  server = await startStaticServer();
  browser = await launchBrowser([
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required',
  ]);
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('microphone: a bound slider and the meters follow the tone; the scopes draw it', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  await page.evaluate(() => document.querySelectorAll('.eula-overlay').forEach((e) => e.remove()));
  await page.selectOption('#audiosource', 'mic');
  await poll(page, async () => (await import('/scripts/audio-source.js')).getActiveSource() === 'mic');
  const locator = await page.evaluate(async () => {
    const c = await import('/scripts/controls.js');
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
  await page.waitForFunction(() => window.__levels.length >= 180, null, { timeout: 40000 });
  const { levels, vu } = await page.evaluate(() => ({ levels: window.__levels, vu: window.__vu }));
  const max = Math.max(...levels);
  const min = Math.min(...levels.slice(30));
  assert.ok(max > 0.3, `${locator} reaches the tone's level: max ${max}`);
  assert.ok(min < 0.1, `and falls in the gaps: min ${min}`);
  assert.ok(Math.max(...vu) > 5 && Math.min(...vu.slice(30)) < Math.max(...vu) / 3, `bass meter moves: ${Math.min(...vu)}..${Math.max(...vu)}`);

  // Oscilloscope: the sample feed reads the microphone; the trace shows the tone.
  await chooseType(page, 'scope-oscilloscope');
  await poll(page, async () => {
    const p = await import('/scripts/audio-pcm.js');
    const s = p.getMonoSamples(1024);
    return !!s && p.getMode() === 1 && Math.max(...s.map(Math.abs)) > 0.2;
  });
  await page.screenshot({ path: join(ART, 'audio-oscilloscope.png') });
  // Spectrum: the strongest bin sits at the tone's frequency.
  await chooseType(page, 'scope-spectrum');
  const hz = await poll(page, async () => {
    const a = await import('/scripts/audio.js');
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

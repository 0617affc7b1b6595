// The preset bundle in a real browser outside the host: an export is a download, and that file
// imported through the browser's file picker into a fresh profile brings every preset back
// under its name; a scene of an older format in a bundle loads through migration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, useBrowser } from './support/browser.mjs';

const env = useBrowser();

async function openPage(context) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('boot-err')?.textContent.includes('init() returned cleanly'));
  return { page, problems };
}

test('export downloads the bundle; importing it into an empty profile restores the presets', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zl-bundle-'));
  const fresh = await launchBrowser();
  try {
    const { page, problems } = await openPage(env.context);
    await page.evaluate(() => {
      for (const name of ['Dusk', '__proto__']) {
        document.getElementById('presetname').value = name;
        document.getElementById('presetsave').click();
      }
    });
    await page.waitForFunction(() => [...document.getElementById('presetlist').options].length === 4);
    const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => document.getElementById('presetexport').click())]);
    assert.match(download.suggestedFilename(), /^zelvora-lab-presets-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/);
    const file = join(dir, download.suggestedFilename());
    await download.saveAs(file);
    const bundle = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(bundle.presets).sort(), ['Dusk', '__proto__']);
    assert.equal(bundle.appVersion, '3.3.0');

    // A scene of an older format, as earlier releases wrote it.
    bundle.presets['Old rose'] = { v: 3, type: 'rose', seed: 9, bg: '#102030', color: { hueStart: 0.2, hueSpan: 0.3, sat: 0.8, light: 0.5, ramp: 0 },
      opts: { stroke: 1, density: 1 }, transform: { rotation: 0, squash: 1, jitter: 0 }, effects: { glow: 0, trails: 0, vignette: 0 },
      layers: { count: 3, hueOffset: 0.1, opacity: 1 }, view: { tx: 0, ty: 0, scale: 1 }, params: { k: 4, growth: 0.01, turns: 10, rot: 0 },
      animate: false, audio: { gain: 1.5, preset: 'musical', smoothing: { bass: 0, mid: 0, high: 0 }, enabled: false, source: 'off' }, sliders: {} };
    writeFileSync(file, JSON.stringify(bundle, null, 2));

    const other = await openPage(fresh.context);
    assert.equal(await other.page.evaluate(() => document.getElementById('presetlist').options.length), 2, 'an empty profile lists the samples only');
    const [chooser] = await Promise.all([other.page.waitForEvent('filechooser'), other.page.evaluate(() => document.getElementById('presetimport').click())]);
    await chooser.setFiles(file);
    await other.page.waitForFunction(() => document.getElementById('preset-status').textContent.startsWith('Imported:'));
    assert.equal(await other.page.locator('#preset-status').textContent(), 'Imported: Imported 3 presets. Select one and click ↓ to load.');
    const names = await other.page.evaluate(() => [...document.getElementById('presetlist').options].map((o) => o.value));
    assert.deepEqual(names, ['Layered Rose Demo', 'Mandelbulb Demo', 'Dusk', 'Old rose', '__proto__']);

    const loaded = await other.page.evaluate(async () => {
      document.getElementById('presetlist').value = 'Old rose';
      document.getElementById('presetload').click();
      const { state } = await import('/scripts/core/state.js');
      return { type: state.type, layers: state.layers.count, centerOffset: state.layers.centerOffset, status: document.getElementById('preset-status').textContent };
    });
    assert.deepEqual(loaded, { type: 'rose', layers: 3, centerOffset: 0, status: 'Active: Old rose · 0 audio · 0 sine' });
    assert.deepEqual([...problems, ...other.problems], []);
  } finally {
    await fresh.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

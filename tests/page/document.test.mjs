import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import { VERSION } from '../../scripts/version.js';
import { infoParts, setInfo } from '../../scripts/core/info-bar.js';

const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
const notices = readFileSync(new URL('../../THIRD_PARTY_NOTICES.html', import.meta.url), 'utf8');
const doc = new JSDOM(html).window.document;

test('every file reference carries the version of what it loads', () => {
  // A module preload names a module by the URL its importers resolve, which has no query.
  const refs = [...doc.querySelectorAll('[src], [href]:not([rel="modulepreload"])')].map((e) => e.getAttribute('src') || e.getAttribute('href'));
  assert.ok(refs.length >= 6);
  for (const ref of refs) {
    const want = ref.includes('vendor/katex/') ? '0.16.22' : VERSION;
    assert.match(ref, new RegExp(`\\?v=${want.replace(/\./g, '\\.')}$`), ref);
  }
});

test('the document has its scripts in order, no inline script, one nonce-carrying sheet', () => {
  const scripts = [...doc.querySelectorAll('script')];
  assert.deepEqual(scripts.map((s) => [s.getAttribute('src').replace(/\?.*/, ''), s.type || 'classic', s.defer]), [
    ['vendor/katex/katex.min.js', 'classic', true],
    ['./scripts/boot-error.js', 'classic', false],
    ['./scripts/main.js', 'module', false],
    ['./scripts/calibration/calibration.js', 'module', false],
  ]);
  assert.ok(scripts.every((s) => s.textContent.trim() === ''));
  const styles = doc.querySelectorAll('style');
  assert.equal(styles.length, 1);
  assert.ok(styles[0].hasAttribute('nonce'));
  const head = [...doc.head.children].map((e) => e.tagName);
  assert.ok(head.indexOf('LINK') < head.indexOf('STYLE'), 'KaTeX sheet before our own rules');
  assert.equal(doc.documentElement.lang, 'en');
  assert.equal(doc.title, 'Zelvora Lab');
});

test('the ids that the modules look up exist once, with their initial content', () => {
  const ids = `heal-banner math-mode-panel math-info-card detach-btn audiosource micdevice-row micdevice vu-bass vu-mid vu-high
    micgainctrl audiopreset audiosmoothctrls reset-type type seed-group seed reseed recolor colorctrls bg bg-gradient-enabled
    bg-gradient-row bg-gradient-end bg-gradient-angle renderctrls brush-ctrl brush-shape brush-import-svg transform-group
    transformctrls effects-group effectctrls composite layers-group layerctrls filters-group filtersctrls typespec-title typespec
    viewport-group resetview2 viewctrls camera-group resetcamera cameractrls lighting-group lightingctrls quality-group
    resetquality qualityctrls adaptive-quality presetlist presetload presetdel presetname presetsave presetexport presetimport
    presetimportfile preset-status recframes recfps recres recbitrate recformat recbtn recstatus pngres pngcustomrow pngw pngh
    pngppi pngsizehint download resetview downloadSvg dlstatus stage stage3d info fullscreen-btn boot-err`.split(/\s+/).filter(Boolean);
  for (const id of ids) assert.equal(doc.querySelectorAll(`#${id}`).length, 1, id);
  const text = (id) => doc.getElementById(id).textContent.trim();
  assert.equal(text('heal-banner'), '✨ Auto-Reactivity — tuning to the music…');
  assert.equal(doc.getElementById('resetview2').title, 'Reset zoom & pan (0)');
  assert.deepEqual([...doc.querySelectorAll('#recres option')].map((o) => [o.value, o.textContent, o.selected]).find((o) => o[2]), ['1080p', '1080p (1920×1080)', true]);
  assert.deepEqual([...doc.querySelectorAll('#pngres option')].map((o) => o.value), ['native', '4K', '1440p', '1080p', '720p', '480p', 'custom']);
  assert.deepEqual([...doc.querySelectorAll('#audiosource option')].map((o) => o.textContent),
    ['— Off (no audio source) —', 'Microphone', 'System audio']);
  assert.equal(doc.querySelector('#micdevice-row label').textContent, 'Mic input');
  assert.deepEqual([...doc.querySelectorAll('.tab-btn')].map((b) => [b.dataset.tab, b.textContent]),
    [['source', 'Source'], ['visual', 'Visual'], ['camera', 'Camera'], ['export', 'Export']]);
  assert.deepEqual([...doc.querySelectorAll('.tab-content')].map((s) => s.className),
    ['tab-content tab-source active', 'tab-content tab-visual', 'tab-content tab-camera', 'tab-content tab-export']);
  for (const id of ['heal-banner', 'math-mode-panel', 'math-info-card', 'detach-btn']) assert.ok(doc.getElementById(id).hidden, id);
  assert.equal(doc.getElementById('seed').value, '42');
  assert.equal(doc.getElementById('bg').value, '#0a0a12');
  const root = doc.querySelector('style').textContent;
  for (const [k, v] of Object.entries({ '--bg': '#0a0a12', '--panel': '#14141d', '--panel-soft': '#1c1c28', '--ink': '#e8e8f0',
    '--dim': '#7a7a92', '--accent': '#6cf', '--accent2': '#a855f7', '--line': '#25253a' })) {
    assert.ok(root.includes(`${k}: ${v};`), k);
  }
  assert.ok(!/grid-template-columns:\s*0\s/.test(root), 'a hidden region never leaves a zero-width track');
});

test('the notices carry the full licence text of every shipped component', () => {
  for (const lic of ['three/LICENSE', 'katex/LICENSE', 'earcut/LICENSE', 'mediabunny/LICENSE']) {
    const text = readFileSync(new URL(`../../node_modules/${lic}`, import.meta.url), 'utf8').trim()
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    assert.ok(notices.includes(text), lic);
  }
  for (const pkg of ['three', 'katex', 'earcut', 'mediabunny']) {
    const { version } = JSON.parse(readFileSync(new URL(`../../node_modules/${pkg}/package.json`, import.meta.url), 'utf8'));
    assert.ok(notices.includes(version), `${pkg} ${version}`);
  }
  assert.ok(notices.includes('background: #0a0a12'));
  assert.ok(!/<script/i.test(notices));
});

test('setInfo formats zoom and frame time, red above 80 ms', () => {
  const cases = [
    [{ type: 'julia', seed: 7, scale: 12.345, ms: 81.2 }, 'julia  •  seed 7  •  12×  •  ', '81ms', true],
    [{ type: 'rose', seed: 42, scale: 1.2 }, 'rose  •  seed 42  •  1.20×  •  ', '—ms', false],
    [{ type: 'rose', seed: 1, scale: 10, ms: 80 }, 'rose  •  seed 1  •  10×  •  ', '80ms', false],
    [{ type: 'rose', seed: 1, scale: 9.999, ms: 0.4 }, 'rose  •  seed 1  •  10.00×  •  ', '0ms', false],
  ];
  for (const [rec, lead, time, slow] of cases) assert.deepEqual(infoParts(rec), { lead, time, slow }, JSON.stringify(rec));
  const dom = new JSDOM('<div id="info"></div>');
  globalThis.document = dom.window.document;
  try {
    setInfo({ type: 'julia', seed: 7, scale: 12.345, ms: 81.2 });
    const el = dom.window.document.getElementById('info');
    assert.equal(el.textContent, 'julia  •  seed 7  •  12×  •  81ms');
    assert.equal(el.querySelector('span').style.color, 'rgb(255, 112, 128)');
    setInfo({ type: '<b>x</b>', seed: 1, scale: 1 });
    assert.equal(el.querySelector('b'), null, 'text only');
    assert.equal(el.querySelector('span').style.color, 'var(--dim)');
    dom.window.document.getElementById('info').remove();
    assert.doesNotThrow(() => setInfo({ type: 'x', seed: 1, scale: 1 }));
  } finally {
    delete globalThis.document;
  }
});

test('the shell paints its windows with the page background before the page loads', () => {
  const shell = readFileSync(new URL('../../src/shell/gtk/window.cpp', import.meta.url), 'utf8');
  const painted = shell.match(/k_page_background = "(#[0-9a-f]{6})"/i);
  const bg = html.match(/--bg:\s*(#[0-9a-f]{6})\s*;/i);
  assert.ok(painted && bg);
  assert.equal(painted[1].toLowerCase(), bg[1].toLowerCase());
});

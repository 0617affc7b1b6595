// The SVG fractal and SVG stamps in the real host: the logo's busy overlay as it shows on the
// screen (captured from the X display while the page is busy flattening), and imported stamps
// and outlines coming back after a relaunch, with damaged stored entries skipped.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ART, acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost, startPrivatePulse } from './driver.mjs';

const run = promisify(execFile);
const OUT = join(ART, 'svg-fractal-host');
mkdirSync(OUT, { recursive: true });
// Screenshots show this file's window only.
const screen = await ownDisplay();
after(() => screen.stop());

const initDone = (host) => pageWaitFor(host, 'the end of init', () => {
  const t = document.getElementById('boot-err')?.textContent || '';
  return /init\(\) (returned cleanly|THREW)/.test(t) ? t : null;
}, 60000);

function geometry(win) {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' });
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
}

/** The RGB bytes of a box of a screenshot. */
function box(file, x, y, w, h) {
  return execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
}

// What of the overlay a screenshot shows: pixels of its card's fill, of its violet mark and of
// its light label inside a box about the window's centre, and the mean brightness of the window.
function overlayPixels(file, g) {
  const bw = 640;
  const bh = 240;
  const px = box(file, g.x + Math.round(g.w / 2 - bw / 2), g.y + Math.round(g.h / 2 - bh / 2), bw, bh);
  const near = (i, [r, gg, b], tol) => Math.abs(px[i] - r) <= tol && Math.abs(px[i + 1] - gg) <= tol && Math.abs(px[i + 2] - b) <= tol;
  let card = 0;
  let mark = 0;
  let label = 0;
  for (let i = 0; i < px.length; i += 3) {
    if (near(i, [24, 18, 40], 5)) card++;
    else if (near(i, [167, 124, 255], 30)) mark++;
    else if (near(i, [241, 233, 255], 25)) label++;
  }
  const all = box(file, g.x, g.y, g.w, g.h);
  let sum = 0;
  for (const v of all) sum += v;
  return { card, mark, label, mean: sum / all.length };
}

test('the logo\'s busy overlay is on the screen while the logo is flattened, then the logo', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  let host;
  let capturing = false;
  let loop = null;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    assert.match(await initDone(host), /init\(\) returned cleanly/);
    const win = await waitFor('the render window', () => host.window(), 60000, 100);
    const g = geometry(win);
    // Screenshots one after another while the type changes; the page's thread is blocked by
    // the flatten, but the screen keeps the overlay it painted before. Uncompressed frames keep
    // the shots close together. A run whose shots all fall outside the overlay's span is
    // repeated with the caches emptied, so the overlay comes again.
    const select = (type) => host.exec((type) => {
      const sel = document.getElementById('type');
      sel.value = type;
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }, type);
    let shown = null;
    let last = null;
    const tries = [];
    for (let attempt = 0; attempt < 3 && !shown; attempt++) {
      if (attempt > 0) {
        await select('phyllotaxis');
        await pageWaitFor(host, 'a frame of phyllotaxis', () => document.getElementById('info').textContent.startsWith('phyllotaxis '), 60000);
        await host.execAsync(async () => (await import('/scripts/render/2d/svg-fractal-type.js')).resetSvgFractalCaches());
      }
      const shots = [];
      capturing = true;
      loop = (async () => {
        for (let i = 0; capturing && i < 200; i++) {
          const file = join(OUT, `frame-${attempt}-${String(i).padStart(3, '0')}.ppm`);
          await run('import', ['-window', 'root', file]);
          shots.push(file);
        }
      })();
      await waitFor('the first screenshot', () => shots.length > 0, 60000, 20);
      await select('svg-fractal');
      await pageWaitFor(host, 'the overlay gone and the logo drawn', () => {
        const o = document.querySelector('.svg-fractal-busy');
        return o && o.style.display === 'none' && document.getElementById('info').textContent.startsWith('svg-fractal ');
      }, 60000);
      const settled = shots.length;
      await waitFor('a screenshot after the logo', () => shots.length >= settled + 2, 60000, 20);
      capturing = false;
      await loop;
      const seen = shots.map((f) => ({ file: f, ...overlayPixels(f, g) }));
      tries.push(seen.map(({ card, mark, label }) => [card, mark, label]));
      shown = seen.find((s) => s.card > 2000 && s.mark > 20 && s.label > 100) || null;
      last = seen.at(-1);
      if (shown) execFileSync('convert', [shown.file, join(OUT, 'overlay.png')]);
      execFileSync('convert', [last.file, join(OUT, 'logo.png')]);
      for (const f of shots) rmSync(f, { force: true });
    }
    assert.ok(shown, `no screenshot shows the overlay card: ${JSON.stringify(tries)}`);
    assert.ok(last.card < 200, `the card is gone at the end: ${JSON.stringify(last)}`);
    // The backdrop dims the whole window while it is up.
    assert.ok(shown.mean < last.mean - 2, `dimmed ${shown.mean.toFixed(1)} vs ${last.mean.toFixed(1)}`);
    const drawn = await host.exec(() => {
      const c = document.getElementById('stage');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) n++;
      return n;
    });
    assert.ok(drawn > 2000, `logo pixels on the stage: ${drawn}`);
  } finally {
    capturing = false;
    await loop?.catch(() => {});
    await host?.stop();
    await pulse.stop();
    home.remove();
  }
});

const STAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><polygon points="50,0 61,38 100,38 69,61 80,100 50,76 20,100 31,61 0,38 39,38"/></svg>';
const LEAF = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M 50 5 C 90 30, 90 70, 50 95 C 10 70, 10 30, 50 5 Z M 50 5 L 50 95"/></svg>';

// The page's own view of what came back: the stamp registry, the Brush and Preset dropdowns,
// the scene's stored stamps and outline library.
const restored = (host) => host.execAsync(async () => {
  const { state } = await import('/scripts/core/state.js');
  const { BUILTIN_BRUSHES } = await import('/scripts/render/2d/brush.js');
  const brush = document.getElementById('brush-shape');
  const preset = document.getElementById('typespec-presetKey');
  return {
    type: state.type,
    shape: state.brush.shape,
    stamps: Object.keys(BUILTIN_BRUSHES).filter((id) => id.startsWith('svg-')),
    brushValue: brush.value,
    brushText: brush.options[brush.selectedIndex]?.textContent ?? null,
    stored: Object.keys(state.brush.customPaths),
    library: Object.keys(state.params.customSvgs || {}),
    presetKey: state.params.presetKey,
    presetValue: preset ? preset.value : null,
  };
});

const stagePixels = (host) => host.exec(() => {
  const c = document.getElementById('stage');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) n++;
  return n;
});

// The launch restore runs after init: the restored outline is on the stage once its warm-up
// has run and the overlay is gone.
const outlineDrawn = (host) => pageWaitFor(host, 'the restored outline on the stage', () => {
  if (document.querySelector('.svg-fractal-busy')?.style.display !== 'none') return false;
  if (!document.getElementById('info').textContent.startsWith('svg-fractal ')) return false;
  const c = document.getElementById('stage');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) return true;
  return false;
}, 60000);

test('imported stamps and outlines come back after a relaunch; damaged stored entries are skipped', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const session = join(home.dir, '.zelvora-lab', 'store', 'zelvoraLabLastSession.v1');
  const recovery = join(home.dir, '.zelvora-lab', 'state', 'last-known-good.json');
  const pulse = await startPrivatePulse();
  let host;
  // A relaunch after the host ended as a clean exit leaves things: no crash file, so no prompt.
  const relaunch = async () => {
    await host.stop();
    rmSync(recovery, { force: true });
    host = await startDrivenHost(home.dir, pulse.env);
    assert.match(await initDone(host), /init\(\) returned cleanly/);
  };
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    assert.match(await initDone(host), /init\(\) returned cleanly/);
    // The file panel answers with our files; everything after it is the studio's own path.
    await host.execAsync(async (star, leaf) => {
      const ui = await import('/scripts/controls/ui.js');
      const t = await import('/scripts/render/2d/svg-fractal-type.js');
      const file = (name, text) => async () => ({ name, path: null, bytes: new TextEncoder().encode(text) });
      ui.setUiSources({ openFile: file('star.svg', star) });
      t.setSvgFractalHooks({ openFile: file('Leaf.svg', leaf) });
    }, STAR, LEAF);
    await host.exec(() => document.getElementById('brush-import-svg').click());
    const id = await pageWaitFor(host, 'the imported stamp selected', () => {
      const v = document.getElementById('brush-shape').value;
      return v.startsWith('svg-') ? v : null;
    });
    await host.exec(() => {
      const sel = document.getElementById('type');
      sel.value = 'svg-fractal';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await pageWaitFor(host, 'the SVG fractal controls', () => [...document.querySelectorAll('#typespec button')].some((b) => b.textContent === 'Import custom SVG…'));
    await host.exec(() => [...document.querySelectorAll('#typespec button')].find((b) => b.textContent === 'Import custom SVG…').click());
    await pageWaitFor(host, 'the outline selected', () => document.getElementById('typespec-presetKey')?.value === '_custom:Leaf');
    await waitFor('the session on disk', () => {
      try {
        const s = JSON.parse(readFileSync(session, 'utf8'));
        return s.brush.customPaths[id] && s.params.customSvgs?.Leaf === LEAF;
      } catch {
        return false;
      }
    }, 60000, 100);

    await relaunch();
    await outlineDrawn(host);
    const back = await restored(host);
    assert.deepEqual(back, {
      type: 'svg-fractal', shape: id, stamps: [id], brushValue: id, brushText: 'Custom SVG', stored: [id],
      library: ['Leaf'], presetKey: '_custom:Leaf', presetValue: '_custom:Leaf',
    });
    execFileSync('import', ['-window', 'root', join(OUT, 'relaunched-outline.png')]);

    // Damaged entries in the stored session: each is skipped, the rest comes back.
    await host.stop();
    const snap = JSON.parse(readFileSync(session, 'utf8'));
    Object.assign(snap.brush.customPaths, {
      'svg-broken1': { pathData: 42 },
      'svg-broken2': 'text',
      'svg-broken3': { ...snap.brush.customPaths[id], viewBox: { minX: 0, minY: 0, w: 'x', h: 1 } },
      'svg-huge': { ...snap.brush.customPaths[id], pathData: `M0 0${'L1 1'.repeat(40000)}Z` },
    });
    snap.params.customSvgs.Bad = 7;
    writeFileSync(session, JSON.stringify(snap));
    rmSync(recovery, { force: true });
    host = await startDrivenHost(home.dir, pulse.env);
    assert.match(await initDone(host), /init\(\) returned cleanly/);
    await outlineDrawn(host);
    const after = await restored(host);
    assert.deepEqual(after.stamps, [id]);
    assert.equal(after.brushValue, id);
    assert.equal(after.presetValue, '_custom:Leaf');
    assert.equal(existsSync(session), true);
    // The stamp paints: the dot type with the restored stamp.
    await host.exec(() => {
      const sel = document.getElementById('type');
      sel.value = 'phyllotaxis';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await pageWaitFor(host, 'a frame of phyllotaxis', () => document.getElementById('info').textContent.startsWith('phyllotaxis '), 60000);
    assert.ok(await stagePixels(host) > 1000);
    assert.equal((await restored(host)).shape, id);
    assert.equal(await host.exec(() => document.querySelector('.svg-fractal-busy').style.display), 'none');
    execFileSync('import', ['-window', 'root', join(OUT, 'relaunched-stamp.png')]);
  } finally {
    await host?.stop();
    await pulse.stop();
    home.remove();
  }
});

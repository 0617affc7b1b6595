// The first look in the real host: every icon of the sidebar draws a glyph (not the empty box of
// a missing font), no select's text is cut off at 1400 × 900 or 900 × 600, and the info bar has
// a dark backing of its own. Screenshots of the sidebar at both sizes are kept for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

let x;
let home;
let host;
before(async () => {
  mkdirSync(ART, { recursive: true });
  x = await ownDisplay('1920x1080x24');
  home = tempHome();
  acceptAgreement(home.dir);
  host = await startDrivenHost(home.dir, { DISPLAY: x.display, PULSE_SERVER: `unix:${join(home.dir, 'no-pulse')}` });
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
});
after(async () => {
  await host?.stop();
  await x?.stop();
  home?.remove();
});

const win = () => waitFor('the render window', () => host.window(), 60000, 100);

// Window geometry and the height of the menu bar above the web view.
async function frame() {
  const w = await win();
  const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', w], { encoding: 'utf8' });
  const g = Object.fromEntries(geo.trim().split('\n').map((l) => l.split('=')));
  const inner = await host.exec(() => window.innerHeight);
  return { w, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT), menu: Number(g.HEIGHT) - inner };
}

async function resizeTo(width, height) {
  const { w } = await frame();
  execFileSync('xdotool', ['windowsize', w, String(width), String(height)]);
  await waitFor(`the window at ${width} × ${height}`, async () => {
    const f = await frame();
    return f.width === width && f.height === height && (await host.exec(() => window.innerWidth)) === width ? f : null;
  }, 60000, 100);
  // Two frames, so the panel is laid out and painted at the new size.
  await host.execAsync(async () => {
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
  });
}

// Every select of the panel whose chosen text is wider than the room its box leaves for it
// (padding and the arrow), measured with the select's own font.
const clippedSelects = () => host.exec(() => {
  const c = document.createElement('canvas').getContext('2d');
  const out = [];
  for (const sel of document.querySelectorAll('#controls select, .sidebar select, aside select')) {
    const r = sel.getBoundingClientRect();
    if (!r.width || getComputedStyle(sel).display === 'none' || !sel.offsetParent) continue;
    const cs = getComputedStyle(sel);
    c.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const text = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : '';
    const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 16;
    const need = c.measureText(text).width;
    if (need > room) out.push(`${sel.id || sel.className}: "${text}" needs ${need.toFixed(0)} px, has ${room.toFixed(0)}`);
  }
  return out;
});

test('the sidebar at 1400 × 900 and 900 × 600: no select text cut off; screenshots', async () => {
  for (const [width, height] of [[1400, 900], [900, 600]]) {
    await resizeTo(width, height);
    const f = await frame();
    execFileSync('import', ['-window', f.w, join(ART, `host-sidebar-${width}x${height}.png`)]);
    // The source select with each of its choices shown, then back to off.
    const choices = await host.exec(() => [...document.getElementById('audiosource').options].map((o) => o.value));
    for (const v of choices) {
      await host.exec((v) => { document.getElementById('audiosource').value = v; }, v);
      assert.deepEqual(await clippedSelects(), [], `${width} × ${height}, source "${v}"`);
    }
    await host.exec(() => { document.getElementById('audiosource').value = 'off'; });
  }
  await resizeTo(1400, 900);
});

test('the 🔊 button draws a glyph, not the empty box of a missing font', async () => {
  // A twin of the first 🔊 button beside it, holding a character no font has: it draws the box.
  const rects = await host.exec(() => {
    const btn = document.querySelector('.sl-audio');
    btn.scrollIntoView({ block: 'center' });
    const twin = btn.cloneNode(false);
    twin.textContent = '\u{10FFFD}';
    twin.id = 'zl-tofu-twin';
    btn.after(twin);
    const box = (el) => el.getBoundingClientRect().toJSON();
    return { speaker: box(btn), box: box(twin), text: btn.textContent };
  });
  assert.equal(rects.text, '🔊');
  await host.execAsync(async () => {
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
  });
  const f = await frame();
  const file = join(ART, 'host-speaker-glyph.png');
  execFileSync('import', ['-window', f.w, file]);
  const crop = (r, out) => {
    const geom = `${Math.floor(r.width)}x${Math.floor(r.height)}+${Math.round(r.left)}+${Math.round(r.top + f.menu)}`;
    execFileSync('convert', [file, '-crop', geom, '+repage', out]);
    return out;
  };
  const a = crop(rects.speaker, join(ART, 'host-speaker-glyph-a.png'));
  const b = crop({ ...rects.box, width: rects.speaker.width, height: rects.speaker.height }, join(ART, 'host-speaker-glyph-b.png'));
  let diff;
  try {
    diff = execFileSync('compare', ['-metric', 'AE', '-fuzz', '12%', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    diff = String(e.stderr || e.stdout);
  }
  const differing = Number.parseFloat(diff);
  assert.ok(differing >= 20, `the 🔊 glyph and the empty box differ in ${differing} pixels`);
  await host.exec(() => document.getElementById('zl-tofu-twin')?.remove());
});

test('the info bar sits on a translucent dark backing', async () => {
  const bg = await host.exec(() => getComputedStyle(document.getElementById('info')).backgroundColor);
  const m = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(bg);
  assert.ok(m, bg);
  const [r, g, b, a = '1'] = m.slice(1);
  assert.ok(Math.max(r, g, b) <= 40 && Number(a) >= 0.4 && Number(a) < 1, `info bar backing ${bg}`);
});

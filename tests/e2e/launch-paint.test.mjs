// The launch as a user sees it: screenshots of the whole screen from before the host starts
// until its first frame is drawn (or, on a fresh install, until the agreement gate's card
// shows). No shot may show the toolkit's light window background where the page will be
// (below the menu bar), and on a fresh install no shot may show anything of the studio before
// the gate covers it; every shot is kept for a look.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ART, acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

const run = promisify(execFile);

// Mean grey level (0 black … 1 white) of a region of a screenshot.
const mean = (file, { x, y, width, height }) => Number(execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
  '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));

// The share of a region's pixels brighter than a quarter grey: text, the logo, a drawn picture.
const brightShare = (file, { x, y, width, height }) => Number(execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
  '-colorspace', 'Gray', '-threshold', '25%', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));

// Screenshots of the whole screen into `dir`, one after another as fast as the machine takes them.
function shooter(display, dir) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const shots = [];
  let shooting = true;
  const loop = (async () => {
    while (shooting) {
      const file = join(dir, `shot-${String(shots.length).padStart(3, '0')}.png`);
      await run('import', ['-display', display, '-window', 'root', file]).then(() => shots.push(file), () => {});
    }
  })();
  const stop = async () => {
    shooting = false;
    await loop;
  };
  // Waits for two more shots than there are now, then stops.
  const twoMoreThenStop = async (what) => {
    const now = shots.length;
    await waitFor(`two shots of ${what}`, () => shots.length >= now + 2, 60000, 50);
    await stop();
  };
  return { shots, stop, twoMoreThenStop };
}

// The page's area on the screen: the render window below its menu bar.
async function pageArea(host) {
  const w = await waitFor('the render window', () => host.window(), 60000, 100);
  const g = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', w], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split('=')));
  const menu = Number(g.HEIGHT) - (await host.exec(() => window.innerHeight));
  return { x: Number(g.X), y: Number(g.Y) + menu, width: Number(g.WIDTH), height: Number(g.HEIGHT) - menu };
}

const noPulse = (home) => ({ PULSE_SERVER: `unix:${join(home, 'no-pulse')}` });

test('from the first shot to the first frame the window shows no light background', async () => {
  const x = await ownDisplay('1400x900x24');
  const home = tempHome();
  acceptAgreement(home.dir);
  const cam = shooter(x.display, join(ART, 'launch-sequence'));
  let host;
  try {
    host = await startDrivenHost(home.dir, { DISPLAY: x.display, ...noPulse(home.dir) });
    await pageWaitFor(host, 'the first frame', () => performance.getEntriesByName('zl:first-frame').length > 0, 60000, 50);
    await cam.twoMoreThenStop('the painted page');
    const page = await pageArea(host);
    const levels = cam.shots.map((f) => mean(f, page));
    console.log(`${cam.shots.length} shots; grey levels below the menu bar: ${levels.map((v) => v.toFixed(2)).join(' ')}`);
    assert.ok(cam.shots.length >= 4, `only ${cam.shots.length} shots`);
    const light = levels.map((v, i) => [i, v]).filter(([, v]) => v > 0.4);
    assert.deepEqual(light, [], 'shots with a light page area');
  } finally {
    await cam.stop();
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

test('on a fresh install the agreement gate covers the window from the first shot: nothing of the studio shows', async () => {
  const x = await ownDisplay('1400x900x24');
  const home = tempHome();
  const cam = shooter(x.display, join(ART, 'gate-sequence'));
  let host;
  try {
    host = await startDrivenHost(home.dir, { DISPLAY: x.display, ...noPulse(home.dir) });
    await pageWaitFor(host, 'the agreement card', () => {
      const card = document.querySelector('.eula-overlay .eula-card');
      return !!card && card.getBoundingClientRect().height > 0 && !!card.querySelector('.eula-body h1');
    }, 60000, 50);
    const page = await pageArea(host);
    const card = await host.exec(() => document.querySelector('.eula-card').getBoundingClientRect().toJSON());
    // Beside the centred card the gate's layer alone covers the window: the sidebar's place at
    // the left, the stage's at the right. Under the layer they stay dark, whatever the boot
    // builds there; before it, the sidebar's text and logo and the drawn picture are bright.
    const left = { x: page.x, y: page.y, width: Math.floor(card.left) - 8, height: page.height };
    const right = { x: page.x + Math.ceil(card.right) + 8, y: page.y, width: page.width - Math.ceil(card.right) - 8, height: page.height };
    const inCard = { x: page.x + Math.ceil(card.left), y: page.y + Math.ceil(card.top), width: Math.floor(card.width), height: Math.floor(card.height) };
    // The shots do see the page: they go on until one shows the card's text.
    await waitFor('a shot of the agreement card', () => cam.shots.length > 0 && brightShare(cam.shots.at(-1), inCard) > 0.005, 120000, 100);
    await cam.stop();
    const shares = cam.shots.map((f) => [brightShare(f, left), brightShare(f, right)]);
    console.log(`${cam.shots.length} shots; bright share left and right of the card: ${shares.map(([a, b]) => `${a.toFixed(3)}/${b.toFixed(3)}`).join(' ')}`);
    assert.ok(cam.shots.length >= 4, `only ${cam.shots.length} shots`);
    const showing = shares.map(([a, b], i) => [i, a, b]).filter(([, a, b]) => a > 0.002 || b > 0.002);
    assert.deepEqual(showing, [], 'shots in which the studio shows beside the gate');
  } finally {
    await cam.stop();
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

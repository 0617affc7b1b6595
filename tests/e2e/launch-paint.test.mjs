// The launch as a user sees it: screenshots of the whole screen from before the host starts
// until its first frame is drawn. No shot may show the toolkit's light window background
// where the page will be (below the menu bar); every shot is kept for a look.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ART, acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

const run = promisify(execFile);
const DIR = join(ART, 'launch-sequence');

// Mean grey level (0 black … 1 white) of a region of a screenshot.
const mean = (file, { x, y, width, height }) => Number(execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
  '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));

test('from the first shot to the first frame the window shows no light background', async () => {
  rmSync(DIR, { recursive: true, force: true });
  mkdirSync(DIR, { recursive: true });
  const x = await ownDisplay('1400x900x24');
  const home = tempHome();
  acceptAgreement(home.dir);
  const shots = [];
  let shooting = true;
  // Shots one after another, as fast as the machine takes them, until the first frame.
  const loop = (async () => {
    while (shooting) {
      const file = join(DIR, `shot-${String(shots.length).padStart(3, '0')}.png`);
      await run('import', ['-display', x.display, '-window', 'root', file]).then(() => shots.push(file), () => {});
    }
  })();
  let host;
  try {
    host = await startDrivenHost(home.dir, { DISPLAY: x.display, PULSE_SERVER: `unix:${join(home.dir, 'no-pulse')}` });
    await pageWaitFor(host, 'the first frame', () => performance.getEntriesByName('zl:first-frame').length > 0, 60000, 50);
    // Two more shots of the painted page.
    const after = shots.length;
    await waitFor('two shots of the painted page', () => shots.length >= after + 2, 60000, 50);
    shooting = false;
    await loop;
    const w = await waitFor('the render window', () => host.window(), 60000, 100);
    const g = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', w], { encoding: 'utf8' })
      .trim().split('\n').map((l) => l.split('=')));
    const menu = Number(g.HEIGHT) - (await host.exec(() => window.innerHeight));
    const page = { x: Number(g.X), y: Number(g.Y) + menu, width: Number(g.WIDTH), height: Number(g.HEIGHT) - menu };
    const levels = shots.map((f) => mean(f, page));
    console.log(`${shots.length} shots; grey levels below the menu bar: ${levels.map((v) => v.toFixed(2)).join(' ')}`);
    assert.ok(shots.length >= 4, `only ${shots.length} shots`);
    const light = levels.map((v, i) => [i, v]).filter(([, v]) => v > 0.4);
    assert.deepEqual(light, [], 'shots with a light page area');
  } finally {
    shooting = false;
    await loop;
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

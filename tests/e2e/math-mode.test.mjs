// Math Mode's menu round trip on the real host: File ▸ Show Math Mode shows the formula tile and
// checks the item, a second choice hides it and unchecks it, the stored flag brings both back
// after a relaunch, and a check set by script sends no "menu" event. Input is real X input;
// the check mark is read off screenshots of the open menu.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, click, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';

mkdirSync(ART, { recursive: true });
const screen = await ownDisplay();
after(() => screen.stop());

// Window-relative places in the 1400 × 900 window (menu bar included).
const FILE_TITLE = [112, 12];
const MATH_ITEM = [170, 164];
const OUTSIDE = [900, 12]; // the empty menu bar right of the titles
const BOX = { x: 98, w: 18, h: 17 }; // a check item's indicator
const AGENT_BOX_Y = 131;
const MATH_BOX_Y = 156;

async function launch(home) {
  const host = await startDrivenHost(home);
  await pageWaitFor(host, 'the end of init', () => {
    const t = document.getElementById('boot-err')?.textContent || '';
    return /init\(\) (returned cleanly|THREW)/.test(t) ? t : null;
  }, 60000);
  host.win = await waitFor('the render window', () => host.window(), 60000, 100);
  // Counts the host's "menu" events as the page receives them.
  await host.execAsync(async () => {
    window.__menuEvents = [];
    await window.__ZELV_HOST__.event.listen('menu', (e) => window.__menuEvents.push(e.payload));
  });
  return host;
}

const tileShown = (host) => host.exec(() => {
  const p = document.getElementById('math-mode-panel');
  return !p.hidden && p.getBoundingClientRect().width > 0 ? p.querySelector('.mm-title').textContent : null;
});
const waitTile = (host, shown) => pageWaitFor(host, `the tile ${shown ? 'shown' : 'hidden'}`, () => {
  const p = document.getElementById('math-mode-panel');
  return p.hidden ? 'hidden' : p.querySelector('.mm-title').textContent ? 'shown' : null;
}, 60000).then((v) => assert.equal(v, shown ? 'shown' : 'hidden'));

// The open (dark) menu shows the agent item's indicator, a light ring round a dark box; a
// closed menu shows the page there (dimmer, its tab text less contrasted), and a menu still
// being drawn a plain box.
const menuOpen = (sh) => sh.mean(BOX.x, AGENT_BOX_Y, BOX.w, BOX.h) > 0.24 && sh.spread(BOX.x, AGENT_BOX_Y, BOX.w, BOX.h) > 0.2;

async function openFileMenu(host, file) {
  click(host.win, ...FILE_TITLE);
  return waitFor('the File menu', () => {
    const sh = shot(host.win, file);
    return menuOpen(sh) ? sh : null;
  }, 60000, 200);
}

const menuClosed = (host, file) => waitFor('the File menu to close', () => !menuOpen(shot(host.win, file)), 60000, 200);

/**
 * Opens File and reads whether "Show Math Mode" shows a check mark: its indicator must differ
 * from the unchecked "Show Agent Activity" indicator just above it. Closes the menu again.
 */
async function mathChecked(host, tag) {
  const file = join(ART, `math-mode-menu-${tag}.png`);
  const s = await openFileMenu(host, file);
  const agent = s.mean(BOX.x, AGENT_BOX_Y, BOX.w, BOX.h);
  const math = s.mean(BOX.x, MATH_BOX_Y, BOX.w, BOX.h);
  click(host.win, ...OUTSIDE); // the open menu takes that click to close itself
  await menuClosed(host, file.replace('.png', '-closed.png'));
  return { checked: Math.abs(math - agent) > 0.05, agent, math };
}

async function chooseShowMathMode(host) {
  const file = join(ART, 'math-mode-menu-open.png');
  await openFileMenu(host, file);
  click(host.win, ...MATH_ITEM);
  await menuClosed(host, file);
}

const stored = (home) => {
  const f = join(home, '.zelvora-lab', 'store', 'zelvoraMathMode.v1');
  return existsSync(f) ? readFileSync(f, 'utf8') : null;
};

test('File ▸ Show Math Mode toggles the tile and its check; both come back after a relaunch; a scripted check sends no event', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  let host;
  try {
    host = await launch(home.dir);
    assert.equal(await tileShown(host), null);
    let mark = await mathChecked(host, 'fresh');
    assert.equal(mark.checked, false, JSON.stringify(mark));

    await chooseShowMathMode(host);
    await waitTile(host, true);
    assert.equal(await tileShown(host), 'Fractal Phyllotaxis');
    assert.equal(await host.exec(() => {
      const r = document.getElementById('fullscreen-btn').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.id;
    }), 'fullscreen-btn', 'the full-screen button stays in reach beside the tile');
    await waitFor('the stored flag "1"', () => stored(home.dir) === '1', 60000, 50);
    shot(host.win, join(ART, 'math-mode-tile-host.png'));
    mark = await mathChecked(host, 'on');
    assert.equal(mark.checked, true, JSON.stringify(mark));

    await chooseShowMathMode(host);
    await waitTile(host, false);
    await waitFor('the stored flag "0"', () => stored(home.dir) === '0', 60000, 50);
    mark = await mathChecked(host, 'off');
    assert.equal(mark.checked, false, JSON.stringify(mark));

    await chooseShowMathMode(host);
    await waitTile(host, true);
    await waitFor('the stored flag "1"', () => stored(home.dir) === '1', 60000, 50);
    assert.deepEqual(await host.exec(() => window.__menuEvents), ['toggle-math-mode', 'toggle-math-mode', 'toggle-math-mode']);
    await host.stop();
    host = null;

    host = await launch(home.dir);
    await waitTile(host, true);
    mark = await mathChecked(host, 'relaunched');
    assert.equal(mark.checked, true, JSON.stringify(mark));

    // A mark set from script changes the item and sends nothing; the next real choice is then
    // the only event, and the mark ends equal to the stored flag whatever the item showed.
    assert.equal(await host.execAsync(() => window.__ZELV_HOST__.core.invoke('set_math_mode_check', { on: false })), null);
    mark = await mathChecked(host, 'scripted');
    assert.equal(mark.checked, false, JSON.stringify(mark));
    assert.equal(await tileShown(host), 'Fractal Phyllotaxis');
    await chooseShowMathMode(host);
    await waitTile(host, false);
    await waitFor('the stored flag "0"', () => stored(home.dir) === '0', 60000, 50);
    assert.deepEqual(await host.exec(() => window.__menuEvents), ['toggle-math-mode']);
    mark = await mathChecked(host, 'final');
    assert.equal(mark.checked, false, JSON.stringify(mark));
  } finally {
    await host?.stop();
    home.remove();
  }
});

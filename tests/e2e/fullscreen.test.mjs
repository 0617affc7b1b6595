// Full screen in the real host, driven as a hand drives it (a pointer click, key presses sent to
// the X server), on a display of this file's own. Without a window manager nothing grants full
// screen: an ask from the button or F11 leaves the window as it is, and so the page's layout.
// Under a window manager the button enters full screen, Esc leaves it and F11 enters and
// leaves it, with the page's layout (sidebar hidden, button gone) following the window and the
// menu bar gone while it lasts; Esc reaches the page only while the window is not full screen.
// The detached control panel opens beside the render window inside the screen, with or without
// a window manager, never over the render window's ⛶ (also when the render window sits near the
// screen's right edge), stays inside the screen when the band editor widens it, and F11 in it
// works the render window's full screen.
// The same window shows the toolkit's parts dark (a menu of the menu bar) and the type select's
// popup with its group headers as written; what a closed menu or popup covered is drawn again,
// with or without a window manager; the popup appears every time, a typed letter moves to the
// next type with that initial, and a click outside, however early, closes it and picks nothing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { ART, acceptAgreement, click, shot, tempHome, waitFor, windowNamed, xdo } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';

mkdirSync(ART, { recursive: true });
const screen = await ownDisplay();
after(() => screen.stop());
// A key held past the repeat delay on a crowded machine would press twice.
execFileSync('xset', ['r', 'off']);

const xprop = (...args) => {
  try {
    return execFileSync('xprop', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
};
const windowFullscreen = (win) => xprop('-id', win, '_NET_WM_STATE').includes('_NET_WM_STATE_FULLSCREEN');

/** Starts openbox on this file's display with no key bindings of its own; resolves once it manages. */
async function startWindowManager() {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-wm-'));
  const rc = join(dir, 'rc.xml');
  writeFileSync(rc, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard/></openbox_config>\n');
  const child = spawn('openbox', ['--sm-disable', '--config-file', rc], {
    env: { ...process.env, HOME: dir, XDG_CONFIG_HOME: dir, XDG_CACHE_HOME: dir },
    stdio: 'ignore',
  });
  const exited = new Promise((r) => child.on('exit', r));
  const live = () => child.exitCode === null && child.signalCode === null;
  const stop = async () => {
    if (live()) process.kill(child.pid, 'SIGTERM');
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor('the window manager', () => {
      if (!live()) throw new Error('openbox ended at start');
      return /window id/.test(xprop('-root', '_NET_SUPPORTING_WM_CHECK'));
    }, 60000, 100);
  } catch (e) {
    await stop();
    throw e;
  }
  return { stop };
}

// The page's layout: the body class, the sidebar, whether the full-screen button takes clicks,
// whether the page spans the screen and the canvas has been sized to the render area.
const layout = (host) => host.exec(() => {
  const stage = document.getElementById('stage');
  const area = stage.parentElement.getBoundingClientRect();
  return {
    fullscreen: document.body.classList.contains('fullscreen'),
    sidebar: getComputedStyle(document.querySelector('aside')).display !== 'none',
    button: getComputedStyle(document.getElementById('fullscreen-btn')).pointerEvents !== 'none',
    screenWide: window.innerWidth === screen.width,
    screenTall: window.innerHeight === screen.height,
    canvasFits: Math.abs(stage.width / devicePixelRatio - area.width) < 1 && Math.abs(stage.height / devicePixelRatio - area.height) < 1,
  };
});
const WINDOWED = { fullscreen: false, sidebar: true, button: true, screenWide: false, screenTall: false, canvasFits: true };
const FULL = { fullscreen: true, sidebar: false, button: false, screenWide: true, screenTall: true, canvasFits: true };

async function waitForState(host, win, on, what) {
  const want = on ? FULL : WINDOWED;
  await waitFor(what, async () => windowFullscreen(win) === on && isDeepStrictEqual(await layout(host).catch(() => null), want), 60000, 100);
}

// The web view's height below the menu bar's, in the window.
const menuBarHeight = async (host, win) =>
  Number(/HEIGHT=(\d+)/.exec(xdo('getwindowgeometry', '--shell', win))[1]) - (await host.exec(() => window.innerHeight));

/**
 * Waits until the screen shows the layout, not only the page's document: the web view paints a
 * new size a moment after it has laid it out. The sidebar's head (the logo and the name) is
 * bright; without the sidebar the stage's dark background is there. The last look stays in the
 * artifacts as `name`.
 */
async function painted(host, win, on, name) {
  const top = (await menuBarHeight(host, win)) + 20;
  await waitFor(`the screen to show the ${on ? 'full-screen' : 'windowed'} layout (${name})`, () => {
    const m = shot(win, join(ART, name)).mean(0, top, 300, 100);
    return on ? m < 0.085 : m > 0.085;
  }, 60000, 250);
}

/** Clicks the full-screen button where it is on the screen. */
async function clickButton(host, win) {
  const at = await host.exec(() => {
    const r = document.getElementById('fullscreen-btn').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  click(win, Math.round(at.x), Math.round((await menuBarHeight(host, win)) + at.y));
}

const asks = (host) => host.lines.filter((l) => l.msg === 'window full screen asked').length;

/**
 * After the shell has taken the `n`th full-screen ask and a round trip to it has answered, the
 * page has had every chance to act on the ask; the window and the layout must still be windowed.
 */
async function staysWindowed(host, win, n, what) {
  await waitFor(`${what}: the ask`, async () => asks(host) >= n || (await layout(host)).fullscreen, 60000, 100);
  const probe = await host.execAsync(async () => {
    const real = await window.__ZELV_HOST__.window.isFullscreen();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { real, fullscreen: document.body.classList.contains('fullscreen') };
  });
  assert.deepEqual(probe, { real: false, fullscreen: false }, `${what}: the window is not full screen, nor is the layout`);
  assert.equal(windowFullscreen(win), false, what);
  assert.deepEqual(await layout(host), WINDOWED, what);
}

const geometry = (w) => Object.fromEntries(xdo('getwindowgeometry', '--shell', w).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));

/** The render window's ⛶ on the screen. */
async function fullscreenButton(host, win) {
  const r = await host.exec(() => {
    const b = document.getElementById('fullscreen-btn').getBoundingClientRect();
    return { x: b.left, y: b.top, width: b.width, height: b.height };
  });
  const m = geometry(win);
  return { X: m.X + r.x, Y: m.Y + (await menuBarHeight(host, win)) + r.y, WIDTH: r.width, HEIGHT: r.height };
}

const overlaps = (a, b) => a.X < b.X + b.WIDTH && b.X < a.X + a.WIDTH && a.Y < b.Y + b.HEIGHT && b.Y < a.Y + a.HEIGHT;
const onScreen = (g) => g.X >= 0 && g.Y >= 0 && g.X + g.WIDTH <= 1920 && g.Y + g.HEIGHT <= 1080;

/** The panel lies inside the 1920 × 1080 screen and leaves the render window's ⛶ uncovered. */
function assertPanelPlaced(panel, button, what) {
  const g = geometry(panel);
  assert.ok(onScreen(g), `${what}: the panel inside the screen: ${JSON.stringify(g)}`);
  assert.ok(!overlaps(g, button), `${what}: ⛶ uncovered: ${JSON.stringify({ panel: g, button })}`);
  return g;
}

/**
 * Clicks ⧉; the panel window must open inside the 1920 × 1080 screen, clear of ⛶, and right of
 * the render window when `beside` (the screen has room there).
 */
async function openPanel(host, win, name, { beside = true } = {}) {
  const button = await fullscreenButton(host, win);
  await host.click('#detach-btn');
  const panel = await waitFor('the panel window', () => windowNamed('^Zelvora Lab — Controls$'), 60000, 100);
  await pageWaitFor(host, 'the sidebar detached', () => document.body.classList.contains('detached'), 60000);
  const m = geometry(win);
  shot(panel, join(ART, name));
  const g = assertPanelPlaced(panel, button, name);
  if (beside) assert.ok(g.X >= m.X + m.WIDTH, `the panel beside the render window: ${JSON.stringify({ panel: g, main: m })}`);
  return { panel, button };
}

/**
 * A box of the screen, in a window's coordinates, as a file of its own (the whole screen beside
 * it); `hole`, a box inside it in the same coordinates, is left out (painted black).
 */
function pixels(win, name, [x, y, w, h], hole) {
  const file = join(ART, name);
  execFileSync('import', ['-window', 'root', file]);
  // The window's own corner on the screen (under a window manager, inside its frame).
  const info = execFileSync('xwininfo', ['-id', win], { encoding: 'utf8' });
  const g = { X: Number(/Absolute upper-left X:\s*(-?\d+)/.exec(info)[1]), Y: Number(/Absolute upper-left Y:\s*(-?\d+)/.exec(info)[1]) };
  const out = file.replace(/\.png$/, '-box.png');
  const cut = hole ? ['-fill', 'black', '-draw', `rectangle ${hole[0] - x},${hole[1] - y} ${hole[0] - x + hole[2]},${hole[1] - y + hole[3]}`] : [];
  execFileSync('convert', [file, '-crop', `${w}x${h}+${g.X + x}+${g.Y + y}`, '+repage', ...cut, out]);
  return out;
}

/** How many pixels of two boxes differ. */
function differing(a, b) {
  const r = spawnSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8' });
  const n = Number.parseFloat(r.stderr);
  return Number.isFinite(n) ? n : Infinity;
}

/** Waits until the box shows the same picture twice in a row; resolves to it. */
async function steady(win, name, box, hole) {
  let last = pixels(win, `${name}-0.png`, box, hole);
  let i = 1;
  return waitFor(`a steady picture (${name})`, () => {
    const now = pixels(win, `${name}-${i++ % 2}.png`, box, hole);
    const same = differing(now, last) === 0;
    last = now;
    return same ? now : null;
  }, 60000, 250);
}

/**
 * Opens the application menu, File and Edit by the pointer and closes each with Esc: each shows
 * over the sidebar, and once it has gone the sidebar's pixels equal those before.
 */
async function menusLeaveNoHoles(win, bar, name) {
  const sidebar = [0, bar, 300, 400];
  const before = await steady(win, `${name}-before`, sidebar);
  for (const [i, x] of [[0, 30], [1, 112], [2, 152]]) {
    click(win, x, Math.round(bar / 2));
    await waitFor(`menu ${i} on the screen (${name})`, () => differing(pixels(win, `${name}-${i}-open.png`, sidebar), before) > 500, 60000, 250);
    xdo('key', 'Escape');
    await waitFor(`the sidebar drawn again after menu ${i} (${name})`, () => differing(pixels(win, `${name}-${i}-closed.png`, sidebar), before) === 0, 60000, 250);
  }
}

test('full screen follows the window: the button, Esc and F11 under a window manager, nothing without one', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const host = await startDrivenHost(home.dir);
  let wm = null;
  try {
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const win = await waitFor('the render window', () => host.window(), 60000, 100);
    await host.exec(() => {
      window.__escapes = 0;
      window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes += 1; }, true);
    });
    assert.deepEqual(await layout(host), WINDOWED);

    // No window manager: the asks go unanswered, and the layout stays with the window.
    await painted(host, win, false, 'fullscreen-no-wm-before.png');
    await clickButton(host, win);
    await staysWindowed(host, win, 1, 'the button without a window manager');
    await host.exec(() => document.getElementById('presetname').focus());
    xdo('windowfocus', '--sync', win);
    xdo('key', 'F11');
    await staysWindowed(host, win, 2, 'F11 without a window manager');
    await painted(host, win, false, 'fullscreen-no-wm-after.png');

    // No window manager, no compositor: the menus leave nothing of their picture behind.
    await menusLeaveNoHoles(win, await menuBarHeight(host, win), 'menus-no-wm');

    // Without a window manager a new window opens where the shell puts it: the panel beside
    // the render window, inside the screen, not over it.
    await openPanel(host, win, 'fullscreen-panel-placed-no-wm.png');
    await host.exec(() => { window.__ZELV_HOST__.core.invoke('close_controls_window'); });
    await waitFor('the panel to close', () => !windowNamed('^Zelvora Lab — Controls$'), 60000, 100);
    await pageWaitFor(host, 'the sidebar back', () => !document.body.classList.contains('detached'), 60000);

    wm = await startWindowManager();
    await waitFor('the window managed', () => /Normal/.test(xprop('-id', win, 'WM_STATE')), 60000, 100);
    xdo('windowactivate', '--sync', win);
    await painted(host, win, false, 'fullscreen-wm-windowed.png');
    const bar = await menuBarHeight(host, win);
    assert.ok(bar > 0, 'the window shows its menu bar');

    // Under the window manager (no compositor either) the same.
    await menusLeaveNoHoles(win, bar, 'menus-wm');

    // A menu of the menu bar drops dark, as the page around it.
    // It opens over the sidebar's head: the box changes, and stays dark.
    const underMenu = (name) => shot(win, join(ART, name)).mean(10, bar + 5, 120, 50);
    const closed = underMenu('menu-closed.png');
    click(win, 30, Math.round(bar / 2));
    await waitFor('the application menu, dark', () => {
      const m = underMenu('menu-dark.png');
      return Math.abs(m - closed) > 0.01 && m < 0.4;
    }, 60000, 250);
    xdo('key', 'Escape'); // the open menu takes it, not the page

    // The type select's popup: its first group header as written, and a key choice reaches the page.
    await host.click('[data-tab="visual"]');
    const select = await host.exec(() => {
      const s = document.getElementById('type');
      s.scrollIntoView({ block: 'center', behavior: 'instant' });
      const r = s.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top, width: r.width, height: r.height, next: s.options[s.selectedIndex + 1].value };
    });
    const typeValue = () => host.exec(() => document.getElementById('type').value);
    const logged = (msg) => host.lines.filter((l) => l.msg === msg);
    // The popup opens over or under the select: the select's column above and below it. The
    // select itself is left out: its focus ring follows the last input (a key or the pointer).
    const around = [Math.round(select.left), Math.max(bar, Math.round(bar + select.top - 150)), Math.round(select.width), Math.round(select.height + 300)];
    const itself = [Math.round(select.left) - 4, Math.round(bar + select.top) - 4, Math.round(select.width) + 8, Math.round(select.height) + 8];
    let ends = 0; // the popups closed so far
    /** Clicks the select and waits until the popup is logged. Resolves to the picture before it. */
    const openPopup = async (name) => {
      const closedPicture = await steady(win, `${name}-closed`, around, itself);
      const n = logged('option menu shown').length;
      ends = logged('option menu closed').length;
      click(win, Math.round(select.x), Math.round(bar + select.y));
      await waitFor(`the type popup (${name})`, () => logged('option menu shown').length > n, 60000, 20);
      return closedPicture;
    };
    const popupShows = (name, closedPicture) => waitFor(`the type popup on the screen (${name})`,
      () => differing(pixels(win, `${name}-open.png`, around, itself), closedPicture) > 500, 60000, 250);
    /** The popup's end: logged, picking (or not), and, when it picked nothing, the picture before it back. */
    const closes = async (name, picked, closedPicture) => {
      const end = await waitFor(`the type popup to close (${name})`, () => logged('option menu closed')[ends], 60000, 50);
      assert.equal(end.fields.picked, picked, `${name}: picked`);
      if (!picked) await waitFor(`the select drawn again (${name})`, () => differing(pixels(win, `${name}-closed.png`, around, itself), closedPicture) === 0, 60000, 250);
    };

    // The arrows, as the toolkit's menus have them; Return picks.
    let closedPicture = await openPopup('type-popup');
    assert.match(host.logged(/option menu shown/).fields.groups, /^2D Spirals & Fractals \| 3D Fractals \| Scopes$/);
    await popupShows('type-popup', closedPicture);
    xdo('key', 'Down', 'Return');
    await pageWaitFor(host, 'the chosen type', (v) => document.getElementById('type').value === v, 60000, 100, select.next);
    await closes('type-popup', true);
    assert.equal(host.lines.filter((l) => /markup/i.test(l.msg)).length, 0, 'no markup warning');

    // A letter moves to the next type after the current one that starts with it: a letter whose
    // first type from the top is not that one, so that the row the letter reaches tells them apart.
    const typed = await host.exec(() => {
      const s = document.getElementById('type');
      const labels = [...s.options].map((o) => (o.disabled ? null : o.label.trim().toLowerCase()));
      const c = s.selectedIndex;
      const nextWith = (l) => {
        for (let k = 1; k <= labels.length; k++) if (labels[(c + k) % labels.length]?.startsWith(l)) return (c + k) % labels.length;
        return -1;
      };
      const letters = [...new Set(labels.filter(Boolean).map((l) => l[0]))].filter((l) => /[a-z]/.test(l));
      const pick = letters.find((l) => ![c, c + 1, labels.findIndex((x) => x?.startsWith(l))].includes(nextWith(l)))
        ?? letters.find((l) => ![c, c + 1].includes(nextWith(l)));
      return { letter: pick, value: s.options[nextWith(pick)].value };
    });
    closedPicture = await openPopup('type-popup-letter');
    await popupShows('type-popup-letter', closedPicture);
    xdo('key', typed.letter, 'Return');
    await pageWaitFor(host, `the type reached by "${typed.letter}"`, (v) => document.getElementById('type').value === v, 60000, 100, typed.value);
    await closes('type-popup-letter', true);

    // A click outside at once after the popup appears closes it and picks nothing; the next
    // click on the select opens it again, on the screen, and Esc closes it.
    const chosen = await typeValue();
    closedPicture = await openPopup('type-popup-early');
    click(win, 250, bar + 40); // the sidebar's head, beside the name
    await closes('type-popup-early', false, closedPicture);
    assert.equal(await typeValue(), chosen, 'the early click outside picks nothing');
    closedPicture = await openPopup('type-popup-again');
    await popupShows('type-popup-again', closedPicture);
    xdo('key', 'Escape');
    await closes('type-popup-again', false, closedPicture);
    assert.equal(await typeValue(), chosen, 'Esc picks nothing');

    await clickButton(host, win);
    await waitForState(host, win, true, 'full screen from the button');
    await painted(host, win, true, 'fullscreen-wm-button.png');
    xdo('key', 'Escape');
    await waitForState(host, win, false, 'Esc to leave full screen');
    await painted(host, win, false, 'fullscreen-wm-escaped.png');

    assert.equal(await menuBarHeight(host, win), bar, 'the menu bar is back');

    // F11 with a text field focused, where the page's own keys stay out of the way; the field
    // has the focus again after full screen.
    await host.click('[data-tab="export"]');
    const focused = () => host.exec(() => document.activeElement?.id);
    await host.exec(() => document.getElementById('presetname').focus());
    assert.equal(await focused(), 'presetname');
    xdo('key', 'F11');
    await waitForState(host, win, true, 'full screen from F11');
    await painted(host, win, true, 'fullscreen-wm-f11.png');
    xdo('key', 'F11');
    await waitForState(host, win, false, 'F11 to leave full screen');
    await painted(host, win, false, 'fullscreen-wm-f11-left.png');
    assert.equal(await focused(), 'presetname', 'the preset name keeps the focus');
    assert.equal(await menuBarHeight(host, win), bar, 'the menu bar is back after F11');

    // Out of full screen Esc is the page's: it arrives there, and it was the first to.
    assert.equal(await host.exec(() => window.__escapes), 0, 'the Esc that left full screen stayed in the shell');
    xdo('key', 'Escape');
    await pageWaitFor(host, 'Esc in the page', () => window.__escapes >= 1, 60000);
    assert.equal(await host.exec(() => window.__escapes), 1);
    assert.equal(windowFullscreen(win), false);

    // Under the window manager, with the render window near the screen's right edge (no room
    // beside it on either side), the panel opens inside the screen where it covers the least of
    // the render window and leaves ⛶ uncovered; the band editor widens it, and it is placed
    // again inside the screen, ⛶ still uncovered. F11 pressed in it works the render window's
    // full screen.
    xdo('windowmove', '--sync', win, '260', '0');
    await waitFor('the render window near the right edge', () => geometry(win).X >= 260, 60000, 100);
    const { panel, button } = await openPanel(host, win, 'fullscreen-panel-placed-wm.png', { beside: false });
    await waitFor('the panel managed', () => /Normal/.test(xprop('-id', panel, 'WM_STATE')), 60000, 100);
    const panelHandle = await waitFor('the panel view in the session', async () => {
      for (const h of await host.handles()) {
        await host.switchTo(h);
        if ((await host.exec(() => location.search)) === '?window=controls') return h;
      }
      return null;
    }, 60000, 100);
    const mainHandle = (await host.handles()).find((h) => h !== panelHandle);
    const panelWidth = () => host.exec(() => window.innerWidth);
    await pageWaitFor(host, 'the panel built', () => !!document.querySelector('[data-ctrl="color:hueSpan"] .sl-audio'), 60000);
    await host.click('.tab-btn[data-tab="visual"]');
    await host.click('[data-ctrl="color:hueSpan"] .sl-audio');
    await waitFor('the panel at 580 px', async () => (await panelWidth()) === 580, 60000, 50);
    await waitFor('the widened panel inside the screen', () => geometry(panel).WIDTH === 580 && onScreen(geometry(panel)), 60000, 100);
    shot(panel, join(ART, 'fullscreen-panel-widened-wm.png'));
    assertPanelPlaced(panel, button, 'the widened panel');
    await host.click('.audio-band-popover .abp-foot button:last-child');
    await waitFor('the panel back at 320 px', async () => (await panelWidth()) === 320, 60000, 50);
    assertPanelPlaced(panel, button, 'the narrowed panel');
    await host.switchTo(mainHandle);
    for (const on of [true, false]) {
      xdo('windowactivate', '--sync', panel);
      xdo('key', 'F11');
      // The sidebar is in the panel: the render window's layout is the canvas alone either way.
      await waitFor(`F11 in the panel to ${on ? 'enter' : 'leave'} the render window's full screen`, async () => windowFullscreen(win) === on
        && (await layout(host).catch(() => null))?.fullscreen === on, 60000, 100);
      shot(win, join(ART, `fullscreen-panel-f11-${on ? 'on' : 'off'}.png`));
      assert.equal(windowFullscreen(panel), false, 'the panel stays a window');
    }
  } finally {
    await host.stop();
    await wm?.stop();
    home.remove();
  }
});

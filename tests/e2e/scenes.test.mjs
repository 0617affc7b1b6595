// The scene across launches of the real host: an edit made by hand comes back silently after a
// clean exit (Quit in the app menu, or closing the render window), and after the host is killed
// the next launch offers the scene and Restore brings it back. What no undo step records comes
// back too: a sine stopped after the last undoable edit stays stopped, a sine's speed and a
// slider's operating range set after it return, and so does a type picked after it, across
// Ctrl+Q as across a crash; a stopped sine keeps its speed. The state mirror that scripts read
// follows the type pick and a sine started by a click. Input is real X input; the page is read
// through the WebDriver session.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { ART, BIN, acceptAgreement, click, shot, tempHome, waitFor, xdo } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';

mkdirSync(ART, { recursive: true });
// Clicks and screenshots go to the window under them: keep other test files' windows away.
const screen = await ownDisplay();
after(() => screen.stop());

const BOOT_HUE = 0.58; // the boot scene's colour.hueStart
const PROMPT_TITLE = 'Restore your previous session?';

const files = (home) => ({
  session: join(home, '.zelvora-lab', 'store', 'zelvoraLabLastSession.v1'),
  recovery: join(home, '.zelvora-lab', 'state', 'last-known-good.json'),
  discovery: join(home, '.zelvora-lab', 'api-port.json'),
});

const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

/** A fresh HOME whose agreement is already accepted, so the gate stays away. */
function agreedHome() {
  const home = tempHome();
  acceptAgreement(home.dir);
  return home;
}

/**
 * A launcher for the WebDriver service that runs the host as its child and writes the host's
 * exit status to a file: the host is the service's grandchild, so its status is not ours to read.
 */
function statusLauncher() {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-launcher-'));
  const binary = join(dir, 'launch');
  const status = join(dir, 'status');
  writeFileSync(binary, `#!/bin/sh\nrm -f "${status}"\n"${BIN}" "$@"\necho $? > "${status}"\n`);
  chmodSync(binary, 0o755);
  return {
    binary,
    /** Resolves to the host's exit status (128 + n for signal n) once it has ended. */
    exited: async () => Number(await waitFor('the host to exit', () => existsSync(status) && readFileSync(status, 'utf8').trim(), 60000, 50)),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Starts the host through the launcher and waits for the end of the page's init. */
async function launch(home, launcher) {
  const host = await startDrivenHost(home.dir, {}, { binary: launcher.binary });
  await pageWaitFor(host, 'the end of init', () => {
    const t = document.getElementById('boot-err')?.textContent || '';
    return /init\(\) (returned cleanly|THREW)/.test(t) ? t : null;
  }, 60000);
  assert.match(await host.exec('return document.getElementById("boot-err").textContent'), /init\(\) returned cleanly/);
  host.win = await waitFor('the render window', () => host.window(), 60000, 100);
  return host;
}

/** The recovery prompt's Restore button text, or null when no prompt is shown. */
const promptButton = (host) => host.exec((title) => {
  const overlay = [...document.querySelectorAll('.recovery-overlay')]
    .find((o) => o.querySelector('.recovery-title')?.textContent === title);
  return overlay ? overlay.querySelector('.recovery-restore')?.textContent ?? '' : null;
}, PROMPT_TITLE);

/** Window-relative centre of `fx` of the way along the element `selector` finds (menu bar included). */
async function pointOn(host, selector, fx = 0.5) {
  const box = await pageWaitFor(host, `${selector} on screen`, (sel) => {
    const el = document.querySelector(sel);
    const r = el?.getBoundingClientRect();
    return r && r.width > 0 ? { x: r.x, y: r.y, w: r.width, h: r.height, top: outerHeight - innerHeight } : null;
  }, 60000, 100, selector);
  return [Math.round(box.x + box.w * fx), Math.round(box.top + box.y + box.h / 2)];
}

/**
 * Opens the Visual tab and clicks the hue-start slider's track near its left end, as a user
 * does; the release is an undoable gesture. Resolves to the new hue.
 */
async function editHueByHand(host) {
  click(host.win, ...(await pointOn(host, '.tab-btn[data-tab="visual"]')));
  click(host.win, ...(await pointOn(host, '#sl-color_hueStart', 0.15)));
  const edited = await pageWaitFor(host, 'the slider release to push an undo entry', async () => {
    const { state } = await import('/scripts/core/state.js');
    const { getStackDepth } = await import('/scripts/scene/undo.js');
    return getStackDepth() >= 2 ? state.color.hueStart : null;
  }, 60000);
  assert.ok(edited > 0.02 && edited < 0.3, `the click moved the hue near the left end (${edited})`);
  return edited;
}

/**
 * Share of the canvas's pixels whose green beats their blue by a tenth: about none for the boot
 * palette (blue to red), clearly more once the hue starts near orange (through yellow and green).
 */
function greenShare(host, file) {
  const s = shot(host.win, file);
  const geo = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', host.win], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split('=')));
  const crop = `1000x820+${Number(geo.X) + 340}+${Number(geo.Y) + 40}`;
  const out = execFileSync('convert', [s.file, '-crop', crop, '+repage',
    '(', '-clone', '0', '-channel', 'G', '-separate', '+channel', ')',
    '(', '-clone', '0', '-channel', 'B', '-separate', '+channel', ')',
    '-delete', '0', '-compose', 'minus_src', '-composite', '-threshold', '10%', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' });
  return Number(out);
}

// The canvas repaints at its own pace on the software renderer: wait for the look, not a time.
const showsEditedLook = (host, file) => waitFor(`the edited palette on screen (${file})`, () => greenShare(host, file) > 0.003, 60000, 500);

// Sends a window the window manager's close request (WM_DELETE_WINDOW), as a title bar's close
// button does; the test display runs no window manager to do it.
const CLOSE_REQUEST = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open the display')
win = int(sys.argv[1])
ev = Event()
ev.xclient.type = 33
ev.xclient.window = win
ev.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
ev.xclient.format = 32
ev.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
if not x.XSendEvent(d, win, 0, 0, ctypes.byref(ev)):
    sys.exit('XSendEvent failed')
x.XSync(d, 0)
x.XCloseDisplay(d)
`;
const requestClose = (win) => execFileSync('python3', ['-c', CLOSE_REQUEST, String(win)], { stdio: ['ignore', 'ignore', 'inherit'] });

/** Quit in the app menu: open the menu by its title, then click its last item. */
async function quitFromMenu(host) {
  // The open menu's Quit row (its light text on the dark menu) changes the sidebar's head below.
  const under = () => shot(host.win, join(ART, 'scenes-app-menu.png')).mean(10, 80, 150, 16);
  const closed = under();
  click(host.win, 34, 9);
  await waitFor('the app menu', () => Math.abs(under() - closed) > 0.03, 60000, 200);
  click(host.win, 80, 88);
}

const EXITS = [
  { how: 'Quit in the app menu', exit: quitFromMenu, discoveryLeft: true, tag: 'quit' },
  { how: 'closing the render window', exit: (host) => requestClose(host.win), discoveryLeft: false, tag: 'close' },
];

for (const { how, exit, discoveryLeft, tag } of EXITS) {
  test(`an edit by hand, then ${how}: exit 0, no recovery file, and the next launch brings the look back without a prompt`, async () => {
    const home = agreedHome();
    const launcher = statusLauncher();
    const f = files(home.dir);
    let host;
    try {
      host = await launch(home, launcher);
      const edited = await editHueByHand(host);
      // Saved in the store 600 ms after the release, flushed to the recovery file after 1500 ms.
      await waitFor('the session save', () => readJson(f.session)?.color?.hueStart === edited, 60000);
      await waitFor('the crash flush', () => readJson(f.recovery)?.color?.hueStart === edited, 60000);
      await showsEditedLook(host, join(ART, `scenes-${tag}-edited.png`));

      await exit(host);
      assert.equal(await launcher.exited(), 0, 'the host ends with code 0');
      assert.equal(existsSync(f.recovery), false, 'a clean exit deletes the recovery file');
      assert.equal(existsSync(f.discovery), discoveryLeft, `the discovery file ${discoveryLeft ? 'stays' : 'goes'}`);
      assert.equal(readJson(f.session)?.color?.hueStart, edited);
      await host.stop();

      host = await launch(home, launcher);
      await pageWaitFor(host, 'the session restore', async (want) => (await import('/scripts/core/state.js')).state.color.hueStart === want, 60000, 100, edited);
      assert.equal(await promptButton(host), null, 'no recovery prompt after a clean exit');
      await showsEditedLook(host, join(ART, `scenes-${tag}-relaunch.png`));
      assert.equal(await promptButton(host), null);
      await waitFor('the launch to look for a recovery file', () => host.logged(/GET \/api\/state\/crash-recovery/));
    } finally {
      await host?.stop();
      launcher.remove();
      home.remove();
    }
  });
}

// The Yaw slider's ▶ in the Camera tab, and what the page says of it: its mode and whether the
// animation loop runs; with it the Light yaw sine's speed and the Ambient slider's operating range.
const YAW_SINE = '[data-ctrl="camera:yaw"] .sl-sine';
const LIGHT_YAW = '[data-ctrl="lighting:lightYaw"]';
const AMBIENT = '[data-ctrl="lighting:ambient"]';
const yawState = (host) => host.execAsync(async () => {
  const { animators, isAnimLoopRunning } = await import('/scripts/controls/controls.js');
  const { state } = await import('/scripts/core/state.js');
  const find = (locator) => animators.find((x) => `${x.group}:${x.key}` === locator);
  const light = find('lighting:lightYaw');
  const ambient = find('lighting:ambient');
  const shown = (sel) => document.querySelector(sel)?.value;
  return {
    type: state.type, mode: find('camera:yaw')?.mode, looping: isAnimLoopRunning(), hue: state.color.hueStart,
    light: { mode: light?.mode, freq: light?.freq, shown: shown('[data-ctrl="lighting:lightYaw"] .sl-speed input[type=number]') },
    ambient: {
      min: ambient?.min, max: ambient?.max,
      shown: [shown('[data-ctrl="lighting:ambient"] .sl-bound-min input'), shown('[data-ctrl="lighting:ambient"] .sl-bound-max input')],
    },
  };
});
const sessionSlider = (f, locator) => readJson(f.session)?.sliders?.[locator];
const sessionYaw = (f) => sessionSlider(f, 'camera:yaw')?.mode;

/** Types `text` into the number field `selector` finds by real keys, and leaves it with Tab. */
async function typeInto(host, selector, text) {
  await host.click(selector);
  xdo('windowfocus', '--sync', host.win, 'key', '--clearmodifiers', 'ctrl+a');
  xdo('type', '--delay', '20', text);
  xdo('key', 'Tab');
}

/** The state mirror's scene, as a script reads it with the discovery file's port and token. */
async function mirroredScene(f) {
  const { port, token } = readJson(f.discovery) || {};
  if (!port) return null;
  try {
    const r = await fetch(`http://127.0.0.1:${port}/api/state`, { headers: { Authorization: `Bearer ${token}` } });
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

test('a sine on Yaw, an edit while it runs, the sine stopped, a speed and a range set, another type picked, Ctrl+Q: the next launch has them all', async () => {
  const home = agreedHome();
  const launcher = statusLauncher();
  const f = files(home.dir);
  let host;
  try {
    host = await launch(home, launcher);
    // The Mandelbulb from the type list, which shows the Camera group.
    await host.execAsync(async () => {
      const sel = document.getElementById('type');
      sel.value = 'mandelbulb';
      sel.dispatchEvent(new Event('change'));
      const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
      const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
      const ctx = await getThreeCtx();
      const t0 = performance.now();
      while (ctx.currentMaterial !== TYPES_3D.mandelbulb.material && performance.now() - t0 < 60000) {
        await new Promise((r) => setTimeout(r, 20));
      }
    });
    await host.click('button.tab-btn[data-tab="camera"]');
    await host.click(YAW_SINE);
    await waitFor('the sine on Yaw to run', async () => (await yawState(host)).looping, 60000, 100);
    const edited = await editHueByHand(host);
    await waitFor('the session save of the edit, with the sine', () => readJson(f.session)?.color?.hueStart === edited && sessionYaw(f) === 'sine', 60000);

    await host.click('button.tab-btn[data-tab="camera"]');
    await host.click(YAW_SINE);
    await waitFor('the animation loop to stop', async () => !(await yawState(host)).looping, 60000, 100);
    // A mode change pushes no undo step; the session hears of it all the same, 600 ms later.
    await waitFor('the session save of the stopped sine', () => sessionYaw(f) === 'off', 60000);
    shot(host.win, join(ART, 'scenes-sine-stopped.png'));

    // Neither a sine's speed nor an operating range is an undo step: the session hears of them.
    await host.click(`${LIGHT_YAW} .sl-sine`);
    await waitFor('the session save of the Light yaw sine', () => sessionSlider(f, 'lighting:lightYaw')?.mode === 'sine', 60000);
    await typeInto(host, `${LIGHT_YAW} .sl-speed input[type=number]`, '0.5');
    await host.click(`${AMBIENT} .sl-range-btn`);
    await typeInto(host, `${AMBIENT} .sl-bound-min input`, '0.2');
    await typeInto(host, `${AMBIENT} .sl-bound-max input`, '0.6');
    await waitFor('the keys to set the speed and the range', async () => {
      const { light, ambient } = await yawState(host);
      return light.freq === 0.5 && ambient.min === 0.2 && ambient.max === 0.6;
    }, 60000, 100);
    await waitFor('the session save of the speed and the range', () => {
      const light = sessionSlider(f, 'lighting:lightYaw');
      const ambient = sessionSlider(f, 'lighting:ambient');
      return light?.freq === 0.5 && ambient?.min === 0.2 && ambient?.max === 0.6;
    }, 60000);
    shot(host.win, join(ART, 'scenes-speed-range-set.png'));
    // The mirror a script reads names the sine started by the click after the last push.
    await waitFor('the state mirror to hold the Light yaw sine', async () => {
      const light = (await mirroredScene(f))?.sliders?.['lighting:lightYaw'];
      return light?.mode === 'sine' && light?.freq === 0.5;
    }, 60000, 100);
    // Another type, picked after the last undoable edit: no undo step, yet the scene of the
    // session, of the mirror and of the next launch.
    await host.exec(() => {
      const sel = document.getElementById('type');
      sel.value = 'menger';
      sel.dispatchEvent(new Event('change'));
    });
    await waitFor('the state mirror to name the picked type', async () => (await mirroredScene(f))?.type === 'menger', 60000, 100);
    await waitFor('the session save of the picked type', () => readJson(f.session)?.type === 'menger', 60000);
    xdo('windowfocus', '--sync', host.win, 'key', '--clearmodifiers', 'ctrl+q');
    assert.equal(await launcher.exited(), 0, 'Ctrl+Q ends the host with code 0');
    await host.stop();

    host = await launch(home, launcher);
    await pageWaitFor(host, 'the session restore', async (want) => (await import('/scripts/core/state.js')).state.color.hueStart === want, 60000, 100, edited);
    const { looping, ...restored } = await yawState(host);
    assert.deepEqual(restored, {
      type: 'menger', mode: 'off', hue: edited,
      light: { mode: 'sine', freq: 0.5, shown: '0.500' }, ambient: { min: 0.2, max: 0.6, shown: ['0.20', '0.60'] },
    }, `the restored scene (loop running: ${looping})`);
    await pageWaitFor(host, 'the boot trace to hide', () => getComputedStyle(document.getElementById('boot-err')).display === 'none', 60000);
    await host.click('button.tab-btn[data-tab="camera"]');
    await host.click(`${AMBIENT} .sl-range-btn`);
    await pageWaitFor(host, 'the range row', (sel) => !document.querySelector(sel).hidden, 60000, 100, `${AMBIENT} .sl-bounds`);
    await host.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    shot(host.win, join(ART, 'scenes-sine-relaunch.png'));
    // With Light yaw stopped nothing else keeps a loop going: a Yaw sine restored running would.
    await host.click(`${LIGHT_YAW} .sl-sine`);
    await waitFor('the still after the relaunch', async () => !(await yawState(host)).looping, 60000, 100);
  } finally {
    await host?.stop();
    launcher.remove();
    home.remove();
  }
});

// The gain slider's ▶ on the Source tab, open at launch: a sine there moves nothing on screen.
const GAIN_SINE = '[data-ctrl="audio:gain"] .sl-sine';
const gainState = (host) => host.execAsync(async () => {
  const { animators, isAnimLoopRunning } = await import('/scripts/controls/controls.js');
  const gain = animators.find((x) => x.group === 'audio' && x.key === 'gain');
  return { mode: gain?.mode, freq: gain?.freq, looping: isAnimLoopRunning() };
});
const recoveryGain = (f) => readJson(f.recovery)?.sliders?.['audio:gain']?.mode;
const GAIN_SPEED = '[data-ctrl="audio:gain"] .sl-speed input[type=number]';

test('killed after an edit and a sine started and stopped: the next launch offers the scene, and Restore clicked by hand brings it back, the sine stopped', async (t) => {
  // The prompt answers Restore by itself ten seconds after it is first shown. Should a crowded
  // machine hold the click back that long, the timeout, not the click, answers it: the whole run
  // is then played again in a fresh home, up to three times.
  for (let attempt = 1; ; attempt++) {
    const home = agreedHome();
    const launcher = statusLauncher();
    const f = files(home.dir);
    let host;
    try {
      host = await launch(home, launcher);
      await host.click(GAIN_SINE);
      await waitFor('the sine on the gain to run', async () => (await gainState(host)).looping, 60000, 100);
      const edited = await editHueByHand(host);
      await waitFor('the crash flush, with the sine', () => readJson(f.recovery)?.color?.hueStart === edited && recoveryGain(f) === 'sine', 60000);
      // The sine's speed, set by keys while it runs: a stopped sine keeps it.
      await host.click('.tab-btn[data-tab="source"]');
      await typeInto(host, GAIN_SPEED, '0.5');
      await waitFor('the crash flush of the speed', () => readJson(f.recovery)?.sliders?.['audio:gain']?.freq === 0.5, 60000);
      // Stopping the sine pushes no undo step; the crash file hears of it all the same.
      await host.click(GAIN_SINE);
      await waitFor('the crash flush of the stopped sine', () => recoveryGain(f) === 'off', 60000);
      await host.stop('SIGKILL');
      assert.equal(await launcher.exited(), 128 + 9);
      assert.equal(readJson(f.recovery)?.color?.hueStart, edited, 'the recovery file outlives the crash');
      // Without the session the boot scene would come back: only the recovery file can restore the edit.
      rmSync(f.session, { force: true });

      host = await launch(home, launcher);
      // Found, checked, watched and placed in one script: each round trip to a page on a crowded
      // machine takes a share of the prompt's ten seconds. The card is on screen once an
      // animation frame has run after it (its countdown starts then too).
      const seen = await pageWaitFor(host, 'the recovery prompt', async (title) => {
        const o = [...document.querySelectorAll('.recovery-overlay')].find((e) => e.querySelector('.recovery-title')?.textContent === title);
        const btn = o?.querySelector('.recovery-restore');
        if (!btn) return null;
        const label = btn.textContent;
        // Notes which input answered the prompt.
        btn.addEventListener('click', (e) => {
          window.__restoreClick = e.isTrusted ? 'trusted' : 'synthetic';
        });
        const { state } = await import('/scripts/core/state.js');
        const hueNow = state.color.hueStart;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = btn.getBoundingClientRect();
        return { label, hueNow, x: r.x + r.width / 2, y: outerHeight - innerHeight + r.y + r.height / 2 };
      }, 60000, 100, PROMPT_TITLE);
      assert.match(seen.label, /^Restore \(\d+\)$/);
      assert.equal(existsSync(f.recovery), false, 'the launch consumed the recovery file');
      assert.equal(seen.hueNow, BOOT_HUE, 'nothing restored before the answer');
      const button = [Math.round(seen.x), Math.round(seen.y)];
      click(host.win, ...button);
      await pageWaitFor(host, 'the recovered scene', async (want) => (await import('/scripts/core/state.js')).state.color.hueStart === want, 60000, 100, edited);
      const by = await host.exec('return window.__restoreClick ?? null');
      if (by !== 'trusted' && attempt < 3) continue;
      assert.equal(by, 'trusted', 'the click on Restore answered the prompt');
      t.diagnostic(`the click answered the prompt in attempt ${attempt}`);
      assert.equal(await promptButton(host), null, 'the prompt is gone');
      const gain = await gainState(host);
      assert.deepEqual([gain.mode, gain.freq], ['off', 0.5], 'the sine stopped before the crash stays stopped, at its speed');
      // Nothing else keeps a loop going here: a sine restored running would keep one.
      await waitFor('the still after the restore', async () => !(await gainState(host)).looping, 60000, 100);
      await showsEditedLook(host, join(ART, 'scenes-recovered.png'));
      // The restored scene is the live one again: it is flushed anew.
      await waitFor('the restored scene flushed', () => readJson(f.recovery)?.color?.hueStart === edited, 60000);
      return;
    } finally {
      await host?.stop();
      launcher.remove();
      home.remove();
    }
  }
});

const NOTICE_TITLE = 'Nothing will be kept after this launch';

/**
 * A launcher that starts the host with its data folder read-only: in a mount namespace of its
 * own with the folder bound read-only over itself when this runs as root (whom no permission
 * bit stops), else with the folder's write bits taken away. Answers the reason the system gives.
 */
function readOnlyDataLauncher(data) {
  const dir = mkdtempSync(join(tmpdir(), 'zl-e2e-launcher-'));
  const binary = join(dir, 'launch');
  const root = process.getuid() === 0;
  writeFileSync(binary, root
    ? `#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "${data}" "${BIN}" "$@"\n`
    : `#!/bin/sh\nexec "${BIN}" "$@"\n`);
  chmodSync(binary, 0o755);
  if (!root) chmodSync(data, 0o500);
  return {
    binary,
    reason: root ? 'Read-only file system' : 'Permission denied',
    remove: () => {
      if (!root) chmodSync(data, 0o700);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('a data folder that cannot be written: one notice names it and the reason, a preset save says it failed, the studio goes on', async () => {
  const home = agreedHome();
  const data = join(home.dir, '.zelvora-lab');
  const launcher = readOnlyDataLauncher(data);
  let host;
  try {
    host = await launch(home, launcher);
    const notice = await pageWaitFor(host, 'the data folder notice', (title) => {
      const cards = [...document.querySelectorAll('.recovery-overlay')];
      const card = cards.find((o) => o.querySelector('.recovery-title')?.textContent === title);
      const btn = card?.querySelector('button');
      if (!btn) return null;
      const r = btn.getBoundingClientRect();
      return {
        count: cards.length, message: card.querySelector('.recovery-msg')?.textContent, button: btn.textContent,
        x: r.x + r.width / 2, y: outerHeight - innerHeight + r.y + r.height / 2,
      };
    }, 60000, 100, NOTICE_TITLE);
    assert.equal(notice.count, 1, 'one notice, and no other dialog');
    assert.ok(notice.message.startsWith(`Zelvora Lab cannot write its data folder ${data}: ${launcher.reason}.`), notice.message);
    assert.match(notice.message, /agreement.*presets.*session.*crash.*agents/);
    assert.ok(host.logged(new RegExp(`api: data folder: not writable: ${data}: ${launcher.reason}`)), 'the host logs it too');
    await host.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    shot(host.win, join(ART, 'scenes-data-folder-notice.png'));
    click(host.win, Math.round(notice.x), Math.round(notice.y));
    await pageWaitFor(host, 'the notice to close', () => !document.querySelector('.recovery-overlay'), 60000);

    // The studio goes on: an edit takes effect; a preset save says where it was asked that it failed.
    const edited = await editHueByHand(host);
    await showsEditedLook(host, join(ART, 'scenes-data-folder-edited.png'));
    click(host.win, ...(await pointOn(host, '.tab-btn[data-tab="export"]')));
    click(host.win, ...(await pointOn(host, '#presetname')));
    xdo('windowfocus', '--sync', host.win, 'type', '--delay', '20', 'Kept?');
    click(host.win, ...(await pointOn(host, '#presetsave')));
    const status = await pageWaitFor(host, 'the preset save to fail', () => {
      const t = document.getElementById('preset-status')?.textContent || '';
      return t.startsWith('Save failed') ? t : null;
    }, 60000);
    assert.match(status, new RegExp(launcher.reason));
    shot(host.win, join(ART, 'scenes-data-folder-save-failed.png'));
    assert.equal(await host.exec('return document.querySelectorAll(".recovery-overlay").length'), 0, 'the notice came once');
    assert.equal((await yawState(host)).hue, edited);
  } finally {
    await host?.stop();
    launcher.remove();
    home.remove();
  }
});

// The detached control panel in the real host: the detach button opens the panel window, the
// panel announces itself to the render window, a slider moved in the panel (driven by WebDriver)
// lands in the render window and Ctrl+Z pressed there takes it back in both, the band editor
// widens the panel, system audio picked in the panel is captured by the render window and moves
// both windows' meters, a crash after panel edits offers them at the next launch, closing the
// panel brings the sidebar back once, and a detach asked while the panel closes opens a new one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { ART, acceptAgreement, answerSavePanel, click, tempHome, waitFor } from './support.mjs';
import { startDrivenHost, pageWaitFor, ownDisplay, startPrivatePulse, startTonePlayer } from './driver.mjs';

const CONTROL = '\uE009';

const initDone = (host) => pageWaitFor(host, 'the end of init',
  () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);

function panelWindowOf(host) {
  try {
    return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(host.pid), '--name', '^Zelvora Lab — Controls$'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

/**
 * Clicks ⧉ in the render window and waits for the panel's handshake. Resolves to the session's
 * two window handles; the session is left on the render window.
 */
async function detach(host) {
  await host.execAsync(async () => {
    const rt = await import('/scripts/core/runtime.js');
    window.__mirrorEvents = [];
    if (window.__mirrorListening) return; // a second detach in the same page
    window.__mirrorListening = true;
    for (const ev of ['controls:ready', 'controls:opened', 'controls:closed']) {
      await rt.listen(ev, () => window.__mirrorEvents.push(ev));
    }
  });
  assert.equal(await host.exec(() => document.getElementById('detach-btn').hidden), false);
  await host.click('#detach-btn');
  await waitFor('the control panel window', () => panelWindowOf(host) !== '', 60000, 100);
  await pageWaitFor(host, 'the panel handshake', () => window.__mirrorEvents.includes('controls:ready'), 60000);
  // Which handle is which: the session lists both views, in no promised order.
  const roles = await waitFor('the panel view in the session', async () => {
    const hs = await host.handles();
    if (hs.length < 2) return null;
    const out = {};
    for (const h of hs) {
      await host.switchTo(h);
      out[(await host.exec(() => location.search)) === '?window=controls' ? 'panel' : 'main'] = h;
    }
    return out.panel && out.main ? out : null;
  }, 60000, 100);
  await host.switchTo(roles.panel);
  await pageWaitFor(host, 'the panel mirroring', async () => document.body.classList.contains('win-controls')
    && (await import('/scripts/scene/window-sync.js')).installedWindowSync()?.syncEnabled(), 60000);
  await host.switchTo(roles.main);
  return roles;
}

const hueSpan = (host) => host.execAsync(async () => (await import('/scripts/core/state.js')).state.color.hueSpan);

/** Moves the panel's hue-span slider in ten input events, one a frame, and releases it. */
const dragHueSpan = (host, steps = 13) => host.execAsync(async (steps) => {
  const { animators } = await import('/scripts/controls/controls.js');
  const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
  for (let i = 1; i <= 10; i++) {
    a.range.value = String(a.min + ((a.max - a.min) * i) / steps);
    a.range.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(r));
  }
  a.range.dispatchEvent(new Event('change', { bubbles: true }));
}, steps);

test('⧉ opens the panel; its slider and a Ctrl+Z pressed in it reach the render window; the band editor widens it; closing it sends "controls:closed" once; ⧉ while it closes opens a new one', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  let host;
  try {
    host = await startDrivenHost(home.dir);
    await initDone(host);
    const { main, panel } = await detach(host);
    assert.deepEqual(await host.exec(() => window.__mirrorEvents), ['controls:opened', 'controls:ready']);
    assert.equal(await host.exec(() => document.body.classList.contains('detached') && window.__ZELV_CONTROLS_WINDOW_ALIVE), true);
    // The canvas takes the whole window once the sidebar is hidden.
    await pageWaitFor(host, 'the canvas filling the window', () => {
      const c = document.getElementById('stage3d').offsetParent ? document.getElementById('stage3d') : document.getElementById('stage');
      return c.getBoundingClientRect().width >= window.innerWidth - 2;
    }, 60000);

    const before = await hueSpan(host);
    await host.switchTo(panel);
    await dragHueSpan(host);
    const moved = await hueSpan(host);
    assert.notEqual(moved, before);
    await host.switchTo(main);
    await waitFor('the panel value in the render window', async () => (await hueSpan(host)) === moved, 60000, 50);

    // Ctrl+Z as the keyboard sends it to the panel window.
    await host.switchTo(panel);
    await host.chord(CONTROL, 'z');
    await waitFor('the undo in the panel', async () => (await hueSpan(host)) === before, 60000, 50);
    await host.switchTo(main);
    await waitFor('the undo in the render window', async () => (await hueSpan(host)) === before, 60000, 50);

    // The band editor needs the wider panel; closing it gives the width back, the height stays.
    await host.switchTo(panel);
    const size = () => host.exec(() => [window.innerWidth, window.innerHeight]);
    const [w0, h0] = await size();
    assert.equal(w0, 320);
    await host.click('.tab-btn[data-tab="visual"]');
    await host.click('[data-ctrl="color:hueSpan"] .sl-audio');
    await pageWaitFor(host, 'the band editor', () => !!document.querySelector('.audio-band-popover'), 60000);
    await waitFor('the panel at 580 px', async () => (await size())[0] === 580, 60000, 50);
    assert.equal((await size())[1], h0);
    // Widened, it is placed again: inside the screen, clear of the render window's ⛶.
    const outer = () => Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', panelWindowOf(host)], { encoding: 'utf8' })
      .trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    const wide = await waitFor('the widened panel inside the screen', () => {
      const g = outer();
      return g.WIDTH === 580 && g.X >= 0 && g.X + g.WIDTH <= 1920 && g.Y + g.HEIGHT <= 1080 ? g : null;
    }, 60000, 100);
    execFileSync('import', ['-window', 'root', join(ART, 'mirror-panel-widened.png')]);
    assert.ok(wide.X + wide.WIDTH <= 1400 - 64, `the panel keeps off the render window's ⛶: ${JSON.stringify(wide)}`);
    // The render window's answer to the editor's microphone request comes later (this host has
    // no microphone: the editor's status line says so); Done stays where the pointer aims and
    // inside the window, so a press that lands as the answer arrives still closes the editor.
    const doneRect = () => host.exec(() => {
      const r = document.querySelector('.audio-band-popover .abp-foot button:last-child').getBoundingClientRect();
      return [r.left, r.top, r.bottom <= window.innerHeight && r.right <= window.innerWidth];
    });
    const doneBefore = await doneRect();
    await pageWaitFor(host, 'the answer to the band editor\'s microphone request',
      () => !!document.querySelector('.audio-band-popover .abp-status')?.textContent, 60000);
    assert.deepEqual(await doneRect(), doneBefore);
    assert.equal(doneBefore[2], true, 'Done inside the window');
    await host.click('.audio-band-popover .abp-foot button:last-child');
    await waitFor('the panel back at 320 px', async () => (await size())[0] === 320, 60000, 50);
    assert.equal((await size())[1], h0);
    await waitFor('the narrow panel beside the render window again', () => outer().X === 1400, 60000, 100);

    // The panel's own ⧉, clicked by X input: the session leaves the window before it goes away.
    const at = await host.exec(() => {
      const r = document.getElementById('detach-btn').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(outerHeight - innerHeight + r.y + r.height / 2)];
    });
    await host.switchTo(main);
    click(panelWindowOf(host), ...at);
    await waitFor('the panel window to close', () => panelWindowOf(host) === '', 60000, 100);
    await pageWaitFor(host, 'the sidebar back', () => !document.body.classList.contains('detached'), 60000);
    assert.deepEqual(await host.exec(() => window.__mirrorEvents), ['controls:opened', 'controls:ready', 'controls:closed']);
    assert.equal(await host.exec(() => window.__ZELV_CONTROLS_WINDOW_ALIVE), false);

    // ⧉ clicked while the old panel is closing: the close and the click leave in one turn, so
    // the click comes before the render window has heard the old panel go. One new panel opens.
    await detach(host);
    const oldPanel = panelWindowOf(host);
    await host.exec(() => {
      window.__mirrorEvents = [];
      window.__ZELV_HOST__.core.invoke('close_controls_window');
      document.getElementById('detach-btn').click();
    });
    await pageWaitFor(host, 'the new panel ready', () => window.__mirrorEvents.includes('controls:ready'), 60000);
    assert.deepEqual(await host.exec(() => window.__mirrorEvents), ['controls:closed', 'controls:opened', 'controls:ready']);
    const panels = panelWindowOf(host).split('\n').filter(Boolean);
    assert.equal(panels.length, 1, 'one panel window');
    assert.notEqual(panels[0], oldPanel, 'a new window, not the old one');
    assert.equal(await host.exec(() => document.body.classList.contains('detached') && window.__ZELV_CONTROLS_WINDOW_ALIVE), true);
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

test('system audio picked in the panel: the render window captures, and both windows\' meters move with a tone', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const player = startTonePlayer(pulse.server);
  let host;
  const meters = () => host.exec(() => Math.max(...['bass', 'mid', 'high'].map((k) => parseFloat(document.getElementById(`vu-${k}`)?.style.width) || 0)));
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await initDone(host);
    const { main, panel } = await detach(host);
    await host.switchTo(panel);
    await host.click('#audiosource option[value="system"]');
    await host.switchTo(main);
    await pageWaitFor(host, 'the render window capturing', async () => {
      const s = await import('/scripts/audio/audio-source.js');
      return s.getActiveSource() === 'system' && s.getSystemFrameCount() > 0;
    }, 60000);
    await waitFor('the host capture started by the render window', () => host.logged(/start_system_audio invoked/));

    // The steady half-scale 440 Hz tone holds the mid meter near 19% (only the onset's click
    // lifts it higher, and briefly); silence takes every meter under 1%.
    player.tone = true;
    await waitFor('the render window meters moving', async () => (await meters()) > 10, 60000, 100);
    await host.switchTo(panel);
    await waitFor('the panel meters moving', async () => (await meters()) > 10, 60000, 100);
    assert.deepEqual(await host.execAsync(async () => {
      const s = await import('/scripts/audio/audio-source.js');
      return [document.getElementById('audiosource').value, s.getSystemFrameCount() > 0 ? 'frames' : 'none'];
    }), ['system', 'frames']);
    player.tone = false;
    await waitFor('the panel meters falling in silence', async () => (await meters()) < 5, 60000, 100);
    assert.equal(host.lines.filter((l) => /start_system_audio invoked/.test(`${l.msg} ${JSON.stringify(l.fields || {})}`)).length, 1,
      'one capture, started by the render window');
  } finally {
    await host?.stop();
    await player.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

test('killed after panel edits: the next launch offers the scene with them', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const recovery = join(home.dir, '.zelvora-lab', 'state', 'last-known-good.json');
  const readRecovery = () => {
    try {
      return JSON.parse(readFileSync(recovery, 'utf8'));
    } catch {
      return null;
    }
  };
  let host;
  try {
    host = await startDrivenHost(home.dir);
    await initDone(host);
    const { panel } = await detach(host);
    await host.switchTo(panel);
    await dragHueSpan(host, 17);
    const edited = await hueSpan(host);
    // The render window records the panel's edit, so its crash flush writes it.
    await waitFor('the panel edit in the recovery file', () => readRecovery()?.color?.hueSpan === edited, 60000, 100);
    await host.stop('SIGKILL');
    // Without the session the boot scene would come back: only the recovery file can restore the edit.
    rmSync(join(home.dir, '.zelvora-lab', 'store', 'zelvoraLabLastSession.v1'), { force: true });

    host = await startDrivenHost(home.dir);
    await initDone(host);
    await pageWaitFor(host, 'the recovery prompt', () => !!document.querySelector('.recovery-overlay .recovery-restore'), 60000);
    assert.equal(existsSync(recovery), false, 'the launch consumed the recovery file');
    assert.notEqual(await hueSpan(host), edited, 'nothing restored before the answer');
    await host.click('.recovery-overlay .recovery-restore');
    await waitFor('the panel edit restored', async () => (await hueSpan(host)) === edited, 60000, 100);
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

test("Download PNG pressed in the panel: the render window saves its picture at its canvas size and the panel shows the saved line", async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  let host;
  try {
    host = await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' });
    await initDone(host);
    const { main, panel } = await detach(host);
    const live = await host.execAsync(async () => {
      const cv = (await import('/scripts/render/recording.js')).getActiveCanvas();
      return [cv.width, cv.height];
    });
    assert.notDeepEqual(live, [300, 150]);
    await host.switchTo(panel);
    await host.exec(() => {
      document.getElementById('pngres').value = 'native';
      document.getElementById('download').click();
    });
    const file = join(home.dir, 'panel.png');
    await answerSavePanel(file);
    const line = await pageWaitFor(host, 'the result line in the panel', () => {
      const t = document.getElementById('dlstatus').textContent;
      return /^(Saved |Save cancelled|export failed)/.test(t) ? t : null;
    }, 60000);
    assert.match(line, new RegExp(`^Saved ${file.replace(/[.]/g, '\\.')} \\d+\\.\\d\\d MB · `));
    const png = readFileSync(file);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], live);
    await host.switchTo(main);
    assert.equal(await host.exec(() => document.getElementById('dlstatus').textContent), line);
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

// The groups a type shows, as the canvas swap leaves them, and whether this page has loaded the
// 3D library (which it does only to make a WebGL context).
const GROUPS = ['seed-group', 'transform-group', 'effects-group', 'layers-group', 'viewport-group', 'camera-group', 'lighting-group', 'quality-group'];
const shownGroups = (host) => host.exec((ids) => ids.filter((id) => document.getElementById(id)?.style.display !== 'none'), GROUPS);
const loadedThree = (host) => host.exec(() => performance.getEntriesByType('resource').some((e) => /three\.module\.js/.test(e.name)));
const pickType = (host, type) => host.exec((type) => {
  const sel = document.getElementById('type');
  sel.value = type;
  sel.dispatchEvent(new Event('change', { bubbles: true }));
}, type);
const screenshot = (name) => execFileSync('import', ['-window', 'root', join(ART, name)]);
const audioNow = (host) => host.execAsync(async () => {
  const [{ state }, src] = await Promise.all([import('/scripts/core/state.js'), import('/scripts/audio/audio-source.js')]);
  // Only a page that opened the microphone holds its stream; the panel mirrors the frames.
  return { picker: document.getElementById('audiosource').value, enabled: state.audio.enabled, source: src.getActiveSource(), micOpen: src.audioChainDiagnose().micConnected };
});

test('the panel shows the groups of the type on screen from its first frame and draws nothing; its band editor asks the render window for the microphone and shows what runs there', async () => {
  mkdirSync(ART, { recursive: true });
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  const pulse = await startPrivatePulse();
  const pactl = (...args) => execFileSync('pactl', ['--server', pulse.server, ...args], { encoding: 'utf8' });
  let host;
  try {
    // No microphone to begin with.
    pactl('unload-module', 'module-remap-source');
    host = await startDrivenHost(home.dir, pulse.env);
    await initDone(host);
    await pickType(host, 'mandelbulb');
    await pageWaitFor(host, 'the 3D groups in the render window', () => document.getElementById('camera-group').style.display !== 'none', 60000);
    const groups3d = await shownGroups(host);
    assert.deepEqual(groups3d.filter((g) => g !== 'seed-group'), ['camera-group', 'lighting-group', 'quality-group']);
    await waitFor('the render window drawing the 3D type', () => loadedThree(host), 60000, 100);

    const { main, panel } = await detach(host);
    await host.switchTo(panel);
    await host.click('.tab-btn[data-tab="camera"]').catch(() => {});
    screenshot('panel-3d-first.png');
    assert.deepEqual(await shownGroups(host), groups3d, 'the panel opened on a 3D type shows its groups');

    // Picks in the panel and in the render window: both windows show the same groups, and the
    // panel never loads the 3D library.
    // A 3D type picked in either window stands at its own pick distance in the render window.
    const picks = [['panel', 'scope-spectrum'], ['panel', 'mandelbox'], ['panel', 'apollonian-3d'], ['main', 'multi-arm'],
      ['main', 'mandelbulb'], ['panel', 'menger']];
    for (const [where, type] of picks) {
      await host.switchTo(where === 'panel' ? panel : main);
      await pickType(host, type);
      await host.switchTo(main);
      await pageWaitFor(host, `${type} in the render window`, async (t) => (await import('/scripts/core/state.js')).state.type === t, 60000, 100, type);
      const is3d = ['mandelbox', 'apollonian-3d', 'mandelbulb', 'menger'].includes(type);
      const want = await waitFor(`the render window's groups of ${type}`, async () => {
        const g = await shownGroups(host);
        return g.includes('camera-group') === is3d && g.includes('viewport-group') === !is3d ? g : null;
      }, 60000, 100);
      await host.switchTo(panel);
      await waitFor(`the panel's groups of ${type}`, async () => isDeepStrictEqual(await shownGroups(host), want), 60000, 100);
      if (type.startsWith('scope-')) assert.equal(want.includes('seed-group'), false, 'a scope shows no seed');
      assert.equal(await loadedThree(host), false, `the panel draws nothing (${type})`);
      if (is3d) {
        await host.switchTo(main);
        const cam = await host.execAsync(async () => {
          const [{ state }, { TYPES_3D }, { cameraDistanceOf }] = await Promise.all([import('/scripts/core/state.js'),
            import('/scripts/render/3d/render3d-types.js'), import('/scripts/render/3d/render3d.js')]);
          return { distance: state.camera.distance, pick: cameraDistanceOf(TYPES_3D[state.type], state.params) };
        });
        assert.equal(cam.distance, cam.pick, `the render window's camera after ${type} picked in the ${where}`);
        await host.switchTo(panel);
      }
    }
    screenshot('panel-3d-after-picks.png');

    // The band editor with the source off and no microphone: the render window tries, and its
    // failure text shows in the panel's editor. Nothing runs anywhere.
    await host.click('.tab-btn[data-tab="visual"]');
    await host.click('[data-ctrl="color:hueSpan"] .sl-audio');
    const failure = await pageWaitFor(host, 'the failure in the panel\'s editor', () => document.querySelector('.audio-band-popover .abp-status')?.textContent || null, 60000);
    screenshot('panel-editor-no-mic.png');
    const nothing = { picker: 'off', enabled: false, source: 'off', micOpen: false };
    assert.deepEqual(await audioNow(host), nothing);
    await host.switchTo(main);
    assert.deepEqual(await audioNow(host), nothing);
    assert.equal(await host.execAsync(async () => (await import('/scripts/audio/audio.js')).getLastEnableError()), failure);
    await host.switchTo(panel);
    await host.click('.audio-band-popover .abp-foot button:last-child');

    // With a microphone: the render window captures, the panel shows it and opens none itself,
    // and the next launch finds the source that ran.
    pactl('load-module', 'module-remap-source', 'source_name=zl_mic', 'master=zl_null.monitor');
    pactl('set-default-source', 'zl_mic');
    await host.click('[data-ctrl="color:hueSpan"] .sl-audio');
    await waitFor('the microphone echoed to the panel', async () => (await audioNow(host)).picker === 'mic', 60000, 100);
    assert.deepEqual(await audioNow(host), { picker: 'mic', enabled: true, source: 'mic', micOpen: false }, 'the panel shows the microphone and holds none');
    assert.equal(await host.exec(() => document.querySelector('.audio-band-popover .abp-status')?.textContent), '');
    screenshot('panel-editor-mic.png');
    // A scene restored in the panel (its preset list, its undo) that was saved with audio off
    // leaves the panel saying what the render window runs.
    await host.execAsync(async () => {
      const p = await import('/scripts/scene/preset.js');
      const snap = p.snapshotState();
      snap.audio.enabled = false;
      snap.audio.source = 'off';
      p.restoreState(snap);
    });
    assert.deepEqual(await audioNow(host), { picker: 'mic', enabled: true, source: 'mic', micOpen: false }, 'after a restore in the panel');
    await host.switchTo(main);
    assert.deepEqual(await audioNow(host), { picker: 'mic', enabled: true, source: 'mic', micOpen: true });
    assert.equal(await host.execAsync(async () => (await import('/scripts/core/store.js')).getItem('zelvoraLabAudioSource.v1')), 'mic');
  } finally {
    await host?.stop();
    await pulse.stop();
    await x.stop();
    home.remove();
  }
});

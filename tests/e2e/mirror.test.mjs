// The detached control panel in the real host: the detach button opens the panel window, the
// panel announces itself to the render window, a slider moved and undone in the panel (driven by
// WebDriver) lands in the render window, and closing the panel brings the sidebar back once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
import { startDrivenHost, pageWaitFor, ownDisplay } from './driver.mjs';

test('⧉ opens the panel, which says it is ready; its slider and its undo reach the render window; closing it sends "controls:closed" once', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  let host;
  try {
    host = await startDrivenHost(home.dir);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 40000);
    const panelWindow = () => {
      try {
        return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(host.pid), '--name', '^Zelvora Lab — Controls$'], { encoding: 'utf8' }).trim();
      } catch {
        return '';
      }
    };
    await host.execAsync(async () => {
      const rt = await import('/scripts/core/runtime.js');
      window.__mirrorEvents = [];
      for (const ev of ['controls:ready', 'controls:opened', 'controls:closed']) {
        await rt.listen(ev, () => window.__mirrorEvents.push(ev));
      }
    });
    assert.equal(await host.exec(() => document.getElementById('detach-btn').hidden), false);
    await host.click('#detach-btn');
    await waitFor('the control panel window', () => panelWindow() !== '', 15000, 100);
    await pageWaitFor(host, 'the panel handshake', () => window.__mirrorEvents.includes('controls:ready'), 20000);
    assert.deepEqual(await host.exec(() => window.__mirrorEvents), ['controls:opened', 'controls:ready']);
    assert.equal(await host.exec(() => document.body.classList.contains('detached') && window.__ZELV_CONTROLS_WINDOW_ALIVE), true);
    // The canvas takes the whole window once the sidebar is hidden.
    await pageWaitFor(host, 'the canvas filling the window', () => {
      const c = document.getElementById('stage3d').offsetParent ? document.getElementById('stage3d') : document.getElementById('stage');
      return c.getBoundingClientRect().width >= window.innerWidth - 2;
    }, 5000);

    // The panel's view is driven too: a slider moved there reaches the render window's state,
    // and the panel's undo takes it back in both windows.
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
    }, 10000, 100);
    const [mainHandle, panelHandle] = [roles.main, roles.panel];
    await host.switchTo(mainHandle);
    const hueSpan = () => host.execAsync(async () => (await import('/scripts/core/state.js')).state.color.hueSpan);
    const before = await hueSpan();
    await host.switchTo(panelHandle);
    await pageWaitFor(host, 'the panel page', () => document.body.classList.contains('win-controls'), 20000);
    await host.execAsync(async () => {
      const sync = await import('/scripts/scene/window-sync.js');
      const end = Date.now() + 20000;
      while (!sync.syncEnabled() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      const { animators } = await import('/scripts/controls/controls.js');
      const a = animators.find((x) => x.group === 'color' && x.key === 'hueSpan');
      for (let i = 1; i <= 10; i++) {
        a.range.value = String(a.min + ((a.max - a.min) * i) / 13);
        a.range.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(r));
      }
      a.range.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const moved = await hueSpan();
    assert.notEqual(moved, before);
    await host.switchTo(mainHandle);
    await waitFor('the panel value in the render window', async () => (await hueSpan()) === moved, 10000, 50);
    await host.switchTo(panelHandle);
    await host.execAsync(async () => (await import('/scripts/scene/undo.js')).undo());
    assert.equal(await hueSpan(), before);
    await host.switchTo(mainHandle);
    await waitFor('the undo in the render window', async () => (await hueSpan()) === before, 10000, 50);

    // What the panel's own ⧉ calls.
    await host.execAsync(async () => (await import('/scripts/core/runtime.js')).invoke('close_controls_window'));
    await waitFor('the panel window to close', () => panelWindow() === '', 15000, 100);
    await pageWaitFor(host, 'the sidebar back', () => !document.body.classList.contains('detached'), 10000);
    assert.deepEqual(await host.exec(() => window.__mirrorEvents), ['controls:opened', 'controls:ready', 'controls:closed']);
    assert.equal(await host.exec(() => window.__ZELV_CONTROLS_WINDOW_ALIVE), false);
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

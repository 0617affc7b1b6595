// The detached control panel in the real host: the detach button opens the panel window, the
// panel announces itself to the render window, and closing it brings the sidebar back once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
import { startDrivenHost, pageWaitFor, ownDisplay } from './driver.mjs';

test('⧉ opens the panel, which says it is ready; closing it sends "controls:closed" once', async () => {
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

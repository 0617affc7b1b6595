// The page inside the real host, driven through the WebDriver service: it boots to the end of
// init with the host bridge present, and every module the page imports is the one it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tempHome } from './support.mjs';
import { startDrivenHost, pageWaitFor } from './driver.mjs';

test('the hosted page boots to the end of init with the host bridge and no error pane', async () => {
  const home = tempHome();
  const host = await startDrivenHost(home.dir);
  try {
    const trace = await pageWaitFor(host, 'the end of init', () => {
      const t = document.getElementById('boot-err')?.textContent || '';
      return /init\(\) (returned cleanly|THREW)/.test(t) ? t : null;
    }, 30000);
    assert.equal(trace, 'modules loaded; hydrating store…\nstore hydrated; calling init()\ninit() returned cleanly\n');
    const page = await host.execAsync(async () => {
      const { isHosted } = await import('/scripts/runtime.js');
      const { state } = await import('/scripts/state.js');
      const pane = document.getElementById('boot-err');
      return { hosted: isHosted(), type: state.type, paneShown: !!pane && getComputedStyle(pane).display !== 'none' && pane.classList.contains('show') };
    });
    assert.equal(page.hosted, true);
    assert.equal(typeof page.type, 'string');
    assert.equal(page.paneShown, false);
  } finally {
    await host.stop();
    home.remove();
  }
});

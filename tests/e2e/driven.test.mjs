// The page inside the real host, driven through the WebDriver service: it boots to the end of
// init with the host bridge present, every module the page imports is the one it runs, and the
// inline sheet gets a fresh nonce in each load while the page keeps its styles.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { tempHome } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

// These windows stay off the tier's display, where another file clicks into its own window.
const screen = await ownDisplay();
after(() => screen.stop());

test('the hosted page boots to the end of init with the host bridge and no error pane', async () => {
  const home = tempHome();
  const host = await startDrivenHost(home.dir);
  try {
    const trace = await pageWaitFor(host, 'the end of init', () => {
      const t = document.getElementById('boot-err')?.textContent || '';
      return /init\(\) (returned cleanly|THREW)/.test(t) ? t : null;
    }, 60000);
    assert.equal(trace, 'modules loaded; hydrating store…\nstore hydrated; calling init()\ninit() returned cleanly\n');
    const page = await host.execAsync(async () => {
      const { isHosted } = await import('/scripts/core/runtime.js');
      const { state } = await import('/scripts/core/state.js');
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

test('the inline sheet gets a fresh nonce per load and the page styles under the host policy', async () => {
  const home = tempHome();
  const host = await startDrivenHost(home.dir);
  try {
    await pageWaitFor(host, 'the page\'s sheet and panel', () => !!(document.querySelector('head > style') && document.querySelector('aside')), 60000);
    const look = () => host.exec(() => {
      const probe = document.createElement('div');
      probe.setAttribute('style', 'position: absolute; width: 123px'); // as script-built widgets do
      const sheet = document.createElement('style'); // as the gate builds its own sheet
      sheet.textContent = '.zl-probe-sheet { height: 45px; }';
      document.head.append(sheet);
      probe.className = 'zl-probe-sheet';
      document.body.append(probe);
      const box = getComputedStyle(probe);
      const out = {
        nonce: document.querySelector('head > style').nonce,
        placeholderLeft: document.documentElement.outerHTML.includes('__ZELV_STYLE_NONCE__'),
        bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
        columns: getComputedStyle(document.body).gridTemplateColumns,
        aside: getComputedStyle(document.querySelector('aside')).backgroundColor,
        attrWidth: box.width,
        sheetHeight: box.height,
      };
      probe.remove();
      sheet.remove();
      return out;
    });
    const first = await look();
    assert.match(first.nonce, /^[A-Za-z0-9+/]{24}$/);
    assert.deepEqual({ ...first, nonce: undefined }, {
      nonce: undefined, placeholderLeft: false, bg: '#0a0a12', columns: first.columns, aside: 'rgb(20, 20, 29)',
      attrWidth: '123px', sheetHeight: '45px',
    });
    assert.match(first.columns, /^320px \d+(\.\d+)?px$/);

    await host.exec(() => { location.reload(); });
    // The reloaded document shows a nonce of its own; the same nonce again would time out here.
    const second = await pageWaitFor(host, 'the reloaded page with a new nonce', (old) => {
      const s = document.readyState === 'complete' && document.querySelector('head > style');
      return s && s.nonce !== old ? s.nonce : null;
    }, 60000, 100, first.nonce);
    assert.match(second, /^[A-Za-z0-9+/]{24}$/);
  } finally {
    await host.stop();
    home.remove();
  }
});

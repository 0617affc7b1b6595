// The 2D engine inside the real host: every drawn 2D type, picked in the type select, paints a
// picture on the live stage canvas in WebKitGTK.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, tempHome } from './support.mjs';
import { ownDisplay, startDrivenHost, startPrivatePulse, pageWaitFor } from './driver.mjs';

const OUT = join(ART, 'render2d-host');
// A screen of its own, so that the screenshots show this file's window only.
const screen = await ownDisplay();
after(() => screen.stop());

test('every drawn 2D type paints a picture on the live stage in the real host', async () => {
  mkdirSync(OUT, { recursive: true });
  const home = tempHome();
  // The agreement is on record, so the gate stays away and the stage is in view.
  acceptAgreement(home.dir);
  const pulse = await startPrivatePulse();
  let host;
  try {
    host = await startDrivenHost(home.dir, pulse.env);
    await pageWaitFor(host, 'the end of init',
      () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const types = await host.execAsync(async () => {
      const { TYPES_2D } = await import('/scripts/core/types-2d.js');
      return Object.keys(TYPES_2D).filter((id) => typeof TYPES_2D[id].draw === 'function');
    });
    assert.equal(types.length, 14);
    const covered = {};
    for (const type of types) {
      // The SVG fractal's logo is flattened behind a busy overlay before its first picture.
      await host.exec(() => {
        window.__overlaySeen = false;
        new MutationObserver(() => {
          if (document.querySelector('.svg-fractal-busy')?.style.display === 'flex') window.__overlaySeen = true;
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await host.exec((type) => {
        const sel = document.getElementById('type');
        sel.value = type;
        sel.dispatchEvent(new Event('change', { bubbles: true }));
      }, type);
      // The info bar names the type once a frame of it is on the stage.
      await pageWaitFor(host, `a frame of ${type}`,
        (type) => document.getElementById('info').textContent.startsWith(`${type} `), 60000, 100, type);
      if (type === 'svg-fractal') {
        await pageWaitFor(host, 'the busy overlay', () => window.__overlaySeen, 60000);
        await pageWaitFor(host, 'the overlay gone', () => document.querySelector('.svg-fractal-busy')?.style.display === 'none', 60000);
        await pageWaitFor(host, 'the logo on the stage', () => {
          const c = document.getElementById('stage');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) return true;
          return false;
        }, 60000);
      }
      covered[type] = await host.exec(() => {
        const c = document.getElementById('stage');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 10) + Math.abs(d[i + 2] - 18) > 6) n++;
        return n;
      });
      execFileSync('import', ['-window', 'root', join(OUT, `${type}.png`)]);
    }
    const blank = types.filter((t) => !(covered[t] > 0));
    assert.deepEqual(blank, [], `types without a picture: ${JSON.stringify(covered)}`);
    const pane = await host.exec(() => document.getElementById('boot-err')?.classList.contains('show') || false);
    assert.equal(pane, false, 'no error pane');
  } finally {
    await host?.stop();
    await pulse.stop();
    home.remove();
  }
});

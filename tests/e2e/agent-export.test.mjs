// The agent's PNG job on the real host: a queued export lands in the per-user qa folder as a
// real PNG (size and print density read back by Python), the report mirror names it, and a
// name the host refuses gives the refusal report and leaves the mirror as it was. Two exports
// queued back to back both land. On a 3D type with an animation running (the adaptive rule
// holding the live view below the Resolution scale) the "Native" still of the Download PNG
// button and the interface's default export are the stage's size times that scale, and the
// size hint names that size, also after a window resize.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { acceptAgreement, answerSavePanel, tempHome, waitFor, xdo } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';

// Signature, IHDR size and the pHYs chunk of a PNG file.
const PY_PNG = `import json, struct, sys
b = open(sys.argv[1], "rb").read()
out = {"signature": b[:8] == b"\\x89PNG\\r\\n\\x1a\\n", "bytes": len(b)}
i = 8
while i + 8 <= len(b):
    n, kind = struct.unpack(">I4s", b[i:i + 8])
    data = b[i + 8:i + 8 + n]
    if kind == b"IHDR":
        out["w"], out["h"] = struct.unpack(">II", data[:8])
    if kind == b"pHYs":
        x, y, unit = struct.unpack(">IIB", data)
        out["phys"] = [x, y, unit]
    i += 12 + n
print(json.dumps(out))`;

const pngSize = (file) => {
  const png = readFileSync(file);
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
};

test('a queued PNG export is written to the qa folder at the asked size and density; a refused name changes nothing; two queued back to back both land; a 3D still at the canvas size is the stage times the Resolution scale', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  let host;
  try {
    host = await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' });
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const { port, token } = host.discovery();
    const api = async (method, path, body) => {
      const r = await fetch(`http://127.0.0.1:${port}${path}`, {
        method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: r.status, json: await r.json() };
    };
    const file = join(home.dir, '.zelvora-lab', 'qa', 'a-b.png');
    const queued = Date.now();
    assert.equal((await api('POST', '/api/export/png', { res: '720p', ppi: 300, name: 'a b.png' })).status, 202);
    const report = await waitFor('the export report', async () => {
      const r = (await api('GET', '/api/export/png')).json;
      return r && r.path ? r : null;
    }, 60000, 50);
    console.log(`720p export: queued → reported ${Date.now() - queued} ms`);
    assert.ok(existsSync(file));
    assert.equal(report.path, file);
    assert.deepEqual([report.w, report.h, report.ppi], [1280, 720, 300]);
    const png = JSON.parse(execFileSync('python3', ['-c', PY_PNG, file], { encoding: 'utf8' }));
    assert.deepEqual(png, { signature: true, bytes: report.bytes, w: 1280, h: 720, phys: [11811, 11811, 1] });

    // The refused name, through the interface object for its report and through the queue for
    // the mirror; the feed's failure toast says when the queued one has run.
    // The host holds the report once the file is written, a moment before the page's job has
    // ended: a call in that moment is answered "busy", so it is asked again.
    const refused = await host.execAsync(async () => {
      for (let i = 0; i < 200; i++) {
        const r = await window.__zelv.export.png({ res: '720p', name: 'a..b' });
        if (!r.busy) return r;
        await new Promise((done) => setTimeout(done, 50));
      }
      return { error: 'the first export never ended' };
    });
    assert.match(refused.error, /unsafe filename/);
    assert.deepEqual([refused.w, refused.h, refused.ppi], [1280, 720, 72]);
    await host.exec(() => window.__zelv.feed.enable(true));
    assert.equal((await api('POST', '/api/export/png', { name: 'a..b' })).status, 202);
    await pageWaitFor(host, 'the failure toast', () => [...document.querySelectorAll('#agent-feed .agent-toast')]
      .some((t) => /^PNG export failed: unsafe filename/.test(t.lastChild.textContent)), 60000);
    assert.deepEqual((await api('GET', '/api/export/png')).json, report);

    // Two exports queued 20 ms apart: the second waits for the first instead of being lost.
    const qa = (name) => join(home.dir, '.zelvora-lab', 'qa', name);
    assert.equal((await api('POST', '/api/export/png', { res: '480p', name: 'first.png' })).status, 202);
    await new Promise((r) => setTimeout(r, 20));
    assert.equal((await api('POST', '/api/export/png', { w: 320, h: 200, name: 'second.png' })).status, 202);
    const last = await waitFor('the second queued export', async () => {
      const r = (await api('GET', '/api/export/png')).json;
      return r?.path === qa('second.png') ? r : null;
    }, 120000, 100);
    assert.deepEqual([last.w, last.h], [320, 200]);
    assert.deepEqual(pngSize(qa('first.png')), [854, 480]);
    assert.deepEqual(pngSize(qa('second.png')), [320, 200]);

    // A 3D type, the Resolution slider at 0.8, a sine on Yaw: the adaptive rule takes the live
    // drawing buffer below the user's scale on this software renderer.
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
    await host.exec(() => {
      const range = document.querySelector('[data-ctrl="quality:resolutionScale"] .sl-range');
      range.value = '0.8';
      range.dispatchEvent(new Event('input', { bubbles: true }));
      range.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await host.click('[data-ctrl="camera:yaw"] .sl-sine');
    const expected = () => host.execAsync(async () => {
      const { state } = await import('/scripts/core/state.js');
      const { userResolutionScale } = await import('/scripts/render/3d/quality.js');
      const stage = document.getElementById('stage');
      const s = userResolutionScale(state);
      return [Math.round(stage.width * s), Math.round(stage.height * s)];
    });
    const hint = () => host.exec(() => document.getElementById('pngsizehint').textContent);
    const adapted = await pageWaitFor(host, 'the adaptive rule to hold the live view below the user\'s scale', async () => {
      const { state } = await import('/scripts/core/state.js');
      const { userResolutionScale } = await import('/scripts/render/3d/quality.js');
      const cv = document.getElementById('stage3d');
      const stage = document.getElementById('stage');
      return Math.abs(userResolutionScale(state) - 0.8) < 1e-6 && cv.width < Math.round(stage.width * 0.8) - 2 ? [cv.width, cv.height] : null;
    }, 120000, 100);
    let want = await expected();
    assert.ok(adapted[0] < want[0], `the live buffer ${adapted} is below ${want}`);
    assert.match(await hint(), new RegExp(`^${want[0]}×${want[1]} px`));
    // A window resize: the hint names the new stage size.
    const before = want;
    xdo('windowsize', host.window(), '1500', '950');
    want = await waitFor('the stage to follow the window', async () => {
      const now = await expected();
      return now[0] !== before[0] ? now : null;
    }, 60000, 100);
    await waitFor('the hint to follow the resize', async () => (await hint()).startsWith(`${want[0]}×${want[1]} px`), 60000, 100);

    await host.exec(() => {
      document.getElementById('pngres').value = 'native';
      document.getElementById('download').click();
    });
    const nativeFile = join(home.dir, 'native.png');
    await answerSavePanel(nativeFile);
    const line = await pageWaitFor(host, 'the result line', () => {
      const t = document.getElementById('dlstatus').textContent;
      return /^(Saved |Save cancelled|export failed)/.test(t) ? t : null;
    }, 120000);
    assert.match(line, /^Saved /);
    assert.deepEqual(pngSize(nativeFile), want, 'Download PNG on Native');
    assert.equal((await api('POST', '/api/export/png', { name: 'native-api.png' })).status, 202);
    const byApi = await waitFor('the default-size export', async () => {
      const r = (await api('GET', '/api/export/png')).json;
      return r?.path === qa('native-api.png') ? r : null;
    }, 120000, 100);
    assert.deepEqual([byApi.w, byApi.h], want);
    assert.deepEqual(pngSize(qa('native-api.png')), want, 'the interface\'s default export');
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

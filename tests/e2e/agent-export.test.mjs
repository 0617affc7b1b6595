// The agent's PNG job on the real host: a queued export lands in the per-user qa folder as a
// real PNG (size and print density read back by Python), the report mirror names it, and a
// name the host refuses gives the refusal report and leaves the mirror as it was. Two exports
// queued back to back both land.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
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

test('a queued PNG export is written to the qa folder at the asked size and density; a refused name changes nothing; two queued back to back both land', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  const x = await ownDisplay();
  let host;
  try {
    host = await startDrivenHost(home.dir);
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
  } finally {
    await host?.stop();
    await x.stop();
    home.remove();
  }
});

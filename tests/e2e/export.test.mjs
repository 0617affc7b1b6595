// Stills from the real host, checked from outside as a user's tools read them: a 300 PPI PNG
// rendered by the page and uploaded by curl with the token into the export folder (pngcheck
// reads its density), an SVG still (xmllint and rsvg-convert), and the export routes' replies.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { acceptAgreement, tempHome, waitFor } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';

const screen = await ownDisplay();
after(() => screen.stop());

// curl with the port and token of the discovery file; prints the status on the last line.
const CURL = `set -eu
f="$HOME/.zelvora-lab/api-port.json"
port=$(jq -r .port "$f"); token=$(jq -r .token "$f")
method=$1; path=$2; shift 2
curl -sS -X "$method" -H "Authorization: Bearer $token" -w '\\n%{http_code}' "$@" "http://127.0.0.1:$port$path"`;

test('a 300 PPI still and an SVG still from the real host, uploaded and checked from outside', async () => {
  const home = tempHome();
  acceptAgreement(home.dir);
  let host;
  try {
    host = await startDrivenHost(home.dir);
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 40000);
    const env = { ...process.env, HOME: home.dir };
    const curl = (method, path, ...args) => {
      const out = execFileSync('sh', ['-c', CURL, 'curl', method, path, ...args], { env, encoding: 'utf8' });
      const cut = out.lastIndexOf('\n');
      return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
    };

    assert.deepEqual(curl('GET', '/api/export/png'), { status: 200, body: 'null' });
    assert.deepEqual(curl('POST', '/api/export/png', '--data-binary', '{"res":"720p"}'), { status: 202, body: '{"status":"queued","kind":"export.png"}' });
    // The render window runs the queued job and uploads its still; the report names it.
    const job = await waitFor('the queued export', () => {
      const r = JSON.parse(curl('GET', '/api/export/png').body);
      return r && r.path ? r : null;
    }, 30000, 100);
    assert.match(job.path, /\/\.zelvora-lab\/qa\/zelv-[a-z0-9-]+-\d+-1280x720-\d+\.png$/);
    assert.deepEqual([job.w, job.h, job.bytes], [1280, 720, statSync(job.path).size]);
    const bad = curl('PUT', '/api/export/png/file?name=..%2Fx.png', '--data-binary', 'x');
    assert.deepEqual(bad, { status: 400, body: "unsafe filename: filename starts with '.' (hidden files disallowed)" });

    const still = await host.execAsync(async () => {
      const { exportPngAt } = await import('/scripts/export/png-export.js');
      const { exportSvg } = await import('/scripts/export/svg-export.js');
      const blob = await exportPngAt(1280, 720, 300);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { png: btoa(bin), svg: exportSvg(1920, 1080) };
    });
    const local = join(home.dir, 'upload.png');
    writeFileSync(local, Buffer.from(still.png, 'base64'));
    const put = curl('PUT', '/api/export/png/file?name=still-300.png&w=1280&h=720&ppi=300', '--data-binary', `@${local}`);
    assert.equal(put.status, 200, put.body);
    const saved = join(home.dir, '.zelvora-lab', 'qa', 'still-300.png');
    assert.equal(put.body, saved);
    assert.deepEqual(readFileSync(saved), readFileSync(local));
    const report = JSON.parse(curl('GET', '/api/export/png').body);
    assert.deepEqual({ ...report, at: 0 }, { at: 0, bytes: statSync(local).size, h: 720, path: saved, ppi: 300, w: 1280 });

    const check = spawnSync('pngcheck', ['-v', saved], { encoding: 'utf8' });
    if (check.error?.code !== 'ENOENT') {
      assert.equal(check.status, 0, check.stdout);
      assert.match(check.stdout, /1280 x 720 image/);
      assert.match(check.stdout, /length 13\n.*\n {2}chunk pHYs at offset 0x00025, length 9: 11811x11811 pixels\/meter \(300 dpi\)\n/);
    }

    const svgFile = join(home.dir, 'still.svg');
    writeFileSync(svgFile, still.svg);
    const lint = spawnSync('xmllint', ['--noout', svgFile], { encoding: 'utf8' });
    if (lint.error?.code !== 'ENOENT') assert.equal(lint.status, 0, lint.stderr);
    const drawn = join(home.dir, 'still-svg.png');
    const draw = spawnSync('rsvg-convert', ['-o', drawn, svgFile], { encoding: 'utf8' });
    if (draw.error?.code !== 'ENOENT') {
      assert.equal(draw.status, 0, draw.stderr);
      await waitFor('the drawn SVG', () => existsSync(drawn) && statSync(drawn).size > 1000, 5000);
      const colours = Number(execFileSync('identify', ['-format', '%k', drawn], { encoding: 'utf8' }));
      assert.ok(colours > 10, `the SVG draws the scene (${colours} colours)`);
    }
  } finally {
    await host?.stop();
    home.remove();
  }
});

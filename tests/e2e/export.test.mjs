// Stills and videos from the real host, checked from outside as a user's tools read them: a
// 300 PPI PNG rendered by the page and uploaded by curl with the token into the export folder
// (pngcheck reads its density), an SVG still (xmllint and rsvg-convert), the export routes'
// replies, and recordings saved through the save panel (ffprobe decodes them).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { acceptAgreement, ART, answerSavePanel, shot, tempHome, waitFor, windowNamed, xdo } from './support.mjs';
import { ownDisplay, pageWaitFor, startDrivenHost } from './driver.mjs';
import { pressRecord } from '../browser/support/recording.mjs';
import { probeVideo } from '../browser/support/video.mjs';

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
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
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
    }, 60000, 100);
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
      await waitFor('the drawn SVG', () => existsSync(drawn) && statSync(drawn).size > 1000, 60000);
      const colours = Number(execFileSync('identify', ['-format', '%k', drawn], { encoding: 'utf8' }));
      assert.ok(colours > 10, `the SVG draws the scene (${colours} colours)`);
    }
  } finally {
    await host?.stop();
    home.remove();
  }
});

test('3 s recordings at 1280 × 720 as MP4 and WebM right after boot with no audio used; a 3D one upright; a stop, a cancelled and a refused save', async (t) => {
  const home = tempHome();
  acceptAgreement(home.dir);
  let host;
  try {
    host = await startDrivenHost(home.dir, { GTK_USE_PORTAL: '0' });
    await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
    const win = await waitFor('the render window', () => host.window(), 60000);
    // A light 2D spiral: the frame rate measures the recorder, not a heavy scene.
    await host.exec(() => {
      window.__sameDocument = true;
      const type = document.getElementById('type');
      type.value = 'archimedean';
      type.dispatchEvent(new Event('change'));
      document.querySelector('.tab-btn[data-tab="export"]').click();
    });
    const start = async (format, frames) => {
      await host.exec((f, n) => {
        for (const [id, v] of Object.entries({ recformat: f, recres: '720p', recframes: String(n), recfps: '30' })) document.getElementById(id).value = v;
      }, format, frames);
      await host.execAsync(pressRecord);
    };
    const result = () => pageWaitFor(host, 'the result line', () => {
      const t = document.getElementById('recstatus').textContent;
      return /^(Saved |Recording cancelled|save failed)|failed|no frames/.test(t) ? t : null;
    }, 60000);
    // Not polled while it records: every script the driver runs in the page, and every window
    // search on the display, takes a share of the frames. The page says when the capture ends.
    const captured = () => host.execAsync(() => new Promise((resolve) => {
      const check = () => (/^(recording |choosing)/.test(document.getElementById('recstatus').textContent) ? setTimeout(check, 200) : resolve());
      check();
    }));
    for (const [format, codecs] of [['mp4', ['h264']], ['webm', ['vp9', 'vp8']]]) {
      await start(format, 90);
      await captured();
      const file = join(home.dir, `take.${format}`);
      await answerSavePanel(file);
      const status = await result();
      assert.match(status, new RegExp(`^Saved ${file.replace(/[.]/g, '\\.')} \\d+\\.\\d MB 1280×720 ${format === 'mp4' ? 'MP4 / H\\.264' : 'WEBM / VP[89]'}`));
      const v = probeVideo(file);
      assert.deepEqual([v.w, v.h, v.streams], [1280, 720, 1], JSON.stringify(v));
      assert.ok(codecs.includes(v.codec), `${format}: ${v.codec}`);
      // How many of the 90 slots got a frame depends on the machine's load: bench/export/
      // measures that. Here the file must be a whole 3 s recording of more than one frame (a
      // crowded machine was seen to leave 8 of the 90 slots).
      assert.ok(v.duration > 2.5 && v.duration < 3.5, `${format}: ${v.duration} s`);
      assert.ok(v.frames >= 2, `${format}: ${v.frames} of 90 frames (${status})`);
      t.diagnostic(`${format}: ${v.frames} of 90 frames, ${v.codec} ${v.profile || ''}`);
      assert.ok(host.hostAlive(), 'the host survives');
      // The page survived, in the same document, and is idle again.
      assert.deepEqual(await host.exec(() => [window.__sameDocument, document.getElementById('recbtn').textContent]), [true, 'Record video']);
    }

    // A 3D recording is upright: its frame agrees with a still of the same scene, not with the
    // still turned upside down.
    await host.exec(() => {
      const type = document.getElementById('type');
      type.value = 'mandelbulb';
      type.dispatchEvent(new Event('change'));
      document.getElementById('recres').value = '360p';
    });
    const still = await host.execAsync(async () => {
      const { exportPngAt } = await import('/scripts/export/png-export.js');
      const { state } = await import('/scripts/core/state.js');
      const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
      const deadline = Date.now() + 60000;
      while (state.type !== 'mandelbulb' && Date.now() < deadline) await new Promise(requestAnimationFrame);
      await getThreeCtx();
      const bytes = new Uint8Array(await (await exportPngAt(640, 360, 72)).arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(bin);
    });
    const stillFile = join(home.dir, 'still3d.png');
    writeFileSync(stillFile, Buffer.from(still, 'base64'));
    await host.exec(() => {
      for (const [id, v] of Object.entries({ recformat: 'mp4', recframes: '30' })) document.getElementById(id).value = v;
    });
    await host.execAsync(pressRecord);
    await captured();
    const take3d = join(home.dir, 'take3d.mp4');
    await answerSavePanel(take3d);
    assert.match(await result(), /^Saved .* 640×360 MP4 \/ H\.264/);
    const frame = join(home.dir, 'take3d.png');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', take3d, '-frames:v', '1', frame]);
    // Compared where the fractal is, in the middle of the dark frame.
    const centre = (file, ...ops) => {
      const out = `${file}-centre.png`;
      execFileSync('convert', [file, ...ops, '-gravity', 'center', '-crop', '240x240+0+0', '+repage', out]);
      return out;
    };
    const mae = (a, b) => {
      const r = spawnSync('compare', ['-metric', 'MAE', a, b, 'null:'], { encoding: 'utf8' });
      return Number(/\(([\d.e-]+)\)/.exec(r.stderr)?.[1]);
    };
    const reference = centre(stillFile);
    const upright = mae(reference, centre(frame));
    const flipped = mae(reference, centre(frame, '-flip'));
    assert.ok(upright < 0.7 * flipped, `the frame matches the still (${upright}) better than its mirror image (${flipped})`);
    await host.exec(() => {
      const type = document.getElementById('type');
      type.value = 'archimedean';
      type.dispatchEvent(new Event('change'));
    });

    // The Export tab while recording; then a stop, and a save panel cancelled.
    await start('mp4', 600);
    await pageWaitFor(host, 'a second of recording', () => /• {2}[1-9][\d.]*s \//.test(document.getElementById('recstatus').textContent), 60000, 250);
    shot(win, join(ART, 'export-video-recording.png'));
    await host.exec(() => document.getElementById('recbtn').click());
    const panel = await waitFor('the save panel', () => windowNamed('^Save File$'), 60000);
    xdo('windowfocus', '--sync', panel, 'key', '--clearmodifiers', 'Escape');
    assert.match(await result(), /^Recording cancelled \(not saved\)\. \d+\.\d MB 1280×720 MP4 \/ H\.264 {2}• {2}\d+ frames( {2}• {2}\d+ dropped)?$/);
    await host.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    shot(win, join(ART, 'export-video-cancelled.png'));

    // A place the files interface refuses to write: the recording says its save failed.
    await start('mp4', 30);
    await captured();
    await answerSavePanel('/etc/zl-take.mp4');
    assert.match(await result(), /^save failed: file write failed \(\d+\): .*protected/);
    assert.equal(existsSync('/etc/zl-take.mp4'), false);
    assert.equal(await host.exec(() => document.getElementById('recbtn').textContent), 'Record video');
  } finally {
    await host?.stop();
    home.remove();
  }
});

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, useBrowser } from './support/browser.mjs';
import { continueHeavyRecordings, pressRecord } from './support/recording.mjs';
import { probeVideo } from './support/video.mjs';

const env = useBrowser();
let page;
const problems = [];

before(async () => {
  await env.ready;
  page = await env.context.newPage();
  // A display of pixel ratio 2: stills must not depend on it.
  const cdp = await env.context.newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1000, height: 700, deviceScaleFactor: 2, mobile: false });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.addInitScript(continueHeavyRecordings);
  await page.goto(`${env.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('stage')?.width > 0 && document.getElementById('type')?.options.length > 0, null, { timeout: 60000 });
});

// A still of `type` at the 4K preset: its pixel size read back from the PNG, and the live view
// before and after.
async function still4k(type) {
  return page.evaluate(async (t) => {
    const { state } = await import('/scripts/core/state.js');
    const { getType } = await import('/scripts/core/types.js');
    const { exportPngAt } = await import('/scripts/export/png-export.js');
    const { canvas, ctx } = await import('/scripts/render/recording.js');
    const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
    const select = document.getElementById('type');
    select.value = t;
    select.dispatchEvent(new Event('change'));
    const is3d = getType(t)?.renderer === '3d';
    const deadline = Date.now() + 60000;
    while (state.type !== t && Date.now() < deadline) await new Promise(requestAnimationFrame);
    const buffer = async () => {
      if (!is3d) return [canvas.width, canvas.height];
      const { renderer } = await getThreeCtx();
      const gl = renderer.getContext();
      return [gl.drawingBufferWidth, gl.drawingBufferHeight];
    };
    const transform = () => {
      const m = ctx.getTransform();
      return [m.a, m.d];
    };
    if (is3d) await getThreeCtx();
    const before = { size: await buffer(), css: canvas.style.width, transform: transform() };
    const blob = await exportPngAt(3840, 2160, 300);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const dv = new DataView(bytes.buffer);
    const after = { size: await buffer(), css: canvas.style.width, transform: transform() };
    // Pixels that are not the background: the render filled the frame.
    const img = await createImageBitmap(blob);
    const probe = new OffscreenCanvas(64, 36);
    const pc = probe.getContext('2d');
    pc.drawImage(img, 0, 0, 64, 36);
    const px = pc.getImageData(0, 0, 64, 36).data;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4) colours.add(`${px[i] >> 4},${px[i + 1] >> 4},${px[i + 2] >> 4}`);
    return {
      w: dv.getUint32(16), h: dv.getUint32(20), phys: String.fromCharCode(...bytes.subarray(37, 41)), ppm: dv.getUint32(41),
      before, after, colours: colours.size, dpr: devicePixelRatio,
    };
  }, type);
}

for (const type of ['fractal-phyllotaxis', 'mandelbulb']) {
  test(`a 4K still of ${type} is exactly 3840 × 2160 and the live view is restored`, async () => {
    const r = await still4k(type);
    assert.equal(r.dpr, 2);
    assert.deepEqual([r.w, r.h], [3840, 2160]);
    assert.equal(r.phys, 'pHYs');
    assert.equal(r.ppm, 11811);
    assert.deepEqual(r.after, r.before);
    assert.ok(r.colours > 3, `the still shows the scene (${r.colours} colours)`);
  });
}

test('the Download PNG button saves a still and reports it', async () => {
  const result = await page.evaluate(async () => {
    document.getElementById('type').value = 'fractal-phyllotaxis';
    document.getElementById('type').dispatchEvent(new Event('change'));
    const res = document.getElementById('pngres');
    res.value = '720p';
    res.dispatchEvent(new Event('change'));
    const hint = document.getElementById('pngsizehint').textContent;
    document.getElementById('download').click();
    const status = document.getElementById('dlstatus');
    const deadline = Date.now() + 60000;
    while (!/^↓|failed/.test(status.textContent) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return { hint, status: status.textContent };
  });
  assert.equal(result.hint, '1280×720 px  •  0.9 MP  •  17.78″ × 10.00″ at 72 PPI');
  assert.match(result.status, /^↓ zelv-fractal-phyllotaxis-\d+-720p\.png \d+\.\d\d MB · \d+\.\ds$/);
  assert.deepEqual(problems, []);
});

// Picks a type and waits until the page has switched to it.
const pick = (type) => page.evaluate(async (t) => {
  const { state } = await import('/scripts/core/state.js');
  const select = document.getElementById('type');
  select.value = t;
  select.dispatchEvent(new Event('change'));
  const deadline = Date.now() + 60000;
  while (state.type !== t && Date.now() < deadline) await new Promise(requestAnimationFrame);
}, type);

// Clicks Download SVG with a size choice and waits for the final status.
const svgButton = (res) => page.evaluate(async (r) => {
  const sel = document.getElementById('pngres');
  sel.value = r;
  sel.dispatchEvent(new Event('change'));
  const status = document.getElementById('dlstatus');
  status.textContent = '';
  document.getElementById('downloadSvg').click();
  const deadline = Date.now() + 60000;
  while (!/^↓|failed/.test(status.textContent) && Date.now() < deadline) await new Promise((x) => setTimeout(x, 20));
  return status.textContent;
}, res);

test('types that cannot be vectorised are refused with their reason', async () => {
  await pick('mandelbulb');
  assert.equal(await svgButton('native'), "SVG export failed: 3D fractals can't be vectorized — use PNG or video export instead.");
  await pick('julia');
  assert.equal(await svgButton('native'), 'SVG export failed: Julia set is a raster fractal — use PNG export instead.');
});

test('an SVG still: size, view box, a solid background, valid XML that draws', async () => {
  await pick('fractal-phyllotaxis');
  assert.match(await svgButton('4K'), /^↓ zelv-fractal-phyllotaxis-\d+-4K\.svg \d+\.\d\d MB · \d+\.\d\ds$/);
  const { text, css } = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { exportSvg } = await import('/scripts/export/svg-export.js');
    state.bg = '"/><script>window.pwned=1</script>';
    try {
      const cv = document.getElementById('stage');
      return { text: exportSvg(3840, 2160), css: [cv.width / devicePixelRatio, cv.height / devicePixelRatio] };
    } finally {
      state.bg = '#05060a';
    }
  });
  const head = text.split('\n').slice(0, 3);
  assert.equal(head[0], '<?xml version="1.0" encoding="UTF-8"?>');
  assert.equal(head[1], `<svg xmlns="http://www.w3.org/2000/svg" width="3840" height="2160" viewBox="0 0 ${css[0].toFixed(2)} ${css[1].toFixed(2)}" preserveAspectRatio="xMidYMid meet">`);
  assert.equal(head[2], '  <rect width="100%" height="100%" fill="&quot;/&gt;&lt;script&gt;window.pwned=1&lt;/script&gt;"/>');
  assert.ok(text.endsWith('</svg>\n'));
  assert.ok((text.match(/<(path|circle|rect) /g) || []).length > 10, 'the scene is in the document');
  const parsed = await page.evaluate((t) => {
    const doc = new DOMParser().parseFromString(t, 'image/svg+xml');
    return { error: doc.querySelector('parsererror')?.textContent ?? null, scripts: doc.querySelectorAll('script').length };
  }, text);
  assert.deepEqual(parsed, { error: null, scripts: 0 });
  writeFileSync(join(ART, 'export-still.svg'), text);
  for (const [tool, args] of [['xmllint', ['--noout']], ['rsvg-convert', ['-o', join(ART, 'export-still-svg.png')]]]) {
    const r = spawnSync(tool, [...args, join(ART, 'export-still.svg')], { encoding: 'utf8' });
    if (r.error?.code === 'ENOENT') continue; // checkers installed by tools/install-deps
    assert.equal(r.status, 0, `${tool}: ${r.stderr}`);
  }
  assert.deepEqual(problems, []);
});

// An outline imported through the type's action waits behind the busy overlay for its first
// flatten; a PNG and an SVG still taken in the same task, before any frame, show it all the same.
test('a still taken right after an SVG outline is imported shows the outline', async () => {
  await pick('svg-fractal');
  const r = await page.evaluate(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { TYPES_2D } = await import('/scripts/core/types-2d.js');
    const { resetSvgFractalCaches, setSvgFractalHooks, warmUpPending } = await import('/scripts/render/2d/svg-fractal-type.js');
    const { exportPngAt } = await import('/scripts/export/png-export.js');
    const { exportSvg } = await import('/scripts/export/svg-export.js');
    const { openFile } = await import('/scripts/core/file-open.js');
    const outline = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><polygon points="50,5 95,95 5,95"/></svg>';
    setSvgFractalHooks({ openFile: async () => ({ name: 'still-tri.svg', bytes: new TextEncoder().encode(outline) }) });
    const entry = TYPES_2D['svg-fractal'];
    try {
      const { render2d } = await import('/scripts/render/2d/render2d.js');
      await entry.actions.find((a) => /Import/.test(a.label)).handler();
      // The import's own awaits may have outlasted the two frames that the first flatten waits:
      // from empty caches, the live frame finds it waiting again and puts the overlay up.
      resetSvgFractalCaches();
      render2d();
      const pending = warmUpPending();
      const overlay = document.querySelector('.svg-fractal-busy')?.style.display;
      const svg = exportSvg(640, 360);
      const blob = await exportPngAt(640, 360, 72);
      const img = await createImageBitmap(blob);
      const probe = new OffscreenCanvas(img.width, img.height);
      const pc = probe.getContext('2d');
      pc.drawImage(img, 0, 0);
      const px = pc.getImageData(0, 0, img.width, img.height).data;
      let lit = 0;
      for (let i = 0; i < px.length; i += 4) lit += px[i] + px[i + 1] + px[i + 2] > 120;
      return { key: state.params.presetKey, pending, overlay, lit, strokes: (svg.match(/<path /g) || []).length };
    } finally {
      setSvgFractalHooks({ openFile });
    }
  });
  assert.equal(r.key, '_custom:still-tri');
  assert.deepEqual([r.pending, r.overlay], [true, 'flex'], 'the import left the first flatten waiting');
  assert.ok(r.lit > 500, `the PNG shows the outline (${r.lit} lit pixels)`);
  assert.ok(r.strokes > 0, 'the SVG holds the outline');
  await page.waitForFunction(() => document.querySelector('.svg-fractal-busy')?.style.display === 'none', null, { timeout: 60000 });
  assert.deepEqual(problems, []);
});

// Records through the Record group with these settings; the file arrives as a download.
// `stopAtMs`: click the button again once that much of the recording has run.
async function recordThroughButton({ format, frames = 90, fps = 30, res = '360p', stopAtMs = null }) {
  await page.evaluate((v) => {
    for (const [id, value] of Object.entries(v)) document.getElementById(id).value = value;
    document.getElementById('recstatus').textContent = '';
  }, { recformat: format, recframes: String(frames), recfps: String(fps), recres: res });
  // A 3D scene under software GL on a crowded machine draws a frame in seconds: the recording's
  // wall-clock length holds, and what comes before and after it may take long.
  const download = page.waitForEvent('download', { timeout: 300000 }).catch(async (e) => {
    throw new Error(`${e.message}; status "${await page.evaluate(() => document.getElementById('recstatus').textContent)}"`);
  });
  await page.evaluate(pressRecord);
  if (stopAtMs !== null) {
    await page.waitForFunction((ms) => {
      const m = /recording \d+% {2}• {2}([\d.]+)s/.exec(document.getElementById('recstatus').textContent);
      return m && Number(m[1]) * 1000 >= ms;
    }, stopAtMs, { timeout: 60000, polling: 20 });
    await page.evaluate(() => document.getElementById('recbtn').click());
  }
  const d = await download;
  const file = join(ART, `video-${d.suggestedFilename()}`);
  await d.saveAs(file);
  await page.waitForFunction(() => /^↓|failed/.test(document.getElementById('recstatus').textContent), null, { timeout: 60000 });
  const after = await page.evaluate(() => ({
    status: document.getElementById('recstatus').textContent,
    button: document.getElementById('recbtn').textContent,
    buttonClass: document.getElementById('recbtn').className,
  }));
  return { file, name: d.suggestedFilename(), ...after };
}

const CODECS = { mp4: ['h264'], mov: ['h264', 'hevc'], webm: ['vp9', 'vp8'] };
const LABELS = { mp4: /MP4 \/ (H\.264|HEVC \/ H\.265)/, mov: /MP4 \/ (H\.264|HEVC \/ H\.265)/, webm: /WEBM \/ VP[89]/ };

for (const type of ['fractal-phyllotaxis', 'mandelbulb']) {
  test(`3 s recordings of ${type} as MP4, MOV and WebM at 640 × 360`, async () => {
    await pick(type);
    for (const format of ['mp4', 'mov', 'webm']) {
      const r = await recordThroughButton({ format });
      assert.match(r.name, new RegExp(`^zelv-${type}-\\d+\\.${format}$`));
      assert.match(r.status, new RegExp(`^↓ ${r.name.replace(/\./g, '\\.')} \\d+\\.\\d MB 640×360 `));
      assert.match(r.status, LABELS[format]);
      assert.equal(r.button, 'Record video');
      assert.equal(r.buttonClass.includes('recording'), false);
      const v = probeVideo(r.file);
      assert.deepEqual([v.w, v.h, v.streams], [640, 360, 1], `${format}: ${JSON.stringify(v)}`);
      assert.ok(CODECS[format].includes(v.codec), `${format}: codec ${v.codec}`);
      assert.match(v.format, format === 'webm' ? /webm|matroska/ : /mp4|mov/);
      assert.ok(v.duration > 2.5 && v.duration < 3.5, `${format}: ${v.duration} s`);
      // How many of the 90 slots get a frame is the machine's share (bench/export/ measures
      // it); the file must be a whole 3 s recording of more than one frame.
      assert.ok(v.frames >= 2, `${format}: ${v.frames} frames`);
    }
    assert.deepEqual(problems, []);
  });
}

test('a recording whose drawing stalls near the end counts every slot without a frame as dropped and keeps its length', async () => {
  await pick('fractal-phyllotaxis');
  // Two seconds in, the page is busy for one and a half: no frame is drawn after that.
  await page.evaluate(() => {
    const status = document.getElementById('recstatus');
    const watch = () => {
      if (!/recording \d+% {2}• {2}([2-9]\.\d)s/.test(status.textContent)) return requestAnimationFrame(watch);
      const until = performance.now() + 1500;
      while (performance.now() < until) { /* busy */ }
    };
    requestAnimationFrame(watch);
  });
  const r = await recordThroughButton({ format: 'mp4' });
  const m = /640×360 MP4 \/ H\.264 {2}• {2}(\d+) frames {2}• {2}(\d+) dropped$/.exec(r.status);
  assert.ok(m, r.status);
  const [frames, dropped] = [Number(m[1]), Number(m[2])];
  assert.equal(frames + dropped, 90, r.status);
  assert.ok(dropped >= 25, r.status);
  const v = probeVideo(r.file);
  assert.equal(v.frames, frames);
  // The last frame drawn lasts until the end: the file is as long as the recording asked.
  assert.ok(v.duration > 2.5 && v.duration < 3.5, `${v.duration} s`);
});

test('a stop mid-way saves the part recorded so far', async () => {
  await pick('fractal-phyllotaxis');
  const r = await recordThroughButton({ format: 'mp4', frames: 300, stopAtMs: 1000 });
  const v = probeVideo(r.file);
  assert.equal(v.codec, 'h264');
  // Cut well short of the asked 10 s, however late a crowded machine delivered the stop.
  assert.ok(v.duration >= 0.9 && v.duration < 9, `${v.duration} s`);
  assert.equal(r.button, 'Record video');
  const undoWorks = await page.evaluate(async () => (await import('/scripts/export/export-controls.js')).isRecording());
  assert.equal(undoWorks, false);
});

test("the agent's PNG export is refused during a recording and leaves the recording's 3D buffer alone", async () => {
  await pick('mandelbulb');
  await page.evaluate(() => {
    for (const [id, v] of Object.entries({ recformat: 'webm', recframes: '600', recfps: '30', recres: '360p' })) document.getElementById(id).value = v;
    document.getElementById('recstatus').textContent = '';
  });
  const download = page.waitForEvent('download', { timeout: 300000 });
  await page.evaluate(pressRecord);
  await page.waitForFunction(() => /recording \d+%/.test(document.getElementById('recstatus').textContent), null, { timeout: 60000, polling: 20 });
  const r = await page.evaluate(async () => {
    const gl = (await (await import('/scripts/render/3d/render3d.js')).getThreeCtx()).renderer.getContext();
    const reply = await window.__zelv.export.png({ res: '4K' });
    return { reply, buffer: [gl.drawingBufferWidth, gl.drawingBufferHeight] };
  });
  assert.deepEqual(r, { reply: { error: 'a video recording is running; export the PNG once it has stopped' }, buffer: [640, 360] });
  await page.evaluate(() => document.getElementById('recbtn').click());
  await download;
  await page.waitForFunction(() => document.getElementById('recbtn').textContent === 'Record video', null, { timeout: 60000 });
});

// A scripted stand-in for the webview's encoder: `mode` "none" (supports nothing), "crash"
// (fails on the third frame of the recording), "mute" (passes its self-test, then gives no
// chunk); `hold` keeps the support query pending until window.__release() is called.
const useFakeEncoder = (mode, hold = false) => page.evaluate(async ([m, wait]) => {
  const { _setEncoderEnv } = await import('/scripts/export/video-encoder.js');
  let made = 0;
  let release;
  const held = wait ? new Promise((r) => { release = r; }) : null;
  window.__release = () => release?.();
  class FakeEncoder {
    static async isConfigSupported(config) {
      if (held) await held;
      return { supported: m !== 'none', config };
    }

    constructor({ output, error }) {
      Object.assign(this, { output, error, state: 'unconfigured', encodeQueueSize: 0, frames: 0, selfTest: made++ === 0 });
    }

    configure() { this.state = 'configured'; }

    encode(frame) {
      this.frames += 1;
      if (m === 'crash' && !this.selfTest && this.frames === 3) setTimeout(() => this.error(new DOMException('encoder crashed', 'EncodingError')));
      if (this.selfTest) setTimeout(() => this.output({ timestamp: frame.timestamp, type: 'key', byteLength: 1, copyTo() {} }, {}));
    }

    flush() { return new Promise((r) => setTimeout(r, 10)); }

    close() { this.state = 'closed'; }
  }
  _setEncoderEnv({ VideoEncoder: FakeEncoder });
}, [mode, hold]);
const realEncoder = () => page.evaluate(async () => (await import('/scripts/export/video-encoder.js'))._setEncoderEnv(null));

// Clicks Record video and waits for the recording to end; answers the status, the button and
// the 3D buffer size before and after.
const recordUntilEnd = () => page.evaluate(async () => {
  const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
  const { isRecording } = await import('/scripts/export/export-controls.js');
  const gl = (await getThreeCtx()).renderer.getContext();
  const buffer = () => [gl.drawingBufferWidth, gl.drawingBufferHeight];
  const before = buffer();
  const status = document.getElementById('recstatus');
  status.textContent = '';
  document.getElementById('recbtn').click();
  const deadline = Date.now() + 60000;
  await new Promise((r) => requestAnimationFrame(r));
  while ((isRecording() || /choosing|encoding/.test(status.textContent) || !status.textContent) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 20));
  }
  return { status: status.textContent, button: document.getElementById('recbtn').textContent, recording: isRecording(), before, after: buffer() };
});

test('every failure ends in its status line with the button, the flag and the 3D view restored', async () => {
  await pick('mandelbulb');
  await page.evaluate(() => {
    document.getElementById('recres').value = '360p';
    document.getElementById('recframes').value = '90';
    document.getElementById('recformat').value = 'mp4';
  });
  const rows = [
    ['none', 'no video encoder works at 640×360 here — try a lower Resolution or another Format'],
    ['crash', 'recording failed: encoder crashed'],
    ['mute', 'no frames captured — check the console (try a lower FPS or a different Format)'],
  ];
  try {
    for (const [mode, want] of rows) {
      await useFakeEncoder(mode);
      const r = await recordUntilEnd();
      assert.equal(r.status, want, mode);
      assert.deepEqual([r.button, r.recording], ['Record video', false], mode);
      assert.deepEqual(r.after, r.before, `${mode}: the 3D buffer is back at its live size`);
    }
  } finally {
    await realEncoder();
  }
  assert.deepEqual(problems, []);
});

test('an encoder that fails part-way leaves a file of the frames encoded before it, and the status says so', async () => {
  await pick('fractal-phyllotaxis');
  await page.evaluate(async () => {
    const { _setEncoderEnv } = await import('/scripts/export/video-encoder.js');
    const Real = globalThis.VideoEncoder;
    // The webview's encoder, failing on the sixth frame of the recording (its self-test
    // encodes two) once the frames before it have come out.
    class FailingEncoder {
      static isConfigSupported(config) { return Real.isConfigSupported(config); }

      constructor({ output, error }) {
        Object.assign(this, { real: new Real({ output, error }), error, frames: 0 });
      }

      get state() { return this.real.state; }

      get encodeQueueSize() { return this.real.encodeQueueSize; }

      configure(config) { this.real.configure(config); }

      encode(frame, options) {
        this.real.encode(frame, options);
        if (++this.frames !== 6) return;
        this.real.flush().then(() => {
          this.real.close();
          this.error(new DOMException('encoder crashed', 'EncodingError'));
        });
      }

      flush() { return this.real.flush(); }

      close() { if (this.real.state !== 'closed') this.real.close(); }
    }
    _setEncoderEnv({ VideoEncoder: FailingEncoder });
  });
  try {
    const r = await recordThroughButton({ format: 'mp4', frames: 300 });
    assert.match(r.status, /^↓ zelv-fractal-phyllotaxis-\d+\.mp4 \d+\.\d MB 640×360 MP4 \/ H\.264.* {2}• {2}stopped early: encoder crashed$/);
    assert.equal(r.button, 'Record video');
    const v = probeVideo(r.file);
    assert.deepEqual([v.codec, v.w, v.h], ['h264', 640, 360]);
    assert.ok(v.frames >= 6, `${v.frames} frames`);
  } finally {
    await realEncoder();
  }
  assert.deepEqual(problems, []);
});

test('a second click while an encoder is being chosen starts nothing; the first recording goes on', async () => {
  await pick('fractal-phyllotaxis');
  await useFakeEncoder('none', true);
  try {
    const r = await page.evaluate(async () => {
      const { isRecording } = await import('/scripts/export/export-controls.js');
      const status = document.getElementById('recstatus');
      const btn = document.getElementById('recbtn');
      btn.click();
      const deadline = Date.now() + 60000;
      while (!/choosing an encoder/.test(status.textContent) && Date.now() < deadline) await new Promise((x) => setTimeout(x, 10));
      btn.click();
      const during = { recording: isRecording(), status: status.textContent, button: btn.textContent };
      window.__release();
      while (/choosing an encoder/.test(status.textContent) && Date.now() < deadline) await new Promise((x) => setTimeout(x, 10));
      return { during, after: status.textContent };
    });
    assert.deepEqual(r.during, { recording: false, status: 'choosing an encoder…', button: 'Record video' });
    assert.equal(r.after, 'no video encoder works at 640×360 here — try a lower Resolution or another Format');
  } finally {
    await realEncoder();
  }
});

test('without WebCodecs the media recorder records the canvas, its length timed from its first frame', async () => {
  await pick('fractal-phyllotaxis');
  await page.evaluate(async () => (await import('/scripts/export/video-encoder.js'))._setEncoderEnv({ VideoEncoder: undefined }));
  try {
    const r = await recordThroughButton({ format: 'webm', frames: 60 });
    assert.match(r.status, /^↓ zelv-fractal-phyllotaxis-\d+\.webm \d+\.\d MB 640×360 WEBM \/ VP9$/);
    const v = probeVideo(r.file);
    assert.deepEqual([v.codec, v.w, v.h, v.streams], ['vp9', 640, 360, 1]);

    // A page held up for 1.5 s right after the recorder starts, as a crowded machine holds it:
    // a 1 s recording still runs its second after that (the status turns to encoding no sooner),
    // rather than stopping with no frame. How many of that second's frames the file keeps is the
    // engine's: its recorder drops what it has not encoded yet when it is stopped, and a crowded
    // machine's encoder lags behind.
    await page.evaluate(() => {
      const start = MediaRecorder.prototype.start;
      const status = document.getElementById('recstatus');
      let heldUntil = null;
      window.__recordedAfterHoldMs = null;
      const seen = new MutationObserver(() => {
        if (heldUntil === null || !status.textContent.startsWith('encoding')) return;
        window.__recordedAfterHoldMs = performance.now() - heldUntil;
        seen.disconnect();
      });
      seen.observe(status, { childList: true, characterData: true, subtree: true });
      MediaRecorder.prototype.start = function (...a) {
        MediaRecorder.prototype.start = start;
        requestAnimationFrame(() => {
          const until = performance.now() + 1500;
          while (performance.now() < until);
          heldUntil = performance.now();
        });
        return start.apply(this, a);
      };
    });
    const held = await recordThroughButton({ format: 'webm', frames: 30 });
    assert.match(held.status, /^↓ zelv-fractal-phyllotaxis-\d+\.webm /);
    assert.ok(probeVideo(held.file).frames >= 1, 'the file holds a frame');
    const ranMs = await page.evaluate(() => window.__recordedAfterHoldMs);
    assert.ok(ranMs >= 1000, `the recording ended ${ranMs} ms after the hold`);
  } finally {
    await realEncoder();
  }
});

test('a native size above the encoder limit asks first; Cancel records nothing', async () => {
  await pick('fractal-phyllotaxis');
  const r = await page.evaluate(async () => {
    const { isRecording } = await import('/scripts/export/export-controls.js');
    const stage = document.getElementById('stage');
    const keep = [stage.width, stage.height];
    stage.width = 5120;
    stage.height = 2880;
    document.getElementById('recres').value = 'native';
    const status = document.getElementById('recstatus');
    status.textContent = 'before';
    document.getElementById('recbtn').click();
    const deadline = Date.now() + 60000;
    let box;
    while (!(box = document.querySelector('.recovery-overlay')) && Date.now() < deadline) await new Promise((x) => setTimeout(x, 10));
    const asked = box?.textContent || '';
    box?.querySelector('.recovery-fresh')?.click();
    while (document.querySelector('.recovery-overlay') && Date.now() < deadline) await new Promise((x) => setTimeout(x, 10));
    while (status.textContent === 'before' && Date.now() < deadline) await new Promise((x) => setTimeout(x, 10));
    [stage.width, stage.height] = keep;
    window.dispatchEvent(new Event('resize'));
    return { asked, status: status.textContent, recording: isRecording(), button: document.getElementById('recbtn').textContent };
  });
  assert.match(r.asked, /Resolution above encoder limit/);
  assert.match(r.asked, /5120×2880 is above the practical limit for most video encoders\. Recording may produce zero frames\. Try anyway\?/);
  assert.deepEqual([r.status, r.recording, r.button], ['', false, 'Record video']);
});

test('a switch to a 3D type ends a 2D recording and keeps what it recorded', async () => {
  await pick('fractal-phyllotaxis');
  await page.evaluate(() => {
    for (const [id, v] of Object.entries({ recformat: 'webm', recframes: '600', recfps: '30', recres: '360p' })) document.getElementById(id).value = v;
    document.getElementById('recstatus').textContent = '';
  });
  const download = page.waitForEvent('download', { timeout: 300000 });
  await page.evaluate(pressRecord);
  await page.waitForFunction(() => /recording \d+% {2}• {2}(0\.[5-9]|[1-9])/.test(document.getElementById('recstatus').textContent), null, { timeout: 60000, polling: 20 });
  await pick('mandelbulb');
  const d = await download;
  const file = join(ART, 'video-switched.webm');
  await d.saveAs(file);
  const v = probeVideo(file);
  assert.ok(v.duration >= 0.4 && v.duration < 10, `${v.duration} s`);
  assert.equal(v.codec, 'vp9');
  // Its last frame is the spiral, not the empty background a 3D type gives the 2D renderer.
  const gray = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 28 });
  const lit = (frame) => gray.subarray(frame * 640 * 360, (frame + 1) * 640 * 360).reduce((n, b) => n + (b > 40), 0);
  const [first, last] = [lit(0), lit(gray.length / (640 * 360) - 1)];
  assert.ok(first > 100 && last > first / 2, `lit pixels: first frame ${first}, last ${last}`);
  await page.waitForFunction(() => document.getElementById('recbtn').textContent === 'Record video', null, { timeout: 60000 });
});

test('Custom… shows the width, height and PPI boxes with their labels and values inside the sidebar', async () => {
  const r = await page.evaluate(() => {
    document.querySelector('.tab-btn[data-tab="export"]').click();
    const res = document.getElementById('pngres');
    const before = res.value;
    res.value = 'custom';
    res.dispatchEvent(new Event('change'));
    const aside = document.querySelector('aside');
    const a = aside.getBoundingClientRect();
    const cs = getComputedStyle(aside);
    const left = a.left + parseFloat(cs.paddingLeft);
    const right = a.left + aside.clientWidth - parseFloat(cs.paddingRight);
    const ctx = document.createElement('canvas').getContext('2d');
    const boxes = ['pngw', 'pngh', 'pngppi'].map((id) => {
      const input = document.getElementById(id);
      const label = document.querySelector(`label[for="${id}"]`);
      const ib = input.getBoundingClientRect();
      const lb = label.getBoundingClientRect();
      const ics = getComputedStyle(input);
      ctx.font = `${ics.fontSize} ${ics.fontFamily}`;
      return {
        id,
        inside: ib.left >= left - 0.5 && ib.right <= right + 0.5 && lb.left >= left - 0.5 && lb.right <= right + 0.5,
        labelWhole: label.scrollWidth <= label.clientWidth,
        // The widest value (16384) beside the spin buttons (about 16 px).
        valueRoom: input.clientWidth - parseFloat(ics.paddingLeft) - parseFloat(ics.paddingRight) - 16 - ctx.measureText('16384').width,
      };
    });
    document.getElementById('pngppi').focus();
    const out = { boxes, overflow: aside.scrollWidth - aside.clientWidth, scrollLeft: aside.scrollLeft, width: right - left };
    res.value = before;
    res.dispatchEvent(new Event('change'));
    return out;
  });
  assert.ok(r.overflow <= 0, `no sideways scroll: ${r.overflow} px too wide in ${r.width} px`);
  assert.equal(r.scrollLeft, 0, 'focusing PPI does not scroll the sidebar sideways');
  for (const b of r.boxes) {
    assert.ok(b.inside, `${b.id} and its label lie inside the sidebar`);
    assert.ok(b.labelWhole, `${b.id}: the label is whole`);
    assert.ok(b.valueRoom >= 0, `${b.id}: its value shows (${b.valueRoom.toFixed(1)} px to spare)`);
  }
});

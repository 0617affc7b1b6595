// The 3D engine inside the real host (WebKitGTK on the software GL): every program compiles and
// links as GLSL ES 1.00 and through the 3D library, and a frame of each type, picked through the
// type dropdown at seed 42, agrees pixel by pixel on hit or miss with the double-precision
// reference march. A screenshot of each type is kept for a look. The Camera group's Reset, after
// the camera was dragged and dollied by hand, brings each type back to the view it opened with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, tempHome, waitFor, wheelDown, xdo } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';
import { DE, cameraRay, march } from '../page/support/de-reference.mjs';

const TYPES = [
  'test-3d-screen', 'mandelbulb', 'mandelbox', 'menger', 'quaternion-julia', 'kifs-tetra', 'kifs-octa', 'kifs-cube',
  'pseudo-kleinian', 'sierpinski-tet', 'apollonian-3d', 'tpms-schwarz', 'tpms-gyroid', 'hybrid-bulbox',
];
const RAY_BOUND = { 'pseudo-kleinian': 200, 'sierpinski-tet': 200, 'hybrid-bulbox': 200 };
const MAGENTA = [255, 0, 255];
// Every SAMPLE-th buffer pixel along each axis is compared with the reference.
const SAMPLE = 3;

let x;
let xEnv;
let home;
let host;
let win;
before(async () => {
  mkdirSync(ART, { recursive: true });
  // The host runs on an X display of this test's own, so no other test's window can cover the
  // render window in its screenshots.
  x = await ownDisplay();
  xEnv = { ...process.env, DISPLAY: x.display };
  home = tempHome();
  // An accepted agreement keeps the gate away; a socket of this home's own with no server
  // behind it keeps the host's audio off and away from any other sound server.
  acceptAgreement(home.dir);
  writeFileSync(join(home.dir, 'pulse-client.conf'), 'autospawn = no\n');
  host = await startDrivenHost(home.dir, {
    DISPLAY: xEnv.DISPLAY,
    PULSE_SERVER: `unix:${join(home.dir, 'pulse-native')}`, PULSE_CLIENTCONFIG: join(home.dir, 'pulse-client.conf'),
  });
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
  // Shader errors of the library's own compile and any console error from here on are kept.
  await host.execAsync(async () => {
    const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
    const ctx = await getThreeCtx();
    window.zlProblems = [];
    ctx.renderer.debug.onShaderError = (gl, program, vs, fs) => {
      window.zlProblems.push(`shader error: ${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
    };
    const error = console.error.bind(console);
    console.error = (...a) => {
      window.zlProblems.push(a.map(String).join(' '));
      error(...a);
    };
    window.addEventListener('error', (e) => window.zlProblems.push(String(e.message)));
  });
});
after(async () => {
  await host?.stop();
  await x?.stop();
  home?.remove();
});

test('every 3D program compiles and links as GLSL ES 1.00 in the webview', async () => {
  const out = await host.execAsync(async () => (await import('/tests/browser/support/compile-es100.mjs')).compileEs100());
  assert.equal(out.error, undefined);
  assert.deepEqual(Object.keys(out).sort(), [...TYPES].sort());
  for (const [id, r] of Object.entries(out)) assert.ok(r.vertex && r.fragment && r.linked, `${id}: ${r.log}`);
});

// Picks `id` in the type dropdown at seed 42 on a magenta background, a quarter-resolution buffer
// and adaptive quality off; draws a frame and returns the buffer (base64 RGBA, row 0 at the
// bottom) with the uniforms it was drawn with.
const pickAndDraw = (id, seed = 42) => host.execAsync(async ({ typeId, seed: typeSeed }) => {
  const r3 = await import('/scripts/render/3d/render3d.js');
  const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
  const { state } = await import('/scripts/core/state.js');
  Object.assign(state.quality, { resolutionScale: 0.25, adaptiveScale: false });
  state.seed = typeSeed;
  state.bg = '#ff00ff';
  const sel = document.getElementById('type');
  const ctx = await r3.getThreeCtx();
  const pick = async (pickId) => {
    sel.value = pickId;
    sel.dispatchEvent(new Event('change'));
    const e = TYPES_3D[pickId];
    const t0 = performance.now();
    while (!(e.material && ctx.currentMaterial === e.material) && performance.now() - t0 < 60000) {
      await new Promise((res) => setTimeout(res, 20));
    }
    if (ctx.currentMaterial !== e.material) throw new Error(`${pickId} was never bound`);
  };
  // Picking the type shown already changes nothing: go through the test screen to draw the seed.
  if (sel.value === typeId) await pick('test-3d-screen');
  await pick(typeId);
  const e = TYPES_3D[typeId];
  await r3.drawFrame3d(e);
  const gl = ctx.renderer.getContext();
  const w = gl.drawingBufferWidth;
  const h = gl.drawingBufferHeight;
  const px = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
  let bin = '';
  for (let i = 0; i < px.length; i += 0x8000) bin += String.fromCharCode.apply(null, px.subarray(i, i + 0x8000));
  const plain = (v) => (v && typeof v === 'object' && 'x' in v ? ('z' in v ? [v.x, v.y, v.z] : [v.x, v.y]) : v);
  const uniforms = Object.fromEntries(Object.entries(e.material.uniforms).map(([k, v]) => [k, plain(v.value)]));
  // Let the webview present the frame before the caller takes its screenshot.
  for (let i = 0; i < 2; i++) await new Promise((res) => requestAnimationFrame(res));
  const canvas = ctx.renderer.domElement;
  const view = { display: getComputedStyle(canvas).display, rect: canvas.getBoundingClientRect().toJSON(), innerHeight };
  return { w, h, px: btoa(bin), uniforms, view, problems: window.zlProblems.splice(0) };
}, { typeId: id, seed });

// The part of the render area compared on screen, in whole buffer pixels: without a margin that
// holds the full-screen button and the info bar.
const MARGIN = 50;
function viewPart({ w, h, view }) {
  const sx = view.rect.width / w;
  const sy = view.rect.height / h;
  const x0 = Math.ceil(MARGIN / sx);
  const x1 = Math.floor((view.rect.width - MARGIN) / sx);
  const top = Math.ceil(MARGIN / sy); // rows from the top of the canvas
  const bottom = Math.floor((view.rect.height - MARGIN) / sy);
  return { x0, x1, top, bottom, sx, sy };
}

// The share of background pixels of the buffer over that part (buffer row 0 is at the bottom),
// and the share of those that touch the surface: the stretched canvas blends these with their
// neighbours, so on screen they may no longer read as background.
function backgroundShareInView(px, f) {
  const { x0, x1, top, bottom } = viewPart(f);
  const at = (row, x) => isBg(px, ((f.h - 1 - row) * f.w + x) * 4);
  let bg = 0;
  let edge = 0;
  for (let row = top; row < bottom; row++) {
    for (let x = x0; x < x1; x++) {
      if (!at(row, x)) continue;
      bg++;
      if ([[row - 1, x], [row + 1, x], [row, x - 1], [row, x + 1]].some(([r, c]) => r >= 0 && r < f.h && c >= 0 && c < f.w && !at(r, c))) edge++;
    }
  }
  const n = (x1 - x0) * (bottom - top);
  return { share: bg / n, edge: edge / n };
}

// Screenshot of the render window; the same part on screen, sampled back to one point per
// buffer pixel (the stretched canvas blends neighbours), and its share of magenta.
function shotBackgroundShare(id, f, name = id) {
  const file = join(ART, `host-engine3d-${name}.png`);
  win ??= waitForWindow();
  execFileSync('import', ['-window', win, file], { env: xEnv });
  const [, shotH] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  const menu = shotH - f.view.innerHeight; // the menu bar above the web view
  const { x0, x1, top, bottom, sx, sy } = viewPart(f);
  const crop = `${Math.round((x1 - x0) * sx)}x${Math.round((bottom - top) * sy)}+${Math.round(f.view.rect.left + x0 * sx)}+${Math.round(f.view.rect.top + menu + top * sy)}`;
  return Number(execFileSync('convert', [file, '-crop', crop, '+repage', '-sample', `${x1 - x0}x${bottom - top}!`,
    '-fuzz', '3%', '-fill', 'black', '+opaque', '#ff00ff', '-fill', 'white', '-opaque', '#ff00ff',
    '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
}

function waitForWindow() {
  const out = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(host.pid), '--name', '^Zelvora Lab$'],
    { encoding: 'utf8', env: xEnv });
  return out.trim().split('\n')[0];
}

const isBg = (px, i) => MAGENTA.every((c, k) => Math.abs(px[i + k] - c) <= 2);

test('a frame of each type agrees with the reference on hit or miss; screenshots of each', async () => {
  const report = [];
  for (const id of TYPES) {
    const f = await pickAndDraw(id);
    assert.deepEqual(f.problems, [], `${id}: errors while drawing`);
    const px = Buffer.from(f.px, 'base64');
    assert.equal(px.length, f.w * f.h * 4, id);
    assert.ok(f.w >= 100 && f.h >= 60, `${id}: buffer ${f.w} × ${f.h}`);
    // The canvas is on screen over the whole render area, and the screenshot shows as much
    // background as the buffer holds.
    assert.equal(f.view.display, 'block', `${id}: the 3D canvas is not displayed`);
    assert.ok(f.view.rect.width >= f.w * 3.5 && f.view.rect.height >= f.h * 3.5, `${id}: canvas ${JSON.stringify(f.view.rect)}`);
    const inView = backgroundShareInView(px, f);
    const bufferShare = inView.share;
    // Background pixels beside the surface may blend away on screen, so the screenshot may show
    // up to their share less background; never more.
    const matches = (share) => share <= bufferShare + 0.05 && share >= bufferShare - inView.edge - 0.05;
    const seen = await waitFor(`${id} on screen`, () => {
      const share = shotBackgroundShare(id, f);
      return matches(share) ? String(share) : null;
    }, 60000, 200).catch(() => shotBackgroundShare(id, f));
    assert.ok(matches(Number(seen)),
      `${id}: screenshot background share ${Number(seen).toFixed(3)}, buffer ${bufferShare.toFixed(3)} (${inView.edge.toFixed(3)} beside the surface)`);
    if (id === 'test-3d-screen') {
      const colours = new Set();
      for (let i = 0; i < px.length; i += 4) colours.add(`${px[i]},${px[i + 1]},${px[i + 2]}`);
      assert.ok(colours.size > 50, `test screen colours: ${colours.size}`);
      continue;
    }
    const u = f.uniforms;
    let agree = 0;
    let total = 0;
    let gpuHits = 0;
    let refHits = 0;
    for (let y = 1; y < f.h; y += SAMPLE) {
      for (let x = 1; x < f.w; x += SAMPLE) {
        const { ro, rd } = cameraRay([(x + 0.5) / f.w, (y + 0.5) / f.h], u.uResolution, u.uCamPos, u.uCamTarget, u.uCamFov);
        const ref = march(DE[id], u, ro, rd, RAY_BOUND[id] || 256).hit;
        const gpu = !isBg(px, (y * f.w + x) * 4);
        total++;
        gpuHits += gpu;
        refHits += ref;
        if (gpu === ref) agree++;
      }
    }
    const share = agree / total;
    // The surface covers a visible share of the stage, away from the info bar and the button.
    const surface = 1 - bufferShare;
    report.push(`${id} ${(share * 100).toFixed(1)}% (hits ${gpuHits}/${total}, reference ${refHits}, surface ${(surface * 100).toFixed(2)}%)`);
    assert.ok(share >= 0.97, `${id}: ${(share * 100).toFixed(1)}% agree`);
    assert.ok(surface >= 0.005, `${id}: the surface covers ${(surface * 100).toFixed(2)}% of the stage`);
  }
  console.log(`# hit/miss agreement in the host: ${report.join(', ')}`);
});

// The least share of the stage (away from the info bar and the button) that each type's surface
// covers at seed 42 from its start camera, as the page reads its frame back; each floor is well
// under the share measured in this host. The pseudo-Kleinian is held to it at seeds 1 to 10 too.
const COVER_FLOOR = {
  mandelbulb: 0.05, mandelbox: 0.3, menger: 0.04, 'quaternion-julia': 0.05, 'kifs-tetra': 0.02, 'kifs-octa': 0.02,
  'kifs-cube': 0.08, 'pseudo-kleinian': 0.25, 'sierpinski-tet': 0.02, 'apollonian-3d': 0.5, 'tpms-schwarz': 0.5,
  'tpms-gyroid': 0.5, 'hybrid-bulbox': 0.2,
};

test('each type covers at least its floor of the stage at its start camera; the pseudo-Kleinian at seeds 1 to 10', async () => {
  const runs = [...Object.keys(COVER_FLOOR).map((id) => [id, 42]), ...[1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((s) => ['pseudo-kleinian', s])];
  const report = [];
  const short = [];
  for (const [id, seed] of runs) {
    const f = await pickAndDraw(id, seed);
    assert.deepEqual(f.problems, [], `${id} ${seed}: errors while drawing`);
    const surface = 1 - backgroundShareInView(Buffer.from(f.px, 'base64'), f).share;
    if (seed !== 42) shotBackgroundShare(id, f, `${id}-seed${seed}`);
    report.push(`${id}@${seed} ${(surface * 100).toFixed(1)}%`);
    if (surface < COVER_FLOOR[id]) short.push(`${id} at seed ${seed}: ${(surface * 100).toFixed(1)}% < ${COVER_FLOOR[id] * 100}%`);
  }
  console.log(`# surface share of the stage: ${report.join(', ')}`);
  assert.deepEqual(short, []);
});

// Picks `id` at seed 42 through the type dropdown with the camera aimed as a fresh studio aims it
// (its reset aim), on the same quarter-resolution buffer as above; answers the camera the pick
// left and where the 3D canvas sits in the window (menu bar included).
const pickAtStartAim = (id) => host.execAsync(async (typeId) => {
  const r3 = await import('/scripts/render/3d/render3d.js');
  const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
  const { DEFAULT_CAMERA_STATE } = await import('/scripts/render/3d/camera.js');
  const { state } = await import('/scripts/core/state.js');
  Object.assign(state.quality, { resolutionScale: 0.25, adaptiveScale: false });
  state.seed = 42;
  const { distance, ...aim } = DEFAULT_CAMERA_STATE;
  Object.assign(state.camera, aim);
  const sel = document.getElementById('type');
  const ctx = await r3.getThreeCtx();
  const pick = async (pickId) => {
    sel.value = pickId;
    sel.dispatchEvent(new Event('change'));
    const e = TYPES_3D[pickId];
    const t0 = performance.now();
    while (!(e.material && ctx.currentMaterial === e.material) && performance.now() - t0 < 60000) {
      await new Promise((res) => setTimeout(res, 20));
    }
    if (ctx.currentMaterial !== e.material) throw new Error(`${pickId} was never bound`);
  };
  if (sel.value === typeId) await pick('test-3d-screen');
  await pick(typeId);
  const r = document.getElementById('stage3d').getBoundingClientRect();
  return { camera: { ...state.camera }, x: r.x + r.width / 2, y: outerHeight - innerHeight + r.y + r.height / 2 };
}, id);

const readCamera = () => host.execAsync(async () => ({ ...(await import('/scripts/core/state.js')).state.camera }));

test('after the camera is dragged and dollied by hand, Reset gives each type the distance a fresh pick gives', async () => {
  win ??= waitForWindow();
  await host.click('button.tab-btn[data-tab="camera"]');
  const wrong = [];
  const report = [];
  for (const id of TYPES) {
    const picked = await pickAtStartAim(id);
    const [cx, cy] = [Math.round(picked.x), Math.round(picked.y)];
    // An orbit drag of 120 px right and 60 px down, then three wheel notches away from the object.
    xdo('mousemove', '--window', win, String(cx), String(cy), 'mousedown', '1',
      'mousemove', '--window', win, String(cx + 120), String(cy + 60), 'mouseup', '1');
    wheelDown(win, cx, cy, 3);
    const moved = await waitFor(`${id}: the camera moved by hand`, async () => {
      const c = await readCamera();
      return Math.abs(c.yaw - picked.camera.yaw) > 0.3 && Math.abs(c.distance - picked.camera.distance) > 0.01 ? c : null;
    }, 60000, 100);
    await host.click('#resetcamera');
    const reset = await waitFor(`${id}: the reset`, async () => {
      const c = await readCamera();
      return c.yaw === 0 ? c : null;
    }, 60000, 100);
    report.push(`${id} ${picked.camera.distance.toFixed(2)} → ${moved.distance.toFixed(2)} → ${reset.distance.toFixed(2)}`);
    const want = { ...picked.camera };
    if (JSON.stringify(reset) !== JSON.stringify(want)) wrong.push(`${id}: reset to ${JSON.stringify(reset)}, picked at ${JSON.stringify(want)}`);
    // The frame after the reset, presented, for a look.
    await host.execAsync(async (typeId) => {
      const r3 = await import('/scripts/render/3d/render3d.js');
      const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
      await r3.drawFrame3d(TYPES_3D[typeId]);
      for (let i = 0; i < 2; i++) await new Promise((res) => requestAnimationFrame(res));
    }, id);
    execFileSync('import', ['-window', win, join(ART, `host-engine3d-${id}-reset.png`)], { env: xEnv });
  }
  console.log(`# camera distance picked → moved → reset: ${report.join(', ')}`);
  assert.deepEqual(wrong, []);
});

// The adaptive resolution inside the real host (WebKitGTK on the software GL), driven as a user
// drives it: a sine on the camera's Yaw lowers the 3D drawing buffer while frames run over the
// budget; once the sine is stopped, the still is drawn at the "Resolution scale" the control
// shows, the full stage. Screenshots of both are kept for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

let x;
let home;
let host;
before(async () => {
  mkdirSync(ART, { recursive: true });
  x = await ownDisplay();
  home = tempHome();
  // An accepted agreement keeps the gate away; a socket of this home's own with no server
  // behind it keeps the host's audio off, so only the sine keeps the animation loop running.
  acceptAgreement(home.dir);
  writeFileSync(join(home.dir, 'pulse-client.conf'), 'autospawn = no\n');
  host = await startDrivenHost(home.dir, {
    DISPLAY: x.display,
    PULSE_SERVER: `unix:${join(home.dir, 'pulse-native')}`, PULSE_CLIENTCONFIG: join(home.dir, 'pulse-client.conf'),
  });
  await pageWaitFor(host, 'the end of init', () => /init\(\) returned cleanly/.test(document.getElementById('boot-err')?.textContent || ''), 60000);
});
after(async () => {
  await host?.stop();
  await x?.stop();
  home?.remove();
});

// The 3D drawing buffer against the stage it is stretched over (in buffer pixels at full scale),
// whether the animation loop runs, and what the quality state and the slider say.
const readStage = () => host.execAsync(async () => {
  const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
  const { isAnimLoopRunning } = await import('/scripts/core/scheduler.js');
  const { state } = await import('/scripts/core/state.js');
  const { renderer } = await getThreeCtx();
  const gl = renderer.getContext();
  const main = document.querySelector('main').getBoundingClientRect();
  const ratio = renderer.getPixelRatio();
  return {
    buffer: [gl.drawingBufferWidth, gl.drawingBufferHeight],
    stage: [Math.floor(main.width * ratio), Math.floor(main.height * ratio)],
    looping: isAnimLoopRunning(),
    scale: state.quality.resolutionScale,
    shown: document.querySelector('[data-ctrl="quality:resolutionScale"] .sl-val')?.textContent,
  };
});

test('a sine on Yaw lowers the buffer while it runs; stopped, the still is drawn at the scale the control shows', async () => {
  // Mandelbulb at seed 42, picked in the type dropdown, with the quality as a fresh install has it.
  await host.execAsync(async () => {
    const { state } = await import('/scripts/core/state.js');
    const { TYPES_3D } = await import('/scripts/render/3d/render3d-types.js');
    const { getThreeCtx } = await import('/scripts/render/3d/render3d.js');
    state.seed = 42;
    const sel = document.getElementById('type');
    sel.value = 'mandelbulb';
    sel.dispatchEvent(new Event('change'));
    const ctx = await getThreeCtx();
    const t0 = performance.now();
    while (ctx.currentMaterial !== TYPES_3D.mandelbulb.material && performance.now() - t0 < 60000) {
      await new Promise((res) => setTimeout(res, 20));
    }
  });
  const fresh = await readStage();
  assert.deepEqual([fresh.scale, fresh.shown, fresh.looping], [1, '1.00', false], JSON.stringify(fresh));
  assert.deepEqual(fresh.buffer, fresh.stage, 'a still at scale 1 fills the stage');
  host.win = await waitFor('the render window', () => host.window(), 60000, 100);

  await host.click('button.tab-btn[data-tab="camera"]');
  await host.click('[data-ctrl="camera:yaw"] .sl-sine');
  // A full-stage march on the software GL takes far longer than 1.5 budgets: the rule drops.
  const lowered = await waitFor('the adaptive rule to lower the buffer', async () => {
    const s = await readStage();
    return s.looping && s.buffer[0] < s.stage[0] ? s : null;
  }, 120000, 100);
  shot(host.win, join(ART, 'host-quality-animating.png'));

  await host.click('[data-ctrl="camera:yaw"] .sl-sine');
  await waitFor('the animation loop to stop', async () => !(await readStage()).looping, 60000, 100);
  const still = await waitFor('the still at the stage size', async () => {
    const s = await readStage();
    return s.buffer[0] === s.stage[0] && s.buffer[1] === s.stage[1] ? s : null;
  }, 60000, 100).catch(async () => readStage());
  shot(host.win, join(ART, 'host-quality-still.png'));
  assert.deepEqual(still.buffer, still.stage, `lowered to ${lowered.buffer} while animating; still ${JSON.stringify(still)}`);
  assert.deepEqual([still.scale, still.shown, still.looping], [1, '1.00', false]);
});

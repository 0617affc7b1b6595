// The adaptive resolution inside the real host (WebKitGTK on the software GL), driven as a user
// drives it: a sine on the camera's Yaw lowers the 3D drawing buffer while frames run over the
// budget; once the sine is stopped, the still is drawn at the "Resolution scale" the control
// shows, the full stage. An edit recorded while the buffer was lowered holds the scale the user
// set, in the history and the crash file, so bringing it back later leaves the still sharp.
// Screenshots are kept for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ART, acceptAgreement, shot, tempHome, waitFor } from './support.mjs';
import { ownDisplay, startDrivenHost, pageWaitFor } from './driver.mjs';

const CONTROL = '\uE009';
const SHIFT = '\uE008';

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

const yawSine = '[data-ctrl="camera:yaw"] .sl-sine';
const lowered = () => waitFor('the adaptive rule to lower the buffer', async () => {
  const s = await readStage();
  return s.looping && s.buffer[0] < s.stage[0] ? s : null;
}, 120000, 100);
const stillAtStage = (what) => waitFor(what, async () => {
  const s = await readStage();
  return !s.looping && s.buffer[0] === s.stage[0] && s.buffer[1] === s.stage[1] ? s : null;
}, 60000, 100).catch(async () => readStage());
const ambient = () => host.execAsync(async () => (await import('/scripts/core/state.js')).state.lighting.ambient);
const readRecovery = () => {
  try {
    return JSON.parse(readFileSync(join(home.dir, '.zelvora-lab', 'state', 'last-known-good.json'), 'utf8'));
  } catch {
    return null;
  }
};

test('an edit while the buffer is lowered records the user\'s scale; undone and redone, the still after it is sharp', async () => {
  const before = await ambient();
  await host.click(yawSine);
  const low = await lowered();
  // The Ambient slider moved in five input events, one a frame, and let go: one undo step.
  await host.execAsync(async () => {
    const { animators } = await import('/scripts/controls/controls.js');
    const a = animators.find((x) => x.group === 'lighting' && x.key === 'ambient');
    for (let i = 1; i <= 5; i++) {
      a.range.value = String(0.2 + i * 0.05);
      a.range.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(r));
    }
    a.range.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const edited = await ambient();
  assert.notEqual(edited, before);
  const flushed = await waitFor('the edit in the recovery file', () => (readRecovery()?.lighting?.ambient === edited ? readRecovery() : null), 60000, 100);
  assert.equal(flushed.quality.resolutionScale, 1, `the crash file holds the user's scale, not ${low.scale}`);

  await host.click(yawSine);
  assert.deepEqual((await stillAtStage('the still at the stage size')).buffer, low.stage);
  await host.chord(CONTROL, 'z');
  await waitFor('the edit undone', async () => (await ambient()) === before, 60000, 100);
  // Redone: the edit's scene, the sine on Yaw running again; then the sine stopped.
  await host.chord(CONTROL, SHIFT, 'z');
  await waitFor('the edit redone with its sine', async () => (await ambient()) === edited && (await readStage()).looping, 60000, 100);
  await host.click(yawSine);
  const still = await stillAtStage('the redone still at the stage size');
  shot(host.win, join(ART, 'host-quality-redone-still.png'));
  assert.deepEqual(still.buffer, still.stage, JSON.stringify(still));
  assert.deepEqual([still.scale, still.shown, still.looping], [1, '1.00', false]);
});

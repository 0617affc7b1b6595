import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakePage } from '../../support/fake-page.mjs';
import { makeFakeThree, fakeCanvas } from '../../support/fake-three.mjs';

const page = installFakePage();
const { state } = await import('../../../../scripts/core/state.js');
const scheduler = await import('../../../../scripts/core/scheduler.js');
const host = await import('../../../../scripts/render/3d/render3d.js');
const { createFrameCostProbe } = await import('../../../../scripts/render/3d/frame-cost.js');
const { TYPES_3D } = await import('../../../../scripts/render/3d/render3d-types.js');
const { adaptiveStep3d, measuredFrameMs3d, settleAdaptiveStep3d } = await import('../../../../scripts/controls/view-input.js');

test('the animation loop adapts the resolution to what frames really cost; the still after it is drawn at the user\'s scale', async () => {
  const { THREE, made } = makeFakeThree();
  const canvas = fakeCanvas();
  let clock = 0;
  host._setEnvForTests({ loadThree: async () => THREE, canvas: () => canvas, mainRect: () => ({ width: 1280, height: 720 }), pixelRatio: () => 1, now: () => clock });
  host.useFrameCostProbe(createFrameCostProbe({ now: () => clock }));
  // The 3D engine's adaptive step, as the boot registers it.
  scheduler.setControlsHooks({
    adaptiveTick: adaptiveStep3d, adaptiveSettle: settleAdaptiveStep3d, lastRenderMs3d: measuredFrameMs3d, resize3d: host.resize3d,
  });
  const entry = TYPES_3D.mandelbulb;
  Object.assign(state, { type: 'mandelbulb', animate: true, params: entry.seed({ uniform: (a) => a, choice: (l) => l[0] }) });
  Object.assign(state.quality, { resolutionScale: 1, adaptiveScale: true, budgetMs: 33 });
  let frames = 0;
  scheduler.setRenderFn(() => {
    frames += 1;
    host.drawFrame3d(entry);
  });
  await host.getThreeCtx();
  const r = made.renderers[0];
  // Issuing the draw takes 1 ms at any size; the GPU's share grows with the buffer's pixels.
  r.render = () => { clock += 1; };
  r.gl.readPixels = () => { clock += (canvas.width * canvas.height) / 10000; };
  scheduler.ensureAnimLoop();
  const scales = [];
  for (let i = 0; i < 12; i++) {
    page.frame(16);
    await new Promise((res) => setImmediate(res));
    scales.push(state.quality.resolutionScale);
  }
  // 1280 × 720 costs ~93 ms, 0.75 ~53 ms: two drops, then 0.5625 (~30 ms) sits in the dead band.
  assert.equal(state.quality.resolutionScale, 0.5625, `scales: ${scales}`);
  assert.deepEqual([canvas.width, canvas.height], [720, 405]);
  assert.ok(frames >= 12);
  assert.ok(host.getLastRenderMs3d() <= 1, 'the draw call alone would never have dropped the scale');
  // Once nothing moves, the still is drawn once more, at full size however long that takes.
  state.animate = false;
  const before = frames;
  for (let i = 0; i < 5 && page.pendingFrames(); i++) {
    page.frame(16);
    await new Promise((res) => setImmediate(res));
  }
  assert.equal(page.pendingFrames(), 0, 'the loop has stopped');
  assert.equal(state.quality.resolutionScale, 1);
  assert.deepEqual([canvas.width, canvas.height], [1280, 720]);
  assert.equal(frames - before, 1, 'one frame at the restored size');
});

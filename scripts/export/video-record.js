// Video recording from the Export tab's Record group. 2D types are re-rendered every tick at the
// recording size into the recording canvas; 3D types are captured from the WebGL canvas, whose
// drawing buffer is held at the recording size for the whole capture. Frames are encoded with
// WebCodecs and muxed in the page; a webview without WebCodecs records through its media
// recorder instead. Video only, no audio track.
import { state } from '../core/state.js';
import { getType } from '../core/types.js';
import { $ } from '../core/dom.js';
import { confirmDialog } from '../core/confirm-dialog.js';
import { errText, log } from '../core/log.js';
import { ensureAnimLoop } from '../core/scheduler.js';
import { getActiveCanvas, recCanvas, recCtx } from '../render/recording.js';
import { getThreeCtx, pinBufferSize, render3d } from '../render/3d/render3d.js';
import { saveFile } from '../core/file-save.js';
import { getRemoteExport, isRecording, setRecording, showBusy } from './export-controls.js';
import { renderActive, renderRecFrame2D } from './png-export.js';
import { exportFileName } from './png-bytes.js';
import {
  FrameSlots, formatMismatch, noFramesText, overEncoderLimit, parseRecInputs, progressText, recordingSize,
  resultMeta, videoExtension,
} from './video-plan.js';
import { hasVideoEncoder, openVideoSink, pickEncoder } from './video-encoder.js';
import { openRecorderSink, pickRecorder } from './media-recorder-sink.js';

const HEAVY_MS = 120;
const TOO_HEAVY_MS = 600;
const PROGRESS_EVERY_MS = 250;
// While the type is 3D in the middle of a 2D recording, how often the frame timer looks again.
const SWITCH_CHECK_MS = 16;

let preparing = false;
let stopRecRequested = false;
let capture = null; // {sink, slots, is3d, gl (the WebGL canvas of a 3D capture), t0} while frames are taken

const now = () => performance.now();
const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
const REC_FIELDS = ['recframes', 'recfps', 'recres', 'recbitrate', 'recformat'];

/** The Record group's fields as the user set them, by element id. */
export const readRecordForm = () => Object.fromEntries(REC_FIELDS.map((id) => [id, $(id)?.value]));

/** True while a recording's questions or pre-flight are open. */
export const isPreparing = () => preparing;

function setStatus(text) {
  const el = $('recstatus');
  if (el) el.textContent = text;
}

function setButton(on) {
  const b = $('recbtn');
  if (!b) return;
  b.textContent = on ? 'Stop recording' : 'Record video';
  b.classList.toggle('recording', on);
}

/**
 * Called by the animation loop every tick while recording: for 3D after the live frame, for 2D
 * before it. A 3D frame is copied and encoded only when its wall-clock slot has none yet and
 * the encoder has room. The media recorder reads the recording canvas, which is redrawn here
 * every tick. A 2D recording with an encoder takes its frames between animation frames instead
 * (`takeSlotFrames`).
 */
export function captureRecordingFrame(is3d) {
  const c = capture;
  if (!c) {
    if (!is3d) renderRecFrame2D();
    return;
  }
  if (is3d !== c.is3d) {
    // Another renderer now draws the scene: the recording's source shows it no more. The
    // capture ends here and keeps what it has.
    if (!stopRecRequested) log.warn('export.video', 'recording stopped: the type switched between 2D and 3D');
    stopRecRequested = true;
    return;
  }
  if (!c.slots) {
    if (!c.is3d) renderRecFrame2D();
    return;
  }
  if (c.is3d) takeDueFrame(c);
}

function takeDueFrame(c) {
  const slot = c.slots.next(now() - c.t0, c.sink.queued());
  if (slot.action === 'encode') takeFrame(c, slot);
}

// A 2D frame drawn in an animation frame waits for the display's next refresh: a recording
// frame that takes a little over one refresh then costs two, and with the live view beside it
// the frames fall behind their slots. Drawn by a timer as each slot opens, a frame costs only
// its own drawing; the animation loop draws the live view when it is done before the next
// slot (`msToRecordingSlot`).
function takeSlotFrames(c) {
  if (capture !== c || stopRecRequested) return;
  if (getType(state.type)?.renderer === '3d') {
    // A switch to a 3D type, which the 2D renderer draws as empty background: the loop's next
    // tick ends the capture.
    c.timer = setTimeout(() => takeSlotFrames(c), SWITCH_CHECK_MS);
    return;
  }
  try {
    if (c.slots.msToNext(now() - c.t0) <= 0) takeDueFrame(c);
  } catch (e) {
    // As in the animation loop: a frame that fails to draw is left out, the next is tried.
    log.error('export.video', 'recording frame failed', { error: errText(e) });
  }
  c.timer = setTimeout(() => takeSlotFrames(c), Math.max(0, c.slots.msToNext(now() - c.t0)));
}

/**
 * Milliseconds until a 2D recording with an encoder needs its next frame (0 or less: it is
 * due); Infinity when no such recording runs.
 */
export function msToRecordingSlot() {
  const c = capture;
  if (!c || !c.slots || c.is3d) return Infinity;
  return c.slots.msToNext(now() - c.t0);
}

function endCapture() {
  if (capture?.timer !== undefined) clearTimeout(capture.timer);
  capture = null;
}

// Draws the slot's frame (2D) or copies the WebGL picture (3D) into the recording canvas and
// encodes it. A frame made straight from a WebGL canvas comes out upside down in the host's
// webview; a 2D copy reads the same in every engine.
function takeFrame(c, slot) {
  if (c.gl) {
    recCtx.setTransform(1, 0, 0, 1, 0, 0);
    recCtx.drawImage(c.gl, 0, 0);
  } else {
    renderRecFrame2D();
  }
  c.sink.frame(recCanvas, slot);
}

/** Whether the recorder is between a click and the start of capture (questions, pre-flight). */
export const isPreparingRecording = () => preparing;

// Questions, pre-flight and the choice of encoder. Answers the plan, or null when the
// recording does not go ahead (the status says why, or is empty after a Cancel).
async function prepare(form) {
  const input = parseRecInputs({
    frames: form.recframes, fps: form.recfps, bitrate: form.recbitrate, res: form.recres, format: form.recformat,
  });
  const entry = getType(state.type);
  const is3d = entry?.renderer === '3d';
  const live = getActiveCanvas();
  const { w, h } = recordingSize(input.resKey, live?.width || 0, live?.height || 0);
  const kind = is3d ? '3D (canvas3d)' : '2D (canvas)';
  console.log(`Recording from ${kind} → recCanvas ${w}×${h}`);

  if (overEncoderLimit(w, h)) {
    const go = await confirmDialog({
      title: 'Resolution above encoder limit',
      message: `${w}×${h} is above the practical limit for most video encoders. Recording may produce zero frames. Try anyway?`,
      confirmLabel: 'Record anyway',
      cancelLabel: 'Cancel',
    });
    if (!go) return setStatus(''), null;
  }

  const t = now();
  await renderActive();
  const ms = now() - t;
  if (ms > TOO_HEAVY_MS) {
    setStatus(`single frame is ${Math.round(ms)}ms — too heavy to record. Lower Glow / Layers / Density first.`);
    return null;
  }
  if (ms > HEAVY_MS) {
    const go = await confirmDialog({
      title: 'Heavy recording',
      message: `A frame takes ${Math.round(ms)}ms. Recording ${input.frames} frames will burn ~${((ms * input.frames) / 1000).toFixed(1)}s of CPU and may slow your machine. Continue?`,
      confirmLabel: 'Continue',
      cancelLabel: 'Cancel',
    });
    if (!go) return setStatus(''), null;
  }

  const plan = { ...input, w, h, kind, is3d, entry };
  if (hasVideoEncoder()) {
    showBusy($('recstatus'), 'choosing an encoder…');
    const tried = [];
    const pick = await pickEncoder(input.format, w, h, input.fps, input.bps, tried);
    if (!pick) {
      log.warn('export.video', 'no working video encoder', { w, h, tried });
      setStatus(`no video encoder works at ${w}×${h} here — try a lower Resolution or another Format`);
      return null;
    }
    Object.assign(plan, { pick, type: pick.candidate.type });
  } else {
    const type = pickRecorder(input.format);
    if (!type) {
      setStatus('MediaRecorder not supported.');
      return null;
    }
    plan.type = type;
  }
  if (formatMismatch(input.format, plan.type)) console.warn(`Format ${input.format} not supported; using ${plan.type}.`);
  return plan;
}

async function openSource(plan) {
  if (recCanvas) {
    recCanvas.width = plan.w;
    recCanvas.height = plan.h;
  }
  if (!plan.is3d) return recCanvas;
  const ctx3 = await getThreeCtx();
  plan.pinned = true;
  const got = pinBufferSize({ w: plan.w, h: plan.h });
  if (!got || got.w !== plan.w || got.h !== plan.h) {
    throw new Error(`the 3D view could not be sized to ${plan.w} × ${plan.h} (got ${got?.w} × ${got?.h})`);
  }
  if (!plan.entry.material) plan.entry.init(ctx3);
  plan.entry.updateUniforms(ctx3, state.params, null, null);
  render3d();
  return ctx3.renderer.domElement;
}

async function restoreSource(plan) {
  if (!plan.pinned) return;
  try {
    const ctx3 = await getThreeCtx();
    pinBufferSize(null);
    plan.entry.updateUniforms(ctx3, state.params, null, null);
    render3d();
  } catch {
    // the next frame draws the live view anyway
  }
}

// `counts`: {frames, dropped} of an encoded recording (none from the media recorder).
function showResult(result, name, blob, plan, counts, stoppedBy) {
  const el = $('recstatus');
  if (!el) return;
  const doc = el.ownerDocument;
  const meta = resultMeta(blob.size, plan.w, plan.h, plan.type) + (counts ? `  •  ${counts.frames} frames` : '') +
    (counts?.dropped > 0 ? `  •  ${counts.dropped} dropped` : '') + (stoppedBy ? `  •  stopped early: ${errText(stoppedBy)}` : '');
  if (result?.cancelled) {
    el.replaceChildren(doc.createTextNode(`Recording cancelled (not saved).${meta}`));
  } else if (result?.path) {
    const code = doc.createElement('code');
    code.textContent = result.path;
    el.replaceChildren(doc.createTextNode('Saved '), code, doc.createTextNode(meta));
  } else {
    el.replaceChildren(doc.createTextNode(`↓ ${name}${meta}`));
  }
}

async function captureAndSave(plan) {
  const source = await openSource(plan);
  plan.sink = plan.pick
    ? await openVideoSink(plan.pick)
    : openRecorderSink({ type: plan.type, source, fps: plan.fps, bps: plan.bps });
  const { sink } = plan;

  // Warm-up: the live view and, for 2D, the first recording frame; then slot 0 at once.
  await renderActive();
  if (!plan.is3d) renderRecFrame2D();
  const slots = new FrameSlots(plan.fps, plan.frames);
  sink.start?.();
  // Slot 0 takes the warm-up frame at once.
  capture = { sink, slots: plan.pick ? slots : null, is3d: plan.is3d, gl: plan.is3d ? source : null, t0: now() };
  if (plan.pick) takeFrame(capture, slots.next(0, 0));
  if (plan.pick && !plan.is3d) takeSlotFrames(capture);
  ensureAnimLoop();
  if (!plan.pick) {
    // The recorder reads what the compositor presented: give it a fresh frame first. Its
    // recording is timed from then: on a crowded machine this wait alone can outlast a short
    // recording, which would then stop before the recorder got a frame.
    await nextFrame();
    await renderActive();
    if (!plan.is3d) renderRecFrame2D();
    capture.t0 = now();
  }

  // The progress line: one spinner, whose text alone changes, a few times a second. In the
  // host's webview a text change every frame re-lays the sidebar out at a large cost in frames.
  const status = $('recstatus');
  showBusy(status, '');
  const line = status?.lastChild;
  let shownAt = -Infinity;
  let endMs;
  for (;;) {
    const elapsedMs = now() - capture.t0;
    if (stopRecRequested || sink.error || elapsedMs >= plan.duration * 1000) {
      endMs = Math.min(elapsedMs, plan.duration * 1000);
      break;
    }
    if (line && elapsedMs - shownAt >= PROGRESS_EVERY_MS) {
      shownAt = elapsedMs;
      line.data = progressText({ elapsedMs, duration: plan.duration, chunks: sink.chunks, kind: plan.kind, dropped: slots.dropped });
    }
    await nextFrame();
  }
  endCapture();
  // The slots after the last frame taken count as dropped too.
  slots.end(endMs);

  showBusy(status, 'encoding…');
  const blob = await sink.finish(Math.round(endMs * 1000));
  if (!blob) {
    setStatus(noFramesText(plan.w, plan.h));
    return;
  }
  // An encoder or muxer that failed part-way leaves a file of the frames encoded before it.
  if (sink.error) log.warn('export.video', 'recording stopped early', { error: errText(sink.error) });
  const ext = videoExtension(plan.type, plan.format);
  const name = exportFileName(state.type, state.seed, '', ext);
  console.log(`Recording: ${sink.chunks} chunks, ${(blob.size / 1048576).toFixed(2)} MB → ${name}` +
    (plan.pick ? ` (${sink.frames} frames, ${slots.dropped} dropped: ${slots.refused} at a full encoder queue, ${slots.missed} not drawn in time)` : ''));
  let result;
  try {
    result = await saveFile(name, blob, { extension: ext });
  } catch (e) {
    console.error('Recording save failed:', e);
    setStatus(`save failed: ${errText(e)}`);
    return;
  }
  showResult(result, name, blob, plan, plan.pick ? { frames: sink.frames, dropped: slots.dropped } : null, sink.error);
}

/**
 * Starts a recording with the Record group's settings (or the given fields, see
 * `readRecordForm`), or asks a running one to stop at the
 * next frame. Resolves when the recording has ended (saved, cancelled, refused or failed);
 * every failure is shown in the status line. A call while the questions or the pre-flight of
 * another call are open is refused: two captures never share the recording canvas.
 */
export async function recordVideo(form = readRecordForm()) {
  if (isRecording()) {
    stopRecRequested = true;
    return;
  }
  if (preparing) {
    log.warn('export.video', 'record ignored: a recording is being prepared');
    return;
  }
  preparing = true;
  let plan = null;
  try {
    plan = await prepare(form);
  } catch (e) {
    console.error('Recording failed:', e);
    setStatus(`recording failed: ${errText(e)}`);
  }
  if (!plan) {
    preparing = false;
    return;
  }
  setRecording(true);
  preparing = false;
  stopRecRequested = false;
  setButton(true);
  try {
    await captureAndSave(plan);
  } catch (e) {
    console.error('Recording failed:', e);
    setStatus(`recording failed: ${errText(e)}`);
  } finally {
    endCapture();
    plan.sink?.close();
    await restoreSource(plan);
    setRecording(false);
    stopRecRequested = false;
    setButton(false);
  }
}

/** Wires the Record video button; the File menu's Record Video… clicks it. */
export function wireRecordControls() {
  $('recbtn')?.addEventListener('click', () => {
    const remote = getRemoteExport();
    if (remote) remote('video');
    else recordVideo();
  });
}

// Pointer and keyboard input of the render area: wheel, pinch, drag and double-click zoom and
// pan of the 2D view, the undo/redo/view keys, the view, camera and quality resets, full screen
// and the pause of window sync during a live gesture; and the 3D engine's adaptive resolution
// step that the boot registers with the frame scheduler. Nothing runs at import time.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { getType } from '../core/types.js';
import { animators, pushUndo, scheduleRender } from '../core/scheduler.js';
import { getCameraSyncs, getQualitySyncs, getViewSyncs } from './ui.js';
import { canvas, canvas3d } from '../render/recording.js';
import { hostWindow } from '../core/runtime.js';
import { attachCameraControls, burstEnd, resetCamera } from '../render/3d/camera.js';
import { adaptiveTick, resetQualityState, settleAdaptiveScale } from '../render/3d/quality.js';
import { applyTypeCameraDistance, frameCostProbe, resize3d } from '../render/3d/render3d.js';

export const SCALE_MIN = 0.1;
export const SCALE_MAX = 500;
const WHEEL_IDLE_MS = 250;
const RESUME_MS = 250;
const PINCH_RATE = 0.012;
const WHEEL_RATE = 0.0018;
const KEY_ZOOM = 1.25;

const run = (list) => {
  for (const fn of list || []) if (typeof fn === 'function') fn();
};
const dpr = () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1;

// The 3D engine's adaptive resolution in the frame scheduler's loop, which the boot registers as
// its `adaptiveTick`, `adaptiveSettle` and `lastRenderMs3d` (with the 3D host's `resize3d`).

/**
 * One adaptive step from the latest true cost of a 3D frame measured at the current size; none
 * yet (right after a resize or a type switch) takes no step. Answers whether the scale changed.
 */
export const adaptiveStep3d = (st, ms) => (ms === null || ms === undefined ? false : adaptiveTick(st, ms));

/** Once the loop stops: a scale the step lowered goes back to the user's and the slider shows it. */
export function settleAdaptiveStep3d(st) {
  if (!settleAdaptiveScale(st)) return false;
  run(getQualitySyncs());
  return true;
}

/** The latest true cost of a 3D frame at the current size and material, in ms, or null. */
export const measuredFrameMs3d = () => frameCostProbe()?.latestMs() ?? null;

// ---------------------------------------------------------------------------------------------
// 2D view.

/** Zooms the 2D view by `factor` about (mx, my) in CSS px from the canvas's top-left corner. */
export function zoomAt(mx, my, factor, cv = canvas) {
  const v = state.view;
  // A scene or an agent can leave a scale of 0 or less: nothing is on screen then, so there
  // is no point to keep fixed. The zoom starts from the smallest scale and keeps the pan.
  const valid = Number.isFinite(v.scale) && v.scale > 0;
  const next = Math.min(SCALE_MAX, Math.max(SCALE_MIN, (valid ? v.scale : SCALE_MIN) * factor));
  if (!Number.isFinite(next) || next === v.scale) return;
  if (valid) {
    const w = (cv ? cv.width : 0) / dpr();
    const h = (cv ? cv.height : 0) / dpr();
    const ox = mx - w / 2;
    const oy = my - h / 2;
    const k = next / v.scale;
    v.tx = ox - (ox - v.tx) * k;
    v.ty = oy - (oy - v.ty) * k;
  }
  v.scale = next;
  run(getViewSyncs());
  scheduleRender();
}

/** No pan, zoom 1; stops the view animators, which would overwrite the reset. One undo step. */
export function resetView() {
  state.view.tx = 0;
  state.view.ty = 0;
  state.view.scale = 1;
  for (const a of animators) if (a.group === 'view' && a.mode !== 'off') a.setMode('off');
  run(getViewSyncs());
  scheduleRender();
  pushUndo('reset view');
}

/** The zoom factor of one wheel event: a pinch arrives with the control key and moves faster. */
export const wheelFactor = (e) => Math.exp(-e.deltaY * (e.ctrlKey ? PINCH_RATE : WHEEL_RATE));

const isTextTarget = (t) => !!t && ['INPUT', 'SELECT', 'TEXTAREA'].includes(t.tagName);

/**
 * What a keydown does: 'redo', 'undo', 'reset', 'zoom-in', 'zoom-out' or null. Undo and redo
 * are tested first, in this order; keys typed into text fields are left to the field.
 */
export function keyAction(e) {
  if (isTextTarget(e.target)) return null;
  const cmd = e.metaKey || e.ctrlKey;
  if (cmd && e.shiftKey && (e.key === 'z' || e.key === 'Z')) return 'redo';
  if (cmd && e.key === 'y') return 'redo';
  if (cmd && !e.shiftKey && e.key === 'z') return 'undo';
  if (e.key === '0' || e.key === 'r') return 'reset';
  if (e.key === '+' || e.key === '=') return 'zoom-in';
  if (e.key === '-' || e.key === '_') return 'zoom-out';
  return null;
}

/**
 * Wires the view input. `undo` and `redo` are looked up at call time by the caller (the undo
 * history may arrive later); `isRender` is false in the control panel window, which has no
 * render area and so gets only the keys and the reset buttons.
 */
export function wireViewInput({ undo = () => {}, redo = () => {}, isRender = true, win = window, doc = document } = {}) {
  const byId = (id) => doc.getElementById(id);

  win.addEventListener('keydown', (e) => {
    const action = keyAction(e);
    if (!action) return;
    if (action === 'undo' || action === 'redo') {
      e.preventDefault();
      (action === 'undo' ? undo : redo)();
      return;
    }
    if (action === 'reset') {
      resetView();
      return;
    }
    const box = canvas?.getBoundingClientRect?.() ?? { width: 0, height: 0 };
    zoomAt(box.width / 2, box.height / 2, action === 'zoom-in' ? KEY_ZOOM : 1 / KEY_ZOOM);
  });

  for (const id of ['resetview', 'resetview2']) byId(id)?.addEventListener('click', () => resetView());
  byId('resetcamera')?.addEventListener('click', () => {
    resetCamera(animators);
    // Back to the view the type opened with: its own distance, from the reset aim, as a pick sets it.
    applyTypeCameraDistance(getType(state.type));
    run(getCameraSyncs());
    scheduleRender();
    pushUndo('reset camera');
  });
  byId('resetquality')?.addEventListener('click', () => {
    resetQualityState(state);
    run(getQualitySyncs());
    const box = byId('adaptive-quality');
    if (box) box.checked = !!state.quality.adaptiveScale;
    resize3d();
    scheduleRender();
    pushUndo('reset quality');
  });

  if (!isRender) return;
  attachCameraControls(canvas3d, () => run(getCameraSyncs()), win);
  if (!canvas) return;

  const wheelEnded = burstEnd(WHEEL_IDLE_MS, () => pushUndo('wheel zoom'));
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      wheelEnded();
      const r = canvas.getBoundingClientRect();
      zoomAt(e.clientX - r.left, e.clientY - r.top, wheelFactor(e));
    },
    { passive: false },
  );

  let pan = null;
  canvas.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    pan = { x: e.clientX, y: e.clientY, tx: state.view.tx, ty: state.view.ty };
    canvas.classList.add('panning');
  });
  win.addEventListener('mousemove', (e) => {
    if (!pan) return;
    state.view.tx = pan.tx + (e.clientX - pan.x);
    state.view.ty = pan.ty + (e.clientY - pan.y);
    run(getViewSyncs());
    scheduleRender();
  });
  win.addEventListener('mouseup', () => {
    const was = pan !== null;
    pan = null;
    canvas.classList.remove('panning');
    if (was) pushUndo('pan');
  });

  canvas.addEventListener('dblclick', (e) => {
    const r = canvas.getBoundingClientRect();
    zoomAt(e.clientX - r.left, e.clientY - r.top, 2);
    pushUndo('dblclick zoom');
  });
}

// ---------------------------------------------------------------------------------------------
// Full screen.

/**
 * Wires the full-screen button and keeps the body class `fullscreen` in step with the window.
 * `resize` sizes both canvases; it runs at once and twice more, because the webview reports
 * the new content size late after a transition. Inside the host (`hw`, the shell's window
 * interface) the class follows the window's own state reports alone, never the page's ask: a
 * window manager may refuse the ask, and without one nothing answers it at all. Outside the
 * host the document's full-screen events drive it.
 */
export function wireFullscreen({ resize = () => {}, win = window, doc = document, hw = hostWindow() } = {}) {
  // The full-screen layout hides the sidebar, which takes the focus from a field in it; the
  // field gets it back when the layout returns, unless the user has focused something else.
  let kept = null;
  const apply = (on) => {
    const active = doc.activeElement;
    if (on && active && active !== doc.body) kept = active;
    doc.body.classList.toggle('fullscreen', !!on);
    if (!on && kept) {
      const field = kept;
      kept = null;
      const free = !doc.activeElement || doc.activeElement === doc.body;
      if (free && field.isConnected) field.focus({ preventScroll: true });
    }
    void doc.body.offsetHeight; // force the layout before measuring
    resize();
    win.requestAnimationFrame(() => win.requestAnimationFrame(() => resize()));
    win.setTimeout(() => resize(), 120);
  };
  const shown = () => doc.body.classList.contains('fullscreen');
  const fsElement = () => doc.fullscreenElement || doc.webkitFullscreenElement || null;
  const button = doc.getElementById('fullscreen-btn');

  if (hw) {
    button?.addEventListener('click', async () => {
      try {
        await hw.setFullscreen(!(await hw.isFullscreen()));
      } catch (err) {
        log.error('controls.view-input', 'full-screen toggle failed', { error: errText(err) });
      }
    });
    // The state at wiring time is read once the listener is in place; a report that arrives
    // meanwhile is newer than that read, which is then dropped.
    let reports = 0;
    Promise.resolve()
      .then(() =>
        hw.onFullscreenChanged((on) => {
          reports += 1;
          if (on !== shown()) apply(on);
        }),
      )
      .then(async () => {
        const seen = reports;
        const on = !!(await hw.isFullscreen());
        if (seen === reports && on !== shown()) apply(on);
      })
      .catch((err) => log.error('controls.view-input', 'full-screen state listener failed', { error: errText(err) }));
    return;
  }

  button?.addEventListener('click', () => {
    if (fsElement()) {
      (doc.exitFullscreen || doc.webkitExitFullscreen)?.call(doc);
    } else {
      const root = doc.documentElement;
      (root.requestFullscreen || root.webkitRequestFullscreen)?.call(root);
    }
  });
  const onChange = () => apply(!!fsElement());
  doc.addEventListener('fullscreenchange', onChange);
  doc.addEventListener('webkitfullscreenchange', onChange);
}

// ---------------------------------------------------------------------------------------------
// Window sync pause.

/**
 * Pauses the receiver of the control panel's pushes while the user drives the render directly,
 * so the panel's continuous pushes cannot pull the view or the camera back mid-gesture.
 */
export function pauseSyncDuringGestures({ pause = () => {}, resume = () => {}, win = window } = {}) {
  let timer = null;
  const resumeLater = () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = win.setTimeout(() => {
      timer = null;
      resume();
    }, RESUME_MS);
  };
  for (const cv of [canvas, canvas3d]) {
    if (!cv) continue;
    cv.addEventListener('mousedown', () => pause());
    cv.addEventListener(
      'wheel',
      () => {
        pause();
        resumeLater();
      },
      { passive: true },
    );
  }
  win.addEventListener('mouseup', resumeLater);
}

// The orbit camera of every 3D type: a point on a sphere around the target, from yaw, pitch and
// distance in `state.camera`. Mouse input here: drag to orbit, wheel to dolly, each gesture one
// undo step.
import { state } from '../../core/state.js';
import { pushUndo, scheduleRender } from '../../core/scheduler.js';

const HALF_PI = Math.PI / 2;
export const PITCH_MIN = -HALF_PI + 0.01;
export const PITCH_MAX = HALF_PI - 0.01;
export const DISTANCE_MIN = 0.5;
export const DISTANCE_MAX = 80;
const DRAG_RATE = 0.005; // radians per CSS pixel
const DOLLY_RATE = 0.001; // per wheel delta unit
const DOLLY_IDLE_MS = 250;

/** The camera's reset value; a fresh copy, so writes to the state never reach it. */
export const DEFAULT_CAMERA_STATE = Object.freeze({
  yaw: 0, pitch: 0.3, distance: 4.0, fov: 1.2, targetX: 0, targetY: 0, targetZ: 0,
});

/** The camera's world position {x, y, z}. */
export function getCameraPosition(c = state.camera) {
  const cp = Math.cos(c.pitch);
  return {
    x: c.targetX + c.distance * cp * Math.sin(c.yaw),
    y: c.targetY + c.distance * Math.sin(c.pitch),
    z: c.targetZ + c.distance * cp * Math.cos(c.yaw),
  };
}

/**
 * A timer that each `poke()` restarts; `fn` runs once `ms` after the last poke, so a burst of
 * wheel events becomes one undo step.
 */
export function burstEnd(ms, fn) {
  let timer = null;
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, ms);
  };
}

/** Orbit step for a pointer movement of (dx, dy) CSS px: yaw unbounded, pitch clamped. */
export function orbitBy(dx, dy, c = state.camera) {
  c.yaw -= DRAG_RATE * dx;
  c.pitch = Math.min(PITCH_MAX, Math.max(PITCH_MIN, c.pitch + DRAG_RATE * dy));
}

/** Dolly step for one wheel delta: positive moves away; the distance stays in its slider range. */
export function dollyBy(deltaY, c = state.camera) {
  const k = Math.exp(DOLLY_RATE * deltaY);
  const d = c.distance * k;
  // A non-finite delta must not poison the distance.
  if (Number.isFinite(d)) c.distance = Math.min(DISTANCE_MAX, Math.max(DISTANCE_MIN, d));
}

/** Restores the reset camera and switches the camera group's running animators off. */
export function resetCamera(animators = []) {
  Object.assign(state.camera, DEFAULT_CAMERA_STATE);
  for (const a of animators) {
    if (a && a.group === 'camera' && a.mode !== 'off' && typeof a.setMode === 'function') a.setMode('off');
  }
}

/**
 * Installs the orbit drag and the wheel dolly on `canvas`; `syncFn` runs after every camera
 * change so the sliders follow. Mousemove and mouseup are watched on the window, so a drag
 * keeps going outside the canvas and ends wherever the button is released.
 */
export function attachCameraControls(canvas, syncFn = () => {}, win = window) {
  if (!canvas) return;
  let dragging = false;
  let lastX = 0;
  let lastY = 0;
  const dollyEnded = burstEnd(DOLLY_IDLE_MS, () => pushUndo('camera dolly'));
  const changed = () => {
    try {
      syncFn();
    } finally {
      scheduleRender();
    }
  };
  canvas.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    dragging = true;
    lastX = e.clientX;
    lastY = e.clientY;
    canvas.classList.add('panning');
  });
  win.addEventListener('mousemove', (e) => {
    if (!dragging) return;
    const dx = e.clientX - lastX;
    const dy = e.clientY - lastY;
    lastX = e.clientX;
    lastY = e.clientY;
    orbitBy(dx, dy);
    changed();
  });
  win.addEventListener('mouseup', () => {
    if (dragging) pushUndo('camera move');
    dragging = false;
    canvas.classList.remove('panning');
  });
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      dollyEnded();
      dollyBy(e.deltaY);
      changed();
    },
    { passive: false },
  );
}

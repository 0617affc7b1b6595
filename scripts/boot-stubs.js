// Entry points that the boot calls whose owners are not built yet. Each does nothing (or the
// least that keeps the boot sound) until its owner replaces the import in main.js.

import { redo, undo } from './scene/undo.js';

const noop = () => {};

// Frame scheduler, control groups and tabs (control panel).
export { setRenderFn, scheduleRender } from './controls/controls.js';
export {
  buildTypeSelect, buildColorControls, buildRenderControls, buildViewControls, buildCameraControls,
  buildLightingControlsHost, buildQualityControlsHost, buildTransformControls, buildEffectControls,
  buildLayerControls, buildFiltersControls, buildSmoothingControls, wireAudioPresetListener, buildBrushControls,
  buildTypeControls, initTabs, buildGainSlider, reseedParams,
} from './controls/ui.js';

// Window sync (detached control panel).
export const setPeer = noop;
export const pushStateThrottled = noop;
export const pauseReceiver = noop;
export const resumeReceiver = noop;
export const installWindowSync = noop;

// Scenes: snapshot, restore hooks, undo, presets, crash recovery and session.
export { snapshotState, registerSwapCanvasHook, registerPostRestoreHook, restoreState } from './scene/preset.js';
export { pushSnapshot, registerPostPushHook, undo, redo } from './scene/undo.js';
export { scheduleCrashFlush, cancelPendingFlush, stopFlushing, launchRestore } from './scene/crash-recovery.js';
export { cancelPendingSave, saveSession } from './scene/session-persist.js';
import './scene/reset-type.js'; // registers the scene reset with the Visual tab's Reset button
export const wirePresets = noop;

// Audio source picker.
export { wireAudioSource, reapplyStoredSource } from './controls/audio-hooks.js';

// Render dispatch, type change, canvas sizing, view input and menu actions.
export { unifiedRender, swapCanvas, resize, wireWebglContextHandlers, wireTypeControls } from './render/render-dispatch.js';
export const wireViewInput = noop;
export const wireFullscreen = noop;
export const pauseSyncDuringGestures = noop;
// Until the menu actions land, only Edit's Undo and Redo act.
export const handleMenu = (id) => {
  if (id === 'undo') undo();
  else if (id === 'redo') redo();
};

// Export controls.
export const wireExportControls = noop;

// Math Mode tile and info card.
export const applyMathModeState = noop;
export const applyMathInfoState = noop;

// Agent surface.
export const installAgentApi = noop;
export const showAgentToast = noop;

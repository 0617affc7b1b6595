// Entry points that the boot calls whose owners are not built yet. Each does nothing (or the
// least that keeps the boot sound) until its owner replaces the import in main.js.

const noop = () => {};
const resolved = () => Promise.resolve(null);

// Frame scheduler, control groups and tabs (control panel).
export { setRenderFn, scheduleRender } from './controls.js';
export {
  buildTypeSelect, buildColorControls, buildRenderControls, buildViewControls, buildCameraControls,
  buildLightingControlsHost, buildQualityControlsHost, buildTransformControls, buildEffectControls,
  buildLayerControls, buildFiltersControls, buildSmoothingControls, wireAudioPresetListener, buildBrushControls,
  buildTypeControls, initTabs, buildGainSlider, reseedParams,
} from './ui.js';

// Window sync (detached control panel).
export const setPeer = noop;
export const pushStateThrottled = noop;
export const pauseReceiver = noop;
export const resumeReceiver = noop;
export const installWindowSync = noop;

// Scenes: snapshot, restore hooks, undo, presets, crash recovery and session.
export const snapshotState = () => null;
export const registerSwapCanvasHook = noop;
export const registerPostRestoreHook = noop;
export const restoreState = () => false;
export const pushSnapshot = () => false;
export const registerPostPushHook = noop;
export const wirePresets = noop;
export const scheduleCrashFlush = noop;
export const cancelPendingFlush = noop;
export const cancelPendingSave = noop;
export const saveSession = noop;
export const consumeRecoveryOnLaunch = resolved;
export const promptRecovery = () => Promise.resolve(false);
export const loadSession = () => null;

// Audio source picker.
export { wireAudioSource, reapplyStoredSource } from './audio-hooks.js';

// Render dispatch, type change, canvas sizing, view input and menu actions.
export { unifiedRender, swapCanvas, resize, wireWebglContextHandlers, wireTypeControls } from './render-dispatch.js';
export const wireViewInput = noop;
export const wireFullscreen = noop;
export const pauseSyncDuringGestures = noop;
export const handleMenu = noop;

// Export controls.
export const wireExportControls = noop;

// Math Mode tile and info card.
export const applyMathModeState = noop;
export const applyMathInfoState = noop;

// Agent surface.
export const installAgentApi = noop;
export const showAgentToast = noop;

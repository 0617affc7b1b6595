// Entry points that the boot calls whose owners are not built yet. Each does nothing (or the
// least that keeps the boot sound) until its owner replaces the import in main.js.

const noop = () => {};
const resolved = () => Promise.resolve(null);

// Frame scheduler, control groups, tabs and window sync (control panel).
export const setRenderFn = noop;
export const scheduleRender = noop;
export const buildTypeSelect = noop;
export const buildColorControls = noop;
export const buildRenderControls = noop;
export const buildViewControls = noop;
export const buildCameraControls = noop;
export const buildLightingControlsHost = noop;
export const buildQualityControlsHost = () => ({ wireAdaptiveCheckbox: noop });
export const buildTransformControls = noop;
export const buildEffectControls = noop;
export const buildLayerControls = noop;
export const buildFiltersControls = noop;
export const buildSmoothingControls = noop;
export const wireAudioPresetListener = noop;
export const buildBrushControls = noop;
export const buildTypeControls = noop;
export const initTabs = noop;
export const setPeer = noop;
export const pushStateThrottled = noop;
export const pauseReceiver = noop;
export const resumeReceiver = noop;
export const installWindowSync = noop;
export const buildGainSlider = noop;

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
export const wireAudioSource = noop;
export const reapplyStoredSource = resolved;

// Render dispatch, type change, canvas sizing, view input and menu actions.
export const unifiedRender = noop;
export const swapCanvas = resolved;
export const resize = noop;
export const wireWebglContextHandlers = noop;
export const wireTypeControls = noop;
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

// Reseeding lives with the type controls; until they land it only refills the parameters, so
// the first frame has the parameters of the seed.
import { state } from './state.js';
import { getType } from './types.js';
import { makeRng } from './util.js';

export function reseedParams() {
  const e = getType(state.type);
  if (e && typeof e.seed === 'function') state.params = e.seed(makeRng(state.seed));
}

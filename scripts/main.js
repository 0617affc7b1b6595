// The boot module: page-level constants, the boot trace and `init`, which wires every control
// and window behaviour in one fixed order. Only this module wires document handlers across
// modules; the others register callbacks.
import { state } from './core/state.js';
import { VERSION } from './version.js';
import { errText, log } from './core/log.js';
import { register, hydrate, getItem } from './core/store.js';
import { isControlsWindow, isHosted, listen, windowRole } from './core/runtime.js';
import { getType } from './core/types.js';
import { ensureEulaAccepted } from './controls/eula.js';
import { $ } from './core/dom.js';
import { setInfo } from './core/info-bar.js';
import { checkDataFolder } from './core/data-folder.js';
import { canvas3d } from './render/recording.js';
import { setControlsHooks, setRenderFn } from './core/scheduler.js';
import {
  reapplyStoredSource, registerAudioStateHook, updateAudio, updateVUMeter, wireAudioSource,
} from './audio/audio.js';
import { requestRemoteSource } from './audio/audio-remote.js';
import {
  computeBandLevel, normalizeAudioBand, registerBandLibraryListener, setBandLibraryWriter,
} from './audio/audio-bands.js';
import { noteHealFrame } from './audio/audio-heal.js';
import { audioPcm } from './audio/audio-pcm.js';
import {
  managePcmForType, resize, setDispatchControls, setDispatchHooks, showFrameCost, showTypeGroups, swapCanvas,
  unifiedRender, useCanvas, useSampleFeed, wireTypeControls, wireWebglContextHandlers,
} from './render/render-dispatch.js';
import { createFrameCostProbe } from './render/3d/frame-cost.js';
import { resize3d, useFrameCostProbe } from './render/3d/render3d.js';
import { setSvgFractalHooks } from './render/2d/svg-fractal-type.js';
import { registerSvgPlaceholder } from './render/2d/art-brush-svg.js';
import {
  buildBrushControls, buildCameraControls, buildColorControls, buildEffectControls, buildFiltersControls,
  buildGainSlider, buildLayerControls, buildLightingControlsHost, buildQualityControlsHost, buildRenderControls,
  buildSmoothingControls, buildTransformControls, buildTypeControls, buildTypeSelect, buildViewControls,
  getCameraSyncs, getColorSyncs, getViewSyncs, initTabs, refreshBrushVisibility, reseedParams, setUiSources,
  wireAudioPresetListener,
} from './controls/ui.js';
import {
  closeSpectrumPopover, isSpectrumPopoverOpenFor, redrawLibraryChips, setPopoverToggleHook,
} from './controls/audio-spectrum.js';
import {
  adaptiveStep3d, measuredFrameMs3d, pauseSyncDuringGestures, settleAdaptiveStep3d, wireFullscreen, wireViewInput,
} from './controls/view-input.js';
import { createWindowSync, useWindowSync } from './scene/window-sync.js';
import {
  announcePanelHistoryMove, announcePanelPush, fitPanelToBandEditor, installWindowSync, sendAudioState,
  sendHistoryMoveToPanel, sendPushToPanel,
} from './scene/window-link.js';
import {
  registerPostRestoreHook, registerSwapCanvasHook, setRestoreStartsSource, snapshotState,
} from './scene/preset.js';
import {
  isCalibrating, pushSnapshot, redo, registerHistoryMoveListener, registerPostPushHook, registerUnrecordedChangeHook,
  setRecordingProbe, undo, unrecordedChange,
} from './scene/undo.js';
import { launchRestore, scheduleCrashFlush, stopFlushing } from './scene/crash-recovery.js';
import { cancelPendingSave, saveSession } from './scene/session-persist.js';
import { resetType } from './scene/reset-type.js';
import { setLibraryChangeListener, setLibraryWriter, wirePresets } from './files/presets.js';
import { askLibraryChange, broadcastLibraries, installLibraryLink } from './files/library-link.js';
import { handleMenu } from './files/menu-actions.js';
import { openFile } from './core/file-open.js';
import * as mathMode from './math/math-mode.js';
import * as mathInfo from './math/math-info.js';
import { isRecording, updatePngSizeHint, wirePngControls } from './export/export-controls.js';
import { renderRecFrame2D } from './export/png-export.js';
import { captureRecordingFrame, msToRecordingSlot, wireRecordControls } from './export/video-record.js';
import { installExportLink } from './export/export-link.js';
import { installAgentApi, setAgentHooks } from './agent/agent-api.js';
import { showAgentToast } from './agent/agent-feed.js';
import { applyBand, queueExport, queueHeal, runExport, runHeal, saveBand } from './agent/agent-jobs.js';

export { setInfo };

export const WINDOW_ROLE = windowRole();
export const IS_CONTROLS_WINDOW = isControlsWindow();
export const IS_DEV = !isHosted() || new URLSearchParams(location.search).has('dev');
export const LAST_TYPE_KEY = 'zelvoraLabLastFractalType.v1';
register(LAST_TYPE_KEY);
window.ZELVORA_LAB_VERSION = VERSION;

const IS_RENDER = !IS_CONTROLS_WINDOW;
const warn = (what) => (e) => console.warn(what, e);
const failed = (msg) => (e) => log.warn('boot', msg, { error: errText(e) });

// This window's one transport to the other window: the render function of the panel, the
// gesture pause and the detach wiring below all use it, and window-sync's named functions and the
// window link act on it once `wireOwnerHooks` has installed it.
const windowSync = createWindowSync();
// This window's one 3D frame-cost probe: the 3D host measures its frames with it, and the
// adaptive resolution and the info bar read it.
const frameCost = createFrameCostProbe();

// ---- Owner hooks --------------------------------------------------------------------------
// Lower layers reach the owners above them through these, registered before `init` runs. Each
// step is a named function so that a page test wires what the boot wires by calling it.

/** Installs the window's transport and the hooks through which the render and control layers reach their owners. */
export function wireOwnerHooks() {
  useWindowSync(windowSync);
  // The Brush dropdown offers the SVG stamp placeholder before any import.
  registerSvgPlaceholder();
  // The render dispatch rebuilds the sidebar's type rows and syncs its sliders on a type change.
  setDispatchControls({
    reseedParams,
    buildTypeControls,
    refreshBrushVisibility,
    colorSyncs: getColorSyncs,
    viewSyncs: getViewSyncs,
    cameraSyncs: getCameraSyncs,
  });

  // The audio modules plug into the frame scheduler and the controls builder.
  setControlsHooks({
    updateAudio: (now) => {
      noteHealFrame();
      updateAudio(now);
    },
    updateVUMeter,
    normalizeAudioBand,
    computeBandLevel,
    isBandEditorOpenFor: isSpectrumPopoverOpenFor,
    closeBandEditor: closeSpectrumPopover,
  });
  // The band editor's chips follow the library wherever it changed (the other window's save included).
  registerBandLibraryListener(redrawLibraryChips);
}

/**
 * Slider widgets and every other gesture of the control modules push undo steps; a slider's
 * change of mode, band, sine speed or operating range, which pushes nothing, is an unrecorded
 * change, and so are a type picked in the type select and the Visual tab's seed, palette,
 * background and compositing. The Visual tab's Reset button asks for confirmation, then resets
 * the scene.
 */
export function wireUndoHooks() {
  setControlsHooks({ pushSnapshot, unrecordedChange: (a, what) => unrecordedChange(`${what} ${a && a.group}:${a && a.key}`) });
  setDispatchHooks({ resetType, sceneChanged: (what) => unrecordedChange(what) });
}

// ---- The window's role --------------------------------------------------------------------

/**
 * Chosen once, here. The render window draws every frame (its loop runs the 3D engine's adaptive
 * resolution step, which follows what those frames cost), feeds the scopes with samples, starts
 * a restored scene's audio source, and after every change of source or enabled state re-arms the
 * feed and echoes the state to the detached panel (the one audio state hook); the control
 * panel window draws nothing and captures nothing: its frame sends the scene to the render window.
 */
export function chooseWindowRole() {
  if (IS_RENDER) {
    setRenderFn(unifiedRender);
    setControlsHooks({
      adaptiveTick: adaptiveStep3d, adaptiveSettle: settleAdaptiveStep3d, lastRenderMs3d: measuredFrameMs3d, resize3d,
    });
    useSampleFeed(audioPcm);
    registerAudioStateHook(() => {
      managePcmForType(state.type).catch(() => {});
      sendAudioState();
    });
    setRestoreStartsSource(true);
  } else {
    setRenderFn(() => windowSync.pushStateThrottled(snapshotState));
    useCanvas(false);
  }
}

/** The frame scheduler's recording frames and undo's recording probe. */
export function wireRecordingHooks() {
  setControlsHooks({ isRecording, renderRecFrame2D, recordFrame: captureRecordingFrame, msToRecordingSlot });
  setRecordingProbe(isRecording);
}

/**
 * The SVG stamp import's file panel; the SVG fractal's import and its controls rebuild; the
 * Math Mode tile's info button, which opens the info card.
 */
export function wireFeatureHooks() {
  setUiSources({ openFile });
  setSvgFractalHooks({ openFile, rebuildControls: () => buildTypeControls() });
  mathMode.registerInfoCard({ visible: mathInfo.visible, toggle: mathInfo.toggle, open: mathInfo.open });
}

/**
 * Agent surface: the agent jobs, which import agent-api and so cannot be imported by it, plug in
 * here.
 */
export function wireAgentHooks() {
  setAgentHooks({ runExport, runHeal, queueExport, queueHeal, saveBand, applyBand });
}

/** Every wiring step before the store hydrates and `init` runs, in this order. */
export function wireBoot() {
  wireOwnerHooks();
  wireUndoHooks();
  chooseWindowRole();
  wireRecordingHooks();
  wireFeatureHooks();
  wireAgentHooks();
}

/**
 * Links this window with the other one: the libraries' one writer, the scene and history
 * mirror, and the panel's exports. Hosted only.
 */
function linkWindows() {
  // Only the render window writes the preset and band libraries: the panel's writes go to it
  // as questions, and each change it makes is broadcast back to the panel.
  if (IS_CONTROLS_WINDOW) {
    setLibraryWriter(askLibraryChange);
    setBandLibraryWriter(askLibraryChange);
  } else {
    setLibraryChangeListener(broadcastLibraries);
    registerBandLibraryListener(broadcastLibraries);
  }
  // The panel's handshake waits for its library listener; the render window answers the
  // handshake with the scene first, then the libraries.
  let libraries = IS_CONTROLS_WINDOW ? installLibraryLink({ panel: true }) : null;
  installWindowSync({ panel: IS_CONTROLS_WINDOW, receivers: libraries ? [libraries] : [] });
  // Every step of the history reaches the other window: the panel announces its own to the
  // render window's history, the render window sends its own to the panel. The panel widens
  // while the band editor is open.
  if (IS_CONTROLS_WINDOW) {
    setPopoverToggleHook(fitPanelToBandEditor);
    registerPostPushHook(announcePanelPush);
    registerHistoryMoveListener(announcePanelHistoryMove);
    // The panel draws nothing, so a value need not wait for the next frame: each input goes to
    // the throttled push once the control's own handler has written it (this listener on the
    // document runs after it, on the way up). The frame's push that follows finds the same
    // scene and sends nothing.
    document.addEventListener('input', () => windowSync.pushStateThrottled(snapshotState));
    // A slider's change of mode, band, speed or range pushes no step, and the frame loop that
    // would carry it may stop with it (the band editor's Off): it goes to the render window now.
    registerUnrecordedChangeHook(() => windowSync.pushStateToPeer(snapshotState()));
  } else {
    registerPostPushHook(sendPushToPanel);
    registerHistoryMoveListener(sendHistoryMoveToPanel);
    // A type picked here pushes no step, yet it is on screen at once: the panel gets the scene
    // now (this listener runs after the pick's own, which has set the type and its rows), so
    // it shows the type's groups without waiting for the next push.
    $('type')?.addEventListener('change', () => sendHistoryMoveToPanel());
  }
  libraries ??= installLibraryLink({ panel: false });
  libraries.catch(failed('library link listen failed'));
  // The panel's export buttons hand their export to the render window, which owns the picture.
  installExportLink({ panel: IS_CONTROLS_WINDOW }).catch(failed('export link listen failed'));
}

/** Wires the page, in order. Throws on a wiring failure; what was wired before stays wired. */
export function init() {
  const hosted = isHosted();

  // The gate's overlay covers everything built below; its outcome never stops the boot.
  const gatePassed = ensureEulaAccepted().catch(failed('agreement gate failed'));

  if (!IS_DEV) {
    window.addEventListener('contextmenu', (e) => {
      if (!(e.target instanceof Element && e.target.closest('input, textarea'))) e.preventDefault();
    });
  }

  if (IS_CONTROLS_WINDOW) document.body.classList.add('win-controls');
  if (hosted) windowSync.setPeer(IS_CONTROLS_WINDOW ? 'main' : 'controls');
  if (IS_CONTROLS_WINDOW && hosted) {
    listen('agent:feed', (e) => {
      const label = e?.payload?.label;
      if (label !== undefined && label !== null && String(label) !== '') showAgentToast(String(label));
    }).catch(warn('agent:feed listen failed:'));
  }

  // A restore can bring another type or Resolution scale: the native size hint follows it.
  registerSwapCanvasHook((type, applyCamDefault) => {
    const swapped = swapCanvas(type, applyCamDefault);
    updatePngSizeHint();
    return swapped;
  });
  wireWebglContextHandlers(canvas3d);
  registerPostRestoreHook((label) => pushSnapshot(label));

  useFrameCostProbe(frameCost);
  frameCost.setListener(showFrameCost); // a cost measured after its frame reaches the info bar
  buildTypeSelect();
  buildColorControls();
  buildRenderControls();
  buildViewControls();
  buildCameraControls();
  buildLightingControlsHost();
  buildQualityControlsHost()?.wireAdaptiveCheckbox?.($('adaptive-quality'));
  buildTransformControls();
  buildEffectControls();
  buildLayerControls();
  buildFiltersControls();
  buildSmoothingControls();
  wireAudioPresetListener();
  buildBrushControls();

  const last = getItem(LAST_TYPE_KEY);
  if (last && getType(last)) state.type = last;
  const typeSelect = $('type');
  if (typeSelect && typeSelect.value !== state.type) typeSelect.value = state.type;

  reseedParams();
  buildTypeControls();
  initTabs();

  wireTypeControls();
  wirePresets();
  wireAudioSource({ panel: IS_CONTROLS_WINDOW, remote: requestRemoteSource });
  if (IS_RENDER) Promise.resolve(reapplyStoredSource()).catch(failed('audio source restore failed'));

  if (IS_RENDER && hosted) {
    listen('audio:system:state', (e) => console.log('audio:system:state:', e?.payload)).catch(warn('audio:system:state listen failed:'));
    listen('menu', (e) => handleMenu(e?.payload)).catch(warn('menu listen failed:'));
  }

  if (IS_RENDER) {
    mathMode.applyPersistedState();
    mathInfo.applyPersistedState();
  } else {
    for (const id of ['math-mode-panel', 'math-info-card']) {
      const el = $(id);
      if (el) el.style.display = 'none';
    }
  }

  buildGainSlider($('micgainctrl'));
  // The menu's Save PNG and Record Video click these buttons.
  wirePngControls({ panel: IS_CONTROLS_WINDOW });
  wireRecordControls();

  wireViewInput({ undo: () => undo(), redo: () => redo(), isRender: IS_RENDER });
  if (IS_RENDER) {
    // The native size hint names the canvas size of the moment: it follows every resize, the
    // type picked (a 3D type's still is the stage times the Resolution scale) and that scale.
    const relayout = () => {
      resize();
      updatePngSizeHint();
    };
    wireFullscreen({ resize: relayout });
    window.addEventListener('resize', relayout);
    $('type')?.addEventListener('change', () => updatePngSizeHint());
    for (const ev of ['input', 'change']) $('quality-group')?.addEventListener(ev, () => updatePngSizeHint());
    resize();
    // The export controls were wired before the canvases had a size: the native size hint
    // reads them again once the type's canvas is shown at its laid-out size.
    Promise.resolve(swapCanvas(state.type)).then(() => updatePngSizeHint()).catch(failed('canvas swap failed'));
    // View input already waits out the gesture and its undo push before calling resume.
    pauseSyncDuringGestures({ pause: () => windowSync.pauseReceiver(), resume: () => windowSync.resumeReceiver(0) });
  } else {
    // The panel shows the groups of its boot type at once; every later type follows through the
    // canvas swap of the type select, a restore or the mirror.
    showTypeGroups(state.type);
  }

  if (hosted) linkWindows();
  pushSnapshot('session start');
  if (IS_RENDER) installAgentApi();

  if (IS_RENDER && hosted) {
    // Every change of the scene reaches both keepers: an accepted push, and a change that the
    // snapshot carries but no undo step records (a type pick, a slider's mode, band, speed or
    // range), so the next launch and a recovery after a crash both find the scene the user left.
    const keepScene = () => {
      scheduleCrashFlush();
      saveSession(snapshotState);
    };
    registerPostPushHook(keepScene);
    registerUnrecordedChangeHook(keepScene);
    // Once the window goes, no flush may start: the host deletes the recovery file on close.
    window.addEventListener('beforeunload', () => {
      stopFlushing();
      cancelPendingSave();
    });
    // A data folder that keeps nothing is told once, after the gate and the recovery question,
    // so that neither hides the notice nor takes its keys; a calibration run has nobody to tell.
    launchRestore().catch(warn('crash-recovery/session restore failed:'))
      .then(() => gatePassed)
      .then(() => (isCalibrating() ? false : checkDataFolder()));
  }
}

// ---- Boot trace ---------------------------------------------------------------------------

const pane = () => document.getElementById('boot-err');

function trace(msg) {
  const el = pane();
  if (!el) return;
  el.style.display = 'block';
  el.style.color = '#7df';
  el.textContent += `${msg}\n`;
}

const stackLines = (e) => (e && e.stack ? String(e.stack).split('\n').slice(0, 5).join('\n') : '(no stack)');
const message = errText;

// The boot phases as wall-clock marks: document received, module graph evaluated, store
// hydrated, init() returned and the first frame painted after it, logged at debug level.
const mark = (name) => {
  if (typeof performance !== 'undefined' && performance.mark) performance.mark(name);
};
function logBootPhases() {
  const since = (name) => {
    const m = performance.getEntriesByName(name)[0];
    return m ? Math.round(m.startTime) : null;
  };
  const nav = performance.getEntriesByType ? performance.getEntriesByType('navigation')[0] : null;
  log.debug('boot', 'boot phases', {
    documentMs: nav ? Math.round(nav.responseEnd) : null, modulesMs: since('zl:modules'), hydratedMs: since('zl:hydrated'),
    initMs: since('zl:init-returned'), firstFrameMs: since('zl:first-frame'),
  });
}

function afterHydrate() {
  try {
    mark('zl:hydrated');
    trace('store hydrated; calling init()');
    try {
      init();
    } catch (e) {
      trace(`init() THREW: ${message(e)}\n${stackLines(e)}`);
      log.error('boot', 'init threw', { error: String(message(e)), stack: stackLines(e) });
      return;
    }
    trace('init() returned cleanly');
    performance.mark('zl:init-returned');
    // The frame after the next one has been painted with init's first render.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      mark('zl:first-frame');
      logBootPhases();
    }));
    setTimeout(() => {
      const el = pane();
      if (el) el.style.display = 'none';
    }, 1200);
  } catch (e) {
    trace(`boot THREW: ${message(e)}\n${stackLines(e)}`);
    // Rethrown outside the promise chain so the window error handler shows it.
    setTimeout(() => { throw e; });
  }
}

/** Runs once when the boot module has loaded: hydrate the store, then `init`. */
export function bootTrace() {
  try {
    wireBoot();
    mark('zl:modules');
    trace('modules loaded; hydrating store…');
    hydrate().catch(() => {}).then(afterHydrate);
  } catch (e) {
    trace(`boot THREW: ${message(e)}\n${stackLines(e)}`);
    throw e;
  }
}

// A test that imports the boot for its wiring steps sets this global first; the page never does.
if (!globalThis.__ZELV_NO_BOOT__) bootTrace();

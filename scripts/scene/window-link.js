// The detached control panel: both windows' wiring of window sync. The render window owns
// capture, the history that persistence sees, and the canvas; the panel window mirrors the
// render window's scene and audio state and sends its own edits back, all through the window's
// one transport, which the boot installs in scene/window-sync.js. Only the boot calls
// `installWindowSync`, inside the host, and registers this window's hooks of the history and the
// band editor with the functions below.
import { state } from '../core/state.js';
import { errText, log } from '../core/log.js';
import { $ } from '../core/dom.js';
import { emit_to, hostWindow, invoke, listen } from '../core/runtime.js';
import * as audio from '../audio/audio.js';
import * as src from '../audio/audio-source.js';
import { noteRemoteAudioState } from '../audio/audio-remote.js';
import { ensureAnimLoop, scheduleRender } from '../core/scheduler.js';
import { buildTypeControls, buildTypeSelect, refreshBrushVisibility } from '../controls/ui.js';
import { resize, swapCanvas } from '../render/render-dispatch.js';
import { snapshotState } from './preset.js';
import { pushSnapshot } from './undo.js';
import { applyMirroredSnapshot } from './window-mirror.js';
import { installedWindowSync } from './window-sync.js';

const warn = (what) => (e) => console.warn(what, e);
// A failed event send or listen: the page works on without it.
const failed = (msg, event) => (e) => log.warn('scene.window-link', msg, { event, error: errText(e) });
const SOURCES = new Set(['off', 'mic', 'system']);
const raf = (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16));

// ---- Render window ------------------------------------------------------------------------

let detached = false;
let detachAsked = false;
// While the render window records a panel edit in its own history, that push is not sent back.
let recordingPanelEdit = false;

function audioStatePayload() {
  const picker = $('audiosource');
  const picked = picker && SOURCES.has(picker.value) ? picker.value : src.getActiveSource();
  return { source: picked, enabled: !!state.audio.enabled, device: src.getSelectedMicName() };
}

/**
 * Render window: sends the audio state to the detached panel; nothing while the panel is
 * attached. `request`: the panel's remote request that has just run, answered with this state
 * and, when audio is off, the text of the last failed start.
 */
export function sendAudioState(request) {
  if (!detached) return;
  const payload = audioStatePayload();
  if (Number.isSafeInteger(request)) {
    payload.request = request;
    if (!payload.enabled) payload.error = audio.getLastEnableError();
  }
  Promise.resolve(emit_to('controls', 'audio:state', payload)).catch(failed('send failed', 'audio:state'));
}

function setPicker(source) {
  const picker = $('audiosource');
  if (picker) picker.value = source;
  audio.showDeviceRow(source === 'mic');
}

/** Render window: the panel window opened (true) or was destroyed (false). */
export function setDetached(on) {
  detached = !!on;
  document.body.classList.toggle('detached', detached);
  const sync = installedWindowSync();
  sync.setSyncEnabled(detached);
  window.__ZELV_CONTROLS_WINDOW_ALIVE = detached;
  void document.body.offsetHeight; // the freed area must be measured before the canvas resizes
  resize();
  raf(() => raf(() => {
    resize();
    scheduleRender();
  }));
  if (detached) {
    sync.forgetLastScene();
    sync.pushStateToPeer(snapshotState());
  } else setPicker(src.getActiveSource());
}

// One remote audio request runs at a time; a request that arrives meanwhile replaces any
// waiting one, and each finished request echoes the source that is really active.
let remoteBusy = false;
let remoteNext = null;

async function runRemote(req) {
  if (req.action === 'select') {
    const source = SOURCES.has(req.source) ? req.source : 'off';
    if (source === 'mic') await audio.enableMic({ quiet: req.quiet === true });
    else if (source === 'system') await audio.enableSystem();
    else audio.disableAudio();
    setPicker(source === 'off' ? 'off' : src.getActiveSource() === source ? source : src.getActiveSource());
  } else if (req.action === 'setDevice') {
    await src.setMicDevice(typeof req.name === 'string' ? req.name : '');
  } else return;
  await audio.refreshMicDevices();
}

function onRemote(payload) {
  if (!payload || typeof payload !== 'object') return;
  // A request that replaces a waiting one answers for it too: the panel waits for its number.
  const waiting = remoteNext && Number.isSafeInteger(remoteNext.request) ? remoteNext.request : null;
  remoteNext = waiting !== null && !Number.isSafeInteger(payload.request) ? { ...payload, request: waiting } : payload;
  if (remoteBusy) return;
  remoteBusy = true;
  (async () => {
    while (remoteNext) {
      const req = remoteNext;
      remoteNext = null;
      try {
        await runRemote(req);
      } catch (e) {
        log.warn('scene.window-link', 'remote audio request failed', { action: String(req.action), error: errText(e) });
      }
      sendAudioState(req.request);
    }
  })().finally(() => {
    remoteBusy = false;
  });
}

/** Render window, after every accepted push: the new scene goes to the panel, unless it is the panel's own edit. */
export function sendPushToPanel(snap) {
  if (!recordingPanelEdit) installedWindowSync()?.pushStateToPeer(snap);
}

/** Render window, after every undo or redo: the scene it moved to goes to the panel. */
export function sendHistoryMoveToPanel() {
  installedWindowSync()?.pushStateToPeer(snapshotState());
}

function installRender() {
  const sync = installedWindowSync();
  sync.setDropStale(true);
  sync.installStateReceiver((snap) => applyMirroredSnapshot(snap, {
    isRender: true, rebuildTypeSelect: buildTypeSelect, buildTypeControls, swapCanvas, refreshBrushVisibility,
  }), snapshotState).catch(failed('listen failed', 'sync:state'));
  listen('controls:ready', () => {
    sync.setSyncEnabled(true);
    sync.forgetLastScene();
    sync.pushStateToPeer(snapshotState());
    sendAudioState();
  }).catch(failed('listen failed', 'controls:ready'));
  listen('audio:remote', (e) => onRemote(e?.payload)).catch(failed('listen failed', 'audio:remote'));
  // A panel edit enters this window's history, so undo, session save and crash flush see it.
  listen('sync:pushed', (e) => {
    const label = e?.payload?.label;
    recordingPanelEdit = true;
    try {
      pushSnapshot(typeof label === 'string' && label ? label : 'panel edit');
    } finally {
      recordingPanelEdit = false;
    }
  }).catch(failed('listen failed', 'sync:pushed'));
  listen('controls:opened', () => {
    detachAsked = false;
    setDetached(true);
  }).catch(failed('listen failed', 'controls:opened'));
  listen('controls:closed', () => {
    setDetached(false);
    // A detach asked for while the old panel was closing only focused it: open the new one now.
    if (detachAsked) {
      detachAsked = false;
      invoke('open_controls_window').catch(warn('detach failed:'));
    }
  }).catch(failed('listen failed', 'controls:closed'));

  const btn = $('detach-btn');
  if (btn) {
    btn.hidden = false;
    btn.addEventListener('click', () => {
      if (detached) detachAsked = true;
      invoke('open_controls_window').catch(warn('detach failed:'));
    });
  }
}

// ---- Control panel window -----------------------------------------------------------------

let mirroring = false;

function switchFanout(source, enabled) {
  try {
    if (enabled && source === 'system') {
      src.unsubscribeFromMicFanout();
      src.subscribeToSystemAudioFanout();
      ensureAnimLoop();
    } else if (enabled && source === 'mic') {
      src.unsubscribeFromSystemAudioFanout();
      src.subscribeToMicFanout();
      ensureAnimLoop();
    } else {
      src.unsubscribeFromSystemAudioFanout();
      src.unsubscribeFromMicFanout();
    }
  } catch (e) {
    console.warn('audio fanout switch failed:', e);
  }
}

function onAudioState(p) {
  if (!p || typeof p !== 'object') return;
  if (typeof p.source === 'string') {
    state.audio.source = p.source;
    const picker = $('audiosource');
    if (picker) picker.value = p.source;
  }
  state.audio.enabled = !!p.enabled;
  const dev = $('micdevice');
  if (dev && typeof p.device === 'string') dev.value = p.device;
  audio.showDeviceRow(state.audio.source === 'mic');
  switchFanout(state.audio.source, state.audio.enabled);
  noteRemoteAudioState(p);
}

export const PANEL_WIDTH = 320;
export const PANEL_WIDE = 580;

// The band editor needs room beside the sliders: the panel widens while it is open and keeps
// its height.
async function widenPanel(on) {
  const w = hostWindow();
  if (!w || typeof w.setInnerSize !== 'function') throw new Error('window sizing not available');
  const size = await w.innerSize();
  await w.setInnerSize(on ? PANEL_WIDE : PANEL_WIDTH, Math.max(1, Number(size?.height) || 920));
}

/** Panel window, on every open (true) and close of the band editor: the window widens or narrows. */
export function fitPanelToBandEditor(on) {
  widenPanel(!!on).catch(warn('panel resize failed:'));
}

// Each accepted edit goes out with its state now, then its label, so the render window's
// history (and with it undo, the session and the crash file) holds the same step.
function announce(snap, label) {
  const sync = installedWindowSync();
  if (!sync || !sync.syncEnabled()) return;
  sync.pushStateToPeer(snap);
  Promise.resolve(emit_to('main', 'sync:pushed', { label })).catch(failed('send failed', 'sync:pushed'));
}

/** Panel window, after every accepted push: the edit goes to the render window's history. */
export function announcePanelPush(snap, label) {
  announce(snap, label);
}

/** Panel window, after every undo or redo: the scene it moved to goes to the render window as one step. */
export function announcePanelHistoryMove() {
  announce(snapshotState(), 'panel undo');
}

function installPanel(receivers) {
  const sync = installedWindowSync();
  const applied = sync.installStateReceiver((snap) => {
    applyMirroredSnapshot(snap, { isRender: false, rebuildTypeSelect: buildTypeSelect, buildTypeControls, swapCanvas, refreshBrushVisibility });
    if (!mirroring) {
      mirroring = true;
      sync.setSyncEnabled(true);
      if (snap?.audio?.enabled) {
        try {
          if (snap.audio.source === 'system') src.subscribeToSystemAudioFanout();
          else if (snap.audio.source === 'mic') src.subscribeToMicFanout();
          ensureAnimLoop();
        } catch (e) {
          console.warn('audio fanout subscribe failed:', e);
        }
      }
    }
  }, snapshotState);
  const audioState = listen('audio:state', (e) => onAudioState(e?.payload));
  Promise.all([applied, audioState, ...receivers.map((r) => Promise.resolve(r).catch(() => {}))])
    .then(() => emit_to('main', 'controls:ready', null))
    .catch(warn('controls:ready handshake failed:'));

  const btn = $('detach-btn');
  if (btn) {
    btn.hidden = false;
    btn.title = 'Reattach the control panel to the main window';
    btn.addEventListener('click', () => invoke('close_controls_window').catch(warn('reattach failed:')));
  }
}

/**
 * Wires window sync for this window's role through the window's one transport, which the boot
 * has installed with window-sync's `useWindowSync`; the boot calls it once, inside the host, and
 * gives the role: `panel` in the control panel window. In the panel, `receivers` are the
 * registrations of other listeners that the render window's answer to the handshake must find in place.
 */
export function installWindowSync({ panel = false, receivers = [] } = {}) {
  if (panel) installPanel(receivers);
  else installRender();
}

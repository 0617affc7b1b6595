// The control panel window's side of a source start: capture belongs to the render window, so
// an enable here is a numbered request to it, answered by the audio state it echoes once that
// request has run (the echo names the request and, after a failure, the render window's failure
// text). The boot hands `requestRemoteSource` to the picker's wiring in the panel window.
import { state } from '../core/state.js';
import { emit_to } from '../core/runtime.js';
import { errText, log } from '../core/log.js';
import { showDeviceRow } from './audio.js';

let serial = 0;
let waits = [];
let inFlight = null;
// The render window's audio state as it last echoed it, or null before the first echo.
let renderAudio = null;

/**
 * Asks the render window to start source `name` (`quiet`: it shows no dialog on a failure).
 * Resolves to {ok, error}: ok when the render window then captures that source, error its
 * failure text ("" after a success). A second ask for the same source while one is open shares
 * its answer.
 */
export function requestRemoteSource(name, quiet) {
  if (inFlight && inFlight.name === name) return inFlight.promise;
  const request = ++serial;
  const promise = new Promise((resolve) => waits.push({ request, name, resolve }));
  inFlight = { name, promise };
  promise.then(() => {
    if (inFlight && inFlight.promise === promise) inFlight = null;
  });
  Promise.resolve(emit_to('main', 'audio:remote', { action: 'select', source: name, quiet: !!quiet, request }))
    .catch((e) => {
      log.warn('audio', 'remote enable not sent', { source: name, error: errText(e) });
      settle(request, () => false, errText(e));
    });
  return promise;
}

// Answers the request `upTo` and every earlier one still waiting.
function settle(upTo, ok, error) {
  const done = waits.filter((w) => w.request <= upTo);
  waits = waits.filter((w) => w.request > upTo);
  for (const w of done) w.resolve({ ok: ok(w), error });
}

/**
 * Control panel window, for every audio state the render window echoes: a request it names (and
 * every earlier one) is answered, ok when the render window now captures the source asked for.
 */
export function noteRemoteAudioState(p) {
  if (!p || typeof p !== 'object') return;
  if (typeof p.source === 'string') renderAudio = { source: p.source, enabled: !!p.enabled };
  if (!Number.isSafeInteger(p.request)) return;
  const error = typeof p.error === 'string' ? p.error : '';
  settle(p.request, (w) => !!p.enabled && p.source === w.name, p.enabled ? '' : error);
}

/**
 * Control panel window, after a restore wrote a scene's audio fields: the audio state and the
 * picker say again what the render window runs, as it last echoed it.
 */
export function showRenderWindowAudio() {
  if (!renderAudio) return;
  state.audio.source = renderAudio.source;
  state.audio.enabled = renderAudio.enabled;
  const sel = typeof document === 'undefined' ? null : document.getElementById('audiosource');
  if (sel) sel.value = renderAudio.source;
  showDeviceRow(renderAudio.source === 'mic');
}

/** Test seam. */
export function _resetAudioRemoteForTests() {
  waits = [];
  inFlight = null;
  renderAudio = null;
}

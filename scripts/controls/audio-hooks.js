// Plugs the audio modules into the control panel, the controls builder and the render
// dispatch through the hooks those offer, so none of them has to import audio code.
import { setControlsHooks } from './controls.js';
import { setUiSources } from './ui.js';
import { setDispatchHooks } from '../render/render-dispatch.js';
import { AUDIO_PRESETS, updateAudio, updateVUMeter, enableMic, getActiveSource, registerAudioStateHook } from '../audio/audio.js';
import { normalizeAudioBand, computeBandLevel, clearBandSmoothing, formatBandLabel } from '../audio/audio-bands.js';
import { openSpectrumPopover, closeSpectrumPopover, isSpectrumPopoverOpenFor } from './audio-spectrum.js';
import { noteHealFrame } from '../audio/audio-heal.js';
import { audioPcm } from '../audio/audio-pcm.js';
import { isScopeType, needsPcm, needsStereo } from '../render/scopes/render-scopes.js';
import { managePcmForType } from '../render/render-dispatch.js';
import { state } from '../core/state.js';
import { isControlsWindow } from '../core/runtime.js';

export { wireAudioSource, reapplyStoredSource } from '../audio/audio.js';

setControlsHooks({
  updateAudio: (now) => {
    noteHealFrame();
    updateAudio(now);
  },
  updateVUMeter,
  normalizeAudioBand,
  computeBandLevel,
  clearBandSmoothing,
  formatBandLabel,
  openBandEditor: openSpectrumPopover,
  isBandEditorOpenFor: isSpectrumPopoverOpenFor,
  closeBandEditor: closeSpectrumPopover,
  // The band editor that opens next reports a failed start in its own status line.
  enableMicrophone: () => {
    enableMic({ quiet: true });
  },
});
setUiSources({ AUDIO_PRESETS });
// The panel window draws nothing: no sample feed, no adaptive quality there.
setDispatchHooks({
  isScopeType, needsPcm, needsStereo, pcmFeed: audioPcm, audioSource: getActiveSource,
  isRenderWindow: () => !isControlsWindow(),
});

// A change of source re-arms the scopes' sample feed for the new source.
if (!isControlsWindow()) {
  registerAudioStateHook(() => {
    managePcmForType(state.type).catch(() => {});
  });
}

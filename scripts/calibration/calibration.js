// The calibration module, loaded by the page document on its own after the boot. It acts only
// when asked: the overlay when the address asks for a calibration or on its shortcut.
import { log } from '../core/log.js';
import { isCalibrationActive } from './calibration-run.js';
import { _ensureOverlay, onOverlayKey } from './calibration-overlay.js';

export { CalibrationRun, DEFAULTS, isCalibrationActive, startCalibrationRun } from './calibration-run.js';

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  if (isCalibrationActive()) {
    _ensureOverlay(document);
    log.info('calibration', 'module loaded; ?calibration trigger present');
  }
  window.addEventListener('keydown', (e) => onOverlayKey(e, document));
}

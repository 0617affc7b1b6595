// The calibration module, loaded by the page document on its own after the boot. It acts only
// when asked: the overlay when the address asks for a calibration or on its shortcut, and the
// sweep autorun when the address carries the sweep query. The sweep is also offered to the
// console and to agents as `__calibrationSweep`.
import { log } from '../core/log.js';
import { isCalibrationActive } from './calibration-run.js';
import { _ensureOverlay, onOverlayKey } from './calibration-overlay.js';
import { afterBoot, autorunOptions, runAutorun, runCalibrationSweep } from './calibration-sweep.js';

export { CalibrationRun, DEFAULTS, isCalibrationActive, startCalibrationRun } from './calibration-run.js';
export { CalibrationSweep, SWEEP_DEFAULTS, runCalibrationSweep, saveCalibrationArtifact } from './calibration-sweep.js';

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  if (isCalibrationActive()) {
    _ensureOverlay(document);
    log.info('calibration', 'module loaded; ?calibration trigger present');
  }
  window.addEventListener('keydown', (e) => onOverlayKey(e, document));
  try {
    window.__calibrationSweep = runCalibrationSweep;
  } catch {
    /* a page that refuses the global keeps the module */
  }
  try {
    const options = autorunOptions(location.search);
    if (options) afterBoot(() => runAutorun(options));
  } catch {
    /* an unreadable address starts nothing */
  }
}

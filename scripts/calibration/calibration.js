// Calibration runs only when the page address asks for one; until the calibration run is built
// this module has nothing to do.
export {};

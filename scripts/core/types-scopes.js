// The four scopes, drawn like 2D types from live audio. Their parameters are fixed, so the seed
// changes nothing. Draw functions and control rows are attached by the scope renderer.

const entry = (label, params) => ({
  label, renderer: '2d', needsContinuousRender: true, controls: [], seed: () => ({ ...params }),
});

export const TYPES_SCOPES = {
  'scope-oscilloscope': entry('Oscilloscope', {
    timeScale: 1024, lineWidth: 1.5, trigger: 1, amplitude: 1.0, live: 1, autoGain: 1,
  }),
  'scope-lissajous': entry('Lissajous (X-Y)', {
    timeScale: 1024, lineWidth: 1.0, amplitude: 1.0, live: 1, autoGain: 1,
  }),
  'scope-spectrum': entry('Spectrum', {
    barCount: 96, style: 0, logFreq: 1, gain: 1.0, width: 1.0, height: 1.0, live: 1, autoGain: 1,
  }),
  'scope-harmonograph': entry('Harmonograph', {
    a: 3, b: 4, p1: 0, p2: Math.PI / 2, decay: 0.002, cycles: 60, live: 1,
  }),
};

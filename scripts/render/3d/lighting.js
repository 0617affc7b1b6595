// The Lighting group: key light direction and the shading terms of every fractal program. The
// module imports nothing: the state and the slider operations come in as arguments.

export const DEFAULT_LIGHTING_STATE = Object.freeze({ lightYaw: 0.7, lightPitch: 0.6, ambient: 0.15, fog: 0.0, glow: 0.3 });

export const LIGHTING_CTRLS = Object.freeze([
  ['lightYaw', 'Light yaw', -Math.PI, Math.PI, 0.01],
  ['lightPitch', 'Light pitch', -Math.PI / 2, Math.PI / 2, 0.01],
  ['ambient', 'Ambient', 0, 1, 0.01],
  ['fog', 'Fog density', 0, 1, 0.01],
  ['glow', 'Glow falloff', 0, 1, 0.01],
]);

/** Builds the Lighting sliders into `host`; answers one sync function per row. */
export function buildLightingControls(host, state, buildSlider, clearAnimatorsByGroup) {
  host.replaceChildren();
  clearAnimatorsByGroup('lighting');
  return LIGHTING_CTRLS.map((row) =>
    buildSlider(host, row, () => state.lighting[row[0]], (v) => {
      state.lighting[row[0]] = v;
    }, 'lighting'),
  );
}

/** The direction from the surface toward the key light, as the programs build it. */
export function lightDirection(l) {
  const cp = Math.cos(l.lightPitch);
  return [cp * Math.cos(l.lightYaw), Math.sin(l.lightPitch), cp * Math.sin(l.lightYaw)];
}

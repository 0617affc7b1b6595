// The real page document in jsdom with the sidebar built as the boot builds it, and the central
// state put back to its fresh-install values between tests.
import { readFileSync } from 'node:fs';
import { installFakePage } from './fake-page.mjs';
import { state } from '../../../scripts/core/state.js';
import { animators, clearAnimatorsByGroup, resetControlsHooks, setRenderFn } from '../../../scripts/core/scheduler.js';
import * as ui from '../../../scripts/controls/ui.js';
import { soloSet } from '../../../scripts/core/slider-state.js';

const FRESH = JSON.parse(JSON.stringify(state));
const HTML = readFileSync(new URL('../../../index.html', import.meta.url), 'utf8');

/** Puts every slot of the state back to its fresh value, in place. */
export function resetState() {
  for (const [k, v] of Object.entries(FRESH)) {
    if (v && typeof v === 'object' && k !== 'params' && state[k] && typeof state[k] === 'object') {
      for (const kk of Object.keys(state[k])) delete state[k][kk];
      Object.assign(state[k], JSON.parse(JSON.stringify(v)));
    } else state[k] = JSON.parse(JSON.stringify(v));
  }
}

/** The page with every control group built; `panel: false` gives a page without a sidebar. */
export function installScenePage({ panel = true } = {}) {
  for (const a of [...animators]) clearAnimatorsByGroup(a.group);
  soloSet.clear();
  resetControlsHooks();
  resetState();
  const page = installFakePage(panel ? HTML : '<!doctype html><body></body>');
  setRenderFn(() => {});
  if (panel) {
    ui.buildTypeSelect();
    ui.buildColorControls();
    ui.buildRenderControls();
    ui.buildViewControls();
    ui.buildCameraControls();
    ui.buildTransformControls();
    ui.buildEffectControls();
    ui.buildLayerControls();
    ui.buildFiltersControls();
    ui.buildSmoothingControls();
    ui.reseedParams();
    ui.buildTypeControls();
  } else ui.reseedParams();
  return page;
}

export const findAnimator = (loc) => animators.find((a) => `${a.group}:${a.key}` === loc);

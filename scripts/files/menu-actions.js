// The render window's side of the native menu: each menu id becomes one action. Where a sidebar
// button already does the job the action clicks it, so menu and button share one handler and
// one set of preconditions. The check items flip Math Mode's tile and the agent activity feed.
// While the agreement gate is showing, only About acts.
import { $ } from '../core/dom.js';
import { errText, log } from '../core/log.js';
import { infoDialog } from '../core/confirm-dialog.js';
import { showAboutDialog } from '../controls/about-dialog.js';
import { redo, undo } from '../scene/undo.js';
import * as mathMode from '../math/math-mode.js';
import { feedEnabled, setFeedEnabled } from '../agent/agent-feed.js';

const clickButton = (id) => () => $(id)?.click();

const TEXT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number', '']);
const focusedTextField = () => {
  const el = typeof document === 'undefined' ? null : document.activeElement;
  if (!el) return null;
  if (el.tagName === 'TEXTAREA' || el.isContentEditable) return el;
  return el.tagName === 'INPUT' && TEXT_TYPES.has(String(el.getAttribute('type') || '').toLowerCase()) ? el : null;
};
// Edit's Undo and Redo (and their keys, which the menu takes first) belong to a focused text
// field while one has the focus; only outside a field do they step the scene.
const editOrScene = (command, sceneStep) => () => {
  if (focusedTextField()) document.execCommand(command);
  else sceneStep();
};

// The native check item has already flipped its mark when the id arrives: the setting follows it.
const toggleMathMode = () => {
  mathMode.enable(!mathMode.visible());
};
const toggleAgentFeed = () => {
  setFeedEnabled(!feedEnabled());
};

const ACTIONS = Object.freeze(Object.assign(Object.create(null), {
  'export-presets': clickButton('presetexport'),
  'import-presets': clickButton('presetimport'),
  'about-app': () => showAboutDialog(),
  'save-png': clickButton('download'),
  'record-video': clickButton('recbtn'),
  undo: editOrScene('undo', () => undo()),
  redo: editOrScene('redo', () => redo()),
  'toggle-agent-feed': toggleAgentFeed,
  'toggle-math-mode': toggleMathMode,
}));

/** The menu ids this table acts on. */
export const MENU_IDS = Object.freeze(Object.keys(ACTIONS));

const gateShowing = () => typeof document !== 'undefined' && !!document.querySelector('.eula-overlay');

const failed = (id) => (e) => log.warn('files.menu-actions', 'menu action failed', { id, error: errText(e) });

/** Runs the action of a menu id; other ids, and every id but About while the gate shows, do nothing. */
export function handleMenu(id) {
  if (typeof id !== 'string' || !Object.prototype.hasOwnProperty.call(ACTIONS, id)) return;
  if (id !== 'about-app' && gateShowing()) return;
  try {
    const out = ACTIONS[id]();
    if (out && typeof out.catch === 'function') out.catch(failed(id));
  } catch (e) {
    failed(id)(e);
  }
}

let noticeOpen = false;

/**
 * Shows "<what> is not available yet." for a control whose owner is not built, one notice at a
 * time (a second request while one shows is dropped).
 */
export function notAvailable(what) {
  if (noticeOpen) return Promise.resolve();
  noticeOpen = true;
  return Promise.resolve(infoDialog({ title: 'Not available yet', message: `${what} is not available yet.` })).finally(() => {
    noticeOpen = false;
  });
}

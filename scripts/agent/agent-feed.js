// The agent activity feed: a short toast for every agent action, at the bottom left over the
// sidebar column, so the user sees what an agent does without the picture being covered. Off
// by default; the setting lives in the key-value store, and the File menu's "Show Agent
// Activity" check follows it. While the control panel is detached its window shows the toasts.
//
// Labels are agent text: they reach the page only as text, never as markup.
import { emit_to, invoke, isHosted } from '../core/runtime.js';
import { getItem, register, setItem } from '../core/store.js';
import { getType } from '../core/types.js';
import { injectStyleOnce } from '../core/dom.js';

export const FEED_KEY = 'zelvoraAgentFeed.v1';
export const FEED_MAX = 6;
export const FADE_MS = 7000;
export const REMOVE_MS = 7800;

register(FEED_KEY);

const FEED_CSS = `
#agent-feed {
  position: fixed; left: 8px; bottom: 8px; width: 304px; z-index: 9000;
  display: flex; flex-direction: column; gap: 4px; pointer-events: none;
}
#agent-feed .agent-toast {
  background: linear-gradient(180deg, rgba(28, 22, 44, 0.97), rgba(18, 15, 28, 0.97));
  border: 1px solid rgba(168, 85, 247, 0.55); border-left: 3px solid var(--accent2);
  color: var(--ink); font: 11.5px/1.45 system-ui, -apple-system, sans-serif;
  padding: 8px 11px; border-radius: 7px;
  box-shadow: 0 3px 14px rgba(168, 85, 247, 0.22), 0 2px 8px rgba(0, 0, 0, 0.5);
  opacity: 1; transition: opacity 0.6s; overflow-wrap: anywhere; word-break: break-word;
}
#agent-feed .agent-toast.fade { opacity: 0; }
#agent-feed .agent-toast-title {
  display: block; font-size: 9px; font-weight: 600; letter-spacing: 0.1em; text-transform: uppercase;
  color: var(--accent2); margin-bottom: 2px;
}
`;

let feedEl = null;

/** True when the stored feed setting is exactly "1"; a failing read counts as off. */
export function feedEnabled() {
  try {
    return getItem(FEED_KEY) === '1';
  } catch {
    return false;
  }
}

/** Sets the File menu's "Show Agent Activity" check, inside the host only; failures are ignored. */
export function syncFeedMenuCheck(on) {
  if (!isHosted()) return Promise.resolve();
  return invoke('set_agent_feed_check', { on: !!on }).catch(() => {});
}

/** Stores the feed setting, empties this window's feed when turned off, and syncs the menu check. */
export function setFeedEnabled(on) {
  const v = !!on;
  try {
    setItem(FEED_KEY, v ? '1' : '0');
  } catch {
    // The setting stays as it was for the next launch; this session follows the request.
  }
  if (!v && feedEl) feedEl.replaceChildren();
  return syncFeedMenuCheck(v);
}

function feedElement() {
  if (typeof document === 'undefined' || !document.body) return null;
  if (feedEl && feedEl.isConnected) return feedEl;
  feedEl = document.getElementById('agent-feed');
  if (!feedEl) {
    feedEl = document.createElement('div');
    feedEl.id = 'agent-feed';
    document.body.appendChild(feedEl);
  }
  try {
    injectStyleOnce('agent-feed-style', FEED_CSS);
  } catch {
    // Without a head the toasts still show, unstyled.
  }
  return feedEl;
}

/** Shows one toast "✦ Agent" with the label as text; keeps the newest six. */
export function showAgentToast(label) {
  const feed = feedElement();
  if (!feed) return;
  const toast = document.createElement('div');
  toast.className = 'agent-toast';
  const title = document.createElement('span');
  title.className = 'agent-toast-title';
  title.textContent = '✦ Agent';
  const text = document.createElement('span');
  text.textContent = label === undefined || label === null ? '' : String(label);
  toast.append(title, text);
  feed.appendChild(toast);
  while (feed.childElementCount > FEED_MAX) feed.firstElementChild.remove();
  setTimeout(() => toast.classList.add('fade'), FADE_MS);
  setTimeout(() => toast.remove(), REMOVE_MS);
}

const isDetached = () => typeof document !== 'undefined' && !!document.body?.classList.contains('detached');

/**
 * The one gate through which agent actions announce themselves. With the feed off it does
 * nothing; in the host's render window while the panel is detached the label goes to the panel
 * window; otherwise it shows here.
 */
export function notifyAgent(label) {
  if (!feedEnabled()) return;
  if (isHosted() && isDetached()) {
    emit_to('controls', 'agent:feed', { label: String(label) }).catch(() => {});
    return;
  }
  showAgentToast(label);
}

/** Test seam: forgets the remembered feed element. */
export function _resetFeedForTests() {
  feedEl = null;
}

// ---------------------------------------------------------------------------------------------
// Scene change summary.

const STYLE_GROUPS = [
  ['color', 'color'], ['layers', 'layers'], ['effects', 'effects'], ['bgGradient', 'background'],
  ['camera', 'camera'], ['lighting', 'lighting'], ['filters', 'filters'], ['opts', 'stroke/density'],
];

const isObj = (v) => typeof v === 'object' && v !== null;
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// Structural equality of JSON-like values, blind to the key order of records: the host sorts
// the keys of what it queues, so a text comparison would call every group of an HTTP apply changed.
function sameValue(a, b) {
  if (a === b) return true;
  if (typeof a === 'number' && typeof b === 'number') return Number.isNaN(a) && Number.isNaN(b);
  if (!isObj(a) || !isObj(b)) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((v, i) => sameValue(v, b[i]));
  const ka = Object.keys(a).filter((k) => a[k] !== undefined);
  const kb = Object.keys(b).filter((k) => b[k] !== undefined);
  return ka.length === kb.length && ka.every((k) => own(b, k) && sameValue(a[k], b[k]));
}

// Halves round up at 3 decimals, free of binary artefacts (0.0125 → 0.013).
function fmtValue(v) {
  if (typeof v !== 'number') return String(v);
  if (Number.isInteger(v) || !Number.isFinite(v)) return String(v);
  const r = Number(`${Math.round(Number(`${v}e3`))}e-3`);
  return String(Number.isFinite(r) ? r : Math.round(v * 1000) / 1000);
}

function paramLabel(typeKey, key) {
  const rows = getType(typeKey)?.controls;
  if (Array.isArray(rows)) {
    const row = rows.find((r) => Array.isArray(r) && r[0] === key);
    if (row && row[1]) return String(row[1]);
  }
  return key;
}

/** A plain-words summary of what applying `after` over `before` changes. */
export function summarizeApply(before, after) {
  if (!isObj(after)) return 'Applied a scene update';
  const parts = [];
  const b = isObj(before) ? before : {};
  const typeChanged = b.type !== after.type;
  if (typeChanged) {
    const label = getType(after.type)?.label;
    parts.push(`fractal → ${label || after.type}`);
  }
  if (!typeChanged && isObj(b.params) && isObj(after.params)) {
    const changed = Object.keys(after.params).filter((k) => after.params[k] !== b.params[k]);
    if (changed.length > 3) parts.push(`${changed.length} shape params`);
    else if (changed.length) {
      parts.push(changed.map((k) => `${paramLabel(after.type, k)} → ${fmtValue(after.params[k])}`).join(', '));
    }
  }
  const sliders = isObj(after.sliders) ? Object.values(after.sliders) : [];
  const reactive = sliders.filter((s) => isObj(s) && (s.mode === 'audio' || s.mode === 'sine')).length;
  if (reactive) parts.push(`${reactive} reactive control${reactive > 1 ? 's' : ''}`);
  if (b.animate !== after.animate) parts.push(after.animate ? 'animation on' : 'animation off');
  const moved = STYLE_GROUPS.filter(([k]) => !sameValue(b[k], after[k])).map(([, name]) => name);
  if (moved.length) parts.push(`updated ${moved.join(', ')}`);
  return parts.length ? `Applied scene · ${parts.join(' · ')}` : 'Applied a scene update';
}

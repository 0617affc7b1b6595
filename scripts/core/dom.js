// Small DOM helpers. Text always goes in as text nodes, never as markup.

/** The element with that id, or null. */
export const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

/**
 * Creates an element: `attrs` keys are attributes, except `class`, `text` (text content),
 * `style` (an object of style properties) and `on` (an object of event listeners).
 */
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = String(v);
    else if (k === 'style') Object.assign(el.style, v);
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

/**
 * Adds a style element with that id to the head once. It carries the nonce of the document's
 * own inline sheet, so a content policy that admits that sheet admits this one too.
 */
export function injectStyleOnce(id, css) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  const nonce = document.querySelector('style[nonce]')?.nonce;
  if (nonce) style.nonce = nonce;
  style.textContent = css;
  document.head.append(style);
}

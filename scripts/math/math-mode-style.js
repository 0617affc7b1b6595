// The look of the formula tile, in the document's design tokens. Injected by the tile when it is
// first set up; the id selectors outrank the document's own sheet.
const MONO = 'ui-monospace, "SF Mono", Menlo, monospace';
const RULE = '1px solid rgba(255, 255, 255, 0.07)';
const GUIDE_BORDER = '1px solid rgba(168, 85, 247, 0.30)';

export const MATH_MODE_CSS = `
/* The tile takes the render area's top right corner: the full-screen button steps to its left
   while it shows, so it stays in reach. */
body:has(#math-mode-panel:not([hidden])) #fullscreen-btn { right: 332px; }
#math-mode-panel {
  position: fixed; top: 16px; right: 16px; z-index: 60; width: 300px;
  max-height: calc(100vh - 32px); overflow-y: auto; padding: 12px 14px;
  background: rgba(14, 14, 22, 0.78); backdrop-filter: blur(6px); -webkit-backdrop-filter: blur(6px);
  border: 1px solid var(--accent2); border-radius: 10px;
  box-shadow: 0 6px 24px rgba(0,0,0,.45), 0 0 18px rgba(168,85,247,.45);
  color: var(--ink); font: 13px/1.45 system-ui, -apple-system, sans-serif;
}
#math-mode-panel .mm-title { font-weight: 600; color: var(--accent2); margin: 0 0 6px; }
/* A formula is set at its own width on one line, centred, while it fits (the tile sets a wide
   one smaller first). One still too wide breaks, centred, where the tile lets it (mm-broken:
   only between its boxes, kept together by mm-keep; prose between words, mm-prose). */
#math-mode-panel :is(.mm-formula, .mm-evaluated, .mm-sweep, .mh-formula) { overflow-x: auto; overflow-y: hidden; }
#math-mode-panel :is(.mm-formula, .mm-evaluated, .mm-sweep, .mh-formula)::-webkit-scrollbar { height: 4px; }
#math-mode-panel :is(.mm-formula, .mm-evaluated, .mm-sweep, .mh-formula)::-webkit-scrollbar-thumb {
  background: rgba(168, 85, 247, 0.55); border-radius: 2px;
}
#math-mode-panel :is(.mm-formula, .mm-evaluated, .mm-sweep, .mh-formula)::-webkit-scrollbar-track { background: transparent; }
#math-mode-panel :is(.mm-formula, .mm-evaluated, .mm-sweep) > .katex,
#math-mode-panel .mh-formula .katex-display > .katex {
  display: block; width: max-content; margin: 0 auto; white-space: nowrap;
}
#math-mode-panel .mm-broken.mm-broken > .katex,
#math-mode-panel .mm-broken.mm-broken .katex-display > .katex { width: auto; white-space: normal; }
#math-mode-panel .mm-keep { display: inline-block; white-space: nowrap; }
#math-mode-panel .mm-broken .mm-prose.mm-prose { display: inline; width: auto; }
#math-mode-panel .mm-broken .mm-prose .text, #math-mode-panel .mm-broken .mm-prose .text > .mord { white-space: normal; }
#math-mode-panel .mm-formula { text-align: center; padding: 10px 4px 6px; border-top: ${RULE}; font-size: 1.25em; }
#math-mode-panel .mm-evaluated {
  text-align: center; padding: 4px 4px 10px; border-bottom: ${RULE}; opacity: 0.92; font-size: 1.05em;
  color: var(--accent2);
}
#math-mode-panel .mm-sweep { text-align: center; margin-top: 6px; opacity: 0.65; font-size: 0.9em; }
#math-mode-panel .mm-rows { margin: 8px 0 6px; }
#math-mode-panel .mm-row { display: flex; align-items: baseline; gap: 8px; padding: 3px 0; }
#math-mode-panel .mm-glyph { min-width: 3.2em; flex-shrink: 0; }
#math-mode-panel .mm-name { flex: 1 1 auto; min-width: 0; font-size: 12px; opacity: 0.55; }
#math-mode-panel .mm-val { font-family: ${MONO}; font-variant-numeric: tabular-nums; min-width: 5em; text-align: right; }
#math-mode-panel .mm-desc {
  font-size: 11px; opacity: 0.6; line-height: 1.4; margin-top: 8px; padding-top: 8px; border-top: ${RULE};
}
#math-mode-panel .mm-info-btn {
  display: block; margin: 10px auto 0; background: transparent; color: var(--accent2);
  border: 1px solid var(--accent2); border-radius: 6px; padding: 4px 12px; font-size: 12px; cursor: pointer;
}
#math-mode-panel .mm-info-btn:hover { background: rgba(168, 85, 247, 0.15); }
#math-mode-panel .mm-hero {
  margin-top: 16px; padding: 22px 14px; border-radius: 10px; border: ${GUIDE_BORDER}; text-align: center;
  overflow: hidden;
  background: radial-gradient(ellipse at 50% 0%, rgba(168, 85, 247, 0.10) 0%, rgba(14, 14, 22, 0) 70%),
    linear-gradient(180deg, rgba(168, 85, 247, 0.06) 0%, rgba(14, 14, 22, 0.20) 100%);
}
#math-mode-panel .mh-label, #math-mode-panel .sg-label {
  font-size: 10px; text-transform: uppercase; letter-spacing: 0.18em; opacity: 0.55; font-weight: 600;
  color: var(--accent2);
}
#math-mode-panel .mh-label { margin-bottom: 14px; }
#math-mode-panel .mh-formula { font-size: 1.55em; color: rgba(255, 255, 255, 0.94); }
#math-mode-panel .mh-formula .katex-display { margin: 0; }
#math-mode-panel .mh-mark {
  margin-top: 14px; font-size: 11px; color: var(--accent2); opacity: 0.45; letter-spacing: 0.12em;
}
#math-mode-panel .mm-slider-guide {
  margin-top: 14px; padding: 18px 14px; border-radius: 10px; border: ${GUIDE_BORDER};
  background: linear-gradient(180deg, rgba(168, 85, 247, 0.04) 0%, rgba(14, 14, 22, 0.18) 100%);
}
#math-mode-panel .sg-label { text-align: center; margin-bottom: 12px; }
#math-mode-panel .sg-row { padding: 10px 0; border-top: 1px solid rgba(255, 255, 255, 0.05); }
#math-mode-panel .sg-row:first-child { border-top: none; }
#math-mode-panel .sg-head { display: flex; align-items: baseline; gap: 8px; margin-bottom: 4px; }
#math-mode-panel .sg-glyph { font-size: 1.05em; color: var(--accent2); }
#math-mode-panel .sg-name { flex: 1 1 auto; min-width: 0; font-size: 12px; font-weight: 600; }
#math-mode-panel .sg-val { font-family: ${MONO}; font-variant-numeric: tabular-nums; font-size: 12px; opacity: 0.85; }
#math-mode-panel .sg-desc { font-size: 11.5px; opacity: 0.65; line-height: 1.45; margin: 0; }
`;

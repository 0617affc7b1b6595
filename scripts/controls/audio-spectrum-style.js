// The look of the "Audio band" editor, injected once when the first editor opens; the script
// sets only the panel's place and stacking order. The cursor classes are the page's own (edges,
// body, threshold, dragging); the threshold line's hover refines its cursor to a vertical resize.
export const AUDIO_BAND_CSS = `
.audio-band-popover { box-sizing: border-box; width: 720px; min-width: 540px; max-width: 96vw; min-height: 420px;
  max-height: 92vh; resize: both; overflow: auto; display: flex; flex-direction: column; gap: 3px; padding: 8px 10px;
  background: var(--panel, #14141d); color: var(--ink, #ddd); border: 1px solid #3a3a55; border-radius: 8px;
  box-shadow: 0 10px 32px rgba(0, 0, 0, 0.55); font: 12px system-ui, sans-serif; }
.abp-head { display: flex; align-items: center; justify-content: space-between; font-weight: 600; font-size: 13px;
  cursor: move; user-select: none; }
.abp-canvas { display: block; width: 100%; height: 168px; flex: none; border-radius: 4px; }
.abp-canvas.over-threshold { cursor: ns-resize; }
.abp-readout { min-height: 1.4em; color: #b8b8cc; font-variant-numeric: tabular-nums; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; }
.abp-row { display: flex; align-items: center; gap: 6px; min-height: 24px; }
.abp-lbl { flex: 0 0 70px; color: #9a9ab8; }
.abp-row input[type=range] { flex: 1 1 auto; min-width: 0; }
.abp-num { width: 72px; }
.abp-unit { flex: 0 0 20px; color: #9a9ab8; }
.abp-hint { color: #7a7a92; font-size: 11px; }
.abp-status { flex: none; height: 14px; color: #f0a860; font-size: 11px; line-height: 14px; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
.abp-sym { margin: 0 0 0 76px; }
.abp-chips { display: flex; flex-wrap: wrap; gap: 4px; flex: 1 1 auto; min-width: 0; }
.abp-chip { display: inline-flex; align-items: center; gap: 2px; max-width: 180px; padding: 2px 4px 2px 9px;
  border: 1px solid #3a3a55; border-radius: 999px; background: #23233a; cursor: pointer; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
.abp-chip:hover { border-color: var(--accent2, #a855f7); }
.abp-chip-del { visibility: hidden; padding: 0 4px; background: none; color: inherit; border: 0; line-height: 1; }
.abp-chip:hover .abp-chip-del, .abp-chip:focus-within .abp-chip-del { visibility: visible; }
.abp-name { flex: 0 1 170px; min-width: 90px; }
.abp-foot { display: flex; align-items: center; gap: 6px; margin-top: auto; padding-top: 4px; }
.abp-spacer { flex: 1; }
`;

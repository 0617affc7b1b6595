// The "Audio band" editor's spectrum canvas, drawn when a spectrum frame arrives or the band
// changes while the editor is open: the live bins on the log-frequency axis under the band and
// its handles.
import { state } from '../core/state.js';
import { isHosted } from '../core/runtime.js';
import { isToneSignal, bandPeakHz } from '../audio/audio-bands.js';
import { getAudioBinData, getAudioSampleRate, getAudioFftSize } from '../audio/audio.js';
import { hzToX, xToHz, noteName } from './audio-spectrum-axis.js';
import { FLOOR_SIGNALS } from './audio-spectrum-panel.js';

const NOTE_MARKS = [['C2', 65.41], ['C3', 130.81], ['C4', 261.63], ['C5', 523.25], ['C6', 1046.5], ['C7', 2093.0], ['C8', 4186.01]];
const RULER = [50, 100, 200, 400, 800, 1600, 3200, 6400, 12800];
const num = (v) => typeof v === 'number' && Number.isFinite(v);

/** The spectrum's height on the canvas; the rows below it hold the ruler. */
export const specHeight = (canvas) => canvas.height - 14;

/**
 * One frame of the open editor `ed`'s spectrum: the band, the live bins, the ruler, the threshold
 * line, the note marks and the pitch marker, the edge handles, and the readout.
 */
export function drawSpectrum(ed) {
  const { canvas } = ed.ui;
  if (!ed.g) ed.g = canvas.getContext ? canvas.getContext('2d') : null;
  const g = ed.g;
  if (!g) return;
  const w = canvas.width;
  const s = specHeight(canvas);
  const b = ed.band();
  const loX = hzToX(b.lo, w);
  const hiX = hzToX(b.hi, w);
  g.fillStyle = '#15151f';
  g.fillRect(0, 0, w, canvas.height);
  g.fillStyle = '#2a2a40';
  g.fillRect(loX, 0, hiX - loX, s);
  const d = state.audio.enabled ? getAudioBinData() : null;
  if (d && d.length) drawBins(g, d, w, s, loX, hiX, num(b.gain) ? b.gain : 1);
  else {
    g.fillStyle = '#7a7a92';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.font = '12px system-ui, sans-serif';
    g.fillText(isHosted() ? '(enable audio source for live spectrum)' : '(enable mic for live spectrum)', w / 2, s / 2);
  }
  g.fillStyle = '#7a7a92';
  g.font = '10px system-ui, sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (const f of RULER) {
    const x = hzToX(f, w);
    g.fillRect(x, s, 1, 3);
    g.fillText(f >= 1000 ? `${f / 1000}k` : String(f), x, s + 3);
  }
  if (FLOOR_SIGNALS.has(b.signal)) {
    const y = s * (1 - ed.floor() / 255);
    g.save();
    g.strokeStyle = 'rgba(255,216,108,0.6)';
    g.setLineDash([4, 3]);
    g.beginPath();
    g.moveTo(loX, y);
    g.lineTo(hiX, y);
    g.stroke();
    g.restore();
  }
  if (isToneSignal(b.signal)) {
    g.fillStyle = '#9a9ab8';
    g.textBaseline = 'top';
    for (const [name, f] of NOTE_MARKS) {
      const x = hzToX(f, w);
      g.fillRect(x, 0, 1, 4);
      g.fillText(name, x, 5);
    }
  }
  if (b.signal === 'pitch' || b.signal === 'pitchVelocity') drawPitchMarker(ed, g, b, w, s);
  for (const [x, kind] of [[loX, 'lo'], [hiX, 'hi']]) {
    g.fillStyle = ed.drag && ed.drag.kind === kind ? '#ffd86c' : '#ffffff';
    g.fillRect(x - 1, 0, 2, s);
    g.fillRect(x - 6, 0, 12, 10);
    g.fillRect(x - 6, s - 10, 12, 10);
  }
  ed.drawReadout();
}

// The live bins on the log axis: dim outside the band, the band's own bins scaled by its gain.
function drawBins(g, d, w, s, loX, hiX, gn) {
  const sr = getAudioSampleRate();
  const N = getAudioFftSize();
  const top = Math.min(d.length, N / 2);
  for (let x = 0; x < w; x++) {
    const i0 = Math.floor((xToHz(x - 0.5, w) * N) / sr);
    const i1 = Math.max(i0 + 1, Math.floor((xToHz(x + 0.5, w) * N) / sr));
    let sum = 0;
    let n = 0;
    for (let i = i0; i < i1 && i < top; i++) {
      sum += d[i];
      n++;
    }
    if (!n) continue;
    const m = sum / n / 255;
    if (x >= loX && x <= hiX) {
      g.fillStyle = '#2c3a4f';
      const dim = Math.max(1, m * s);
      g.fillRect(x, s - dim, 1, dim);
      g.fillStyle = '#b98cf5';
      const hb = Math.min(s, Math.max(1, m * gn * s));
      g.fillRect(x, s - hb, 1, hb);
    } else {
      g.fillStyle = '#48486a';
      const hb = Math.max(1, m * s);
      g.fillRect(x, s - hb, 1, hb);
    }
  }
}

// The detected pitch as a fading column with its note name.
function drawPitchMarker(ed, g, b, w, s) {
  const p = bandPeakHz(b.lo, b.hi, ed.floor());
  if (p > 0) ed.pitchHz = p;
  ed.pitchAlpha += ((p > 0 ? 0.32 : 0) - ed.pitchAlpha) * 0.18;
  if (ed.pitchAlpha > 0.01 && ed.pitchHz > 0) {
    const x = hzToX(ed.pitchHz, w);
    g.fillStyle = `rgba(80,220,255,${ed.pitchAlpha})`;
    g.fillRect(x - 6, 0, 12, s);
    g.strokeStyle = `rgba(80,220,255,${Math.min(1, ed.pitchAlpha * 2.5)})`;
    g.strokeRect(x - 6, 0, 12, s);
    g.fillStyle = '#dff';
    g.fillText(noteName(ed.pitchHz) || '', x, 16);
  }
}

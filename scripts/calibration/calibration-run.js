// One calibration run: N short tone clicks at a fixed interval, each watched as it appears in a
// narrow spectrum band ("detected") and as the grey of that band level appears at the centre
// of the 2D display canvas ("pixel"). Two paths: "mic-path" plays silent oscillator bursts into
// a private analyser of the page; "system-path" has the host's impulse generator push its
// bursts through the host's spectrum analysis and send the BNS2 frames down a private channel.
// The run takes over the canvas for its duration.
import { errText, log } from '../core/log.js';
import { invoke, isHosted, makeChannel } from '../core/runtime.js';
import { scheduleRender } from '../core/scheduler.js';
import { saveFile } from '../core/file-save.js';
import {
  buildEventReport, computeBandLevelFromBins, fileTimestamp, formatReportMarkdown, freqToBinIndex, sampleBrightness,
} from './calibration-render.js';

const MODULE = 'calibration';
const MAX_CLICKS = 500;
const LEAD_IN_MS = 500;
const TAIL_MS = 500;
// The host analyser's frame geometry: 2048-point frames at 48 kHz, 1025 bins of 23.4375 Hz.
const HOST_SAMPLE_RATE = 48000;
const HOST_FFT_SIZE = 2048;
// How long a suspended audio context may take to resume before the start gives up.
const RESUME_WAIT_MS = 2000;
// Observations kept while the system path waits for the generator's start time (frames come
// about 94 a second, ticks about 60): far more than one answer's delay needs.
const MAX_UNDATED = 4096;
// System path: the generator starts once the lead-in has passed and this many ticks have been
// drawn (see `_startSystemPath`), or once the longer wait is over on a page whose animation
// frames do not come.
const WARM_TICKS = 3;
const WARM_WAIT_MS = 10000;

/** The options of a run, before the caller's own. */
export const DEFAULTS = Object.freeze({
  nClicks: 50,
  intervalMs: 1000,
  frequencyHz: 1000,
  burstDurMs: 5,
  fftSize: 4096,
  detectBandHz: 200,
  levelThreshold: 0.15,
  pixelThreshold: 40,
  patchSize: 8,
  mode: 'mic-path',
});

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * True when the page address asks for a calibration: a `calibration` query parameter (with or
 * without a value) or the word in its fragment.
 */
export function isCalibrationActive() {
  const loc = typeof location === 'undefined' ? null : location;
  if (!loc) return false;
  try {
    if (new URLSearchParams(loc.search || '').has('calibration')) return true;
  } catch {
    return false;
  }
  return String(loc.hash || '').includes('calibration');
}

/** One run; create it, set `_suppressMarkdownExport` / `_onComplete` if wanted, then `start`. */
export class CalibrationRun {
  constructor(options = {}) {
    this.options = { ...DEFAULTS };
    for (const k of Object.keys(DEFAULTS)) if (options && options[k] !== undefined) this.options[k] = options[k];
    this.events = [];
    this.audioCtx = null;
    this.analyser = null;
    this.buffer = null;
    this.canvas = null;
    this.ctx = null;
    this.raf = null;
    this.started = false;
    this.stopped = false;
    this.t_lastEventScheduled = null;
    this.t_runEnd = null;
    this.lo = 0;
    this.hi = 0;
    this.level = 0;
    // System path: the highest level of the frames since the last tick. A click sits in the
    // host's analyser for only a few of its frames; when ticks come further apart than that (a
    // crowded machine), the tick still paints the click it missed, so its render latency is
    // measured instead of the click counting as a drop.
    this.peak = 0;
    this.channel = null;
    // System path: the clicks are dated once the generator's start is known; until then the
    // detections and painted ticks are kept with their times and matched to clicks afterwards.
    this.dated = true;
    this.undatedHits = [];
    this.undatedPixels = [];
    this.impulseStarting = false;
    // Ticks drawn so far, and who waits for the next one.
    this.ticks = 0;
    this._onTicked = null;
    this._suppressMarkdownExport = false;
    this._onComplete = null;
  }

  get isSystemPath() {
    return this.options.mode === 'system-path';
  }

  /** Schedules the clicks and starts the ticks; rejects when the run cannot start. */
  async start(canvas) {
    if (this.started) return;
    this.started = true;
    // Aborted before it started: the run is over, and nothing is built that would need an end.
    if (this.stopped) return;
    this.canvas = canvas;
    this.ctx = canvas?.getContext?.('2d') || null;
    if (!this.ctx) throw new Error('calibration: canvas has no 2D context (calibration mode requires the 2D canvas)');
    const o = this.options;
    // The generator's own limit, on both paths: beyond it the mic path would build an
    // oscillator per click without bound.
    if (!Number.isInteger(o.nClicks) || o.nClicks < 1 || o.nClicks > MAX_CLICKS) {
      this.stopped = true;
      throw new Error(`count must be in 1..=${MAX_CLICKS}, got ${o.nClicks}`);
    }
    log.info(MODULE, 'starting run', { mode: o.mode, nClicks: o.nClicks, intervalMs: o.intervalMs, frequencyHz: o.frequencyHz });
    try {
      if (this.isSystemPath) await this._startSystemPath();
      else await this._startMicPath();
    } catch (e) {
      this._release();
      throw e;
    }
    if (this.stopped) {
      // Aborted while starting: whatever the start built is let go of.
      this._release();
      return;
    }
    if (this.events.length === 0) {
      this._release();
      throw new Error('calibration: a run needs at least one click');
    }
    this._setRunEnd();
    if (this.raf === null) this.raf = requestAnimationFrame(() => this._tick());
  }

  _setRunEnd() {
    this.t_lastEventScheduled = this.events[this.events.length - 1].t_scheduled;
    this.t_runEnd = this.t_lastEventScheduled + TAIL_MS;
  }

  async _startMicPath() {
    const o = this.options;
    const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AC) throw new Error('calibration: Web Audio is not available in this page');
    const ac = new AC({ sampleRate: 48000 });
    this.audioCtx = ac;
    if (ac.state === 'suspended') {
      await Promise.race([ac.resume(), delay(RESUME_WAIT_MS)]);
      if (this.stopped) return;
      if (ac.state === 'suspended') throw new Error('calibration: the audio context did not start (it may need a click in the page first)');
    }
    const analyser = ac.createAnalyser();
    analyser.fftSize = o.fftSize;
    analyser.smoothingTimeConstant = 0;
    this.analyser = analyser;
    this.buffer = new Uint8Array(analyser.frequencyBinCount);
    this.lo = freqToBinIndex(o.frequencyHz - o.detectBandHz, ac.sampleRate, o.fftSize);
    this.hi = freqToBinIndex(o.frequencyHz + o.detectBandHz, ac.sampleRate, o.fftSize);
    const audioStart = ac.currentTime + LEAD_IN_MS / 1000;
    const offset = performance.now() - ac.currentTime * 1000;
    for (let i = 0; i < o.nClicks; i++) {
      const t = audioStart + (i * o.intervalMs) / 1000;
      // An oscillator starts only once: one per click. It feeds the analyser alone, never the
      // speakers, so the clicks are silent.
      const osc = ac.createOscillator();
      osc.type = 'sine';
      osc.frequency.value = o.frequencyHz;
      osc.connect(analyser);
      osc.start(t);
      osc.stop(t + o.burstDurMs / 1000);
      this.events.push({ idx: i, t_scheduled: t * 1000 + offset, t_detected: null, t_pixel: null });
    }
  }

  async _startSystemPath() {
    const o = this.options;
    if (!isHosted()) {
      throw new Error('calibration: system-path needs the host\'s impulse generator, which exists only inside the desktop host; use mic-path outside the host');
    }
    this.lo = freqToBinIndex(o.frequencyHz - o.detectBandHz, HOST_SAMPLE_RATE, HOST_FFT_SIZE);
    this.hi = freqToBinIndex(o.frequencyHz + o.detectBandHz, HOST_SAMPLE_RATE, HOST_FFT_SIZE);
    this.level = 0;
    this.peak = 0;
    const startPerf = performance.now() + LEAD_IN_MS;
    for (let i = 0; i < o.nClicks; i++) {
      this.events.push({ idx: i, t_scheduled: startPerf + i * o.intervalMs, t_detected: null, t_pixel: null });
    }
    const channel = makeChannel();
    if (!channel) throw new Error('calibration: the host\'s byte channel is unavailable');
    this.channel = channel;
    channel.onmessage = (data) => this._onFrame(data);
    // The generator's first burst is only known once the host answers: frames and ticks until
    // then are kept undated. The ticks start with the lead-in: the first fills and read-backs of
    // the canvas in its new use are slow (tens to hundreds of milliseconds of the page thread),
    // and paid here they no longer hold back the frames of click 0. Running before the answer,
    // they also paint and see a click that the answer overtakes on time.
    this.dated = false;
    this._setRunEnd();
    this.raf = requestAnimationFrame(() => this._tick());
    await delay(LEAD_IN_MS);
    // A crowded page may not have drawn its first ticks by then: the generator waits for them.
    await this._ticksDrawn(WARM_TICKS, WARM_WAIT_MS);
    // An abort during the lead-in must not leave a generator running that nobody stops.
    if (this.stopped) return;
    this.impulseStarting = true;
    let answer;
    try {
      answer = await invoke('start_calibration_impulse', {
        onAudio: channel, intervalMs: o.intervalMs, count: o.nClicks, frequencyHz: o.frequencyHz, burstDurMs: o.burstDurMs,
      });
    } finally {
      this.impulseStarting = false;
    }
    if (this.stopped) {
      // Aborted while the start was on its way: the generator runs now, and only this stop
      // ends it (the abort left it to us, as a stop sent earlier could reach the host first).
      this._stopImpulse('stop_calibration_impulse on abort failed');
      return;
    }
    this._dateClicks(answer);
  }

  // Dates click k at the generator's start + k × interval: the answer's start on the wall
  // clock, which the page's Date reads too, turned into the page's clock. A host that answers
  // no start time leaves the clicks where the lead-in put them.
  _dateClicks(answer) {
    const o = this.options;
    const wall = answer && typeof answer === 'object' ? answer.startedAtMs : undefined;
    if (typeof wall === 'number' && Number.isFinite(wall)) {
      const start = wall - (Date.now() - performance.now());
      for (const e of this.events) e.t_scheduled = start + e.idx * o.intervalMs;
      this._setRunEnd();
    }
    this.dated = true;
    const hits = this.undatedHits;
    const pixels = this.undatedPixels;
    this.undatedHits = [];
    this.undatedPixels = [];
    for (const t of hits) this._detectAt(t);
    for (const t of pixels) {
      for (const e of this.events) {
        if (e.t_pixel === null && e.t_scheduled <= t && t <= e.t_scheduled + o.intervalMs) e.t_pixel = t;
      }
    }
  }

  // Resolves once `n` ticks have been drawn, the run has stopped, or `limitMs` has passed.
  _ticksDrawn(n, limitMs) {
    if (this.ticks >= n || this.stopped) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this._onTicked = null;
        resolve();
      };
      const timer = setTimeout(done, limitMs);
      this._onTicked = () => {
        if (this.ticks >= n || this.stopped) done();
      };
    });
  }

  // The first click in index order, not yet detected, whose window holds `now`.
  _detectAt(now) {
    const interval = this.options.intervalMs;
    for (const e of this.events) {
      if (e.t_detected === null && e.t_scheduled <= now && now <= e.t_scheduled + interval) {
        e.t_detected = now;
        break;
      }
    }
  }

  _stopImpulse(warning) {
    invoke('stop_calibration_impulse').catch((e) => log.warn(MODULE, warning, { error: errText(e) }));
  }

  /** A BNS frame from the host's analyser (system path). Malformed frames change nothing. */
  _onFrame(data) {
    if (this.stopped) return;
    let u8;
    if (data instanceof Uint8Array) u8 = data;
    else if (data instanceof ArrayBuffer) u8 = new Uint8Array(data);
    else if (ArrayBuffer.isView(data)) u8 = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    else return;
    if (u8.length < 16 || u8[0] !== 0x42 || u8[1] !== 0x4e || u8[2] !== 0x53) return;
    const dv = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
    const binCount = dv.getUint32(8, true);
    let header = 16;
    if (u8[3] === 0x32) {
      if (u8.length < 20) return;
      header = 20 + 4 * dv.getUint32(16, true);
    }
    if (u8.length < header + binCount) return;
    this.level = computeBandLevelFromBins(u8.subarray(header, header + binCount), this.lo, this.hi);
    if (this.level > this.peak) this.peak = this.level;
    if (this.level < this.options.levelThreshold) return;
    // Frames arrive between animation frames: stamping here is finer than the next tick.
    const now = performance.now();
    if (!this.dated) {
      if (this.undatedHits.length < MAX_UNDATED) this.undatedHits.push(now);
      return;
    }
    this._detectAt(now);
  }

  _tick() {
    if (this.stopped) return;
    this.raf = null;
    const o = this.options;
    const now = performance.now();
    let level = Math.max(this.level, this.peak);
    this.peak = 0;
    if (!this.isSystemPath && this.analyser) {
      this.analyser.getByteFrequencyData(this.buffer);
      level = computeBandLevelFromBins(this.buffer, this.lo, this.hi);
    }
    const L = Math.round(level * 255);
    const { canvas, ctx } = this;
    const w = canvas.width;
    const h = canvas.height;
    // Whatever state the studio's renderer left on the context, the fill covers every pixel
    // with exactly this grey.
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    if ('filter' in ctx) ctx.filter = 'none';
    ctx.fillStyle = `rgb(${L},${L},${L})`;
    ctx.fillRect(0, 0, w, h);
    ctx.restore();
    const x = Math.floor(w / 2 - o.patchSize / 2);
    const y = Math.floor(h / 2 - o.patchSize / 2);
    const brightness = sampleBrightness(ctx.getImageData(x, y, o.patchSize, o.patchSize));
    this.ticks += 1;
    if (this._onTicked) this._onTicked();
    if (!this.dated) {
      // Waiting for the generator's start time: the run cannot end before it is known.
      if (brightness >= o.pixelThreshold && this.undatedPixels.length < MAX_UNDATED) this.undatedPixels.push(now);
      this.raf = requestAnimationFrame(() => this._tick());
      return;
    }
    for (const e of this.events) {
      if (now < e.t_scheduled || now > e.t_scheduled + o.intervalMs) continue;
      if (!this.isSystemPath && e.t_detected === null && level >= o.levelThreshold) e.t_detected = now;
      if (e.t_pixel === null && brightness >= o.pixelThreshold) e.t_pixel = now;
    }
    if (now > this.t_runEnd) {
      this._finish().catch((err) => log.error(MODULE, 'run finish failed', { error: errText(err) }));
    } else {
      this.raf = requestAnimationFrame(() => this._tick());
    }
  }

  async _finish() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
    const mode = this.options.mode;
    if (this.isSystemPath && isHosted()) {
      try {
        await invoke('stop_calibration_impulse');
      } catch (e) {
        log.warn(MODULE, 'stop_calibration_impulse failed', { error: errText(e) });
      }
    }
    for (const e of this.events) log.info('calibration.event', 'click', { ...e });
    const report = buildEventReport(this.events);
    log.info('calibration.report', 'summary', { mode, ...report });
    if (isHosted() && !this._suppressMarkdownExport) {
      const filename = `calibration-${fileTimestamp()}.md`;
      try {
        const res = await saveFile(filename, formatReportMarkdown(report, { mode }));
        if (res && res.cancelled) log.info(MODULE, 'markdown export cancelled', { filename });
        else log.info(MODULE, 'markdown report saved', { filename });
      } catch (e) {
        log.warn(MODULE, 'markdown export failed', { error: errText(e) });
      }
    }
    this._release();
    log.info(MODULE, 'run complete', { n: report.n, drops: report.drops, total_p50: report.total_latency_ms.p50 ?? null });
    if (typeof this._onComplete === 'function') this._onComplete(report);
  }

  // Drops the audio graph and the channel (a failed close is of no interest) and gives the
  // canvas back to the studio's picture.
  _release() {
    this.stopped = true;
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
    this.undatedHits = [];
    this.undatedPixels = [];
    if (this._onTicked) this._onTicked();
    const ac = this.audioCtx;
    this.audioCtx = null;
    if (ac) {
      try {
        Promise.resolve(ac.close()).catch(() => {});
      } catch {
        /* already closed */
      }
    }
    this.analyser = null;
    this.buffer = null;
    if (this.channel) this.channel.onmessage = null;
    this.channel = null;
    if (this.ctx) scheduleRender();
  }

  /** Ends the run at once, without a report. */
  abort() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
    const system = this.isSystemPath;
    this._release();
    // With the start still on its way, the stop follows its answer (the start sends it).
    if (system && isHosted() && !this.impulseStarting) this._stopImpulse('stop_calibration_impulse on abort failed');
    log.warn(MODULE, 'run aborted by user', { events_recorded: this.events.length });
  }
}

/** Creates a run with `options` and starts it on `canvas`; resolves to the started run. */
export async function startCalibrationRun(canvas, options = {}) {
  const run = new CalibrationRun(options);
  await run.start(canvas);
  return run;
}

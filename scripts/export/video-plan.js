// The DOM-free half of video recording: the Record group's inputs, the recording size, the
// encoder and recorder candidates, the wall-clock frame slots, and the wording of the status
// line and the result.
import { presetSize } from './png-bytes.js';

export const FRAMES_MIN = 10;
export const FRAMES_MAX = 1800;
export const FPS_MIN = 10;
export const FPS_MAX = 60;
export const MBPS_MIN = 1;
export const MBPS_MAX = 20;
/** Above either side most encoders give up; the user is asked first. */
export const ENCODER_LIMIT_W = 4100;
export const ENCODER_LIMIT_H = 2200;
/** Frames waiting in the encoder before a slot is dropped instead of queued. */
export const MAX_QUEUED = 3;
/** A key frame at least this often, in seconds, so the file seeks well. */
export const KEY_EVERY_S = 2;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const int = (text) => Number.parseInt(String(text ?? ''), 10);

/**
 * The Record group's fields as numbers: frames (180 for nothing or 0), fps (30), Mbps (6),
 * each clamped; the resolution key ("1080p" when empty), the format ("mp4" when empty) and the
 * length in seconds that the frame count sets.
 */
export function parseRecInputs({ frames, fps, bitrate, res, format } = {}) {
  const f = clamp(int(frames) || 180, FRAMES_MIN, FRAMES_MAX);
  const r = clamp(int(fps) || 30, FPS_MIN, FPS_MAX);
  const m = clamp(Number.parseFloat(String(bitrate ?? '')) || 6, MBPS_MIN, MBPS_MAX);
  return { frames: f, fps: r, mbps: m, bps: Math.round(m * 1e6), resKey: res || '1080p', format: format || 'mp4', duration: f / r };
}

/** Sides rounded down to even numbers (4:2:0 chroma needs them), at least 2. */
export function evenSize(w, h) {
  const even = (v) => Math.max(2, Math.floor((Number(v) || 0) / 2) * 2);
  return { w: even(w), h: even(h) };
}

/** The recording's pixel size: the live canvas for "native", else a preset ("1080p" for an unknown key). */
export function recordingSize(resKey, nativeW, nativeH) {
  if (resKey === 'native') return evenSize(nativeW, nativeH);
  const [w, h] = presetSize(resKey);
  return evenSize(w, h);
}

export const overEncoderLimit = (w, h) => w > ENCODER_LIMIT_W || h > ENCODER_LIMIT_H;

// ---------------------------------------------------------------------------------------------
// Encoder candidates (WebCodecs). Each level row: [level, max frame size, max rate, max bit rate,
// codec-string level]. A level fits when the frame, its rate, its bit rate and its longest side
// are within the row (the side limit is √(8 × frame size), as the standards put it).

// H.264: frame size and rate in macroblocks, bit rate in kbit/s (×1.25 for High).
const AVC_LEVELS = [
  [1.0, 99, 1485, 64, 0x0a], [1.1, 396, 3000, 192, 0x0b], [1.2, 396, 6000, 384, 0x0c],
  [1.3, 396, 11880, 768, 0x0d], [2.0, 396, 11880, 2000, 0x14], [2.1, 792, 19800, 4000, 0x15],
  [2.2, 1620, 20250, 4000, 0x16], [3.0, 1620, 40500, 10000, 0x1e], [3.1, 3600, 108000, 14000, 0x1f],
  [3.2, 5120, 216000, 20000, 0x20], [4.0, 8192, 245760, 20000, 0x28], [4.1, 8192, 245760, 50000, 0x29],
  [4.2, 8704, 522240, 50000, 0x2a], [5.0, 22080, 589824, 135000, 0x32], [5.1, 36864, 983040, 240000, 0x33],
  [5.2, 36864, 2073600, 240000, 0x34], [6.0, 139264, 4177920, 240000, 0x3c], [6.1, 139264, 8355840, 480000, 0x3d],
  [6.2, 139264, 16711680, 800000, 0x3e],
];
// HEVC Main tier: frame size and rate in luma samples, bit rate in kbit/s.
const HEVC_LEVELS = [
  [1.0, 36864, 552960, 128, 30], [2.0, 122880, 3686400, 1500, 60], [2.1, 245760, 7372800, 3000, 63],
  [3.0, 552960, 16588800, 6000, 90], [3.1, 983040, 33177600, 10000, 93], [4.0, 2228224, 66846720, 12000, 120],
  [4.1, 2228224, 133693440, 20000, 123], [5.0, 8912896, 267386880, 25000, 150], [5.1, 8912896, 534773760, 40000, 153],
  [5.2, 8912896, 1069547520, 60000, 156], [6.0, 35651584, 1069547520, 60000, 180], [6.1, 35651584, 2139095040, 120000, 183],
  [6.2, 35651584, 4278190080, 240000, 186],
];
// VP9: frame size and rate in luma samples, bit rate in kbit/s.
const VP9_LEVELS = [
  [1.0, 36864, 829440, 200, 10], [1.1, 73728, 2764800, 800, 11], [2.0, 122880, 4608000, 1800, 20],
  [2.1, 245760, 9216000, 3600, 21], [3.0, 552960, 20736000, 7200, 30], [3.1, 983040, 36864000, 12000, 31],
  [4.0, 2228224, 83558400, 18000, 40], [4.1, 2228224, 160432128, 30000, 41], [5.0, 8912896, 311951360, 60000, 50],
  [5.1, 8912896, 588251136, 120000, 51], [5.2, 8912896, 1176502272, 180000, 52], [6.0, 35651584, 1176502272, 180000, 60],
  [6.1, 35651584, 2353004544, 240000, 61], [6.2, 35651584, 4706009088, 480000, 62],
];

function fitLevel(rows, frame, side, rate, kbps) {
  for (const row of rows) {
    const [, maxFrame, maxRate, maxKbps, code] = row;
    if (frame <= maxFrame && side * side <= 8 * maxFrame && frame * rate <= maxRate && kbps <= maxKbps) return code;
  }
  return null;
}

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');

/** The H.264 codec string of `profile` ("high", "main", "baseline") at the smallest level that fits, or null. */
export function avcCodec(profile, w, h, fps, bps) {
  const mbW = Math.ceil(w / 16);
  const mbH = Math.ceil(h / 16);
  const high = profile === 'high';
  const level = fitLevel(AVC_LEVELS, mbW * mbH, Math.max(mbW, mbH), fps, bps / 1000 / (high ? 1.25 : 1));
  if (level === null) return null;
  const head = high ? '6400' : profile === 'main' ? '4D00' : '42E0';
  return `avc1.${head}${hex2(level)}`;
}

/** The HEVC Main codec string (hvc1) at the smallest level that fits, or null. */
export function hevcCodec(w, h, fps, bps) {
  const level = fitLevel(HEVC_LEVELS, w * h, Math.max(w, h), fps, bps / 1000);
  return level === null ? null : `hvc1.1.6.L${level}.B0`;
}

/** The VP9 profile 0, 8-bit codec string at the smallest level that fits, or null. */
export function vp9Codec(w, h, fps, bps) {
  const level = fitLevel(VP9_LEVELS, w * h, Math.max(w, h), fps, bps / 1000);
  return level === null ? null : `vp09.00.${String(level).padStart(2, '0')}.08`;
}

const mp4Type = (codec) => `video/mp4; codecs="${codec}"`;
const webmType = (codec) => `video/webm; codecs="${codec}"`;

function familyCandidates(family, w, h, fps, bps) {
  if (family === 'h264') {
    return ['high', 'main', 'baseline']
      .map((p) => avcCodec(p, w, h, fps, bps))
      .filter(Boolean)
      .map((codec) => ({ codec, mux: 'avc', container: 'mp4', type: mp4Type(codec) }));
  }
  if (family === 'hevc') {
    const codec = hevcCodec(w, h, fps, bps);
    return codec ? [{ codec, mux: 'hevc', container: 'mp4', type: mp4Type(codec) }] : [];
  }
  const vp9 = vp9Codec(w, h, fps, bps);
  const list = vp9 ? [{ codec: vp9, mux: 'vp9', container: 'webm', type: webmType(vp9) }] : [];
  list.push({ codec: 'vp8', mux: 'vp8', container: 'webm', type: webmType('vp8') });
  return list;
}

/** The codec families tried for a format, in order. */
export function familyOrder(format) {
  if (format === 'webm') return ['webm', 'h264'];
  if (format === 'mov') return ['hevc', 'h264', 'webm'];
  return ['h264', 'hevc', 'webm'];
}

/**
 * The encoder candidates for a format and size, in the order they are tried: each
 * {codec, mux (the muxer's codec name), container ("mp4" or "webm"), type (the media type with
 * its codecs parameter)}.
 */
export function encoderCandidates(format, w, h, fps, bps) {
  return familyOrder(format).flatMap((f) => familyCandidates(f, w, h, fps, bps));
}

/** The WebCodecs encoder configuration of a candidate. */
export function encoderConfig(candidate, w, h, fps, bps) {
  const config = { codec: candidate.codec, width: w, height: h, bitrate: bps, framerate: fps, latencyMode: 'quality' };
  if (candidate.mux === 'avc') config.avc = { format: 'avc' };
  if (candidate.mux === 'hevc') config.hevc = { format: 'hevc' };
  return config;
}

// ---------------------------------------------------------------------------------------------
// Media recorder candidates, for a webview without WebCodecs.

export const H264_CANDIDATES = Object.freeze(['video/mp4; codecs="avc1.42E01F"', 'video/mp4; codecs="avc1.64001E"', 'video/mp4; codecs="avc1"', 'video/mp4']);
export const HEVC_CANDIDATES = Object.freeze(['video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hvc1"', 'video/mp4; codecs="hev1.1.6.L93.B0"', 'video/mp4; codecs="hev1"']);
export const WEBM_CANDIDATES = Object.freeze(['video/webm; codecs="vp9"', 'video/webm; codecs="vp8"', 'video/webm']);
const RECORDER_LISTS = { h264: H264_CANDIDATES, hevc: HEVC_CANDIDATES, webm: WEBM_CANDIDATES };

/** The first recorder type `isSupported` accepts, in the format's order; null for none. */
export function pickRecorderType(format, isSupported) {
  for (const family of familyOrder(format)) {
    for (const type of RECORDER_LISTS[family]) {
      try {
        if (isSupported(type)) return type;
      } catch {
        // a recorder that throws for a type does not support it
      }
    }
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Results.

export const isMp4Family = (type) => String(type).startsWith('video/mp4');

/** Whether the chosen type is not the container the format asked for. */
export function formatMismatch(format, type) {
  return format === 'webm' ? isMp4Family(type) : !isMp4Family(type);
}

/** File extension: "mov" for the MP4 stream when MOV was asked for, else "mp4"; "webm" otherwise. */
export function videoExtension(type, format) {
  if (isMp4Family(type)) return format === 'mov' ? 'mov' : 'mp4';
  return 'webm';
}

/** "MP4 / H.264", "WEBM / VP9", … or the container alone when the type names no known codec. */
export function resultLabel(type) {
  const t = String(type);
  const container = t.replace(/^video\//, '').replace(/;.*$/, '').trim().toUpperCase();
  const lower = t.toLowerCase();
  const codec = /hvc1|hev1/.test(lower) ? 'HEVC / H.265' : lower.includes('avc1') ? 'H.264' : lower.includes('vp9') || lower.includes('vp09') ? 'VP9' : lower.includes('vp8') ? 'VP8' : '';
  return codec ? `${container} / ${codec}` : container;
}

/** The size part of the result line: " {MB} MB {w}×{h} {label}". */
export function resultMeta(bytes, w, h, type) {
  return ` ${(bytes / 1048576).toFixed(1)} MB ${w}×${h} ${resultLabel(type)}`;
}

/** The status of a recording that produced no frames. */
export function noFramesText(w, h) {
  return overEncoderLimit(w, h)
    ? `no frames captured — ${w}×${h} likely exceeds the encoder's max resolution. Drop to 4K and retry.`
    : 'no frames captured — check the console (try a lower FPS or a different Format)';
}

/** The progress line of a running recording. */
export function progressText({ elapsedMs, duration, chunks, kind, dropped = 0 }) {
  const pct = Math.floor(Math.min(1, elapsedMs / (duration * 1000)) * 100);
  const parts = [`recording ${pct}%`, `${(elapsedMs / 1000).toFixed(1)}s / ${duration.toFixed(1)}s`, `${chunks} chunks`, kind];
  if (dropped > 0) parts.push(`${dropped} dropped`);
  return parts.join('  •  ');
}

// ---------------------------------------------------------------------------------------------
// Frame slots.

/**
 * Wall-clock frame slots: slot n covers [n / fps, (n + 1) / fps) seconds after the start and
 * its frame is stamped n / fps, so the video keeps real time however fast frames are drawn. At
 * most one frame per tick, for the newest slot not yet taken. A slot without a frame is
 * dropped and counted: `refused` when it found the encoder holding MAX_QUEUED frames,
 * `missed` when no frame was drawn while it lasted (drawing slower than the rate asked).
 */
export class FrameSlots {
  constructor(fps, frames) {
    this.fps = fps;
    this.frames = frames;
    this.last = -1;
    this.refused = 0;
    this.missed = 0;
    this.delivered = 0;
  }

  /** Slots of the recording so far that have no frame. */
  get dropped() {
    return this.refused + this.missed;
  }

  /**
   * What to do at a tick `elapsedMs` after the start with `queued` frames in the encoder:
   * {action: "encode", n, timestamp, duration, keyFrame} (times in microseconds), "wait" (this
   * slot already has its frame), "drop" or "done" (the last slot has passed).
   */
  next(elapsedMs, queued) {
    const n = Math.floor((elapsedMs * this.fps) / 1000);
    if (n >= this.frames) return { action: 'done' };
    if (n <= this.last) return { action: 'wait' };
    this.missed += n - this.last - 1;
    this.last = n;
    if (queued >= MAX_QUEUED) {
      this.refused += 1;
      return { action: 'drop', n };
    }
    this.delivered += 1;
    const us = (k) => Math.round((k * 1e6) / this.fps);
    const keyFrame = this.delivered === 1 || n - (this.lastKey ?? 0) >= KEY_EVERY_S * this.fps;
    if (keyFrame) this.lastKey = n;
    return { action: 'encode', n, timestamp: us(n), duration: us(n + 1) - us(n), keyFrame };
  }

  /** Milliseconds from `elapsedMs` until the next slot without a frame opens (≤ 0: it is open). */
  msToNext(elapsedMs) {
    return ((this.last + 1) * 1000) / this.fps - elapsedMs;
  }

  /**
   * Ends the slots at `elapsedMs` (the end of the recording or a stop): the slots after the
   * last one taken that the recording covers count as missed. Answers the number of slots
   * the recording covers, at most `frames`.
   */
  end(elapsedMs) {
    const covered = Math.min(this.frames, Math.max(this.last + 1, Math.round((elapsedMs * this.fps) / 1000)));
    this.missed += covered - this.last - 1;
    this.last = covered - 1;
    return covered;
  }
}

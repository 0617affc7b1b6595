// The DOM-free half of the still export: the resolution presets, the PNG density chunk, and the
// parsing and wording of the export controls.

/** Resolution presets, key → [width, height] in pixels, largest first. */
export const REC_PRESETS = Object.freeze({
  '4K': Object.freeze([3840, 2160]),
  '1440p': Object.freeze([2560, 1440]),
  '1080p': Object.freeze([1920, 1080]),
  '720p': Object.freeze([1280, 720]),
  '480p': Object.freeze([854, 480]),
  '360p': Object.freeze([640, 360]),
});

export const PNG_MIN = 64;
export const PNG_MAX = 16384;
export const PPI_DEFAULT = 72;
const INCH_PER_METRE = 39.3701;
const PPM_MAX = 2 ** 31 - 1; // the PNG standard's largest four-byte number
const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const IHDR_END = 33; // signature 8 + IHDR chunk 25

/** The preset of `key`, "1080p" for a key that names none. */
export function presetSize(key) {
  const own = typeof key === 'string' && Object.prototype.hasOwnProperty.call(REC_PRESETS, key);
  return REC_PRESETS[own ? key : '1080p'];
}

export const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

/** CRC-32 of bytes[start, start + len), as an unsigned number. */
export function crc32(bytes, start = 0, len = bytes.length - start) {
  let c = 0xffffffff;
  for (let i = start; i < start + len; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const u32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const putU32 = (b, i, v) => {
  b[i] = (v >>> 24) & 0xff;
  b[i + 1] = (v >>> 16) & 0xff;
  b[i + 2] = (v >>> 8) & 0xff;
  b[i + 3] = v & 0xff;
};
const typeAt = (b, i) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3]);

/** Pixels per metre for a density in pixels per inch: at least 1, at most 2³¹ − 1. */
export function pixelsPerMetre(ppi) {
  return Math.min(PPM_MAX, Math.max(1, Math.round(ppi * INCH_PER_METRE)));
}

/** The 21-byte pHYs chunk (length, type, both axes, unit metre, CRC) for `ppi`. */
export function physChunk(ppi) {
  const c = new Uint8Array(21);
  putU32(c, 0, 9);
  c.set([0x70, 0x48, 0x59, 0x73], 4);
  const ppm = pixelsPerMetre(ppi);
  putU32(c, 8, ppm);
  putU32(c, 12, ppm);
  c[16] = 1;
  putU32(c, 17, crc32(c, 4, 13));
  return c;
}

/**
 * The PNG bytes with a pHYs chunk for `ppi` right after IHDR, replacing any pHYs the encoder
 * wrote; the same bytes for ppi missing, 0 or 72. Throws for bytes that are not a PNG.
 */
export function withPpi(bytes, ppi) {
  if (!ppi || ppi === PPI_DEFAULT || !Number.isFinite(ppi)) return bytes;
  const okSig = bytes.length >= IHDR_END && SIGNATURE.every((v, i) => bytes[i] === v);
  if (!okSig || u32(bytes, 8) !== 13 || typeAt(bytes, 12) !== 'IHDR') throw new Error('not a PNG image');
  const kept = [bytes.subarray(0, IHDR_END)];
  let at = IHDR_END;
  let from = at;
  while (at + 12 <= bytes.length) {
    const len = u32(bytes, at);
    const end = at + 12 + len;
    if (end > bytes.length) break;
    if (typeAt(bytes, at + 4) === 'pHYs') {
      kept.push(bytes.subarray(from, at));
      from = end;
    }
    if (typeAt(bytes, at + 4) === 'IDAT') break; // pHYs must come before the image data
    at = end;
  }
  kept.push(bytes.subarray(from));
  const chunk = physChunk(ppi);
  const total = kept.reduce((n, p) => n + p.length, 0) + chunk.length;
  const out = new Uint8Array(total);
  let o = 0;
  out.set(kept[0], o);
  o += kept[0].length;
  out.set(chunk, o);
  o += chunk.length;
  for (const p of kept.slice(1)) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

/** The PNG blob with the density chunk for `ppi` (see withPpi); the same blob for 0 or 72. */
export async function injectPpiIntoPng(blob, ppi) {
  if (!ppi || ppi === PPI_DEFAULT || !Number.isFinite(ppi)) return blob;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return new Blob([withPpi(bytes, ppi)], { type: 'image/png' });
}

/** The PPI field: its integer part, 72 for nothing or 0, at least 1. */
export function parsePpi(text) {
  const n = Number.parseInt(String(text ?? ''), 10);
  return n ? Math.max(1, n) : PPI_DEFAULT;
}

/** A custom side: its integer part (`def` for nothing), clamped to 64..16384. */
export function parseSide(text, def) {
  const n = Number.parseInt(String(text ?? ''), 10);
  return Math.min(PNG_MAX, Math.max(PNG_MIN, Number.isNaN(n) ? def : n));
}

/**
 * The size and file label of an export choice: "native" the active canvas's pixel size,
 * "custom" the width and height fields, otherwise a preset (unknown → "1080p").
 */
export function exportTarget(resKey, { wText, hText, nativeW, nativeH }) {
  const key = resKey || 'native';
  if (key === 'native') return { w: nativeW, h: nativeH, label: `${nativeW}x${nativeH}` };
  if (key === 'custom') {
    const w = parseSide(wText, 1920);
    const h = parseSide(hText, 1080);
    return { w, h, label: `${w}x${h}` };
  }
  const own = Object.prototype.hasOwnProperty.call(REC_PRESETS, key);
  const [w, h] = presetSize(key);
  return { w, h, label: own ? key : '1080p' };
}

/** The size hint line, or '' when a side is 0. */
export function sizeHintText(w, h, ppi) {
  if (!w || !h) return '';
  const mp = ((w * h) / 1e6).toFixed(1);
  return `${w}×${h} px  •  ${mp} MP  •  ${(w / ppi).toFixed(2)}″ × ${(h / ppi).toFixed(2)}″ at ${ppi} PPI`;
}

/** The size the hint describes: custom fields unclamped (0 when empty), native, a preset or 0 × 0. */
export function hintSize(resKey, { wText, hText, nativeW, nativeH }) {
  const key = resKey || 'native';
  if (key === 'custom') {
    return { w: Number.parseInt(String(wText ?? ''), 10) || 0, h: Number.parseInt(String(hText ?? ''), 10) || 0 };
  }
  if (key === 'native') return { w: nativeW, h: nativeH };
  const p = Object.prototype.hasOwnProperty.call(REC_PRESETS, key) ? REC_PRESETS[key] : [0, 0];
  return { w: p[0], h: p[1] };
}

/** A suggested file name "zelv-{type}-{seed}-{label}.{ext}" holding only A-Z a-z 0-9 . _ -. */
export function exportFileName(type, seed, label, ext) {
  const clean = (s) => String(s ?? '').replace(/[^A-Za-z0-9._-]/g, '-');
  const base = [type, seed, label].filter((p) => p !== null && p !== undefined && p !== '').map(clean).join('-');
  return `zelv-${base}.${ext}`.replace(/\.{2,}/g, '.');
}

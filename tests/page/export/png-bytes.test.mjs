import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { JSDOM } from 'jsdom';
import {
  crc32, exportFileName, exportTarget, hintSize, injectPpiIntoPng, parsePpi, parseSide, physChunk, pixelsPerMetre,
  presetSize, REC_PRESETS, sizeHintText, withPpi,
} from '../../../scripts/export/png-bytes.js';
import { renderSaveStatus } from '../../../scripts/export/export-controls.js';

const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  new DataView(out.buffer).setUint32(0, data.length);
  out.set(ascii(type), 4);
  out.set(data, 8);
  new DataView(out.buffer).setUint32(8 + data.length, crc32(out, 4, 4 + data.length));
  return out;
}
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
};
// A real 2 × 1 RGB PNG, optionally with an encoder's own pHYs after IHDR.
function tinyPng(extra = []) {
  const ihdr = new Uint8Array(13);
  const dv = new DataView(ihdr.buffer);
  dv.setUint32(0, 2);
  dv.setUint32(4, 1);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Uint8Array.from([0, 255, 0, 0, 0, 0, 255]);
  return concat(Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), ...extra,
    chunk('IDAT', deflateSync(raw)), chunk('IEND', new Uint8Array(0)));
}
const chunkTypes = (b) => {
  const types = [];
  for (let at = 8; at + 12 <= b.length; at += 12 + new DataView(b.buffer, b.byteOffset).getUint32(at)) {
    types.push(String.fromCharCode(...b.subarray(at + 4, at + 8)));
  }
  return types;
};

test('crc32 is the PNG standard CRC-32', () => {
  assert.equal(crc32(ascii('abc')), 0x352441c2);
  assert.equal(crc32(ascii('xxabcxx'), 2, 3), 0x352441c2);
  assert.equal(crc32(ascii('IEND')), 0xae426082);
});

test('300 PPI inserts one 21-byte pHYs chunk after IHDR and leaves every other byte', async () => {
  const png = tinyPng();
  const out = new Uint8Array(await (await injectPpiIntoPng(new Blob([png]), 300)).arrayBuffer());
  assert.equal(out.length, png.length + 21);
  assert.deepEqual(out.subarray(0, 33), png.subarray(0, 33));
  assert.deepEqual([...out.subarray(33, 37)], [0, 0, 0, 9]);
  assert.equal(String.fromCharCode(...out.subarray(37, 41)), 'pHYs');
  assert.deepEqual([...out.subarray(41, 50)], [0, 0, 0x2e, 0x23, 0, 0, 0x2e, 0x23, 1]);
  assert.equal(new DataView(out.buffer).getUint32(50), crc32(out, 37, 13));
  assert.deepEqual(out.subarray(54), png.subarray(33));
  assert.deepEqual(chunkTypes(out), ['IHDR', 'pHYs', 'IDAT', 'IEND']);
});

test('72, 0 and a missing density give the same blob back', async () => {
  const blob = new Blob([tinyPng()], { type: 'image/png' });
  for (const ppi of [72, 0, undefined, null]) assert.equal(await injectPpiIntoPng(blob, ppi), blob);
});

test('an encoder pHYs is replaced, not doubled', () => {
  const own = chunk('pHYs', Uint8Array.from([0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1]));
  const png = tinyPng([own]);
  const out = withPpi(png, 300);
  assert.deepEqual(chunkTypes(out), ['IHDR', 'pHYs', 'IDAT', 'IEND']);
  assert.equal(out.length, png.length);
  assert.deepEqual([...out.subarray(41, 45)], [0, 0, 0x2e, 0x23]);
});

test('bytes that are not a PNG are refused', () => {
  assert.throws(() => withPpi(ascii('GIF89a not a png at all, long enough to pass 33 bytes'), 300), /not a PNG image/);
  const badIhdr = tinyPng();
  badIhdr[11] = 12;
  assert.throws(() => withPpi(badIhdr, 300), /not a PNG image/);
  assert.throws(() => withPpi(tinyPng().subarray(0, 20), 300), /not a PNG image/);
});

test('pixels per metre: rounding, the floor of 1 and the four-byte ceiling', () => {
  const cases = [[300, 11811], [96, 3780], [1, 39], [0.001, 1], [99999999999, 2 ** 31 - 1]];
  for (const [ppi, ppm] of cases) assert.equal(pixelsPerMetre(ppi), ppm, `${ppi}`);
  const c = physChunk(99999999999);
  assert.deepEqual([...c.subarray(8, 12)], [0x7f, 0xff, 0xff, 0xff]);
});

test('field parses: density and custom sides', () => {
  const ppi = [['72', 72], ['0', 72], ['text', 72], ['', 72], ['-5', 1], ['300.7', 300], ['5000', 5000]];
  for (const [text, want] of ppi) assert.equal(parsePpi(text), want, text);
  const side = [['10', 1920, 64], ['99999', 1080, 16384], ['', 1920, 1920], ['abc', 1080, 1080], ['2048.9', 1, 2048]];
  for (const [text, def, want] of side) assert.equal(parseSide(text, def), want, text);
});

test('export targets, labels and file names', () => {
  const f = { wText: '10', hText: '99999', nativeW: 2880, nativeH: 1800 };
  assert.deepEqual(exportTarget('custom', f), { w: 64, h: 16384, label: '64x16384' });
  assert.deepEqual(exportTarget('native', f), { w: 2880, h: 1800, label: '2880x1800' });
  assert.deepEqual(exportTarget('', f), { w: 2880, h: 1800, label: '2880x1800' });
  assert.deepEqual(exportTarget('4K', f), { w: 3840, h: 2160, label: '4K' });
  assert.deepEqual(exportTarget('8K', f), { w: 1920, h: 1080, label: '1080p' });
  assert.deepEqual(exportTarget('__proto__', f), { w: 1920, h: 1080, label: '1080p' });
  assert.deepEqual(presetSize('toString'), [1920, 1080]);
  assert.deepEqual(Object.keys(REC_PRESETS), ['4K', '1440p', '1080p', '720p', '480p', '360p']);
  const names = [
    [['mandelbulb', 42, '4K', 'png'], 'zelv-mandelbulb-42-4K.png'],
    [['rose', 7, '2048x1024', 'png'], 'zelv-rose-7-2048x1024.png'],
    [['rose', 7, '1440x900', 'svg'], 'zelv-rose-7-1440x900.svg'],
    [['a/../b', '7 x', 'L', 'png'], 'zelv-a-.-b-7-x-L.png'],
    [['rose', 7, undefined, 'mp4'], 'zelv-rose-7.mp4'],
  ];
  for (const [args, want] of names) assert.equal(exportFileName(...args), want);
});

test('size hint', () => {
  const f = { wText: '', hText: '1000', nativeW: 1440, nativeH: 900 };
  assert.equal(sizeHintText(...Object.values(hintSize('1080p', f)), 300), '1920×1080 px  •  2.1 MP  •  6.40″ × 3.60″ at 300 PPI');
  assert.equal(sizeHintText(1440, 900, 72), '1440×900 px  •  1.3 MP  •  20.00″ × 12.50″ at 72 PPI');
  assert.deepEqual(hintSize('custom', f), { w: 0, h: 1000 });
  assert.equal(sizeHintText(0, 1000, 72), '');
  assert.deepEqual(hintSize('custom', { wText: '99999', hText: '5' }), { w: 99999, h: 5 }, 'the hint is unclamped');
  assert.deepEqual(hintSize('nope', f), { w: 0, h: 0 });
  assert.deepEqual(hintSize('native', f), { w: 1440, h: 900 });
});

test('result labels are text only', () => {
  const { document } = new JSDOM('<div id=s></div>').window;
  const el = document.getElementById('s');
  renderSaveStatus(el, { cancelled: true, path: null }, 'a.png', 1, '0.1');
  assert.equal(el.textContent, 'Save cancelled.');
  renderSaveStatus(el, { path: '/home/u/<b>x</b>.png', cancelled: false }, 'a.png', 3 * 1048576, '1.5');
  assert.equal(el.textContent, 'Saved /home/u/<b>x</b>.png 3.00 MB · 1.5s');
  assert.equal(el.querySelector('code').textContent, '/home/u/<b>x</b>.png');
  assert.equal(el.querySelector('b'), null);
  renderSaveStatus(el, { path: null, cancelled: false }, 'zelv-rose-7-4K.png', 524288, '0.4');
  assert.equal(el.textContent, '↓ zelv-rose-7-4K.png 0.50 MB · 0.4s');
});

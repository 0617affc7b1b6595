// Sound files for the fake microphone: 16-bit mono PCM WAV made in the test.

/**
 * A WAV of `n` samples at `rate`. `sampleAt(i)` is called for i = 0 … n-1 in order (so it may keep
 * state) and gives the sample in -1..1; values beyond are clipped.
 */
export function monoWav(rate, n, sampleAt) {
  const buf = Buffer.alloc(44 + 2 * n);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + 2 * n, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, sampleAt(i))) * 32767), 44 + 2 * i);
  return buf;
}

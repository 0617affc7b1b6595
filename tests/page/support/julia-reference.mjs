// SHA-256 of the RGBA bytes of a 200 × 150 Julia frame at seed 42 with the fresh look at ratio
// 1: the page tier computes it with the recording context, the browser tier reads it back from
// Chromium's canvas.
export const JULIA_200x150_SHA256 = 'c08c1c9b720d63a33d0e479a268bfd853de568bf7bec25a3ef3afea1851e91c5';

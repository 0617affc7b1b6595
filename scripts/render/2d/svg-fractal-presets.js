// The baked outlines of the SVG fractal, in dropdown order. Every preset but the logo is a
// 100 × 100 document with one drawable element.
import { ZELVORA_LOGO_SVG } from './svg-logo-data.js';

const doc = (el) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">${el}</svg>`;
const polygon = (pts) => doc(`<polygon points="${pts}"/>`);
const path = (d) => doc(`<path d="${d}"/>`);

const TABLE = [
  ['zelvora_logo', 'Zelvora Logo', ZELVORA_LOGO_SVG],
  ['triangle', 'Triangle', polygon('50,10 90,85 10,85')],
  ['square', 'Square', doc('<rect x="15" y="15" width="70" height="70"/>')],
  ['star-5', '5-point star', polygon('50,8 61,38 93,38 67,57 77,88 50,69 23,88 33,57 7,38 39,38')],
  ['circle', 'Circle', doc('<circle cx="50" cy="50" r="40"/>')],
  ['heart', 'Heart', path('M 50 85 C 20 65, 10 45, 25 28 C 35 18, 45 22, 50 35 C 55 22, 65 18, 75 28 C 90 45, 80 65, 50 85 Z')],
  ['butterfly', 'Butterfly', path('M 50 30 Q 20 10, 10 40 Q 20 70, 50 50 Q 80 70, 90 40 Q 80 10, 50 30 Z')],
  ['tree', 'Tree silhouette', path('M 47 90 L 47 60 L 30 55 L 42 50 L 25 40 L 40 35 L 30 22 L 48 30 L 50 10 L 52 30 L 70 22 L 60 35 L 75 40 L 58 50 L 70 55 L 53 60 L 53 90 Z')],
  ['pentagon', 'Pentagon', polygon('50,10 91,40 76,87 24,87 9,40')],
  ['hexagon', 'Hexagon', polygon('50,8 88,30 88,72 50,94 12,72 12,30')],
  ['diamond', 'Diamond', polygon('50,8 92,50 50,92 8,50')],
  ['moon', 'Crescent moon', path('M 70 20 A 38 38 0 1 0 70 80 A 28 28 0 1 1 70 20 Z')],
  ['arrow', 'Arrow', polygon('10,40 60,40 60,20 90,50 60,80 60,60 10,60')],
  ['lightning', 'Lightning bolt', polygon('55,5 25,50 45,50 35,95 75,40 55,40 65,5')],
  ['plus', 'Plus', polygon('40,10 60,10 60,40 90,40 90,60 60,60 60,90 40,90 40,60 10,60 10,40 40,40')],
  ['infinity', 'Infinity', path('M 30 50 C 30 30, 5 30, 5 50 C 5 70, 30 70, 50 50 C 70 30, 95 30, 95 50 C 95 70, 70 70, 50 50 C 30 30, 5 30, 5 50 Z')],
  ['flower-5', '5-petal flower', path('M 50 10 Q 65 25, 50 50 Q 65 25, 90 30 Q 70 45, 70 65 Q 70 45, 90 70 Q 65 70, 50 90 Q 35 70, 10 70 Q 30 45, 10 30 Q 35 25, 50 10 Z')],
  ['wave', 'Wave (open)', path('M 5 50 Q 17 20, 30 50 T 55 50 T 80 50 T 105 50')],
];

/** Preset key → {name, svgSource}, in dropdown order. */
export const SVG_FRACTAL_PRESETS = Object.freeze(Object.fromEntries(TABLE.map(([key, name, svgSource]) => [key, Object.freeze({ name, svgSource })])));
export const SVG_FRACTAL_PRESET_KEYS = Object.freeze(TABLE.map(([key]) => key));

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SvgContext, svgNum, xmlAttr } from '../../../scripts/export/svg-context.js';

test('numbers: two decimals, no trailing zeros, no minus zero', () => {
  const cases = [[3.14159, '3.14'], [2.5, '2.5'], [2.999, '3'], [-0.004, '0'], [-1.25, '-1.25'], [10, '10'], [0.1 + 0.2, '0.3']];
  for (const [v, want] of cases) assert.equal(svgNum(v), want, String(v));
});

test('attributes are escaped: markup in a colour stays inert', () => {
  assert.equal(xmlAttr('"/><script>&\''), '&quot;/&gt;&lt;script&gt;&amp;&apos;');
  const c = new SvgContext();
  c.fillStyle = '"/><script>alert(1)</script>';
  c.fillRect(0, 0, 1, 1);
  assert.equal(c.parts[0], '<rect x="0" y="0" width="1" height="1" fill="&quot;/&gt;&lt;script&gt;alert(1)&lt;/script&gt;"/>');
});

test('elements and their attributes', () => {
  const draw = (fn) => {
    const c = new SvgContext();
    fn(c);
    return c.parts;
  };
  const cases = [
    ['plain stroked path', (c) => {
      c.strokeStyle = 'rgb(12,200,255)';
      c.beginPath();
      c.moveTo(1.004, 2);
      c.lineTo(3.14159, 4);
      c.closePath();
      c.stroke();
    }, ['<path d="M1,2 L3.14,4 Z" fill="none" stroke="rgb(12,200,255)" stroke-width="1"/>']],
    ['round cap and join', (c) => {
      c.lineCap = 'round';
      c.lineJoin = 'round';
      c.lineWidth = 2.5;
      c.moveTo(0, 0);
      c.lineTo(1, 1);
      c.stroke();
      c.beginPath();
      c.arc(5, 6, 7, 0, 1);
      c.stroke();
    }, [
      '<path d="M0,0 L1,1" fill="none" stroke="#000" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>',
      '<circle cx="5" cy="6" r="7" fill="none" stroke="#000" stroke-width="2.5" stroke-linecap="round"/>',
    ]],
    ['filled stamp: the circle wins over the move', (c) => {
      c.fillStyle = '#f00';
      c.beginPath();
      c.moveTo(13, 6);
      c.arc(10, 6, 3, 0, Math.PI * 2);
      c.fill();
    }, ['<circle cx="10" cy="6" r="3" fill="#f00"/>']],
    ['every circle of a path', (c) => {
      c.arc(1, 1, 1, 0, 6.3);
      c.arc(4, 1, 1, 0, 6.3);
      c.fill();
    }, ['<circle cx="1" cy="1" r="1" fill="#000"/>', '<circle cx="4" cy="1" r="1" fill="#000"/>']],
    ['rect path, alpha and transform', (c) => {
      c.globalAlpha = 0.5;
      c.translate(10, 20);
      c.scale(2, 2);
      c.rect(0, 0, 3, 4);
      c.fill();
    }, ['<path d="M0,0 L3,0 L3,4 L0,4 Z" fill="#000" stroke="none" opacity="0.5" transform="matrix(2 0 0 2 10 20)"/>']],
    ['a piece added under another transform is placed right', (c) => {
      c.save();
      c.translate(5, 5);
      c.rect(-1, -1, 2, 2);
      c.restore();
      c.fill();
    }, ['<path d="M4,4 L6,4 L6,6 L4,6 Z" fill="#000" stroke="none"/>']],
    ['non-finite arguments are ignored as on a canvas', (c) => {
      c.translate(NaN, 1);
      c.moveTo(0, 0);
      c.lineTo(Infinity, 1);
      c.lineTo(2, 2);
      c.arc(NaN, 0, 1);
      c.fillRect(0, 0, NaN, 1);
      c.lineWidth = -3;
      c.globalAlpha = 2;
      c.stroke();
    }, ['<path d="M0,0 L2,2" fill="none" stroke="#000" stroke-width="1"/>']],
    ['a stroke twice emits twice; nothing to draw emits nothing', (c) => {
      c.stroke();
      c.fill();
      c.moveTo(0, 0);
      c.lineTo(1, 0);
      c.stroke();
      c.stroke();
    }, ['<path d="M0,0 L1,0" fill="none" stroke="#000" stroke-width="1"/>', '<path d="M0,0 L1,0" fill="none" stroke="#000" stroke-width="1"/>']],
  ];
  for (const [name, fn, want] of cases) assert.deepEqual(draw(fn), want, name);
});

test('drawing state: save, restore, rotate and the canvas-only fields', () => {
  const c = new SvgContext();
  c.save();
  c.rotate(Math.PI / 2);
  c.strokeStyle = 'red';
  c.shadowBlur = 4;
  const t = c.getTransform();
  assert.ok(Math.abs(t.a) < 1e-12 && Math.abs(t.b - 1) < 1e-12 && Math.abs(t.c + 1) < 1e-12 && Math.abs(t.d) < 1e-12);
  c.restore();
  c.restore();
  assert.deepEqual(c.getTransform(), { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 });
  assert.equal(c.strokeStyle, '#000');
  assert.equal(c.shadowBlur, 0);
  assert.deepEqual(c.createImageData(), { data: null, width: 0, height: 0 });
  c.createLinearGradient().addColorStop(0, 'red');
  c.font = '12px sans';
  c.drawImage();
  assert.deepEqual(c.parts, []);
});

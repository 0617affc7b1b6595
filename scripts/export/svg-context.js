// A recorder that looks like a canvas 2D context to the scene's drawing code and turns each
// stroke, fill and rectangle fill into one SVG element. DOM-free.

/** A number as SVG attributes write it: two decimals at most, no trailing zeros, never "-0". */
export function svgNum(v) {
  const r = Math.round(v * 100) / 100;
  if (r === 0) return '0';
  return Number.isInteger(r) ? String(r) : r.toFixed(2).replace(/0+$/, '');
}

/** Text made safe for a double-quoted XML attribute. */
export function xmlAttr(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);
}

const IDENTITY = [1, 0, 0, 1, 0, 0];
const finite = (...v) => v.every((x) => typeof x === 'number' && Number.isFinite(x));
const sameT = (a, b) => a.every((v, i) => v === b[i]);
const apply = (t, x, y) => [t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]];
function invert(t) {
  const det = t[0] * t[3] - t[1] * t[2];
  if (!det) return null;
  return [t[3] / det, -t[1] / det, -t[2] / det, t[0] / det, (t[2] * t[5] - t[3] * t[4]) / det, (t[1] * t[4] - t[0] * t[5]) / det];
}
const mul = (a, b) => [
  a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
  a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
  a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5],
];
const attrs = (pairs) => pairs.map(([k, v]) => ` ${k}="${xmlAttr(v)}"`).join('');

const noop = () => {};
const inertGradient = () => ({ addColorStop: noop });

export class SvgContext {
  constructor() {
    this.parts = [];
    this._s = {
      strokeStyle: '#000', fillStyle: '#000', lineWidth: 1, lineCap: 'butt', lineJoin: 'miter', globalAlpha: 1,
      globalCompositeOperation: 'source-over', filter: 'none', shadowBlur: 0, shadowColor: 'rgba(0,0,0,0)',
      t: [...IDENTITY],
    };
    this._stack = [];
    this.beginPath();
  }

  get strokeStyle() { return this._s.strokeStyle; }
  set strokeStyle(v) { if (typeof v === 'string') this._s.strokeStyle = v; }
  get fillStyle() { return this._s.fillStyle; }
  set fillStyle(v) { if (typeof v === 'string') this._s.fillStyle = v; }
  get lineWidth() { return this._s.lineWidth; }
  set lineWidth(v) { if (finite(v) && v > 0) this._s.lineWidth = v; }
  get lineCap() { return this._s.lineCap; }
  set lineCap(v) { if (['butt', 'round', 'square'].includes(v)) this._s.lineCap = v; }
  get lineJoin() { return this._s.lineJoin; }
  set lineJoin(v) { if (['miter', 'round', 'bevel'].includes(v)) this._s.lineJoin = v; }
  get globalAlpha() { return this._s.globalAlpha; }
  set globalAlpha(v) { if (finite(v) && v >= 0 && v <= 1) this._s.globalAlpha = v; }
  get globalCompositeOperation() { return this._s.globalCompositeOperation; }
  set globalCompositeOperation(v) { this._s.globalCompositeOperation = v; }
  get filter() { return this._s.filter; }
  set filter(v) { this._s.filter = v; }
  get shadowBlur() { return this._s.shadowBlur; }
  set shadowBlur(v) { this._s.shadowBlur = v; }
  get shadowColor() { return this._s.shadowColor; }
  set shadowColor(v) { this._s.shadowColor = v; }

  save() { this._stack.push({ ...this._s, t: [...this._s.t] }); }
  restore() { if (this._stack.length) this._s = this._stack.pop(); }

  translate(tx, ty) {
    if (!finite(tx, ty)) return;
    const t = this._s.t;
    t[4] += tx * t[0] + ty * t[2];
    t[5] += tx * t[1] + ty * t[3];
  }
  scale(sx, sy) {
    if (!finite(sx, sy)) return;
    const t = this._s.t;
    t[0] *= sx; t[1] *= sx; t[2] *= sy; t[3] *= sy;
  }
  rotate(th) {
    if (!finite(th)) return;
    const [a, b, c, d] = this._s.t;
    const C = Math.cos(th);
    const S = Math.sin(th);
    this._s.t.splice(0, 4, a * C + c * S, b * C + d * S, c * C - a * S, d * C - b * S);
  }
  setTransform(a, b, c, d, e, f) {
    if (a && typeof a === 'object') ({ a, b, c, d, e, f } = a);
    if (finite(a, b, c, d, e, f)) this._s.t = [a, b, c, d, e, f];
  }
  resetTransform() { this._s.t = [...IDENTITY]; }
  getTransform() {
    const [a, b, c, d, e, f] = this._s.t;
    return { a, b, c, d, e, f };
  }

  // The path keeps each command with the transform it was added under, so a piece added under
  // another transform than the one current at the stroke or fill is still placed right.
  beginPath() {
    this._cmds = [];
    this._circles = [];
  }
  moveTo(x, y) { if (finite(x, y)) this._cmds.push({ op: 'M', x, y, t: [...this._s.t] }); }
  lineTo(x, y) { if (finite(x, y)) this._cmds.push({ op: 'L', x, y, t: [...this._s.t] }); }
  closePath() { this._cmds.push({ op: 'Z' }); }
  rect(x, y, w, h) {
    if (!finite(x, y, w, h)) return;
    this.moveTo(x, y);
    this.lineTo(x + w, y);
    this.lineTo(x + w, y + h);
    this.lineTo(x, y + h);
    this.closePath();
  }
  arc(cx, cy, r, a0 = 0, a1 = 0) {
    if (!finite(cx, cy, r, a0, a1) || r < 0) return;
    this._circles.push({ cx, cy, r, t: [...this._s.t] });
  }

  _mapper() {
    const now = this._s.t;
    const inv = invert(now);
    return (t, x, y) => (sameT(t, now) || !inv ? [x, y] : apply(mul(inv, t), x, y));
  }
  _pathText() {
    const map = this._mapper();
    let d = '';
    for (const c of this._cmds) {
      if (c.op === 'Z') d += 'Z ';
      else {
        const [x, y] = map(c.t, c.x, c.y);
        d += `${c.op}${svgNum(x)},${svgNum(y)} `;
      }
    }
    return d.trimEnd();
  }
  _circleList() {
    const map = this._mapper();
    const inv = invert(this._s.t);
    return this._circles.map((c) => {
      const [cx, cy] = map(c.t, c.cx, c.cy);
      if (sameT(c.t, this._s.t) || !inv) return [cx, cy, c.r];
      const m = mul(inv, c.t);
      return [cx, cy, c.r * Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]))];
    });
  }
  _emit(tag, pairs) {
    const s = this._s;
    if (s.globalAlpha < 1) pairs.push(['opacity', svgNum(s.globalAlpha)]);
    if (!sameT(s.t, IDENTITY)) pairs.push(['transform', `matrix(${s.t.map(svgNum).join(' ')})`]);
    this.parts.push(`<${tag}${attrs(pairs)}/>`);
  }
  _strokeExtras(withJoin) {
    const s = this._s;
    const extra = [];
    if (s.lineCap !== 'butt') extra.push(['stroke-linecap', s.lineCap]);
    if (withJoin && s.lineJoin !== 'miter') extra.push(['stroke-linejoin', s.lineJoin]);
    return extra;
  }

  stroke() {
    const s = this._s;
    const base = [['stroke', s.strokeStyle], ['stroke-width', svgNum(s.lineWidth)]];
    if (this._circles.length) {
      for (const [cx, cy, r] of this._circleList()) {
        this._emit('circle', [['cx', svgNum(cx)], ['cy', svgNum(cy)], ['r', svgNum(r)], ['fill', 'none'], ...base, ...this._strokeExtras(false)]);
      }
      return;
    }
    const d = this._pathText();
    if (d) this._emit('path', [['d', d], ['fill', 'none'], ...base, ...this._strokeExtras(true)]);
  }
  fill() {
    const s = this._s;
    if (this._circles.length) {
      for (const [cx, cy, r] of this._circleList()) {
        this._emit('circle', [['cx', svgNum(cx)], ['cy', svgNum(cy)], ['r', svgNum(r)], ['fill', s.fillStyle]]);
      }
      return;
    }
    const d = this._pathText();
    if (d) this._emit('path', [['d', d], ['fill', s.fillStyle], ['stroke', 'none']]);
  }
  fillRect(x, y, w, h) {
    if (!finite(x, y, w, h)) return;
    this._emit('rect', [['x', svgNum(x)], ['y', svgNum(y)], ['width', svgNum(w)], ['height', svgNum(h)], ['fill', this._s.fillStyle]]);
  }

  clearRect() {}
  putImageData() {}
  drawImage() {}
  fillText() {}
  strokeText() {}
  setLineDash() {}
  createImageData() { return { data: null, width: 0, height: 0 }; }
  createLinearGradient() { return inertGradient(); }
  createRadialGradient() { return inertGradient(); }
}

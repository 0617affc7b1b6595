// A look-alike of a canvas 2D context that records every call and property write, keeps the
// transform stack as a canvas does, and predicts the device-pixel box that the painted paths
// cover. Given a real context as `target`, it forwards everything to it as well, so a browser
// test can compare the prediction with the pixels. Plain ES module: runs in Node and pages.

const PROPS = {
  globalAlpha: 1, lineWidth: 1, strokeStyle: '#000000', fillStyle: '#000000', lineCap: 'butt', lineJoin: 'miter',
  globalCompositeOperation: 'source-over', filter: 'none',
};
const ARC_STEPS = 96;

export function makeRecordingContext({ width = 800, height = 600, target = null } = {}) {
  const calls = [];
  const values = { ...PROPS };
  let m = [1, 0, 0, 1, 0, 0];
  const stack = [];
  let path = [];
  let box = null;
  const paints = { fill: 0, stroke: 0, fillRect: 0, putImageData: 0, drawImage: 0 };

  const apply = (x, y) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
  const grow = (x, y, pad) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (!box) box = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
    box.minX = Math.min(box.minX, x - pad);
    box.minY = Math.min(box.minY, y - pad);
    box.maxX = Math.max(box.maxX, x + pad);
    box.maxY = Math.max(box.maxY, y + pad);
  };
  const fwd = (name, args) => {
    calls.push([name, ...args]);
    if (target) return target[name](...args);
    return undefined;
  };
  const paintPath = (pad) => {
    if (values.globalAlpha <= 0) return;
    for (const [x, y] of path) grow(x, y, pad);
  };

  // A gradient that keeps its stops; with a target, the real gradient gets them too.
  const gradient = (kind, name, args) => {
    const real = target ? target[name](...args) : null;
    const g = { kind, args, stops: [], real };
    g.addColorStop = (o, c) => {
      g.stops.push([o, c]);
      if (real) real.addColorStop(o, c);
    };
    calls.push([name, ...args]);
    return g;
  };

  const ctx = {
    canvas: target ? target.canvas : { width, height },
    calls,
    paints,
    /** The predicted box of painted device pixels, or null when nothing was painted. */
    paintedBox: () => (box ? { ...box } : null),
    save() {
      stack.push({ m: [...m], values: { ...values } });
      fwd('save', []);
    },
    restore() {
      const top = stack.pop();
      if (top) {
        m = top.m;
        Object.assign(values, top.values);
      }
      fwd('restore', []);
    },
    translate(x, y) {
      m = [m[0], m[1], m[2], m[3], m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
      fwd('translate', [x, y]);
    },
    scale(sx, sy) {
      m = [m[0] * sx, m[1] * sx, m[2] * sy, m[3] * sy, m[4], m[5]];
      fwd('scale', [sx, sy]);
    },
    rotate(t) {
      const c = Math.cos(t);
      const s = Math.sin(t);
      m = [m[0] * c + m[2] * s, m[1] * c + m[3] * s, -m[0] * s + m[2] * c, -m[1] * s + m[3] * c, m[4], m[5]];
      fwd('rotate', [t]);
    },
    setTransform(a, b, c, d, e, f) {
      m = typeof a === 'object' ? [a.a, a.b, a.c, a.d, a.e, a.f] : [a, b, c, d, e, f];
      fwd('setTransform', [a, b, c, d, e, f]);
    },
    resetTransform() {
      m = [1, 0, 0, 1, 0, 0];
      fwd('resetTransform', []);
    },
    getTransform() {
      const [a, b, c, d, e, f] = m;
      return { a, b, c, d, e, f };
    },
    beginPath() {
      path = [];
      fwd('beginPath', []);
    },
    moveTo(x, y) {
      path.push(apply(x, y));
      fwd('moveTo', [x, y]);
    },
    lineTo(x, y) {
      path.push(apply(x, y));
      fwd('lineTo', [x, y]);
    },
    closePath() {
      fwd('closePath', []);
    },
    rect(x, y, w, h) {
      path.push(apply(x, y), apply(x + w, y), apply(x + w, y + h), apply(x, y + h));
      fwd('rect', [x, y, w, h]);
    },
    arc(x, y, r, a0, a1, ccw) {
      for (let i = 0; i <= ARC_STEPS; i++) {
        const a = a0 + ((a1 - a0) * i) / ARC_STEPS;
        path.push(apply(x + r * Math.cos(a), y + r * Math.sin(a)));
      }
      fwd('arc', [x, y, r, a0, a1, ccw]);
    },
    fill() {
      paints.fill++;
      paintPath(0);
      fwd('fill', []);
    },
    stroke() {
      paints.stroke++;
      // The stroke's half width in device pixels (uniform scale assumed).
      paintPath((values.lineWidth * Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]))) / 2);
      fwd('stroke', []);
    },
    fillRect(x, y, w, h) {
      paints.fillRect++;
      fwd('fillRect', [x, y, w, h]);
    },
    clearRect(x, y, w, h) {
      fwd('clearRect', [x, y, w, h]);
    },
    drawImage(...args) {
      paints.drawImage++;
      fwd('drawImage', args);
    },
    createLinearGradient: (...args) => gradient('linear', 'createLinearGradient', args),
    createRadialGradient: (...args) => gradient('radial', 'createRadialGradient', args),
    createImageData(w, h) {
      calls.push(['createImageData', w, h]);
      if (target) return target.createImageData(w, h);
      return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
    },
    putImageData(img, x, y) {
      paints.putImageData++;
      grow(x, y, 0);
      grow(x + img.width - 1, y + img.height - 1, 0);
      calls.push(['putImageData', img, x, y]);
      if (target) target.putImageData(img, x, y);
    },
  };
  for (const name of Object.keys(PROPS)) {
    Object.defineProperty(ctx, name, {
      get: () => values[name],
      set(v) {
        values[name] = v;
        calls.push(['set', name, v]);
        if (target) target[name] = v && v.kind && v.real ? v.real : v;
      },
    });
  }
  return ctx;
}

/** The calls with that name (property writes by 'set:<prop>'). */
export function callsOf(ctx, name) {
  if (name.startsWith('set:')) return ctx.calls.filter((c) => c[0] === 'set' && c[1] === name.slice(4)).map((c) => c[2]);
  return ctx.calls.filter((c) => c[0] === name);
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeRecordingContext } from '../../support/recording-context.mjs';
import { drawLineStrip, normalize } from '../../../../scripts/core/util.js';
import { strokeStrip, segmentRuns } from '../../../../scripts/render/2d/strokes.js';
import { makeColor } from '../../../../scripts/render/2d/color.js';

// Every stroked segment as [colour, width, x0, y0, x1, y1], in paint order.
function strokedSegments(ctx) {
  const out = [];
  let path = [];
  let color;
  let width;
  let at = null;
  for (const c of ctx.calls) {
    if (c[0] === 'set' && c[1] === 'strokeStyle') color = c[2];
    else if (c[0] === 'set' && c[1] === 'lineWidth') width = c[2];
    else if (c[0] === 'beginPath') path = [];
    else if (c[0] === 'moveTo') at = [c[1], c[2]];
    else if (c[0] === 'lineTo') {
      path.push([...at, c[1], c[2]]);
      at = [c[1], c[2]];
    } else if (c[0] === 'stroke') for (const s of path) out.push([color, width, ...s]);
  }
  return out;
}

const spiral = normalize(Array.from({ length: 1200 }, (_, i) => [i * Math.cos(i / 30), i * Math.sin(i / 30)]));

test('a strip paints the same coloured segments as one path per segment, in far fewer strokes', () => {
  for (const [phase, jitter] of [[0, 0], [0.8, 0.03]]) {
    const pal = makeColor(0.58, 0.45, 0.85, 0.55, 0);
    const one = makeRecordingContext();
    drawLineStrip(one, spiral, 300, pal, 1.5, phase, { jitter });
    const runs = makeRecordingContext();
    strokeStrip(runs, spiral, 300, pal, 1.5, phase, { jitter });
    assert.deepEqual(strokedSegments(runs), strokedSegments(one));
    assert.ok(runs.paints.stroke < one.paints.stroke / 2, `${runs.paints.stroke} strokes`);
  }
  const short = makeRecordingContext();
  strokeStrip(short, [[0, 0]], 300, () => 'red', 2);
  assert.deepEqual(short.calls.map((c) => c.slice(0, 2).join(':')), ['set:lineWidth', 'set:lineCap', 'set:lineJoin']);
});

test('under a layer opacity below 1 or additive compositing every segment is its own stroke', () => {
  const pal = makeColor(0.58, 0.45, 0.85, 0.55, 0);
  for (const [prop, value] of [['globalAlpha', 0.5], ['globalCompositeOperation', 'lighter']]) {
    const one = makeRecordingContext();
    one[prop] = value;
    drawLineStrip(one, spiral, 300, pal, 1.5, 0, {});
    const runs = makeRecordingContext();
    runs[prop] = value;
    strokeStrip(runs, spiral, 300, pal, 1.5, 0, {});
    assert.deepEqual(strokedSegments(runs), strokedSegments(one), prop);
    assert.equal(runs.paints.stroke, spiral.length - 1, prop);
  }
});

test('runs break at a colour change and at a gap, and end strokes the open run once', () => {
  const ctx = makeRecordingContext();
  const r = segmentRuns(ctx);
  r.seg(0, 0, 1, 0, 'a');
  r.seg(1, 0, 2, 0, 'a');
  r.seg(5, 5, 6, 5, 'a');
  r.seg(6, 5, 7, 5, 'b');
  r.end();
  r.end();
  assert.deepEqual(ctx.calls.filter((c) => c[0] !== 'set').map((c) => c.join(':')), [
    'beginPath', 'moveTo:0:0', 'lineTo:1:0', 'lineTo:2:0', 'moveTo:5:5', 'lineTo:6:5', 'stroke',
    'beginPath', 'moveTo:6:5', 'lineTo:7:5', 'stroke',
  ]);
});

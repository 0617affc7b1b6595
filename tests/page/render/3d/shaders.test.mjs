import { test } from 'node:test';
import assert from 'node:assert/strict';
import { VERTEX_SHADER, COMMON_GLSL, FOOTPRINT_LIMIT, hitThreshold } from '../../../../scripts/render/3d/shaders/common.glsl.js';
import { VERTEX, TEST_FRAGMENT } from '../../../../scripts/render/3d/shaders/test-screen.glsl.js';
import { TYPES_3D, FRACTAL_SPECS } from '../../../../scripts/render/3d/render3d-types.js';
import { makeFakeThree } from '../../support/fake-three.mjs';
import { DE, cameraRay, march, hslToRgb, hybridLobeTop, hybridEscapeGap } from '../../support/de-reference.mjs';
import { detailAngle, pseudoKleinianDE } from '../../../../scripts/core/framing-3d.js';
import { makeRng } from '../../../../scripts/core/util.js';

const { THREE } = makeFakeThree();

// Constant loop bounds per program: [ray-march bound, estimator loop bounds...].
const BOUNDS = {
  mandelbulb: [256, 32], mandelbox: [256, 16], menger: [256, 6], 'quaternion-julia': [256, 16],
  'kifs-tetra': [256, 16], 'pseudo-kleinian': [200, 16], 'sierpinski-tet': [200, 24], 'apollonian-3d': [256, 12],
  'tpms-schwarz': [256], 'hybrid-bulbox': [200, 32, 16],
};
const INT_UNIFORMS = new Set(['uIterations', 'uMaxSteps', 'uTpmsKind']);

const declared = (src) => Object.fromEntries([...src.matchAll(/^\s*uniform\s+(\w+)\s+(\w+)\s*;/gm)].map((m) => [m[2], m[1]]));
const glslType = (name, v) => (v instanceof THREE.Vector2 ? 'vec2' : v instanceof THREE.Vector3 ? 'vec3' : INT_UNIFORMS.has(name) ? 'int' : 'float');
const strip = (src) => src.replace(/\/\/.*$/gm, '');

test('every program is ES 1.00 text: no version line, precision first, vUv, no attribute of its own', () => {
  const programs = [['vertex', VERTEX_SHADER], ['test vertex', VERTEX], ['test', TEST_FRAGMENT],
    ...Object.entries(FRACTAL_SPECS).map(([id, s]) => [id, s.fragment])];
  for (const [name, src] of programs) {
    const code = strip(src);
    assert.doesNotMatch(code, /#version/, name);
    assert.doesNotMatch(code, /\battribute\b|^\s*in\s|\bout\s+vec4|\btexture\(/m, `${name}: ES 3.00 word or attribute`);
    assert.match(code, /varying vec2 vUv;/, name);
    if (name !== 'test vertex') assert.ok(src.startsWith('precision highp float;\n'), `${name}: precision line first`);
    for (const u of Object.keys(declared(code))) assert.match(u, /^u[A-Z]/, `${name}: uniform ${u}`);
  }
  assert.doesNotMatch(COMMON_GLSL, /precision/);
  assert.match(VERTEX_SHADER, /vUv = uv;[\s\S]*gl_Position = vec4\(position, 1\.0\);/);
});

test('each program declares exactly the uniforms its block carries, with matching types', () => {
  for (const [id, spec] of Object.entries(FRACTAL_SPECS)) {
    const block = TYPES_3D[id]._uniforms(THREE);
    const decl = declared(spec.fragment);
    const want = Object.fromEntries(Object.entries(block).map(([k, v]) => [k, glslType(k, v.value)]));
    assert.deepEqual(decl, want, id);
  }
  assert.deepEqual(declared(TEST_FRAGMENT), { uTime: 'float', uResolution: 'vec2' });
  assert.deepEqual(Object.keys(TYPES_3D['test-3d-screen']._uniforms(THREE)).sort(), ['uResolution', 'uTime']);
});

test('loops have constant bounds at least the slider maxima, left early on the uniform', () => {
  for (const [id, spec] of Object.entries(FRACTAL_SPECS)) {
    const code = strip(spec.fragment);
    const loops = [...code.matchAll(/for\s*\(\s*int\s+(\w+)\s*=\s*0\s*;\s*\1\s*<\s*([^;]+);/g)].map((m) => m[2].trim());
    for (const b of loops) assert.match(b, /^\d+$/, `${id}: loop bound ${b}`);
    const bounds = loops.map(Number);
    const expect = BOUNDS[id] || BOUNDS[id.replace(/-(octa|cube)$/, '-tetra')] || BOUNDS['tpms-schwarz'];
    // The ray march is the last loop of the program; the estimator loops come before it.
    assert.deepEqual([bounds.at(-1), ...bounds.slice(0, -1)], expect, id);
    assert.match(code, /if \(i >= uMaxSteps\) break;/);
    if (expect.length > 1) assert.match(code, /if \(i >= uIterations\) break;/);
    const rows = Object.fromEntries(spec.controls.map((r) => [r[0], r[3]]));
    assert.ok(expect[0] >= rows.maxSteps, `${id}: ray steps slider ${rows.maxSteps}`);
    if (rows.iterations !== undefined) assert.ok(Math.min(...expect.slice(1)) >= rows.iterations, `${id}: iterations slider`);
  }
});

const close = (a, b, tol = 1e-7) => Math.abs(a - b) <= tol;

test('the reference estimators reproduce the worked values', () => {
  const e = { uEpsilon: 0.001 };
  const kifsTetra = { ...e, uScale: 2, uOffset: [1, 1, 1], uRotXZ: 0, uRotYZ: 0, uIterations: 1 };
  const sier = { ...e, uScale: 2, uOffset: [1, 1, 1], uTwist: 0, uIterations: 1 };
  const tp = { ...e, uFreq: 2, uThick: 0.15 };
  const cases = [
    ['mandelbulb', [3, 0, 0], { ...e, uPower: 8, uBailout: 2, uIterations: 10 }, 1.6479184],
    ['quaternion-julia', [3, 0, 0], { ...e, uSliceW: 0, uCx: -1, uCy: 0.2, uCz: 0, uCw: 0, uBailout: 4, uIterations: 10 }, 1.3869358],
    ['mandelbox', [10, 0, 0], { ...e, uScale: 2, uIterations: 12 }, 1.3343914],
    ['mandelbox', [0, 0, 0], { ...e, uScale: 2, uIterations: 12 }, 0],
    ['mandelbox', [0.3, -0.4, 1.2], { ...e, uScale: 0, uIterations: 12 }, Math.hypot(0.3, 0.4, 1.2)],
    ['menger', [2, 0, 0], { ...e, uIterations: 4 }, 1],
    ['menger', [0, 0, 0], { ...e, uIterations: 4 }, 0.4714045],
    ['kifs-tetra', [3, 0, 0], kifsTetra, 2.0980762],
    ['sierpinski-tet', [3, 0, 0], sier, 1.5980762],
    ['sierpinski-tet', [-1, -1, -1], sier, 0.6583124],
    ['apollonian-3d', [0.3, 0.2, 0.1], { ...e, uK: 1.18, uIterations: 1 }, 0.05],
    ['apollonian-3d', [0, 0, 0], { ...e, uK: 1.18, uIterations: 10 }, 0],
    ['tpms-schwarz', [0, 0, 0], { ...tp, uTpmsKind: 0 }, 2.85 / (2 * Math.sqrt(3))],
    ['tpms-gyroid', [0, 0, 0], { ...tp, uTpmsKind: 1 }, -0.15 / (2 * Math.sqrt(3))],
    ['tpms-schwarz', [Math.PI / 4, Math.PI / 4, Math.PI / 4], { ...tp, uTpmsKind: 0 }, -0.15 / (2 * Math.sqrt(3))],
    ['tpms-schwarz', [1, 2, 3], { ...tp, uFreq: 5e-5, uTpmsKind: 0 }, 0.001],
  ];
  for (const [type, p, u, want] of cases) assert.ok(close(DE[type](p, u), want), `${type}(${p}) = ${DE[type](p, u)}, want ${want}`);
  const hybrid = { ...e, uPower: 8, uBailout: 2, uMboxScale: 2, uIterations: 8 };
  const p = [0.4, 0.7, -0.2];
  assert.ok(close(DE['hybrid-bulbox'](p, { ...hybrid, uBlend: 0 }), DE.mandelbulb(p, hybrid)));
  assert.ok(close(DE['hybrid-bulbox'](p, { ...hybrid, uBlend: 1 }), DE.mandelbox(p, { ...hybrid, uScale: 2 })));
  // Each end of the blend hits exactly where its fractal alone does, inside the solids too.
  for (const q of [[0, 0, 0], [0.1, -0.2, 0.3], [0.9, 0.2, 0.1], [1.5, 1.5, 0.4], [3, 0.5, -0.5]]) {
    assert.equal(DE['hybrid-bulbox'](q, { ...hybrid, uBlend: 0 }) < e.uEpsilon, DE.mandelbulb(q, hybrid) < e.uEpsilon, `bulb at ${q}`);
    assert.equal(DE['hybrid-bulbox'](q, { ...hybrid, uBlend: 1 }) < e.uEpsilon, DE.mandelbox(q, { ...hybrid, uScale: 2 }) < e.uEpsilon,
      `box at ${q}`);
  }
});

// The hybrid from its start camera, 10 units out: the bulb's own estimate outgrows the distance
// that far out, and a plain mix of a solid's near-zero inside with the other's whole units outside
// shows little more than where both are solid. Every blend shows a surface, growing from bulb to box.
test('every blend of the hybrid shows a surface, growing from the bulb to the box', () => {
  const u = { uEpsilon: 0.0008, uMaxSteps: 80, uIterations: 8, uPower: 8, uBailout: 2, uMboxScale: 2 };
  const d = TYPES_3D['hybrid-bulbox'].cameraDistance;
  const cam = [0, d * Math.sin(0.3), d * Math.cos(0.3)];
  const share = (de, v) => {
    let hits = 0;
    for (let y = 0; y < 18; y++) {
      for (let x = 0; x < 32; x++) {
        const { ro, rd } = cameraRay([(x + 0.5) / 32, (y + 0.5) / 18], [32, 18], cam, [0, 0, 0], 1.2);
        hits += march(de, v, ro, rd, 200).hit;
      }
    }
    return hits / 576;
  };
  const blends = [0, 0.25, 0.5, 0.75, 0.9, 0.95, 1];
  const shares = blends.map((b) => share(DE['hybrid-bulbox'], { ...u, uBlend: b }));
  const report = blends.map((b, i) => `${b}: ${(shares[i] * 100).toFixed(1)}%`).join(', ');
  shares.forEach((s, i) => assert.ok(s > 0, `blend ${blends[i]} shows nothing (${report})`));
  assert.ok(shares[2] >= 2 * shares[0] && Math.min(...shares.slice(3, 6)) >= shares[6] / 4, `the box grows in only at the end (${report})`);
  assert.equal(shares[6], share(DE.mandelbox, { ...u, uScale: 2 }), 'blend 1 is the box');
});

// The swell puts the hybrid's surface beyond the bulb's escape sphere, where the mix alone is a
// sphere that no power changes. The Bulb power carves its lobes' gaps into it there: at the seed's
// power most of the surface the seed camera sees is the mix's alone (the look the type had before
// the power acted), and each position of the slider carves it elsewhere.
test("the hybrid's bulb power carves a few gaps into the swelled surface, each power its own", () => {
  const mix = (p, v) => {
    const B = v.uBailout;
    const gap = Math.hypot(0.5 * B * Math.log(B), Math.hypot(...p) - B);
    return gap * (1 - v.uBlend) + DE.mandelbox(p, { ...v, uScale: v.uMboxScale }) * v.uBlend - v.uBlend * (1 - v.uBlend) * 4;
  };
  const d = TYPES_3D['hybrid-bulbox'].cameraDistance;
  const cam = [0, d * Math.sin(0.3), d * Math.cos(0.3)];
  for (const seed of [42, 7, 1234, 2026]) {
    const s = TYPES_3D['hybrid-bulbox'].seed(makeRng(seed));
    const u = { uEpsilon: s.epsilon, uMaxSteps: s.maxSteps, uIterations: s.iterations, uPower: s.uPower, uBailout: s.uBailout,
      uMboxScale: s.uMboxScale, uBlend: s.uBlend, uCamFov: 1.2, uResolution: [48, 27] };
    const surface = [];
    for (let y = 0; y < 27; y++) {
      for (let x = 0; x < 48; x++) {
        const { ro, rd } = cameraRay([(x + 0.5) / 48, (y + 0.5) / 27], [48, 27], cam, [0, 0, 0], 1.2);
        const m = march(DE['hybrid-bulbox'], u, ro, rd, 200);
        if (m.hit) surface.push(ro.map((c, i) => c + rd[i] * m.t));
      }
    }
    assert.ok(surface.length > 100 && surface.every((p) => Math.hypot(...p) > u.uBailout), `seed ${seed}: the surface lies beyond the escape sphere`);
    // As the normal's taps see it, which shade the carving.
    const carving = (power) => surface.map((p) => DE['hybrid-bulbox'](p, { ...u, uPower: power }, 0, u.uEpsilon, true) - mix(p, u));
    const own = carving(u.uPower);
    const carved = own.filter((c) => c > 0).length / surface.length;
    assert.ok(own.every((c) => c >= 0), `seed ${seed}: the carving only cuts in`);
    assert.ok(carved > 0 && carved < 0.15, `seed ${seed}: ${(carved * 100).toFixed(1)}% of the surface carved at the seed's power ${u.uPower}`);
    for (const power of [2, 9, 16]) {
      const moved = carving(power).filter((c, i) => Math.abs(c - own[i]) > 1e-4).length;
      assert.ok(moved > 0, `seed ${seed}: power ${power} carves where the seed's power does`);
    }
  }
});

// The program reads the carving threshold and the estimate on the escape sphere from uniforms the
// page computes once a frame, from the power and the escape radius: the material's first block and
// every push carry the reference's values, across both sliders' ranges.
test("the hybrid's push carries the lobe threshold and escape-sphere estimate of its power and escape radius", () => {
  const hybrid = FRACTAL_SPECS['hybrid-bulbox'];
  const block = hybrid.own(THREE);
  const want = (u) => [hybridLobeTop(u), hybridEscapeGap(u)];
  const near = (got, ref, label) => got.forEach((g, i) => assert.ok(Math.abs(g - ref[i]) <= 1e-12 * Math.abs(ref[i]), `${label}: ${got} for ${ref}`));
  near([block.uLobeTop.value, block.uEscapeGap.value], want({ uPower: 8, uBailout: 2 }), 'the first block');
  for (const uPower of [2, 7.35, 8, 9, 16]) {
    for (const uBailout of [1.5, 2, 6]) {
      hybrid.push(block, { uBlend: 0.5, uMboxScale: 2, uPower, uBailout });
      near([block.uLobeTop.value, block.uEscapeGap.value], want({ uPower, uBailout }), `power ${uPower}, escape radius ${uBailout}`);
    }
  }
});

// Both fields have gradients up to sqrt(3) times the frequency long, so a step of the field over any
// smaller multiple can jump through a thin shell and show the wall behind it.
test('the pseudo-Kleinian folds no deeper than a pixel: the camera search and the reference agree at every distance', () => {
  const p = { epsilon: 0.0008, iterations: 14, maxSteps: 96, uScale: 1.3505519, uSphereScale: 0.2120726 };
  const u = { uEpsilon: p.epsilon, uIterations: p.iterations, uScale: p.uScale, uSphereScale: p.uSphereScale, uCamFov: 1.2 };
  let cut = 0;
  for (let i = 0; i < 200; i++) {
    const pos = [Math.sin(i * 1.3) * 3, Math.cos(i * 0.7) * 2.5, Math.sin(i * 2.1) * 3.5];
    for (const t of [0, 1, 10, 25]) {
      const ref = DE['pseudo-kleinian'](pos, u, t);
      assert.ok(Math.abs(pseudoKleinianDE(pos, p, t * detailAngle(1.2)) - ref) <= 1e-12 * Math.max(1, Math.abs(ref)), `${pos} at ${t}`);
      if (t === 0) assert.equal(ref, DE['pseudo-kleinian'](pos, u));
      else cut += ref !== DE['pseudo-kleinian'](pos, u);
    }
  }
  assert.ok(cut > 100, `the detail cuts the fold at a distance (${cut} of 600 samples)`);
});

test('the minimal-surface step never outruns the field, and no ray passes through a shell', () => {
  assert.match(FRACTAL_SPECS['tpms-schwarz'].fragment, /\/ \(uFreq \* 1\.7320508\)/, 'the program divides as the reference does');
  let seed = 11;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  for (const kind of [0, 1]) {
    const u = { uEpsilon: 0.0008, uFreq: 2.5, uThick: 0.1, uTpmsKind: kind };
    for (let k = 0; k < 4000; k++) {
      const p = [rnd(), rnd(), rnd()].map((c) => c * 10);
      const q = p.map((c) => c + (rnd() - 0.5) * 0.02);
      const gap = Math.hypot(...p.map((c, i) => c - q[i]));
      assert.ok(Math.abs(DE.tpms(p, u) - DE.tpms(q, u)) <= gap * (1 + 1e-6), `kind ${kind} at ${p}: steeper than distance`);
    }
  }
  // A thin shell (Thickness 0.03) from each type's start camera: no ray leaves a shell again
  // before its hit, as it does when a step outruns the field.
  for (const [id, kind] of [['tpms-schwarz', 0], ['tpms-gyroid', 1]]) {
    const u = { uEpsilon: 0.0008, uFreq: 2, uThick: 0.03, uTpmsKind: kind, uMaxSteps: 80 };
    const d = TYPES_3D[id].cameraDistance({ uFreq: 2 });
    const cam = [0, d * Math.sin(0.3), d * Math.cos(0.3)];
    const field = ([x, y, z]) => Math.abs(kind === 0 ? Math.cos(2 * x) + Math.cos(2 * y) + Math.cos(2 * z)
      : Math.sin(2 * x) * Math.cos(2 * y) + Math.sin(2 * y) * Math.cos(2 * z) + Math.sin(2 * z) * Math.cos(2 * x));
    let through = 0;
    for (let y = 0; y < 18; y++) {
      for (let x = 0; x < 32; x++) {
        const { ro, rd } = cameraRay([(x + 0.5) / 32, (y + 0.5) / 18], [32, 18], cam, [0, 0, 0], 1.2);
        const r = march(DE.tpms, u, ro, rd, 256);
        let entered = false;
        for (let t = 0; r.hit && t < r.t; t += 0.001) {
          const inside = field(ro.map((c, k) => c + rd[k] * t)) < u.uThick;
          if (entered && !inside) {
            through++;
            break;
          }
          entered ||= inside;
        }
      }
    }
    assert.equal(through, 0, `${id}: ${through} of 576 rays passed through a shell`);
  }
});

// The hit threshold: the starting ε grants one pixel's footprint (capped at 0.05) as before; ε
// scales the footprint and its cap by the square root of its ratio to the starting one, never past
// FOOTPRINT_LIMIT, and never falls under ε itself.
test('the surface threshold scales the footprint it grants', () => {
  const a = 0.003;
  const cases = [
    // t, ε, starting ε, threshold
    [4, 0.0008, 0.0008, 0.012], [30, 0.0008, 0.0008, 0.05], [0.1, 0.0008, 0.0008, 0.0008],
    [4, 0.0032, 0.0008, 0.024], [30, 0.0032, 0.0008, 0.1], [4, 0.0002, 0.0008, 0.006],
    [30, 0.01, 0.001, 0.05 * Math.sqrt(10)], [30, 0.02, 0.001, FOOTPRINT_LIMIT], [0.01, 0.005, 0.0008, 0.005],
  ];
  for (const [t, eps, ref, want] of cases) assert.ok(close(hitThreshold(t, a, eps, ref), want, 1e-12), `t ${t}, ε ${eps}: ${hitThreshold(t, a, eps, ref)}`);
});

test('the reference camera and march follow the tracer rules', () => {
  const a = cameraRay([0.8, 0.3], [500, 300], [0, 1, 4], [0, 0, 0], 1.2).rd;
  const b = cameraRay([0.8, 0.3], [1000, 600], [0, 1, 4], [0, 0, 0], 1.2).rd;
  assert.deepEqual(a, b, 'only the aspect matters');
  assert.ok(close(1 / Math.tan(0.6), 1.4616959));
  const u = { uEpsilon: 0.001, uPower: 8, uBailout: 2, uIterations: 10, uMaxSteps: 0 };
  assert.equal(march(DE.mandelbulb, u, [0, 0, 4], [0, 0, -1]).hit, false, 'no steps, no hit');
  const inside = march(DE['tpms-gyroid'], { uEpsilon: 0.001, uFreq: 2, uThick: 0.15, uTpmsKind: 1, uMaxSteps: 80 }, [0, 0, 0], [1, 0, 0]);
  assert.deepEqual([inside.hit, inside.steps], [true, 0]);
  assert.deepEqual(hslToRgb(0.3, 0, 0.4), [0.4, 0.4, 0.4]);
  const [r, g, bl] = hslToRgb(0.58, 0.85, 0.55);
  assert.ok(close(r, 0.1675) && close(g, 0.5653) && close(bl, 0.9325));
  const wrapped = hslToRgb(1.3, 0.8, 0.5);
  hslToRgb(0.3, 0.8, 0.5).forEach((c, i) => assert.ok(close(c, wrapped[i]), 'hue 1.3 colours like 0.3'));
});

test('outside their bounding volumes the box and bulb estimates stay above every hit threshold', () => {
  // The largest threshold the hit test grants is FOOTPRINT_LIMIT; the programs' volumes keep more.
  let seed = 7;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  // The cube's margin: half a unit while the footprint cap is under 0.09, a unit above it.
  for (const [S, margin, least] of [-1.5, -1.1, 1.05, 1.2, 1.5, 2, 2.5, 3].flatMap((S) => [[S, 0.5, 0.09], [S, 1, FOOTPRINT_LIMIT]])) {
    const half = (2 * (Math.abs(S) + 1)) / (Math.abs(S) - 1) + margin;
    for (const it of [1, 2, 4, 8, 12, 16]) {
      for (let k = 0; k < 2000; k++) {
        // A point just outside a face, edge or corner of the cube.
        const p = [rnd(), rnd(), rnd()].map((c) => (2 * c - 1) * half);
        const axis = Math.floor(rnd() * 3);
        p[axis] = Math.sign(rnd() - 0.5) * half * (1 + rnd() * 0.2);
        if (k % 2) for (let j = 0; j < 3; j++) if (rnd() < 0.5) p[j] = Math.sign(p[j]) * half * (1 + rnd() * 0.05);
        const d = DE.mandelbox(p, { uScale: S, uIterations: it, uEpsilon: 0.01 });
        assert.ok(d >= least + 0.01, `scale ${S}, margin ${margin}, ${it} passes, at ${p}: ${d}`);
      }
    }
  }
  for (const B of [1.41, 1.5, 2, 6]) {
    for (const r of [B * 1.0001, B * 1.5, 40]) {
      const d = DE.mandelbulb([r * 0.6, -r * 0.8, 0], { uPower: 8, uBailout: B, uIterations: 10, uEpsilon: 0.01 });
      assert.ok(d >= FOOTPRINT_LIMIT + 0.01, `bailout ${B} at ${r}: ${d}`);
    }
  }
});

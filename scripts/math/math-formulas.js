// The formula library: for every render type its title, its governing formula in LaTeX, the
// range it is swept over, a plain-text description, the symbols with the scene parameter each
// stands for, and a template of the formula with live values filled in. It also turns scene
// values into display text. Pure data and functions: no imports, no state, no DOM.

// LaTeX is written raw, so a backslash in the source is a backslash in the string.
const L = String.raw;

const RECORDS = {
  archimedean: {
    title: 'Archimedean Spiral',
    formula: L`r = a + b\,\theta`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    symbols: [
      { glyph: L`a`, path: 'params.a', label: 'seed offset', fixed: true },
      { glyph: L`b`, path: 'params.b', label: 'Spacing' },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns' },
    ],
    evaluated: L`r = {{a}} + {{b}}\,\theta`,
  },
  logarithmic: {
    title: 'Logarithmic Spiral',
    formula: L`r = a\, e^{b\,\theta}`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    symbols: [
      { glyph: L`a`, path: 'params.a', label: 'seed scale', fixed: true },
      { glyph: L`b`, path: 'params.b', label: 'Growth' },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns' },
    ],
    evaluated: L`r = {{a}}\, e^{{{b}}\,\theta}`,
  },
  fermat: {
    title: 'Fermat Spiral',
    formula: L`r^2 = a^2\,\theta`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    symbols: [
      { glyph: L`a`, path: 'params.a', label: 'seed scale', fixed: true },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns' },
    ],
    evaluated: L`r = {{a}} \sqrt{\theta}`,
  },
  hyperbolic: {
    title: 'Hyperbolic Spiral',
    formula: L`r = \dfrac{a}{\theta}`,
    sweep: L`\theta \in [\theta_{\min},\, \text{Reach}]`,
    symbols: [
      { glyph: L`a`, path: 'params.a', label: 'Pull' },
      { glyph: L`\text{Reach}`, path: 'params.thetaMax', label: 'Reach' },
    ],
    evaluated: L`r = \dfrac{{{a}}}{\theta}`,
  },
  phyllotaxis: {
    title: 'Phyllotaxis (Vogel)',
    formula: L`r = c\sqrt{n}, \quad \theta = n\,(\varphi + \delta)`,
    sweep: L`n = 0, 1, 2, \ldots`,
    symbols: [
      { glyph: L`c`, path: 'params.c', label: 'seed scale', fixed: true },
      { glyph: L`\delta`, path: 'params.drift', label: 'Angle drift' },
    ],
    evaluated: L`\theta = n\,(\varphi + {{drift}})`,
  },
  rose: {
    title: 'Rose Curve (coiled)',
    formula: L`r = g\,\theta\,(0.6 + 0.4\cos(k\,\theta))`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    symbols: [
      { glyph: L`k`, path: 'params.k', label: 'Petals (k)' },
      { glyph: L`g`, path: 'params.growth', label: 'Growth' },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns' },
    ],
    evaluated: L`r = {{growth}}\,\theta\,(0.6 + 0.4\cos({{k}}\,\theta))`,
  },
  'multi-arm': {
    title: 'Multi-arm Logarithmic',
    formula: L`r_i = a\, e^{b\,\theta}, \quad \phi_i = \dfrac{2\pi\,i}{N}`,
    sweep: L`i = 0, 1, \ldots, N-1; \quad \theta \in [0,\, \text{turns} \cdot 2\pi]`,
    symbols: [
      { glyph: L`N`, path: 'params.arms', label: 'Arms' },
      { glyph: L`b`, path: 'params.b', label: 'Growth' },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns' },
    ],
    evaluated: L`r = a\,e^{{{b}}\,\theta}, \quad N = {{arms}}`,
  },
  'fractal-phyllotaxis': {
    title: 'Fractal Phyllotaxis',
    formula: L`r_{outer} = c_O\sqrt{i},\; r_{inner} = c_I\sqrt{j}\;(\text{for each outer point})`,
    symbols: [
      { glyph: L`N_O`, path: 'params.nOuter', label: 'Outer count' },
      { glyph: L`N_I`, path: 'params.nInner', label: 'Inner count' },
      { glyph: L`s`, path: 'params.innerScale', label: 'Inner size' },
      { glyph: L`\delta_I`, path: 'params.driftInner', label: 'Inner drift' },
    ],
    evaluated: L`N_O = {{nOuter}}, \; N_I = {{nInner}}, \; s = {{innerScale}}`,
  },
  'fractal-rose': {
    title: 'Fractal Rose',
    formula: L`r = a\,\cos(k\,\theta); \;\;\text{child}_i \to \text{scale} \cdot s,\; \text{rotate} \cdot \text{twist}`,
    symbols: [
      { glyph: L`k`, path: 'params.k', label: 'Petals (k)' },
      { glyph: L`s`, path: 'params.shrink', label: 'Child scale' },
      { glyph: L`\text{twist}`, path: 'params.rotInc', label: 'Twist' },
    ],
    evaluated: L`k = {{k}}, \; s = {{shrink}}, \; \text{twist} = {{rotInc}}`,
  },
  'pythagoras-tree': {
    title: 'Pythagoras Tree',
    formula: L`\text{child}_{L,R}: \text{size} \cdot (\cos\alpha,\, \sin\alpha)\,\text{spread}`,
    symbols: [
      { glyph: L`\alpha`, path: 'params.angle', label: 'Branch angle' },
      { glyph: L`\tau`, path: 'params.twist', label: 'Per-level twist' },
      { glyph: L`\theta_0`, path: 'params.roll', label: 'Trunk tilt' },
      { glyph: L`\text{spread}`, path: 'params.spread', label: 'Size spread' },
    ],
    evaluated: L`\alpha = {{angle}}, \; \tau = {{twist}}, \; \theta_0 = {{roll}}`,
  },
  'recursive-log-spiral': {
    title: 'Recursive Log Spiral',
    formula: L`r = a\, e^{b\,\theta}; \;\; \text{child}_i: \text{scale} \cdot s,\; \text{rotate} \cdot (\theta_i + \text{twist})`,
    symbols: [
      { glyph: L`b`, path: 'params.growth', label: 'Growth b' },
      { glyph: L`B`, path: 'params.branches', label: 'Branches' },
      { glyph: L`s`, path: 'params.shrink', label: 'Child scale' },
      { glyph: L`\tau`, path: 'params.twist', label: 'Twist' },
      { glyph: L`\text{turns}`, path: 'params.turns', label: 'Arc (turns)' },
    ],
    evaluated: L`r = a\, e^{{{growth}}\,\theta}, \; B = {{branches}}, \; s = {{shrink}}`,
  },
  'apollonian-gasket': {
    title: 'Apollonian Gasket',
    formula: L`(k_1 + k_2 + k_3 + k_4)^2 = 2\,(k_1^2 + k_2^2 + k_3^2 + k_4^2)`,
    sweep: L`k_4 = k_1 + k_2 + k_3 \pm 2\sqrt{k_1 k_2 + k_2 k_3 + k_3 k_1}`,
    symbols: [
      { glyph: L`R`, path: 'params.radius', label: 'Outer radius' },
      { glyph: L`d`, path: 'params.depth', label: 'Recursion depth' },
      { glyph: L`\omega`, path: 'params.wobble', label: 'Wobble' },
    ],
    evaluated: L`R = {{radius}}, \; d = {{depth}}, \; \omega = {{wobble}}`,
  },
  'svg-fractal': {
    title: 'SVG Fractal (L-system)',
    formula: L`S_{n+1} = \text{rule}(S_n)`,
    sweep: L`S_0 = \text{seed shape}; \;\; n = 0, 1, \ldots, d`,
    symbols: [
      { glyph: L`d`, path: 'params.depth', label: 'Iterations' },
      { glyph: L`\text{rule}`, path: 'params.ruleIdx', label: 'Rule index' },
    ],
    evaluated: L`d = {{depth}}`,
  },
  julia: {
    title: 'Julia Set',
    formula: L`z_{n+1} = z_n^2 + c, \quad c = c_{Re} + i\, c_{Im}`,
    sweep: L`\text{escape if } |z_n| > 2; \;\; n \le N_{\max}`,
    symbols: [
      { glyph: L`c_{Re}`, path: 'params.cRe', label: 'c real' },
      { glyph: L`c_{Im}`, path: 'params.cIm', label: 'c imag' },
      { glyph: L`N_{\max}`, path: 'params.iters', label: 'Iterations' },
      { glyph: L`\text{zoom}`, path: 'params.zoom', label: 'Complex zoom' },
    ],
    evaluated: L`c = {{cRe}} + {{cIm}}\,i, \;\; N_{\max} = {{iters}}`,
  },
  mandelbulb: {
    title: 'Mandelbulb (3D)',
    formula: L`\mathbf{v} \to \mathbf{v}^n + \mathbf{c}, \quad n = \text{power}`,
    sweep: L`\mathbf{v}^n = r^n\,\big(\sin(n\theta)\cos(n\phi),\, \sin(n\theta)\sin(n\phi),\, \cos(n\theta)\big)`,
    symbols: [
      { glyph: L`n`, path: 'params.power', label: 'Power' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
      { glyph: L`B`, path: 'params.bailout', label: 'Bailout' },
    ],
    evaluated: L`\mathbf{v} \to \mathbf{v}^{{{power}}} + \mathbf{c}, \;\; |\mathbf{v}| > {{bailout}}`,
  },
  mandelbox: {
    title: 'Mandelbox (3D)',
    formula: L`\mathbf{v} \to s\,\text{ballFold}(\text{boxFold}(\mathbf{v})) + \mathbf{c}`,
    sweep: L`\text{boxFold:}\; v_i \to \operatorname{clamp}(v_i,-1,1)\cdot 2 - v_i`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{v} \to {{uScale}}\,\text{ballFold}(\text{boxFold}(\mathbf{v})) + \mathbf{c}`,
  },
  menger: {
    title: 'Menger Sponge (3D)',
    formula: L`C_{n+1} = C_n \setminus \bigcup_i (\text{cross-cube}_i)`,
    sweep: L`D = \dfrac{\log 20}{\log 3} \approx 2.727`,
    symbols: [
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`N = {{iterations}}`,
  },
  'quaternion-julia': {
    title: 'Quaternion Julia (3D)',
    formula: L`q \to q^2 + \mathbf{c}, \quad q = w + x\,i + y\,j + z\,k \in \mathbb{H}`,
    sweep: L`\text{slice at fixed}\; w = \text{sliceW};\;\; |q| > B \Rightarrow \text{escape}`,
    symbols: [
      { glyph: L`c_x`, path: 'params.cx', label: 'c.x' },
      { glyph: L`c_y`, path: 'params.cy', label: 'c.y' },
      { glyph: L`c_z`, path: 'params.cz', label: 'c.z' },
      { glyph: L`c_w`, path: 'params.cw', label: 'c.w' },
      { glyph: L`w`, path: 'params.sliceW', label: 'Slice w' },
      { glyph: L`B`, path: 'params.bailout', label: 'Bailout' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{c} = ({{cx}},\, {{cy}},\, {{cz}},\, {{cw}}), \;\; w = {{sliceW}}`,
  },
  'kifs-tetra': {
    title: 'KIFS Tetra (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{DE} = (|\mathbf{p}| - 1)\cdot s^{-N}`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`o_x`, path: 'params.offX', label: 'Offset x' },
      { glyph: L`o_y`, path: 'params.offY', label: 'Offset y' },
      { glyph: L`o_z`, path: 'params.offZ', label: 'Offset z' },
      { glyph: L`\theta_{xz}`, path: 'params.rotXZ', label: 'Rot xz' },
      { glyph: L`\theta_{yz}`, path: 'params.rotYZ', label: 'Rot yz' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'kifs-octa': {
    title: 'KIFS Octa (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{Octa preset adds an}\; x\text{–}z\;\text{rotation (≈} \pi/2 \text{)}`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`o_x`, path: 'params.offX', label: 'Offset x' },
      { glyph: L`o_y`, path: 'params.offY', label: 'Offset y' },
      { glyph: L`o_z`, path: 'params.offZ', label: 'Offset z' },
      { glyph: L`\theta_{xz}`, path: 'params.rotXZ', label: 'Rot xz' },
      { glyph: L`\theta_{yz}`, path: 'params.rotYZ', label: 'Rot yz' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'kifs-cube': {
    title: 'KIFS Cube (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{Cube preset uses larger}\; s \;\text{(≈3) + a}\; y\text{–}z\;\text{rotation}`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`o_x`, path: 'params.offX', label: 'Offset x' },
      { glyph: L`o_y`, path: 'params.offY', label: 'Offset y' },
      { glyph: L`o_z`, path: 'params.offZ', label: 'Offset z' },
      { glyph: L`\theta_{xz}`, path: 'params.rotXZ', label: 'Rot xz' },
      { glyph: L`\theta_{yz}`, path: 'params.rotYZ', label: 'Rot yz' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'pseudo-kleinian': {
    title: 'Pseudo-Kleinian (3D)',
    formula: L`\text{box fold + sphere fold + scale, alternating}`,
    sweep: L`\text{box fold:}\; \mathbf{z} \to 2\,\operatorname{clamp}(\mathbf{z}, -\mathbf{c}, \mathbf{c}) - \mathbf{z}, \;\; \mathbf{c} = (1,1,1.3)`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`s_{\circ}`, path: 'params.uSphereScale', label: 'Sphere fold' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`s = {{uScale}}, \; s_{\circ} = {{uSphereScale}}, \; N = {{iterations}}`,
  },
  'sierpinski-tet': {
    title: 'Sierpinski Tetrahedron (3D)',
    formula: L`\mathbf{p} \to s\,\mathbf{p} - \mathbf{o}\,(s-1)`,
    sweep: L`\text{reflect across}\; x+y=0,\; x+z=0,\; y+z=0; \;\; D = \dfrac{\log 4}{\log 2} = 2`,
    symbols: [
      { glyph: L`s`, path: 'params.uScale', label: 'Scale' },
      { glyph: L`o_x`, path: 'params.offX', label: 'Offset X' },
      { glyph: L`o_y`, path: 'params.offY', label: 'Offset Y' },
      { glyph: L`o_z`, path: 'params.offZ', label: 'Offset Z' },
      { glyph: L`\tau`, path: 'params.uTwist', label: 'Twist' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`\mathbf{p} \to {{uScale}}\,\mathbf{p} - ({{offX}}, {{offY}}, {{offZ}})\,({{uScale}} - 1)`,
  },
  'apollonian-3d': {
    title: 'Apollonian 3D',
    formula: L`\mathbf{p} \to k\,\mathbf{p} / |\mathbf{p}|^2, \quad k = K`,
    sweep: L`\text{modular fold:}\; \mathbf{p} \to -1 + 2\,\operatorname{frac}\!\big(\tfrac{1}{2}\mathbf{p} + \tfrac{1}{2}\big)`,
    symbols: [
      { glyph: L`K`, path: 'params.uK', label: 'Inversion K' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`K = {{uK}}, \;\; N = {{iterations}}`,
  },
  'tpms-schwarz': {
    title: 'TPMS Schwarz P',
    formula: L`\cos(f\,x) + \cos(f\,y) + \cos(f\,z) = 0`,
    sweep: L`\text{rendered as a shell of thickness}\; \pm t`,
    symbols: [
      { glyph: L`f`, path: 'params.uFreq', label: 'Frequency' },
      { glyph: L`t`, path: 'params.uThick', label: 'Thickness' },
    ],
    evaluated: L`\cos({{uFreq}}\,x) + \cos({{uFreq}}\,y) + \cos({{uFreq}}\,z) = 0, \;\; t = {{uThick}}`,
  },
  'tpms-gyroid': {
    title: 'TPMS Gyroid',
    formula: L`\sin(f\,x)\cos(f\,y) + \sin(f\,y)\cos(f\,z) + \sin(f\,z)\cos(f\,x) = 0`,
    sweep: L`\text{chiral — no mirror symmetry; rendered as a shell of thickness}\; \pm t`,
    symbols: [
      { glyph: L`f`, path: 'params.uFreq', label: 'Frequency' },
      { glyph: L`t`, path: 'params.uThick', label: 'Thickness' },
    ],
    evaluated: L`f = {{uFreq}}, \;\; t = {{uThick}}`,
  },
  'hybrid-bulbox': {
    title: 'Hybrid Bulb-Box (3D)',
    formula: L`\text{DE}(\mathbf{p}) = (1-t)\,\text{DE}_{\text{bulb}}(\mathbf{p}) + t\,\text{DE}_{\text{box}}(\mathbf{p})`,
    sweep: L`t = 0 \Rightarrow \text{pure Mandelbulb}; \;\; t = 1 \Rightarrow \text{pure Mandelbox}`,
    symbols: [
      { glyph: L`t`, path: 'params.uBlend', label: 'Blend (Bulb↔Box)' },
      { glyph: L`n`, path: 'params.uPower', label: 'Bulb power' },
      { glyph: L`s`, path: 'params.uMboxScale', label: 'Box scale' },
      { glyph: L`B`, path: 'params.uBailout', label: 'Bulb bailout' },
      { glyph: L`N`, path: 'params.iterations', label: 'Iterations' },
    ],
    evaluated: L`t = {{uBlend}}, \;\; n = {{uPower}}, \;\; s = {{uMboxScale}}`,
  },
  'test-3d-screen': {
    title: 'Test 3D Screen',
    formula: L`(R, G, B) = (\sin x, \sin y, \sin z)`,
    symbols: [],
    note: 'Validation stub — no user-driven math parameters.',
  },
  'scope-oscilloscope': {
    title: 'Oscilloscope',
    formula: L`x(t), \quad t = n / f_s \;\; (f_s = 48\,\text{kHz})`,
    sweep: L`n \in [\,\text{start},\; \text{start} + N\,]`,
    symbols: [
      { glyph: L`N`, path: 'params.timeScale', label: 'Samples shown' },
      { glyph: L`A`, path: 'params.amplitude', label: 'Amplitude' },
      { glyph: L`\text{trig}`, path: 'params.trigger', label: 'Trigger mode' },
      { glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true },
    ],
    evaluated: L`N = {{timeScale}}\;\text{samples}, \quad A = {{amplitude}}`,
  },
  'scope-lissajous': {
    title: 'Lissajous (X-Y)',
    formula: L`x = A\sin(a\,t + \delta), \quad y = B\sin(b\,t)`,
    sweep: L`\text{app: } (x, y) = (L[n],\; R[n])`,
    symbols: [
      { glyph: L`N`, path: 'params.timeScale', label: 'Samples' },
      { glyph: L`A`, path: 'params.amplitude', label: 'Amplitude' },
      { glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true },
    ],
    evaluated: L`N = {{timeScale}}, \quad A = {{amplitude}}`,
  },
  'scope-spectrum': {
    title: 'Spectrum',
    formula: L`X(k) = \sum_{n=0}^{N-1} x[n]\,e^{-i\,2\pi k n / N}`,
    sweep: L`\text{bar height} \propto |X(k)|`,
    symbols: [
      { glyph: L`B`, path: 'params.barCount', label: 'Bars' },
      { glyph: L`g`, path: 'params.gain', label: 'Gain' },
      { glyph: L`\text{log}`, path: 'params.logFreq', label: 'Log frequency' },
      { glyph: L`\text{curve}`, path: 'params.style', label: 'Curve (vs bars)' },
      { glyph: L`w`, path: 'params.width', label: 'Width', fixed: true },
      { glyph: L`h`, path: 'params.height', label: 'Height', fixed: true },
    ],
    evaluated: L`B = {{barCount}}\;\text{bars}, \quad g = {{gain}}`,
  },
  'scope-harmonograph': {
    title: 'Harmonograph',
    formula: L`x(\theta) = \sin(a\theta + p_1)\,e^{-d\theta}, \quad y(\theta) = \sin(b\theta + p_2)\,e^{-d\theta}`,
    sweep: L`\theta \in [\,0,\; \text{cycles}\cdot 2\pi\,]`,
    symbols: [
      { glyph: L`a`, path: 'params.a', label: 'Freq A' },
      { glyph: L`b`, path: 'params.b', label: 'Freq B' },
      { glyph: L`p_1`, path: 'params.p1', label: 'Phase A' },
      { glyph: L`p_2`, path: 'params.p2', label: 'Phase B' },
      { glyph: L`d`, path: 'params.decay', label: 'Decay' },
      { glyph: L`\text{cycles}`, path: 'params.cycles', label: 'Steps' },
    ],
    evaluated: L`a = {{a}}, \;\; b = {{b}}, \;\; d = {{decay}}`,
  },
};

function deepFreeze(v) {
  if (v && typeof v === 'object' && !Object.isFrozen(v)) {
    for (const k of Object.keys(v)) deepFreeze(v[k]);
    Object.freeze(v);
  }
  return v;
}

/**
 * Formula records by render type id; read-only. The table has no prototype, so an id such as
 * "constructor" finds no record rather than an inherited member.
 */
export const MATH_FORMULAS = deepFreeze(Object.assign(Object.create(null), RECORDS));

const isObject = (v) => v !== null && typeof v === 'object';

/**
 * The value at a dot path ("params.b") inside `state`, as it is stored, or null when a step
 * of the path is missing or not an object.
 */
export function resolvePath(state, path) {
  if (state === null || state === undefined || typeof path !== 'string' || path === '') return null;
  let cur = state;
  for (const seg of path.split('.')) {
    if (!isObject(cur)) return null;
    cur = cur[seg];
  }
  return cur === undefined ? null : cur;
}

const DASH = '—';

/**
 * The display text of a live value: "—" for anything but a finite number, "0" for either zero,
 * the exponential form d.dde±x outside [0.001, 1000), else three significant digits. Rounding
 * works on the exact binary value, ties away from zero.
 */
export function fmt(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DASH;
  if (value === 0) return '0';
  const a = Math.abs(value);
  if (a >= 1000 || a < 0.001) return value.toExponential(2);
  // Past 999.5 the three digits round up to 1000, which toPrecision writes as 1.00e+3.
  return value.toPrecision(3);
}

const TOKEN = /\{\{(\w+)\}\}/g;
const own = (o, k) => isObject(o) && Object.prototype.hasOwnProperty.call(o, k);

/**
 * The template with every {{name}} token replaced by the formatted own value of that name in
 * `values` ("—" when the name has none); text outside tokens stays. Not a string gives "".
 */
export function substituteEvaluated(template, values) {
  if (typeof template !== 'string') return '';
  return template.replace(TOKEN, (_, name) => fmt(own(values, name) ? values[name] : null));
}

/**
 * A map from each symbol's last path segment to its value in `state`, for one formula record;
 * a later symbol with the same segment wins. Symbols without a string path are skipped.
 */
export function resolveSymbols(entry, state) {
  const out = Object.create(null);
  if (!entry || !Array.isArray(entry.symbols)) return out;
  for (const sym of entry.symbols) {
    if (typeof sym?.path !== 'string') continue;
    const segs = sym.path.split('.');
    out[segs[segs.length - 1]] = resolvePath(state, sym.path);
  }
  return out;
}

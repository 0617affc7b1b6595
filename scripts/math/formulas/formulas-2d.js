// The formula records of the 2D types: the spirals, then the recursive and escape-time
// fractals, keyed by type id. Plain data; the formula library joins and freezes them.

// LaTeX is written raw, so a backslash in the source is a backslash in the string.
const L = String.raw;

export const FORMULAS_2D = {
  archimedean: {
    title: 'Archimedean Spiral',
    formula: L`r = a + b\,\theta`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    description:
      'Distance from center grows linearly with angle — the gap between successive arms stays constant.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'seed offset', fixed: true,
        desc: 'Starting radius at θ = 0, drawn by the seed. It opens a small hole at the centre before the arms begin; the curve is fitted to the view, so only its size next to b shows.',
      },
      {
        glyph: L`b`, path: 'params.b', label: 'Spacing',
        desc: 'Gap added per full revolution. Larger b → arms breathe apart, smaller b → arms hug.',
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns',
        desc: 'How many revolutions the curve makes. The figure is always fitted to the view, so more turns pack more, closer arms into the same circle.',
      },
    ],
    evaluated: L`r = {{a}} + {{b}}\,\theta`,
  },
  logarithmic: {
    title: 'Logarithmic Spiral',
    formula: L`r = a\, e^{b\,\theta}`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    description:
      'Each turn multiplies the radius by the same factor, so the curve looks alike at every scale, as in shells and galaxy arms. The seed picks whether it winds clockwise or counter-clockwise.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'seed scale', fixed: true,
        desc: 'Radius at θ = 0, drawn by the seed. It only scales the whole curve, and the figure is fitted to the view, so it leaves the picture unchanged.',
      },
      {
        glyph: L`b`, path: 'params.b', label: 'Growth',
        desc: 'Growth per radian: each full turn multiplies the radius by e^(2π·b). Larger b opens the spiral so the outer turn dominates; smaller b keeps the turns close in size.',
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns',
        desc: 'Number of revolutions drawn. With the figure fitted to the view by its outer turn, extra turns add ever smaller coils toward the centre.',
      },
    ],
    evaluated: L`r = {{a}}\, e^{{{b}}\,\theta}`,
  },
  fermat: {
    title: 'Fermat Spiral',
    formula: L`r^2 = a^2\,\theta`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    description:
      'The radius grows with the square root of the angle, so successive turns crowd closer together further out while the area between them stays equal. Points alternate between the two arms r = +a√θ and r = −a√θ.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'seed scale', fixed: true,
        desc: 'Scale drawn by the seed. It sizes both arms together, and the figure is fitted to the view, so it leaves the picture unchanged.',
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns',
        desc: 'How far the arms wind, in revolutions. More turns put more windings into the same fitted circle, and since r grows like √θ the outer windings sit ever closer.',
      },
    ],
    evaluated: L`r = {{a}} \sqrt{\theta}`,
  },
  hyperbolic: {
    title: 'Hyperbolic Spiral',
    formula: L`r = \dfrac{a}{\theta}`,
    sweep: L`\theta \in [\theta_{\min},\, \text{Reach}]`,
    description:
      'The radius is the inverse of the angle: the curve starts at its widest and winds ever tighter around the centre without ever reaching it. θ runs from a start angle drawn by the seed up to Reach.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'Pull',
        desc: 'The numerator of r = a/θ, which sizes the whole curve. The figure is fitted to the view at the value the seed drew, so Pull grows or shrinks the curve about its centre without changing its shape; Reach sets how far it winds.',
      },
      {
        glyph: L`\text{Reach}`, path: 'params.thetaMax', label: 'Reach',
        desc: 'The last angle drawn, in radians. A larger Reach adds more inner windings, each smaller than the last, around the centre that the curve approaches.',
      },
    ],
    evaluated: L`r = \dfrac{{{a}}}{\theta}`,
  },
  phyllotaxis: {
    title: 'Phyllotaxis (Vogel)',
    formula: L`r = c\sqrt{n}, \quad \theta = n\,(\varphi + \delta)`,
    sweep: L`n = 0, 1, 2, \ldots`,
    description:
      'The seed head of a sunflower: point n sits at radius c√n and at n times the golden angle, about 137.5°, so the points pack evenly and show interlocking spiral rows.',
    symbols: [
      {
        glyph: L`c`, path: 'params.c', label: 'seed scale', fixed: true,
        desc: 'Spacing drawn by the seed. It sizes the whole disc, and the figure is fitted to the view, so it leaves the picture unchanged.',
      },
      {
        glyph: L`\delta`, path: 'params.drift', label: 'Angle drift',
        desc: 'Added to the golden angle φ ≈ 137.5° (2.39996 rad) at every step. At zero the points pack evenly; a small drift moves the angle away from the golden angle and the pattern breaks into straight or curved spokes.',
      },
    ],
    evaluated: L`\theta = n\,(\varphi + {{drift}})`,
  },
  rose: {
    title: 'Rose Curve (coiled)',
    formula: L`r = g\,\theta\,(0.6 + 0.4\cos(k\,\theta))`,
    sweep: L`\theta \in [0,\, \text{turns} \cdot 2\pi]`,
    description:
      'A rose curve wound along a growing spiral: the radius grows with θ while the cosine term swells and pinches it k times per turn, so the coil carries petals that grow toward the outside.',
    symbols: [
      {
        glyph: L`k`, path: 'params.k', label: 'Petals (k)',
        desc: 'Petal frequency: how many times the radius swells per revolution. Higher k gives more, narrower lobes on every coil.',
      },
      {
        glyph: L`g`, path: 'params.growth', label: 'Growth',
        desc: 'How fast the radius grows per radian. It scales the whole coil: the figure is fitted to the view at the value the seed drew, so Growth enlarges or shrinks the coil without changing its shape.',
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns',
        desc: 'Number of revolutions of the coil. More turns pack more rings of petals into the same fitted circle.',
      },
    ],
    evaluated: L`r = {{growth}}\,\theta\,(0.6 + 0.4\cos({{k}}\,\theta))`,
  },
  'multi-arm': {
    title: 'Multi-arm Logarithmic',
    formula: L`r_i = a\, e^{b\,\theta}, \quad \phi_i = \dfrac{2\pi\,i}{N}`,
    sweep: L`i = 0, 1, \ldots, N-1; \quad \theta \in [0,\, \text{turns} \cdot 2\pi]`,
    description:
      'N copies of one logarithmic spiral, turned evenly by 2π/N about the centre, like the arms of a spiral galaxy. The arms are fitted to the view together, and each starts at its own place on the palette.',
    symbols: [
      {
        glyph: L`N`, path: 'params.arms', label: 'Arms',
        desc: 'How many arms, spaced 360°/N apart; the value is rounded to a whole number. More arms fill the disc with more, evenly spaced spirals.',
      },
      {
        glyph: L`b`, path: 'params.b', label: 'Growth',
        desc: 'Growth per radian of every arm: each turn multiplies the radius by e^(2π·b). Larger b makes the arms flare open; smaller b keeps them tightly wound.',
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Turns',
        desc: 'How many revolutions each arm makes. The view is fitted to the outer ends, so more turns add ever smaller coils near the centre.',
      },
    ],
    evaluated: L`r = a\,e^{{{b}}\,\theta}, \quad N = {{arms}}`,
  },
  'fractal-phyllotaxis': {
    title: 'Fractal Phyllotaxis',
    formula: L`r_{outer} = c_O\sqrt{i},\; r_{inner} = c_I\sqrt{j}\;(\text{for each outer point})`,
    description:
      'A phyllotaxis of phyllotaxes: an outer golden-angle spiral of points, each replaced by a small golden-angle disc of dots. Each disc turns with its place on the outer spiral, so the pattern repeats at two scales.',
    symbols: [
      {
        glyph: L`N_O`, path: 'params.nOuter', label: 'Outer count',
        desc: 'Number of outer points, each the centre of one small disc. More points fill the outer disc more densely; its size stays the same.',
      },
      {
        glyph: L`N_I`, path: 'params.nInner', label: 'Inner count',
        desc: 'Number of dots in each small disc. More dots make every floret denser without making it larger.',
      },
      {
        glyph: L`s`, path: 'params.innerScale', label: 'Inner size',
        desc: 'Radius of each small disc as a share of the outer radius. Larger values make neighbouring discs overlap into one texture; smaller ones leave separate florets.',
      },
      {
        glyph: L`\delta_I`, path: 'params.driftInner', label: 'Inner drift',
        desc: 'Offset added to the golden angle inside each small disc. At zero the dots pack evenly; any drift turns every floret into curved spokes.',
      },
    ],
    evaluated: L`N_O = {{nOuter}}, \; N_I = {{nInner}}, \; s = {{innerScale}}`,
  },
  'fractal-rose': {
    title: 'Fractal Rose',
    formula: L`r = a\,\cos(k\,\theta); \;\;\text{child}_i \to \text{scale} \cdot s,\; \text{rotate} \cdot \text{twist}`,
    description:
      'A rose of roses: the petal curve r = cos(kθ) is drawn, and a smaller rose is planted at the tip of every petal, again and again until the roses shrink below a few pixels.',
    symbols: [
      {
        glyph: L`k`, path: 'params.k', label: 'Petals (k)',
        desc: 'Petals of each rose. An odd k gives k petals and an even k gives 2k, and every petal tip carries a child rose.',
      },
      {
        glyph: L`s`, path: 'params.shrink', label: 'Child scale',
        desc: 'Size of each child rose next to its parent. Larger values crowd the children together and add more levels before they become too small to draw.',
      },
      {
        glyph: L`\text{twist}`, path: 'params.rotInc', label: 'Twist',
        desc: 'Extra turn, in radians, that each child rose gets against its petal. At zero the children line up with their petals; other values swirl each generation around.',
      },
    ],
    evaluated: L`k = {{k}}, \; s = {{shrink}}, \; \text{twist} = {{rotInc}}`,
  },
  'pythagoras-tree': {
    title: 'Pythagoras Tree',
    formula: L`\text{child}_{L,R}: \text{size} \cdot (\cos\alpha,\, \sin\alpha)\,\text{spread}`,
    description:
      "Each square carries a right triangle on its top edge, and a smaller square grows on each of the triangle's other two sides, with sides cos α and sin α times the parent. Repeated, the squares grow into a branching tree.",
    symbols: [
      {
        glyph: L`\alpha`, path: 'params.angle', label: 'Branch angle',
        desc: "The triangle's angle at its base, in radians. Near 0.79 (45°) the two branches are equal and the tree is symmetric; other angles make one side large and the other small, so the tree leans.",
      },
      {
        glyph: L`\tau`, path: 'params.twist', label: 'Per-level twist',
        desc: 'Turn added at every level, in radians. It bends the tree a little more with each generation, curling the branches into spirals.',
      },
      {
        glyph: L`\theta_0`, path: 'params.roll', label: 'Trunk tilt',
        desc: 'Tilt of the trunk square, in radians. It turns the whole tree about the foot of its trunk.',
      },
      {
        glyph: L`\text{spread}`, path: 'params.spread', label: 'Size spread',
        desc: 'Factor on the size of every child square. At 1 the squares close up as in the classic tree; below 1 gaps open and the tree thins out sooner.',
      },
    ],
    evaluated: L`\alpha = {{angle}}, \; \tau = {{twist}}, \; \theta_0 = {{roll}}`,
  },
  'recursive-log-spiral': {
    title: 'Recursive Log Spiral',
    formula: L`r = a\, e^{b\,\theta}; \;\; \text{child}_i: \text{scale} \cdot s,\; \text{rotate} \cdot (\theta_i + \text{twist})`,
    description:
      'A logarithmic-spiral arm that sprouts smaller copies of itself along its length; each copy sprouts again, up to six levels deep, giving a fern- or coral-like branching figure.',
    symbols: [
      {
        glyph: L`b`, path: 'params.growth', label: 'Growth b',
        desc: 'Growth per radian of every arm: the radius grows by e^(2π·b) per turn. Larger b gives open, sweeping arms; smaller b gives tight curls.',
      },
      {
        glyph: L`B`, path: 'params.branches', label: 'Branches',
        desc: 'How many child arms sprout from each arm, spaced along its length. More branches make a bushier figure.',
      },
      {
        glyph: L`s`, path: 'params.shrink', label: 'Child scale',
        desc: 'Size of each child arm next to its parent. Larger values keep more generations visible before the arms fall below the size floor.',
      },
      {
        glyph: L`\tau`, path: 'params.twist', label: 'Twist',
        desc: "Angle, in radians, added to each child's direction on top of the quarter turn it already makes away from its parent. It swings every branch to one side.",
      },
      {
        glyph: L`\text{turns}`, path: 'params.turns', label: 'Arc (turns)',
        desc: 'Length of every arm, in turns of its spiral. Longer arms curl further and carry their branches further out.',
      },
    ],
    evaluated: L`r = a\, e^{{{growth}}\,\theta}, \; B = {{branches}}, \; s = {{shrink}}`,
  },
  'apollonian-gasket': {
    title: 'Apollonian Gasket',
    formula: L`(k_1 + k_2 + k_3 + k_4)^2 = 2\,(k_1^2 + k_2^2 + k_3^2 + k_4^2)`,
    sweep: L`k_4 = k_1 + k_2 + k_3 \pm 2\sqrt{k_1 k_2 + k_2 k_3 + k_3 k_1}`,
    description:
      'Three circles touching each other inside a fourth. Every curved triangle between three touching circles is filled with the one circle that touches all three, found from the bend relation shown, and the smaller gaps that remain are filled again.',
    symbols: [
      {
        glyph: L`R`, path: 'params.radius', label: 'Outer radius',
        desc: 'Radius of the enclosing circle as a share of half the view. It scales the whole gasket.',
      },
      {
        glyph: L`d`, path: 'params.depth', label: 'Recursion depth',
        desc: 'How many generations of circles fill the gaps. Each level adds the circles that touch three of the earlier ones; circles below the size floor are left out.',
      },
      {
        glyph: L`\omega`, path: 'params.wobble', label: 'Wobble',
        desc: 'Turn, in radians, of the three inner circles about the centre. The gasket keeps its shape and rotates as a whole inside its outer circle.',
      },
    ],
    evaluated: L`R = {{radius}}, \; d = {{depth}}, \; \omega = {{wobble}}`,
  },
  'svg-fractal': {
    title: 'SVG Fractal (L-system)',
    formula: L`S_{n+1} = \text{rule}(S_n)`,
    sweep: L`S_0 = \text{seed shape}; \;\; n = 0, 1, \ldots, d`,
    description:
      "An SVG outline rewritten edge by edge: at every iteration each segment is replaced by the rule's small figure, such as a Koch peak or a square notch, so the silhouette grows a fractal border. Iteration 0 shows the plain outline.",
    symbols: [
      {
        glyph: L`d`, path: 'params.depth', label: 'Iterations',
        desc: 'How many times the rule replaces every segment, from 0 (the plain outline) to 7. Each step multiplies the number of segments, so the border grows finer and more detailed.',
      },
      {
        glyph: L`\text{rule}`, path: 'params.ruleIdx', label: 'Rule index',
        desc: 'Which rule replaces each segment: 0 Koch, 1 Cesàro (with an adjustable angle), 2 Smooth (cuts corners), 3 Lévy-C, 4 Koch-square, 5 Koch-inward, 6 Zigzag.',
      },
    ],
    evaluated: L`d = {{depth}}`,
  },
  julia: {
    title: 'Julia Set',
    formula: L`z_{n+1} = z_n^2 + c, \quad c = c_{Re} + i\, c_{Im}`,
    sweep: L`\text{escape if } |z_n| > 2; \;\; n \le N_{\max}`,
    description:
      'The filled Julia set of z → z² + c: every pixel is a starting point z, iterated until |z| passes 2 or the iteration limit is reached, and coloured by the number of steps. Points that never escape form the set.',
    symbols: [
      {
        glyph: L`c_{Re}`, path: 'params.cRe', label: 'c real',
        desc: 'Real part of the constant c. Together with c imag it picks which Julia set is drawn: a small move can turn one solid shape into spirals, separate islands or dust.',
      },
      {
        glyph: L`c_{Im}`, path: 'params.cIm', label: 'c imag',
        desc: 'Imaginary part of the constant c. At zero the set is mirror-symmetric about the horizontal axis; away from zero it twists into spirals. It is always symmetric through the centre.',
      },
      {
        glyph: L`N_{\max}`, path: 'params.iters', label: 'Iterations',
        desc: 'Iteration limit per pixel, at least 20. Higher values resolve the fine filaments at the edge of the set and spread the palette over more escape counts, at more cost per frame.',
      },
      {
        glyph: L`\text{zoom}`, path: 'params.zoom', label: 'Complex zoom',
        desc: 'Magnification of the complex plane: half the view spans 1.5 divided by zoom. Larger values zoom in on the centre of the set.',
      },
    ],
    evaluated: L`c = {{cRe}} + {{cIm}}\,i, \;\; N_{\max} = {{iters}}`,
  },
};

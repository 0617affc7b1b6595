// The formula library: for every render type its title, its governing formula in LaTeX, the
// range it is swept over, a plain-text description, the symbols with the scene parameter each
// stands for, and a template of the formula with live values filled in. It also turns scene
// values into display text. Pure data and functions: no imports, no state, no DOM.

// LaTeX is written raw, so a backslash in the source is a backslash in the string.
const L = String.raw;

// The three KIFS presets run the same fold, scale, offset and rotation and differ only in
// their starting values, so they share one symbol list.
const KIFS_SYMBOLS = [
  {
    glyph: L`s`, path: 'params.uScale', label: 'Scale',
    desc: 'Scale applied after each fold. Larger values push the mirrored copies apart into a sparser, spikier crystal; values near 1.5 pack them into a denser solid.',
  },
  {
    glyph: L`o_x`, path: 'params.offX', label: 'Offset x',
    desc: 'x part of the offset subtracted after scaling: where the folded copies are placed along x. Offsets that differ between the axes break the symmetry of the crystal.',
  },
  {
    glyph: L`o_y`, path: 'params.offY', label: 'Offset y',
    desc: 'y part of the offset subtracted after scaling: where the folded copies sit along y. With all three offsets equal the crystal keeps its symmetry between the axes.',
  },
  {
    glyph: L`o_z`, path: 'params.offZ', label: 'Offset z',
    desc: 'z part of the offset subtracted after scaling: where the folded copies sit along z. Setting it apart from the other two breaks the symmetry between the axes.',
  },
  {
    glyph: L`\theta_{xz}`, path: 'params.rotXZ', label: 'Rot xz',
    desc: 'Rotation in the x–z plane, in radians, applied after every step. Because it repeats at each level, even a small angle twists the whole structure into turning facets.',
  },
  {
    glyph: L`\theta_{yz}`, path: 'params.rotYZ', label: 'Rot yz',
    desc: 'Rotation in the y–z plane, in radians, applied after the x–z one at every step. Together the two turn the mirrored copies out of line with each other.',
  },
  {
    glyph: L`N`, path: 'params.iterations', label: 'Iterations',
    desc: 'Number of fold, scale and rotate steps, from 5 to 12. Each step adds a generation of smaller copies; the distance estimate is divided by s to the power N.',
  },
];

const RECORDS = {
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
  mandelbulb: {
    title: 'Mandelbulb (3D)',
    formula: L`\mathbf{v} \to \mathbf{v}^n + \mathbf{c}, \quad n = \text{power}`,
    sweep: L`\mathbf{v}^n = r^n\,\big(\sin(n\theta)\cos(n\phi),\, \sin(n\theta)\sin(n\phi),\, \cos(n\theta)\big)`,
    description:
      'A three-dimensional z → z^n + c: each point is written in spherical coordinates, its radius raised to the power n and both angles multiplied by n, and the starting point added. The surface is found by marching rays along a distance estimate.',
    symbols: [
      {
        glyph: L`n`, path: 'params.power', label: 'Power',
        desc: 'The exponent of the map. At 8 the bulb shows its familiar eight-fold lobes; lower powers give rounder, smoother shapes, higher ones more and finer lobes.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'How many times the map is applied before the distance is estimated. More iterations carve finer detail into the surface; too few leave it smooth and blobby.',
      },
      {
        glyph: L`B`, path: 'params.bailout', label: 'Bailout',
        desc: 'Escape radius: the iteration stops once |v| exceeds it. Larger values let points run further before they count as escaped, so with few iterations the surface grows a little puffier.',
      },
    ],
    evaluated: L`\mathbf{v} \to \mathbf{v}^{{{power}}} + \mathbf{c}, \;\; |\mathbf{v}| > {{bailout}}`,
  },
  mandelbox: {
    title: 'Mandelbox (3D)',
    formula: L`\mathbf{v} \to s\,\text{ballFold}(\text{boxFold}(\mathbf{v})) + \mathbf{c}`,
    sweep: L`\text{boxFold:}\; v_i \to \operatorname{clamp}(v_i,-1,1)\cdot 2 - v_i`,
    description:
      'Each step folds space: a box fold reflects every coordinate beyond ±1 back inside, a sphere fold inverts points near the centre, then the point is scaled by s and the starting point added. The result is a box full of rooms, halls and bridges.',
    symbols: [
      {
        glyph: L`s`, path: 'params.uScale', label: 'Scale',
        desc: 'Scale applied after the folds in every step. Positive scales around 2 to 3 build the box of nested rooms; negative scales turn it into quite different, more intricate shapes.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'Number of fold-and-scale steps. More steps add ever smaller rooms and bridges to the walls.',
      },
    ],
    evaluated: L`\mathbf{v} \to {{uScale}}\,\text{ballFold}(\text{boxFold}(\mathbf{v})) + \mathbf{c}`,
  },
  menger: {
    title: 'Menger Sponge (3D)',
    formula: L`C_{n+1} = C_n \setminus \bigcup_i (\text{cross-cube}_i)`,
    sweep: L`D = \dfrac{\log 20}{\log 3} \approx 2.727`,
    description:
      'Start from a cube, cut a square tunnel through the middle of each pair of faces, and repeat on each of the 20 smaller cubes that remain. The limit has no volume but endless surface; its dimension is log 20 / log 3.',
    symbols: [
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'How many levels of tunnels are cut, from 3 to 6. Each level splits every remaining cube into 20 smaller ones and adds holes a third of the size.',
      },
    ],
    evaluated: L`N = {{iterations}}`,
  },
  'quaternion-julia': {
    title: 'Quaternion Julia (3D)',
    formula: L`q \to q^2 + \mathbf{c}, \quad q = w + x\,i + y\,j + z\,k \in \mathbb{H}`,
    sweep: L`\text{slice at fixed}\; w = \text{sliceW};\;\; |q| > B \Rightarrow \text{escape}`,
    description:
      'The Julia set of q → q² + c in four dimensions, with quaternions in place of complex numbers. Only a 3D slice can be shown: the fourth coordinate of every start point is held at Slice w, and the points whose orbit stays bounded form the solid.',
    symbols: [
      {
        glyph: L`c_x`, path: 'params.cx', label: 'c.x',
        desc: 'First component of the constant c, its real part. Small changes reshape the whole solid, between one bulky piece and a lace of thin tendrils.',
      },
      {
        glyph: L`c_y`, path: 'params.cy', label: 'c.y',
        desc: 'Second component of c, its i part. Moving it bends and stretches the solid along a new direction.',
      },
      {
        glyph: L`c_z`, path: 'params.cz', label: 'c.z',
        desc: 'Third component of c, its j part. Together with the others it picks which 4D Julia set is sliced.',
      },
      {
        glyph: L`c_w`, path: 'params.cw', label: 'c.w',
        desc: 'Fourth component of c, its k part. It changes the set in the direction the slice cuts through, so the solid morphs as it moves.',
      },
      {
        glyph: L`w`, path: 'params.sliceW', label: 'Slice w',
        desc: 'Where the 4D set is cut. Every point of the 3D view takes this value as its fourth coordinate, so moving it sweeps the slice through the set.',
      },
      {
        glyph: L`B`, path: 'params.bailout', label: 'Bailout',
        desc: 'Escape threshold, compared with |q|² at every step. Larger values let orbits run further before they count as escaped, which slightly changes the surface.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'Number of q → q² + c steps per point. More steps trace the surface more closely and add detail; fewer give a smoother, swollen shape.',
      },
    ],
    evaluated: L`\mathbf{c} = ({{cx}},\, {{cy}},\, {{cz}},\, {{cw}}), \;\; w = {{sliceW}}`,
  },
  'kifs-tetra': {
    title: 'KIFS Tetra (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{DE} = (|\mathbf{p}| - 1)\cdot s^{-N}`,
    description:
      'A kaleidoscopic fractal: each step folds space into one wedge by taking absolute values and sorting the coordinates, then scales by s, subtracts the offset and rotates. Repeated, the folds mirror one shape into a crystal of copies. This preset starts at s = 2, offset (1, 1, 1), no rotation.',
    symbols: KIFS_SYMBOLS,
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'kifs-octa': {
    title: 'KIFS Octa (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{Octa preset adds an}\; x\text{–}z\;\text{rotation (≈} \pi/2 \text{)}`,
    description:
      'The kaleidoscopic fold, scale and offset of the tetra preset, starting from s = 2 and offset (1, 1, 1) with an x–z rotation of π/4 at every step, which turns each generation of folded copies against the last.',
    symbols: KIFS_SYMBOLS,
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'kifs-cube': {
    title: 'KIFS Cube (3D)',
    formula: L`\mathbf{p} \to s\,\big|\,\mathbf{p}\,\big| - \mathbf{o}, \;\; \text{rotate}`,
    sweep: L`\text{Cube preset uses larger}\; s \;\text{(≈3) + a}\; y\text{–}z\;\text{rotation}`,
    description:
      'The kaleidoscopic fold, scale and offset of the tetra preset, starting from the larger scale s = 3 and offset (1.2, 1.2, 1.2) with a y–z rotation of π/6, which gives blockier copies set further apart.',
    symbols: KIFS_SYMBOLS,
    evaluated: L`\mathbf{p} \to {{uScale}}\,|\mathbf{p}| - ({{offX}}, {{offY}}, {{offZ}})`,
  },
  'pseudo-kleinian': {
    title: 'Pseudo-Kleinian (3D)',
    formula: L`\text{box fold + sphere fold + scale, alternating}`,
    sweep: L`\text{box fold:}\; \mathbf{z} \to 2\,\operatorname{clamp}(\mathbf{z}, -\mathbf{c}, \mathbf{c}) - \mathbf{z}, \;\; \mathbf{c} = (1,1,1.3)`,
    description:
      'Alternating folds: a box fold reflects points back into a box of half size (1, 1, 1.3), a sphere fold pushes points inside a small ball outward, and the point is scaled. Cut by a tube, the result is a cave of arches and lace.',
    symbols: [
      {
        glyph: L`s`, path: 'params.uScale', label: 'Scale',
        desc: 'Scale applied after the two folds at every step. Small changes between 1.0 and 1.5 reshape the arches and holes throughout the cave.',
      },
      {
        glyph: L`s_{\circ}`, path: 'params.uSphereScale', label: 'Sphere fold',
        desc: 'Squared radius of the sphere fold: points closer to the centre than its square root are inverted outward. Larger values swell the rounded bubbles and arches; smaller ones leave sharper box edges.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'Number of fold-and-scale steps. More steps add finer lace to the arches.',
      },
    ],
    evaluated: L`s = {{uScale}}, \; s_{\circ} = {{uSphereScale}}, \; N = {{iterations}}`,
  },
  'sierpinski-tet': {
    title: 'Sierpinski Tetrahedron (3D)',
    formula: L`\mathbf{p} \to s\,\mathbf{p} - \mathbf{o}\,(s-1)`,
    sweep: L`\text{reflect across}\; x+y=0,\; x+z=0,\; y+z=0; \;\; D = \dfrac{\log 4}{\log 2} = 2`,
    description:
      'The Sierpinski tetrahedron: each step reflects a point across three planes so it lands near one corner, then scales it by s about that corner. Four half-size copies remain at every level, so the dimension is exactly 2.',
    symbols: [
      {
        glyph: L`s`, path: 'params.uScale', label: 'Scale',
        desc: 'Scale about the corner. At 2 the four copies just touch; larger scales shrink them apart into separate clusters, smaller ones make them overlap into a solid.',
      },
      {
        glyph: L`o_x`, path: 'params.offX', label: 'Offset X',
        desc: 'x position of the corner the point is scaled about. Moving it away from 1 skews the tetrahedron and all its copies along x.',
      },
      {
        glyph: L`o_y`, path: 'params.offY', label: 'Offset Y',
        desc: 'y position of the corner the point is scaled about. Moving it away from 1 skews the tetrahedron and all its copies along y.',
      },
      {
        glyph: L`o_z`, path: 'params.offZ', label: 'Offset Z',
        desc: 'z position of the corner the point is scaled about. Moving it away from 1 skews the tetrahedron and all its copies along z.',
      },
      {
        glyph: L`\tau`, path: 'params.uTwist', label: 'Twist',
        desc: 'Turn in the x–z plane, in radians, applied before the folds at every step. As it adds up level by level, the copies spiral around the y axis.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'Number of fold-and-scale steps, from 4 to 24. Each step adds a level of smaller tetrahedra; the distance is estimated with s to the power −N.',
      },
    ],
    evaluated: L`\mathbf{p} \to {{uScale}}\,\mathbf{p} - ({{offX}}, {{offY}}, {{offZ}})\,({{uScale}} - 1)`,
  },
  'apollonian-3d': {
    title: 'Apollonian 3D',
    formula: L`\mathbf{p} \to k\,\mathbf{p} / |\mathbf{p}|^2, \quad k = K`,
    sweep: L`\text{modular fold:}\; \mathbf{p} \to -1 + 2\,\operatorname{frac}\!\big(\tfrac{1}{2}\mathbf{p} + \tfrac{1}{2}\big)`,
    description:
      'A packing of spheres: space is folded into a repeating unit cell, and each point is inverted in a sphere, p → K·p / |p|². Repeated, the inversion fills every gap with smaller spheres, like a foam of bubbles.',
    symbols: [
      {
        glyph: L`K`, path: 'params.uK', label: 'Inversion K',
        desc: 'Strength of the sphere inversion. Near 1 the spheres pack tightly and touch; moving it away from 1 opens or closes the gaps and changes how the foam fills space.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: 'Number of fold-and-invert steps. More steps fill the gaps with smaller and smaller spheres.',
      },
    ],
    evaluated: L`K = {{uK}}, \;\; N = {{iterations}}`,
  },
  'tpms-schwarz': {
    title: 'TPMS Schwarz P',
    formula: L`\cos(f\,x) + \cos(f\,y) + \cos(f\,z) = 0`,
    sweep: L`\text{rendered as a shell of thickness}\; \pm t`,
    description:
      'A triply periodic minimal surface: where cos x + cos y + cos z = 0, space is split into two interlocking systems of channels that repeat in all three directions. It is drawn as a thin shell around that surface.',
    symbols: [
      {
        glyph: L`f`, path: 'params.uFreq', label: 'Frequency',
        desc: 'Spatial frequency of the pattern. Larger f repeats the cells more often, so more and smaller chambers fill the view.',
      },
      {
        glyph: L`t`, path: 'params.uThick', label: 'Thickness',
        desc: 'Half thickness of the shell around the surface, measured in field value. Thin values give delicate sheets; large ones thicken the walls until the channels close.',
      },
    ],
    evaluated: L`\cos({{uFreq}}\,x) + \cos({{uFreq}}\,y) + \cos({{uFreq}}\,z) = 0, \;\; t = {{uThick}}`,
  },
  'tpms-gyroid': {
    title: 'TPMS Gyroid',
    formula: L`\sin(f\,x)\cos(f\,y) + \sin(f\,y)\cos(f\,z) + \sin(f\,z)\cos(f\,x) = 0`,
    sweep: L`\text{chiral — no mirror symmetry; rendered as a shell of thickness}\; \pm t`,
    description:
      'The gyroid, a minimal surface with no straight lines and no mirror planes, splits space into two twisting labyrinths that repeat in all three directions. It is drawn as a thin shell around the surface.',
    symbols: [
      {
        glyph: L`f`, path: 'params.uFreq', label: 'Frequency',
        desc: 'Spatial frequency of the gyroid. Larger f repeats its cells more often, so more and narrower tunnels wind through the view.',
      },
      {
        glyph: L`t`, path: 'params.uThick', label: 'Thickness',
        desc: 'Half thickness of the shell around the surface, measured in field value. Thin values leave lacy sheets; large ones fill the tunnels until they close.',
      },
    ],
    evaluated: L`f = {{uFreq}}, \;\; t = {{uThick}}`,
  },
  'hybrid-bulbox': {
    title: 'Hybrid Bulb-Box (3D)',
    formula: L`\text{DE}(\mathbf{p}) = (1-t)\,\text{DE}_{\text{bulb}}(\mathbf{p}) + t\,\text{DE}_{\text{box}}(\mathbf{p})`,
    sweep: L`t = 0 \Rightarrow \text{pure Mandelbulb}; \;\; t = 1 \Rightarrow \text{pure Mandelbox}`,
    description:
      'A blend of two fractals: the distance estimates of a power bulb and of a box fold fractal are taken at the same point and mixed by t, so the shape morphs from the rounded bulb to the box and its rooms.',
    symbols: [
      {
        glyph: L`t`, path: 'params.uBlend', label: 'Blend (Bulb↔Box)',
        desc: 'Mix between the two estimates: 0 is the pure bulb, 1 the pure box, and values between blend the two surfaces into a hybrid.',
      },
      {
        glyph: L`n`, path: 'params.uPower', label: 'Bulb power',
        desc: 'Power of the bulb half: the number of lobes it brings to the blend, 8 being the familiar shape.',
      },
      {
        glyph: L`s`, path: 'params.uMboxScale', label: 'Box scale',
        desc: 'Scale of the box half, applied after its folds. Around 2 it builds the box of rooms; other values change what the box brings to the blend.',
      },
      {
        glyph: L`B`, path: 'params.uBailout', label: 'Bulb bailout',
        desc: 'Escape radius of the bulb half. Larger values let its points run further before they count as escaped.',
      },
      {
        glyph: L`N`, path: 'params.iterations', label: 'Iterations',
        desc: "Steps shared by both halves. More steps add detail to the bulb's lobes and the box's walls alike.",
      },
    ],
    evaluated: L`t = {{uBlend}}, \;\; n = {{uPower}}, \;\; s = {{uMboxScale}}`,
  },
  'test-3d-screen': {
    title: 'Test 3D Screen',
    formula: L`(R, G, B) = (\sin x, \sin y, \sin z)`,
    description:
      'A test pattern for the 3D path, not a fractal: red follows a sine wave across the screen, green one up it, and blue pulses with time. It shows that the 3D canvas draws and has no parameters.',
    symbols: [],
    note: 'Validation stub — no user-driven math parameters.',
  },
  'scope-oscilloscope': {
    title: 'Oscilloscope',
    formula: L`x(t), \quad t = n / f_s \;\; (f_s = 48\,\text{kHz})`,
    sweep: L`n \in [\,\text{start},\; \text{start} + N\,]`,
    description:
      'Plots the incoming audio against time, like a bench oscilloscope: the latest block of the mono mix is drawn from left to right. A trigger holds a repeating wave still on screen.',
    symbols: [
      {
        glyph: L`N`, path: 'params.timeScale', label: 'Samples shown',
        desc: 'How many of the latest samples span the screen. At 48 kHz, 1024 samples are about 21 ms: more samples show more cycles, fewer zoom in on one.',
      },
      {
        glyph: L`A`, path: 'params.amplitude', label: 'Amplitude',
        desc: 'Vertical gain on the trace, up to 8, times the source gain; the trace is clipped at the edge. With Auto-gain on, it is first scaled to its recent peak.',
      },
      {
        glyph: L`\text{trig}`, path: 'params.trigger', label: 'Trigger mode',
        desc: 'Where the trace starts: 0 runs free from the start of the block, 1 waits for the first rising zero crossing, 2 starts at the loudest sample, both looked for in the first quarter.',
      },
      {
        glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true,
        desc: "Thickness of the trace, as a factor on the layer's stroke width. It changes only the look, not the signal shown.",
      },
    ],
    evaluated: L`N = {{timeScale}}\;\text{samples}, \quad A = {{amplitude}}`,
  },
  'scope-lissajous': {
    title: 'Lissajous (X-Y)',
    formula: L`x = A\sin(a\,t + \delta), \quad y = B\sin(b\,t)`,
    sweep: L`\text{app: } (x, y) = (L[n],\; R[n])`,
    description:
      'An X-Y plot of the stereo signal: the left channel moves the trace sideways and the right channel up and down. A mono sound draws a diagonal line; differences between the channels open it into ellipses and knots.',
    symbols: [
      {
        glyph: L`N`, path: 'params.timeScale', label: 'Samples',
        desc: 'How many of the latest stereo sample pairs are drawn. More samples draw a longer, denser figure.',
      },
      {
        glyph: L`A`, path: 'params.amplitude', label: 'Amplitude',
        desc: 'Gain on both axes, up to 8, times the source gain; the trace is clipped at the edge. With Auto-gain on, the figure is first scaled to its recent peak.',
      },
      {
        glyph: L`w`, path: 'params.lineWidth', label: 'Line width', fixed: true,
        desc: "Thickness of the trace, as a factor on the layer's stroke width. It changes only the look.",
      },
    ],
    evaluated: L`N = {{timeScale}}, \quad A = {{amplitude}}`,
  },
  'scope-spectrum': {
    title: 'Spectrum',
    formula: L`X(k) = \sum_{n=0}^{N-1} x[n]\,e^{-i\,2\pi k n / N}`,
    sweep: L`\text{bar height} \propto |X(k)|`,
    description:
      'A bar graph of the spectrum: the frequency bins of the audio are grouped into bars, and each bar rises to the loudest bin of its group. It shows which pitches sound and how loud they are.',
    symbols: [
      {
        glyph: L`B`, path: 'params.barCount', label: 'Bars',
        desc: 'Number of bars the frequency range is split into, from 4 to 512. More bars give finer frequency detail with thinner bars.',
      },
      {
        glyph: L`g`, path: 'params.gain', label: 'Gain',
        desc: 'Height factor on every bar, from 0.05 to 8, times the source gain. With Auto-gain on, the level is adjusted first and this factor applies on top.',
      },
      {
        glyph: L`\text{log}`, path: 'params.logFreq', label: 'Log frequency',
        desc: '1 spaces the bars logarithmically from 30 Hz to 20 kHz, the way the ear hears pitch; 0 splits the bins evenly, which crowds the bass into the first few bars.',
      },
      {
        glyph: L`\text{curve}`, path: 'params.style', label: 'Curve (vs bars)',
        desc: '0 draws separate vertical bars; 1 joins the bar tops into one continuous curve.',
      },
      {
        glyph: L`w`, path: 'params.width', label: 'Width', fixed: true,
        desc: 'Horizontal stretch of the graph, from 0.25 to 5 times its normal width. It changes only the look.',
      },
      {
        glyph: L`h`, path: 'params.height', label: 'Height', fixed: true,
        desc: 'Vertical stretch of the bars or the curve, from 0.1 to 5 times their normal height. It changes only the look.',
      },
    ],
    evaluated: L`B = {{barCount}}\;\text{bars}, \quad g = {{gain}}`,
  },
  'scope-harmonograph': {
    title: 'Harmonograph',
    formula: L`x(\theta) = \sin(a\theta + p_1)\,e^{-d\theta}, \quad y(\theta) = \sin(b\theta + p_2)\,e^{-d\theta}`,
    sweep: L`\theta \in [\,0,\; \text{cycles}\cdot 2\pi\,]`,
    description:
      'A drawing machine of two swinging pendulums: x and y are sine waves of their own frequencies that slowly die away, so the pen traces looping figures that spiral in to the centre. With Live monitor on, the two frequencies follow the music.',
    symbols: [
      {
        glyph: L`a`, path: 'params.a', label: 'Freq A',
        desc: 'Frequency of the horizontal swing. Whole-number ratios with Freq B, such as 3 to 4, give closed, symmetric figures; other ratios make the pattern drift and fill in. Live monitor drives it from the 200 Hz to 2 kHz band.',
      },
      {
        glyph: L`b`, path: 'params.b', label: 'Freq B',
        desc: 'Frequency of the vertical swing. Its ratio with Freq A sets the number of loops across the figure. Live monitor drives it from the 2 to 8 kHz band.',
      },
      {
        glyph: L`p_1`, path: 'params.p1', label: 'Phase A',
        desc: 'Starting phase of the horizontal swing, in radians, from 0 to π. Shifting it against Phase B turns straight strokes into ellipses and tilts the loops.',
      },
      {
        glyph: L`p_2`, path: 'params.p2', label: 'Phase B',
        desc: 'Starting phase of the vertical swing, in radians, from 0 to π. The difference between the two phases sets how open or flat the loops are.',
      },
      {
        glyph: L`d`, path: 'params.decay', label: 'Decay',
        desc: 'Damping per radian: both swings shrink by the factor e^(−d·θ). At 0 the figure never fades; larger values spiral it inward to the centre sooner.',
      },
      {
        glyph: L`\text{cycles}`, path: 'params.cycles', label: 'Steps',
        desc: 'How many full cycles are drawn, at least 10. More steps draw a longer trace that spirals further inward before it ends.',
      },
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

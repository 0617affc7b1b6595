// The formula records of the 3D types, the test screen included, keyed by type id. Plain
// data; the formula library joins and freezes them.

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

export const FORMULAS_3D = {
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
};

// Info card texts for the two-dimensional spirals and fractals, keyed by type id. Only a math row's `formula` is LaTeX;
// every other field is plain text and is set with textContent.
//
// Each "In the app" paragraph states what the drawing code fixes: sample counts, recursion caps and size floors,
// and a slider's range where its maximum matters. When the drawing code changes, its paragraph changes with it.

// LaTeX is written raw, so a backslash in the source is a backslash in the string.
const L = String.raw;

const row = (formula, note) => Object.freeze({ formula, note });

const record = (r) =>
  Object.freeze({
    longTitle: r.longTitle,
    short: r.short,
    long: Object.freeze(r.long),
    math: Object.freeze(r.math),
    implementation: r.implementation,
    fact: r.fact,
  });

const RECORDS = {
  archimedean: {
    longTitle: 'The Clockwork Coil',
    short:
      'The Archimedean spiral is the curve of steady progress: as it turns, it moves away from the centre at a constant rate, so its arms lie evenly spaced like the groove of a record or a coiled rope. Here it is swept out point by point and stroked as one ribbon of colour.',
    long: [
      'Archimedes of Syracuse described this curve around 225 BC in his treatise On Spirals. He pictured a point moving at constant speed along a ray while the ray itself turns at constant speed about its end. The point traces a spiral whose distance from the centre grows in proportion to the angle turned, and he proved its properties with the careful geometric arguments of his age, long before coordinates or calculus.',
      'Because the radius grows by the same amount on every turn, neighbouring arms stand the same distance apart along any ray from the centre. That makes it the natural shape of anything wound at a steady feed: a rolled carpet, a coiled garden hose, the hairspring of a mechanical watch. From far away the arms look like a set of concentric circles, yet the whole figure is one continuous line.',
      'Archimedes used the spiral as a tool. Since its radius measures the angle, splitting a radius into three equal parts and reading off the matching points of the curve divides any angle into three, which straightedge and compass alone cannot do. He also showed that the area enclosed by the first turn is one third of the circle whose radius is the end of that turn, a result that amounts to integrating θ².',
    ],
    math: [
      row(
        L`r = a + b\,\theta`,
        'In polar coordinates the radius is a straight-line function of the sweep angle θ. The constant a is the radius at the center; b sets how quickly the arm marches outward.',
      ),
      row(
        L`\Delta r = 2\pi b \quad \text{(gap added per full turn)}`,
        'After each full turn the radius has grown by exactly 2π times b, wherever the turn starts, so the gap between neighbouring arms is the same all along the curve.',
      ),
      row(
        L`x = r\cos\theta, \qquad y = r\sin\theta`,
        'The polar-to-Cartesian conversion the renderer applies to place each sampled point on the canvas.',
      ),
    ],
    implementation:
      'The curve is sampled at 1,200 points, up to 3,600 with the Density slider, evenly in θ from 0 to Turns times 2π, and turned by an angle from the seed. The points are fitted to the view, filling about 83 percent of its shorter side at zoom 1, so only the shape counts: Spacing acts through its ratio to the seed’s small start radius a, sizing the hole at the centre, while Turns sets the number of arms. Segments take palette colours from the centre outward, and Turns bound to sound winds the coil in and out, rebuilt every frame.',
    fact: 'Unroll an Archimedean spiral and every loop is the same length apart — which is exactly why a turntable needle can track a single groove for 20 minutes at a constant feed rate.',
  },

  logarithmic: {
    longTitle: 'The Marvelous Spiral',
    short:
      'The logarithmic spiral grows by the same factor on every turn, so each coil is a scaled copy of the one inside it. Zoom in or out and the curve looks exactly the same, which is why it turns up in shells, storms and galaxies. Jacob Bernoulli called it the marvellous spiral.',
    long: [
      'René Descartes studied the curve in 1638, looking for a spiral that crosses every ray from its centre at the same angle. Evangelista Torricelli soon found that although it winds around the centre infinitely often, the distance along the curve from any point into the centre is finite. Late in the seventeenth century Jacob Bernoulli showed how it reappears under many constructions and named it spira mirabilis.',
      'Its secret is self-similarity. Turning the spiral by any angle has the same effect as scaling it by a matching factor, so it has no preferred size. Growth that adds material in proportion to what is already there, as a nautilus adds chambers to its shell, produces this shape: the animal grows but its proportions never change. A moth keeping a fixed angle to a lamp, as it would to the distant moon, spirals into the lamp along this curve.',
      'The growth rate b fixes everything. Each full turn multiplies the radius by e to the power 2πb; at b = 0.17 that is a factor of about 2.91. The golden spiral, which grows by the golden ratio every quarter turn, has b ≈ 0.3063. The constant angle between the curve and its radius is the arctangent of 1/b, close to a right angle for small b, when the spiral is nearly a circle.',
    ],
    math: [
      row(
        L`r = a\, e^{b\,\theta}`,
        'The radius is an exponential function of the angle: a is the radius where the sweep begins and b the growth rate per radian, so equal steps in angle multiply the radius by equal factors.',
      ),
      row(
        L`r(\theta + 2\pi) = e^{2\pi b}\, r(\theta)`,
        'One full turn multiplies every radius by the same constant, e to the power 2π times b. That single factor is why every coil is a scaled copy of its neighbour.',
      ),
      row(
        L`\tan\psi = \dfrac{r}{dr/d\theta} = \dfrac{1}{b}`,
        'The angle ψ between the curve and the line to the centre is the same at every point, which is why the curve is also called the equiangular spiral.',
      ),
    ],
    implementation:
      'Like its Archimedean sibling the curve is sampled at 1,200 points, up to 3,600 with the Density slider, from θ = 0 to Turns times 2π, and the seed picks its rotation and whether it winds clockwise or counter-clockwise. The fit to the view is set by the outer coil, so the seed’s scale a never shows: Growth, from 0.05 to 0.4, and Turns decide how many ever smaller coils crowd toward the centre. Colour runs outward along the stroke; a slider bound to sound takes a new value each frame, and the spiral is rebuilt from it.',
    fact: 'Jacob Bernoulli asked for the spiral to be carved on his tombstone with the words Eadem mutata resurgo, “changed, I rise again the same”. The mason in Basel carved an Archimedean spiral instead.',
  },

  fermat: {
    longTitle: 'Two Arms, One Seed Head',
    short:
      'Fermat’s spiral lets the radius grow with the square root of the angle, and it comes as a pair: one arm for the positive root and one for the negative, joined smoothly at the centre. Its turns crowd together toward the rim, while the area between one turn and the next stays the same.',
    long: [
      'Pierre de Fermat, remembered above all for number theory, discussed this curve in 1636. It changes one thing in Archimedes’ spiral: the square of the radius, not the radius itself, grows in step with the angle. Its equation r² = a²θ has two solutions for each angle, plus and minus a times the root of θ. The two arms are images of each other through the centre, and together they form one smooth curve with an inflection point at the origin.',
      'Where the Archimedean spiral keeps a constant gap between turns, Fermat’s keeps a constant area. The squared radius grows by 2πa² with every turn, so each band between one turn and the next encloses the same area, 2π²a². Far from the centre the bands are thin because they are long; near the centre they are wide. The gap between turns is inversely proportional to the distance from the centre.',
      'This is the hidden skeleton of the sunflower. Put seed number n at a radius proportional to √n and the seeds lie on a Fermat spiral; since the area inside a circle grows like the square of its radius, every new seed gets the same room. Engineers have proposed laying out the mirrors of solar tower plants on such patterns, to cut the shading between mirrors and save land.',
    ],
    math: [
      row(
        L`r = \pm\, a\sqrt{\theta}`,
        'Squaring the radius makes it grow like the square root of the angle, and the two signs give two arms through the centre, each the other turned by half a turn.',
      ),
      row(
        L`r(\theta + 2\pi)^2 - r(\theta)^2 = 2\pi a^2, \qquad A_{\text{band}} = 2\pi^2 a^2`,
        'Each turn adds the same amount to the squared radius, so the band between one turn and the next always encloses the same area, however far out it lies.',
      ),
    ],
    implementation:
      'The renderer samples 1,500 angles, up to 4,500 with the Density slider, from 0 to Turns times 2π, with Turns from 4 to 40, and gives consecutive samples opposite signs. So the stroke does not run along one arm: every segment leaps across the centre to the other arm, and the picture is a dense fan of near-diameters whose ends trace the two spirals. The fit to the view hides the seed’s scale a. Segments take palette colours in sampling order, and sound reaches the fan through Turns or any other bound slider.',
    fact: 'Invert Fermat’s spiral in a circle and it becomes the lituus, r²θ = constant, named in 1722 after the curved staff of Roman augurs, whose shape it shares with a bishop’s crozier.',
  },

  hyperbolic: {
    longTitle: 'The Spiral Turned Inside-Out',
    short:
      'The hyperbolic spiral turns the Archimedean rule upside down: its radius is a constant divided by the angle. It sweeps in from far away alongside a straight line, then winds around the centre in ever smaller loops, forever, without ever arriving.',
    long: [
      'Pierre Varignon studied the curve in 1704, and Johann Bernoulli and Roger Cotes took it up soon after. Its name comes from its equation: r times θ is constant, as x times y is constant on a hyperbola, so it is also called the reciprocal spiral. Invert it in a circle, so that every radius is replaced by its reciprocal, and it becomes an Archimedean spiral: each curve is the other turned inside out.',
      'When θ is small the radius is huge, but the height above the horizontal axis, r sin θ, tends to a as θ shrinks toward zero, so the outer end runs alongside the line at height a. At the other end the radius goes to zero and the curve circles the centre without end. Its length is infinite: the turn at radius r is about 2π times r long, and those lengths add up like the harmonic series.',
      'A body pulled toward a centre by a force that falls off as the cube of the distance moves on one of the curves now called Cotes’s spirals, after Cotes, whose classification of them appeared in 1722. The hyperbolic spiral is one of them: the path of a body that falls into the centre while circling it ever faster, since its angular momentum stays fixed as its distance shrinks.',
    ],
    math: [
      row(
        L`r = \dfrac{a}{\theta}`,
        'The radius is inversely proportional to the angle: double the angle and the radius halves, so the curve winds ever tighter around the centre without reaching it.',
      ),
      row(
        L`y = r\sin\theta = a\,\dfrac{\sin\theta}{\theta} \;\to\; a \quad (\theta \to 0)`,
        'As the angle shrinks toward zero the height of the curve above the axis tends to a, so far from the centre the spiral runs alongside a straight line at that height.',
      ),
    ],
    implementation:
      'The sweep begins at an angle drawn by the seed, between 0.6 and 1.2 radians, so the curve starts already past its long straight approach, and runs to Reach, from 5 to 80 radians, with 1,500 evenly spaced samples, up to 4,500 with the Density slider. The points are fitted to the view at the Pull the seed drew, the a of the formula, so the seeded curve fills the view and moving Pull grows or shrinks it about its centre. Colour runs from the outer start into the innermost loop, and Reach bound to sound adds and removes inner windings with the level.',
    fact: 'Pierre Varignon, who first studied this spiral, is better known for a theorem anyone can check: join the midpoints of the sides of any quadrilateral and you get a parallelogram.',
  },

  phyllotaxis: {
    longTitle: "The Sunflower's Secret Angle",
    short:
      'A sunflower places each new seed a turn of about 137.5° from the last, a little farther out. That golden angle is as far from any simple fraction of a turn as an angle can be, so the seeds fill the disc evenly, and the eye finds two families of spirals running opposite ways.',
    long: [
      'Phyllotaxis, Greek for leaf arrangement, studies how plants place leaves, scales and seeds around a stem. Leonardo da Vinci and Johannes Kepler remarked on its regularities, and nineteenth-century botanists counting spirals in pine cones and flower heads kept meeting Fibonacci numbers: 8 and 13, 21 and 34, 34 and 55. The plant draws no spirals; they are what the eye sees when it links each seed to its nearest neighbours.',
      'One rule is enough. At a growing tip each new bud forms next to the centre, turned by a fixed angle from the last, and older buds drift outward. If that angle were a simple fraction of a turn, such as 2/5, the seeds would line up in five straight spokes with empty wedges between them. The golden angle, a full turn divided by the square of the golden ratio, stays as far from every simple fraction as any angle can, so no spokes form.',
      'In 1979 a model put the sunflower into two lines: seed n sits at radius c times √n and at angle n times the golden angle. The square root gives each seed the same share of area, as on Fermat’s spiral, and the angle keeps the packing even. Change the angle by a fraction of a degree and the picture changes at once: the visible spirals swap for other families, or the disc breaks into curved rays.',
    ],
    math: [
      row(
        L`r = c\sqrt{n}, \qquad \theta = n\,\varphi`,
        'Seed number n sits at a distance proportional to the square root of n, which gives every seed the same area, and at n times the golden angle around the centre.',
      ),
      row(
        L`\varphi = \pi\,(3 - \sqrt{5}) = \dfrac{2\pi}{\Phi^2} \approx 2.39996\ \text{rad} \approx 137.508^\circ`,
        'The golden angle is a full turn divided by the square of the golden ratio Φ, which is about 1.618: close to 2.39996 radians, or 137.508 degrees.',
      ),
      row(
        L`F_{n+1} = F_n + F_{n-1}, \qquad \dfrac{F_{n+1}}{F_n} \to \Phi`,
        'The counts of visible spirals are neighbouring Fibonacci numbers, each the sum of the two before, and the ratio of neighbours approaches the golden ratio.',
      ),
    ],
    implementation:
      'The app stamps 1,500 dots, up to 4,500 with the Density slider, turning each by the golden angle plus Angle drift, a correction of at most 0.012 radians, about 0.69°. The dots are fitted to the view and drawn with the current brush, a circle unless another stamp is chosen; their radius grows from 0.75 to 2.75 pixels at Stroke 1. Colour follows the seed order outward, the dots keep a fixed opacity of 0.92 whatever the layer opacity says, and Angle drift bound to sound flickers the spirals into spokes and back.',
    fact: 'Count the spirals on a large sunflower head and you will most often find 34 running one way and 55 the other, or 55 and 89 on the biggest heads: neighbouring Fibonacci numbers.',
  },

  rose: {
    longTitle: 'A Flower Set Spinning',
    short:
      'A rose curve draws petals by letting the radius swing with a cosine as the angle turns. This version winds the rose along a growing spiral, so the petals become swellings that ripple outward, ring after ring, like a flower caught in mid-spin.',
    long: [
      'The classical rose, r = a cos(kθ), was named rhodonea by Guido Grandi, an Italian monk and mathematician, who studied it between 1723 and 1728. For a whole number k it closes after one or two half-turns: an odd k gives k petals, an even k gives 2k. For a fraction k = p/q in lowest terms the curve still closes after a longer journey, and for an irrational k it never closes and fills its disc densely.',
      'The petal rule comes from symmetry. The cosine is negative for half of each period, and a negative radius puts the point on the opposite side of the centre. When k is odd, the negative lobes land exactly on the positive ones, so every petal is traced twice and only k appear. When k is even they fall in the gaps between the positive lobes, and the count doubles.',
      'The coiled rose here replaces the constant a by a growing radius gθ and tames the cosine: the factor 0.6 + 0.4 cos(kθ) swings between 0.2 and 1 and never reaches zero. So the curve never returns to the centre. Each turn carries k bulges, and since k is whole the bulges of one turn sit right outside those of the turn before, lining up into k ridges that radiate outward across the rings.',
    ],
    math: [
      row(
        L`r = a\cos(k\theta), \qquad P = \begin{cases} k & k \text{ odd} \\ 2k & k \text{ even} \end{cases}`,
        'The classical rose: the radius follows a cosine of k times the angle, which draws k petals when k is odd and twice as many when k is even.',
      ),
      row(
        L`r = g\,\theta\,(0.6 + 0.4\cos(k\,\theta))`,
        'The coiled version multiplies a steadily growing spiral radius by a factor that swings between 0.2 and 1, k times per turn, so the petals ride on the spiral instead of meeting at the centre.',
      ),
    ],
    implementation:
      'The coil is sampled at 1,500 angles, up to 4,500 with the Density slider, from 0 to Turns times 2π; Petals sets k from 2 to 12 and Turns runs from 4 to 30. The points are fitted to the view at the Growth the seed drew, so the seeded coil fills the view and moving Growth enlarges or shrinks it about its centre. The stroke is coloured along its length, so the hue travels from the centre to the rim. Petals keeps whole values, so when it follows the sound the coil jumps from one petal count to the next.',
    fact: 'Grandi also gave his name to the series 1 − 1 + 1 − 1 + …, whose sum he argued was one half, a claim that fed more than a century of debate about what an infinite sum means.',
  },

  'multi-arm': {
    longTitle: 'Pinwheels and Galaxy Arms',
    short:
      'Copy one logarithmic spiral N times and space the copies evenly around the centre, and you have a pinwheel, the rain bands of a storm or the arms of a spiral galaxy. Each arm crosses the circles around the centre at one fixed angle, so the figure looks the same at every scale.',
    long: [
      'A figure that comes back to itself after a turn of one Nth of a circle has N-fold rotational symmetry. A set of N evenly spaced logarithmic arms has it, and one more: since turning a logarithmic spiral is the same as scaling it, the whole figure is unchanged by a scaling combined with a matching turn. That pair of symmetries is why a many-armed spiral looks equally natural as a pinwheel, a storm seen from orbit or a galaxy.',
      'Astronomers describe spiral arms by their pitch angle, the angle between an arm and a circle around the galaxy’s centre. For a logarithmic arm it is the same everywhere, and its tangent equals the growth rate b. Tightly wound galaxies have small pitch angles, open ones larger. With Growth between 0.05 and 0.35, the arms here span pitch angles from about 2.9° to 19.3°, from a tight coil to a loosely opening disc.',
      'Real galaxies are not rigid pinwheels. Stars circle the centre at roughly the same speed whatever their distance, so inner stars complete their orbits sooner, and an arm made always of the same stars would wind itself up within a few turns. The arms are better explained as density waves: zones of crowding that move through the disc like a traffic jam, with stars entering and leaving them while the pattern keeps its shape.',
    ],
    math: [
      row(
        L`r_i = a\, e^{b\,\theta}, \quad \phi_i = \dfrac{2\pi\,i}{N}`,
        'Every arm is the same logarithmic spiral, turned by a whole multiple of one Nth of a full turn, so the N arms share the circle evenly.',
      ),
      row(
        L`\tan p = b, \qquad p = \arctan b`,
        'The pitch angle p between an arm and the circles it crosses is the arctangent of the growth rate, the same at every point of the arm, which is how astronomers grade how tightly a galaxy is wound.',
      ),
    ],
    implementation:
      'The renderer shares 1,500 samples, up to 4,500 with the Density slider, evenly between the arms, with at least 50 per arm; Arms runs from 2 to 12 and Turns from 1 to 8. The seed picks the angle of the first arm and one winding direction for all of them. The arms are fitted to the view together, so they stay concentric, and arm i starts its walk through the palette at i divided by N, which gives each arm its own colour. Arms keeps whole values, also when it follows the sound.',
    fact: 'Forecasters use the same curve on storms: a standard satellite method rates a tropical cyclone’s strength partly by how far its curved cloud band wraps around the centre along a logarithmic spiral overlay.',
  },

  'fractal-phyllotaxis': {
    longTitle: 'Seed Heads Within Seed Heads',
    short:
      'What if every seed of a sunflower were itself a tiny sunflower? Here an outer golden-angle pattern places the centres of small florets, and each floret is a golden-angle disc of its own, turned to follow its place in the larger pattern. One rule works at two scales at once.',
    long: [
      'Plants come close to this. A sunflower head is not one flower but a capitulum, a packed disc of hundreds or thousands of small florets, each a complete flower. Romanesco goes further: its head is a spiral of cones, each cone a spiral of smaller cones, through several levels, with Fibonacci numbers of spirals at each. This type takes two such levels and makes them exact.',
      'Mathematically the figure is a sum of two spirals. Each outer point sits at a radius proportional to the square root of its index and at a multiple of the golden angle; around it, a small disc repeats the construction with its own count and its own small angle drift. Because both levels use the square-root rule, both spread their points evenly over area: the florets cover the head evenly, and the dots cover each floret evenly.',
      'The florets are not all turned alike. Each is rotated by six tenths of its own outer angle plus a fixed offset, so neighbouring florets differ in orientation and the texture swirls across the head. Drifting the inner angle away from the golden angle breaks every floret into curved spokes while the outer pattern stays intact, a quick way to see that the two levels are independent.',
    ],
    math: [
      row(
        L`\mathbf{p}_{m,n} = c_O\sqrt{m}\,\big(\cos\theta_m,\, \sin\theta_m\big) + c_I\sqrt{n}\,\big(\cos(n\varphi_I + \rho_m),\, \sin(n\varphi_I + \rho_m)\big)`,
        'Dot n of floret m: the floret’s centre on the outer golden spiral, plus an offset on a small golden spiral of its own, turned by an angle that depends on the floret.',
      ),
      row(
        L`\theta_m = m\,\varphi_O + \theta_0, \quad \rho_m = \rho_0 + 0.6\,\theta_m, \quad c_O = \dfrac{R}{\sqrt{N_O - 1}}, \quad c_I = \dfrac{s\,R}{\sqrt{N_I - 1}}`,
        'The spacing constants put the last floret on the rim of radius R and each floret’s last dot at s times R from its centre, and each floret turns by six tenths of its outer angle.',
      ),
    ],
    implementation:
      'The app draws Outer count times Inner count dots, up to 25,000 with both sliders at their maximum of 250 and 100. The outer pattern fills a disc of radius 0.86 times half the shorter side of the view, and each floret’s radius is Inner size, 0.02 to 0.18, times that. Dots are stamped with the current brush at a fixed opacity of 0.92, their radius growing from 0.3 to 1.1 pixels across each floret at Stroke 1. Colour follows each floret’s place on the outer spiral, plus up to a third of the palette within it, and sound on any slider restamps the head each frame.',
    fact: 'This is the picture a fresh install opens with: seed 42 of this type, a seed head of seed heads, is the first image the studio ever shows you.',
  },

  'fractal-rose': {
    longTitle: 'A Bouquet That Never Stops Blooming',
    short:
      'A rose curve with a smaller rose planted on the tip of every petal, and smaller roses again on theirs, until they shrink to a few pixels. The result is a self-similar bouquet: look closely at any petal tip and you find the whole flower again, smaller and turned a little.',
    long: [
      'This is an iterated function system in disguise. Each petal tip carries a copy of the whole rose, scaled down by the same factor s and turned by a fixed twist. Repeated without end, the tips converge on a limit set made of P smaller copies of itself, one per petal tip. That exact self-copying is called strict self-similarity, the property behind the best-known fractals, from the Koch curve to the Sierpinski triangle.',
      'How large is the limit set? For P copies each shrunk by s, its similarity dimension is log P divided by log 1/s. Five petals at child scale 0.36 give about 1.58, between a curve and a surface. When the value passes 2 the copies can no longer sit side by side in the plane and must overlap; with eight petal tips, the case of k = 4, any child scale above 1/√8, about 0.354, crosses that line.',
      'Roses make good parents because their tips sit on a circle at equal angles, so the children repeat the parent’s rotational symmetry. With three or five petals the bouquet has three- or five-fold symmetry at every level. The twist keeps that rotation but breaks the mirror symmetry, so each generation swirls a little further around its parent, and the bouquet takes on a handedness, turning like a pinwheel.',
    ],
    math: [
      row(
        L`f_m(z) = e^{\mathrm{i}\tau_m} + s\,e^{\mathrm{i}(\tau_m + \delta)}\,z, \qquad \tau_m = \dfrac{2\pi m}{P}`,
        'In the frame of a parent rose of unit size, child m is the parent shrunk by s, turned by its tip’s angle plus the twist δ, and moved out to that tip on the unit circle.',
      ),
      row(
        L`D = \dfrac{\log P}{\log(1/s)}`,
        'The similarity dimension of the limit set compares the number of copies with the shrink factor. Above two, the copies cannot fit in the plane without overlapping.',
      ),
    ],
    implementation:
      'The first rose has a radius of 0.42 times half the shorter side of the view; each rose is drawn with at least 24 points, or 1.2 per pixel of radius when larger. Recursion stops at roses smaller than 6 pixels or after 2,000 roses, and runs depth-first, so at the cap the last branches lose their smallest roses. Lines thin with size, and each child starts the palette a little further on, so colour drifts by generation. Child scale, 0.22 to 0.48, bound to sound makes whole generations appear and vanish at the size floor.',
    fact: 'With Petals at 4, which draws eight petals, child scale 0.356 and a view 900 pixels on its shorter side, the bouquet holds 585 roses: 1 + 8 + 64 + 512, four generations before the size floor.',
  },

  'pythagoras-tree': {
    longTitle: 'A Forest Grown from Squares',
    short:
      'Start with a square, perch a right triangle on its top, and grow a new square on each of the triangle’s other two sides. Repeat on every new square and the squares branch into a tree. It is Pythagoras’ theorem as a plant: the two children always hold exactly their parent’s area.',
    long: [
      'The construction was invented in 1942 by Albert E. Bosman, a Dutch mathematics teacher, and is named for the theorem it shows. The triangle on top of each square has the square’s side as its hypotenuse, and the two new squares stand on its legs. By the theorem, the areas of the squares on the legs add up to the area of the square on the hypotenuse: the textbook figure of the theorem, repeated without end.',
      'The branch angle α sets the shape. At 45° the triangle is isosceles, both children have 1/√2 of their parent’s side, and the tree is symmetric; with a trunk of side 1 the whole infinite tree fits in a box 6 wide and 4 tall. Other angles give one large and one small child at every step, and since every step turns the same way, the branches curl into spirals and the whole tree leans to one side.',
      'Every generation of the classic tree covers the same area as the trunk, so the squares together have unbounded area, yet the tree stays inside its box: before long the squares must overlap, and ever more deeply. The crown becomes a dense, fuzzy region whose edge shows smaller and smaller copies of the tree. Shrinking the children below their Pythagorean sizes opens the crown into airy, separate branches.',
    ],
    math: [
      row(
        L`a^2 + b^2 = c^2, \qquad a = c\cos\alpha,\;\; b = c\sin\alpha`,
        'Each triangle has its parent’s side c as its hypotenuse; the two child squares stand on its legs, c cos α and c sin α, and together they hold exactly the parent’s area.',
      ),
      row(
        L`s_L = \lambda\, s\cos\alpha, \qquad s_R = \lambda\, s\sin\alpha, \qquad 0.5 \le \lambda \le 1`,
        'In the app both child sides are also multiplied by the Size spread factor λ, from one half to one, which opens gaps between the children whenever it is below one.',
      ),
      row(
        L`s_n = s_0 \left(\tfrac{1}{\sqrt{2}}\right)^{n}, \qquad 2^n s_n^2 = s_0^2`,
        'In the symmetric tree at 45°, generation n has 2 to the power n squares, each with the trunk’s side divided by √2 n times, so every generation covers exactly the trunk’s area.',
      ),
    ],
    implementation:
      'The trunk is a square of side 0.16 times half the shorter side of the view, standing below the centre and tilted by Trunk tilt; each child turns by Per-level twist on top of its branch angle. Recursion stops after depth 13 or below a side of 2.5 pixels. A tree that would take more than 4,000 calls, as on a large export, stops instead at the deepest level it can draw whole, so both sides of the crown stay complete. Squares are outlined, not filled, coloured by depth, their lines thinning toward the tips; Branch angle bound to sound sways the crown.',
    fact: 'The theorem is far older than its name: the Babylonian tablet Plimpton 322, written around 1800 BC, lists the short side and the diagonal of right triangles with whole-number sides, such as 119 and 169 from the triple 119, 120, 169, over a thousand years before Pythagoras.',
  },

  'recursive-log-spiral': {
    longTitle: 'The Fiddlehead Unfurls',
    short:
      'A young fern frond unrolls as a spiral, and along it smaller spirals curl off, each carrying smaller ones still. This type grows such a figure: a logarithmic arm that sprouts scaled and turned copies of itself, generation after generation, like a fiddlehead caught unfurling.',
    long: [
      'Ferns grow by circinate vernation: the frond develops rolled up, its tip at the centre of a tight coil, and unrolls as the cells on the inner side catch up with those on the outer. The coil shields the delicate growing tip. Because each leaflet of the frond is rolled the same way, a young frond shows coils on coils, one of nature’s clearest branching spirals.',
      'Each arm here is an arc of a logarithmic spiral, its radius growing exponentially with the angle, winding out from near its own centre through a set number of turns. At evenly spaced angles along the arm, child arms begin, scaled down by a constant factor and turned a quarter turn from the parent’s radius at that point, plus an adjustable twist. Each child is the parent moved, turned and shrunk, so every branch is a copy of the whole.',
      'Counts multiply fast. With B children per arm, generation g holds B to the power g arms, so seven generations of a three-branched figure would hold 1 + 3 + 9 + … + 729 = 1,093 arms. Meanwhile the size falls geometrically: at child scale 0.5 the arms six generations down are 64 times smaller than the first. Detail therefore runs out within a few steps, and the figure stays legible, a fern rather than a fog.',
    ],
    math: [
      row(
        L`r(\theta) = a_d\, e^{b\theta}, \quad 0 \le \theta \le 2\pi T, \qquad a_{d+1} = s\,a_d`,
        'Each arm is an arc of a logarithmic spiral through T turns, and an arm of the next generation starts at s times the size of its parent.',
      ),
      row(
        L`\theta_i = \dfrac{i}{B + 0.6}\cdot 2\pi T, \qquad \beta_{\text{child}} = \beta_i + \dfrac{\pi}{2} + \tau`,
        'Child i sprouts at the fraction i over B plus 0.6 of its parent’s sweep, so the branches spread along the arm short of its tip, turned a quarter turn plus the twist τ.',
      ),
    ],
    implementation:
      'The first arm has a scale of 0.08 times half the shorter side of the view and is drawn with 80 segments, deeper arms with 40. Recursion goes at most six generations below the first arm and stops at arms whose scale falls below 1.5 pixels, or after 1,500 calls. Branches runs from 1 to 5, Child scale from 0.2 to 0.7, and the seed fixes the winding direction. Lines thin by 30 percent per generation, each branch shifts its palette start, and Twist bound to sound swings every branch at once.',
    fact: 'Fiddleheads take their name from the scroll at the head of a violin. Those of the ostrich fern are gathered in spring and cooked as a vegetable.',
  },

  'apollonian-gasket': {
    longTitle: 'A Foam of Perfect Circles',
    short:
      'Three circles touch each other inside a fourth. Into each curved triangle between them fits exactly one circle touching all three, and the new gaps can be filled the same way, forever. The result, the Apollonian gasket, is a foam of circles of every size that covers all the area in the limit.',
    long: [
      'Apollonius of Perga, around 200 BC, asked for the circles that touch three given circles; in general there are eight. His book on tangencies is lost, and the problem is known through Pappus of Alexandria. In 1643 René Descartes, in a letter to Princess Elisabeth of Bohemia, found a relation between the sizes of four mutually touching circles, rediscovered in 1936 by the chemist Frederick Soddy, who published it in a science journal as a poem, The Kiss Precise.',
      'The theorem is simplest in terms of bends: a circle’s bend is one over its radius, taken negative for a circle that encloses the others. For four mutually touching circles, the square of the sum of the bends equals twice the sum of their squares. Given three circles, that quadratic has two solutions for the fourth: one is a circle already there, the other the new circle that fills the gap.',
      'Start with bends −1, 2, 2 and 3, an outer circle of radius 1 holding circles of radius 1/2, 1/2 and 1/3, and every circle of the gasket has a whole-number bend, because each new bend is twice the sum of three others minus the fourth. The set left between all the circles has zero area, yet it is more than a curve: its fractal dimension is about 1.3057.',
    ],
    math: [
      row(
        L`(k_1 + k_2 + k_3 + k_4)^2 = 2\,(k_1^2 + k_2^2 + k_3^2 + k_4^2)`,
        'Descartes’ circle theorem: for four circles that touch each other, the square of the sum of their bends equals twice the sum of the squared bends, a bend being one over the radius.',
      ),
      row(
        L`k_4 z_4 = k_1 z_1 + k_2 z_2 + k_3 z_3 \pm 2\sqrt{k_1 k_2 z_1 z_2 + k_2 k_3 z_2 z_3 + k_3 k_1 z_3 z_1}`,
        'The complex form of the theorem gives the new circle’s centre too: write each centre as a complex number, and bend times centre obeys the same rule as the bends themselves.',
      ),
      row(
        L`r = \dfrac{\sqrt{3}}{2 + \sqrt{3}}\,R = (2\sqrt{3} - 3)\,R \approx 0.4641\,R`,
        'Three equal circles fit inside an outer circle of radius R, each touching the other two, when each has radius about 0.4641 times R; that is how the gasket here begins.',
      ),
    ],
    implementation:
      'The outer circle’s radius is Outer radius, 0.4 to 0.98, times half the shorter side of the view. The four starting gaps are filled depth-first for up to Recursion depth generations, 3 to 9, each new circle found with the complex rule as the candidate that touches all three; depth 3 gives 56 circles. Circles smaller than 0.4 percent of the outer radius, or than 0.6 pixels, are skipped, with at most 2,500 gap visits. Circles are stroked in the brush shape, coloured by creation order; sound on Recursion depth adds or removes whole generations.',
    fact: 'Soddy’s poem also extends the theorem to five touching spheres, and in 1937 Thorold Gosset added a stanza that carries it to any number of dimensions.',
  },

  'svg-fractal': {
    longTitle: 'Any Edge, Made Infinite',
    short:
      'Take any outline, a star, a heart or a logo, and replace each of its straight edges with a small peak, notch or zigzag. Do it again to every new edge, and again. After a few rounds the silhouette grows a fractal border: the shape you know, edged with ever finer detail.',
    long: [
      'This is the idea behind the Koch snowflake, which Helge von Koch described in 1904: replace the middle third of each segment with two sides of an equilateral triangle. Each step makes four segments from one, each a third as long, so after n steps the border is (4/3)ⁿ times as long and grows without limit while the area inside stays finite. The border’s dimension is log 4 / log 3, about 1.2619.',
      'Rewriting of this kind grew into L-systems, introduced by the biologist Aristid Lindenmayer in 1968 to model how algae and plants grow: a set of rules replaces every symbol of a string at once, over and over. An edge rule is the geometric version. The seed shape is the starting string, every segment is a symbol, and each round turns every segment into a small figure of segments.',
      'The rules differ in how much they add. The square notch, five segments a third as long, raises the dimension to log 5 / log 3, about 1.4650. The Lévy C rule replaces each segment by two at a right angle, each shorter by a factor of √2; its curve has dimension 2 and covers patches of the plane. The smoothing rule does the opposite: cutting every corner, round after round, converges to a smooth curve.',
    ],
    math: [
      row(
        L`S_{n+1} = \text{rule}(S_n), \qquad N_n = N_0\, m^{n}`,
        'Each iteration applies the rule to every segment of the previous outline, so a rule that makes m segments from one multiplies the number of segments by m each time.',
      ),
      row(
        L`D_{\text{Koch}} = \dfrac{\log 4}{\log 3} \approx 1.2619, \qquad L_n = \left(\tfrac{4}{3}\right)^{n} L_0`,
        'Koch’s rule makes four segments, each a third as long, so the border grows by four thirds at every step, and its dimension is log 4 divided by log 3.',
      ),
      row(
        L`Q_i = \tfrac{3}{4}P_i + \tfrac{1}{4}P_{i+1}, \qquad R_i = \tfrac{1}{4}P_i + \tfrac{3}{4}P_{i+1}`,
        'The smoothing rule keeps two points on each segment, a quarter of the way in from either end; repeated, this corner cutting converges to a smooth quadratic spline.',
      ),
    ],
    implementation:
      'Paths are sampled along their length, 256 to 8,000 points per element; circles become 16 points, polygons keep their corners. Iterations runs from 0 to 7 and stops early before the outline passes 1,048,576 points, as its label then says; the result is thinned to at most 200,000 points and cached, so only a new shape, rule, depth or Rule param recomputes it. Peaks rise on the right of the outline’s direction: on clockwise built-in shapes such as the triangle, Koch points inward and Koch-inward outward. Each outline is stroked along the palette.',
    fact: 'The Koch snowflake has a border of infinite length around a finite area: exactly 8/5 of the area of the triangle it grows from.',
  },

  julia: {
    longTitle: 'One Rule, a Whole Universe',
    short:
      'Pick a complex number c and, for every point z of the plane, repeat one rule: square it and add c. Some starting points fly off to infinity; others stay bounded forever. The border between the two is the Julia set, and the single number c decides whether it outlines a solid blob, branches like a dendrite or breaks into a cloud of dust.',
    long: [
      'Gaston Julia and Pierre Fatou developed the theory independently around 1917 and 1918, asking what happens when a rational function is applied again and again. Julia’s long memoir of 1918 won the Grand Prix of the French Academy of Sciences. Without computers they could only reason about these sets; detailed pictures came some sixty years later, and with them the Mandelbrot set, a map of all the Julia sets of this rule at once.',
      'For the quadratic rule the escape test is simple: once a point is farther than 2 from the origin, with c no larger than 2, it is certain to run off to infinity. The filled Julia set is the set of points that never escape, and the Julia set proper is its boundary, where the motion is chaotic: points as close as you like end up doing quite different things. Every such set is symmetric through its centre, since z and −z have the same square.',
      'The Mandelbrot set is exactly the set of c for which the point 0 stays bounded, and it decides the shape: for c inside it the Julia set is connected, one piece; for c outside it shatters into a dust of separate points. Famous examples are c = −1, the basilica; c = i, a branching dendrite; and c near −0.123 + 0.745i, the Douady rabbit, whose bubbles meet three at a time.',
    ],
    math: [
      row(
        L`z_{n+1} = z_n^2 + c, \quad c = c_{Re} + i\, c_{Im}`,
        'Each step squares the complex number z and adds the fixed constant c; the starting value is the point of the plane under a pixel.',
      ),
      row(
        L`|z_n| > 2 \;\text{and}\; |c| \le 2 \;\Rightarrow\; |z_n| \to \infty`,
        'Once a point is farther than 2 from the origin, with c no larger than 2, it is sure to escape, so the number of steps taken until then measures how quickly it leaves.',
      ),
      row(
        L`c \in M \iff \big(f_c^{\,n}(0)\big)_{n \ge 0} \text{ bounded} \iff K_c \text{ connected}`,
        'The Mandelbrot set M holds exactly those c for which the orbit of zero stays bounded, and they are exactly the c whose filled Julia set is connected.',
      ),
    ],
    implementation:
      'The set is computed pixel by pixel on the page, not on the graphics card: each device pixel is mapped back through the view’s pan, zoom and rotation, with half the shorter side spanning 1.5 divided by Complex zoom. A point is iterated until |z| passes 2 or the limit is reached, 20 to 250 steps, and its step count picks the palette colour; points that never escape take the palette’s last colour. When the view allows, only half the rows are iterated and mirrored. Bound to sound, c real and c imag reshape the set each frame.',
    fact: 'Gaston Julia lost his nose to a wound in the First World War, in 1915, and wore a leather strap across his face ever after; his memoir on iteration appeared three years later, when he was 25.',
  },
};

export const CONTENT_2D = Object.freeze(Object.fromEntries(Object.entries(RECORDS).map(([id, r]) => [id, record(r)])));

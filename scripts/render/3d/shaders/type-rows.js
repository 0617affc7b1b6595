// The slider table of a ray-marched type: each slider is one row that names its param, its
// label and range, the uniform it feeds and that uniform's initial value, so the row, the
// uniform block and the per-frame push all come from one place.
//
// A row is [key, label, min, max, step, uniform, initial]. `uniform` is a uniform name, or
// "uOffset.x" for one component of a vec3 uniform. The three shared rows (iterations, epsilon,
// ray steps) feed uIterations, uEpsilon and uMaxSteps, which the host's shared push handles.

/** The uniforms the host's shared push writes (truncated, capped); rows feeding them are not pushed here. */
export const SHARED_ROW_UNIFORMS = new Set(['uIterations', 'uEpsilon', 'uMaxSteps']);

export const iterationsRow = (min, max, initial) => ['iterations', 'Iterations', min, max, 1, 'uIterations', initial];
export const epsilonRow = (max, initial) => ['epsilon', 'Surface ε', 0.0001, max, 0.0001, 'uEpsilon', initial];
export const stepsRow = (min, max, initial) => ['maxSteps', 'Ray steps', min, max, 1, 'uMaxSteps', initial];

const split = (uniform) => {
  const [name, component] = uniform.split('.');
  return { name, component };
};

/** The uniform a row feeds, without a component ("uOffset" for "uOffset.y"). */
export const rowUniform = (row) => split(row[5]).name;

/**
 * A type's record from its fragment program and rows. `fixed` holds uniforms set when the
 * material is built and never pushed, with their values (an int kind, or uIterations of a type
 * without an iterations slider). `internal` holds float uniforms that no slider feeds but that
 * follow from the params alone, each with its rule (params → value): the program reads a value
 * that would otherwise cost every sample its own computation, and the push writes it every frame.
 * @param {{fragment: string, rows: Array, fixed?: Object<string, number>,
 *   internal?: Object<string, function(Object): number>}} options
 */
export function fractalType({ fragment, rows, fixed = {}, internal = {} }) {
  for (const row of rows) {
    if (row.length !== 7 || typeof row[0] !== 'string' || !/^u[A-Z]\w*(\.[xyz])?$/.test(row[5])) {
      throw new Error(`fractalType: bad row ${JSON.stringify(row)}`);
    }
  }
  const fed = new Set([...rows.map(rowUniform), ...Object.keys(fixed)]);
  for (const [name, rule] of Object.entries(internal)) {
    if (!/^u[A-Z]\w*$/.test(name) || fed.has(name) || typeof rule !== 'function') {
      throw new Error(`fractalType: bad internal uniform ${name}`);
    }
  }
  const shared = Object.fromEntries(rows.filter((r) => SHARED_ROW_UNIFORMS.has(r[5])).map((r) => [r[5], r[6]]));
  const init = {
    iterations: fixed.uIterations ?? shared.uIterations,
    epsilon: shared.uEpsilon,
    maxSteps: shared.uMaxSteps,
  };
  if (![init.iterations, init.epsilon, init.maxSteps].every(Number.isFinite)) {
    throw new Error('fractalType: the iterations, epsilon and ray-steps uniforms need initial values');
  }
  const ref = /const float EPSILON_REF = ([^;]+);/.exec(fragment);
  if (!ref || Number(ref[1]) !== init.epsilon) {
    throw new Error(`fractalType: the program's footprint is set for a surface threshold of ${ref?.[1]}, the slider starts at ${init.epsilon}`);
  }
  const own = rows.filter((r) => !SHARED_ROW_UNIFORMS.has(r[5]));
  const ownFixed = Object.entries(fixed).filter(([name]) => !SHARED_ROW_UNIFORMS.has(name));
  const rules = Object.entries(internal);
  const initialParams = Object.fromEntries(rows.map((r) => [r[0], r[6]]));
  return {
    fragment,
    rows,
    controls: rows.map((r) => r.slice(0, 5)),
    init,
    internal,
    // Pushed every frame unless a uniform of `fixed` says otherwise.
    pushIterations: !('uIterations' in fixed),
    /** The own uniforms with their initial values; a vec3 is built from its component rows. */
    own(THREE) {
      const block = {};
      for (const row of own) {
        const { name, component } = split(row[5]);
        if (!component) block[name] = { value: row[6] };
        else (block[name] ??= { value: new THREE.Vector3(0, 0, 0) }).value[component] = row[6];
      }
      for (const [name, value] of ownFixed) block[name] = { value };
      for (const [name, rule] of rules) block[name] = { value: rule(initialParams) };
      return block;
    },
    /** Writes each own row's param into its uniform, then each internal uniform's value. */
    push(u, p) {
      for (const row of own) {
        const { name, component } = split(row[5]);
        if (component) u[name].value[component] = p[row[0]];
        else u[name].value = p[row[0]];
      }
      for (const [name, rule] of rules) u[name].value = rule(p);
    },
  };
}

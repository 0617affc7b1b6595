// Import rules of the page modules. The layers, lowest first:
//   core → audio → render (2d, 3d, scopes) → controls → scene → feature folders → the boot.
// A module imports only from its own layer and those below it; an upward call goes through a
// hook that the upper module registers. No import cycles anywhere.
const LAYERS = [
  ['core', '^scripts/core/'],
  ['audio', '^scripts/audio/'],
  ['render', '^scripts/render/'],
  ['controls', '^scripts/controls/'],
  ['scene', '^scripts/scene/'],
  ['feature', '^scripts/(files|export|math|agent|calibration)/'],
  ['boot', '^scripts/main\\.js$'],
];

const upward = LAYERS.slice(0, -1).map(([name, from], i) => ({
  name: `${name}-imports-upward`,
  comment: `a ${name} module may import only from its own layer and those below it (${LAYERS.slice(0, i + 1)
    .map(([n]) => n)
    .join(', ')}); reach an upper module through a registered hook`,
  severity: 'error',
  from: { path: from },
  to: { path: LAYERS.slice(i + 1).map(([, p]) => `(${p})`).join('|') },
}));

module.exports = {
  forbidden: [
    ...upward,
    {
      name: 'feature-imports-files',
      comment:
        'files/ holds the menu actions and the preset library, which call into the other feature folders; a helper ' +
        'they share lives in core/, so no ring of feature folders forms',
      severity: 'error',
      from: { path: '^scripts/(export|math|agent|calibration)/' },
      to: { path: '^scripts/files/' },
    },
    {
      name: 'no-circular',
      comment: 'modules that would import each other register callbacks instead',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'not-to-unresolvable',
      comment: 'an import that names no file fails in the browser',
      severity: 'error',
      from: { path: '^scripts/' },
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules|^scripts/vendor/' },
    exclude: { path: '^scripts/vendor/' },
    moduleSystems: ['es6'],
    parser: 'acorn',
  },
};

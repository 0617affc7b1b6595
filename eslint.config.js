// Lint rules for the page modules, the tests, the benches and the tools.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'build/', 'scripts/vendor/', 'vendor/', 'test-artifacts/'] },
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.worker },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    // A function does one step; a longer one is carved into named helpers. A module wrapper
    // (an immediately called function) is a scope, not a step, and is not counted.
    files: ['scripts/**/*.js', 'src/**/*.js'],
    rules: { 'max-lines-per-function': ['error', { max: 150 }] },
  },
  {
    files: ['scripts/boot-error.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['tests/**', 'bench/**', 'tools/**', 'eslint.config.js', '.dependency-cruiser.cjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];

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
    files: ['scripts/boot-error.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['tests/**', 'bench/**', 'tools/**', 'eslint.config.js', '.dependency-cruiser.cjs'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];

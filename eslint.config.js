// The linter's rules for the page (ui/), the tests and the tools. The page
// runs in a browser, the tests and tools on node; the tests also hand
// functions to the page (page.evaluate), so they see the browser's globals too.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['build/**', 'build-*/**', 'node_modules/**', 'test-artifacts/**'],
  },
  {
    files: ['ui/**/*.{js,mjs}', 'tests/**/*.{js,mjs}', 'tools/**/*.{js,mjs}'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
  },
  {
    files: ['ui/**/*.{js,mjs}'],
    languageOptions: {
      globals: { ...globals.browser },
    },
  },
  {
    files: ['ui/src/sw.js'],
    languageOptions: {
      globals: { ...globals.serviceworker },
    },
  },
  {
    files: ['tests/**/*.{js,mjs}'],
    languageOptions: {
      globals: { ...globals.node, ...globals.browser },
    },
  },
  {
    files: ['tools/**/*.{js,mjs}'],
    languageOptions: {
      globals: { ...globals.node },
    },
  },
];

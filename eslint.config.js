import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

// Logic modules (plain .ts files that compute: models, parsing, statistics,
// exports) never import React, the store or the shell bridge; the modules
// listed in GLUE are the places where those meet.
const GLUE = [
  'ui/app/main.tsx',
  'ui/shell/bridge.ts',
  'ui/shell/services.ts',
  'ui/shell/legacyStorage.ts',
  'ui/providers/components/openExternalUrl.ts',
  // The store: appStore.ts combines the slices, each its own file.
  'ui/project/appStore.ts',
  'ui/project/*Slice.ts',
  'ui/**/*.test.ts',
  'ui/**/*.test.tsx',
  'ui/**/use*.ts',
];

export default tseslint.config(
  { ignores: ['dist/**', 'build*/**', 'node_modules/**', 'e2e/.artifacts/**'] },
  ...tseslint.configs.recommended,
  {
    files: ['ui/**/*.{ts,tsx}', 'tests/ui/**/*.ts'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/**/*.ts'],
    ignores: GLUE,
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['react', 'react-dom', 'react/*'], message: 'Los módulos de lógica no importan React.' },
            { group: ['**/appStore', '**/appStore.ts'], message: 'Los módulos de lógica no leen el store.' },
            { group: ['**/shell/bridge', '**/bridge'], message: 'Los módulos de lógica no llaman al shell.' },
          ],
        },
      ],
    },
  },
);

import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'jsdom',
    setupFiles: ['tests/ui/setup.ts'],
    restoreMocks: true,
    // A hang, not a figure: password hashing (PBKDF2, 210 000 rounds) and the
    // export readers take seconds on a loaded machine.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});

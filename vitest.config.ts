import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'jsdom',
    setupFiles: ['ui/test-setup.ts'],
    restoreMocks: true,
    // Password hashing (PBKDF2, 210 000 rounds) is slow under a loaded machine.
    testTimeout: 20000,
  },
});

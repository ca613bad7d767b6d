import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { firstScreenHtml } from './scripts/firstScreenHtml.ts';

// The interface is built into dist/ and compiled into the executable; the
// dev server on port 1420 serves it to development builds of the shell.
export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react(), firstScreenHtml()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 1420, strictPort: true },
});

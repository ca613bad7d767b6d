import { defineConfig, type HtmlTagDescriptor, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The sign-in screen's fonts (the Latin subset of its four weights) and its
// picture are asked for with the page itself, not only once the first
// layout finds that it needs them.
const FIRST_SCREEN_FONT = /^assets\/ibm-plex-sans-latin-(400|500|600|700)-normal-[\w-]+\.woff2$/;
const FIRST_SCREEN_PICTURE = /^assets\/signin-neurons-[\w-]+\.jpg$/;

function preloadFirstScreen(): Plugin {
  return {
    name: 'preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        const tags: HtmlTagDescriptor[] = [];
        for (const file of files.filter((f) => FIRST_SCREEN_FONT.test(f))) {
          tags.push({ tag: 'link', attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' }, injectTo: 'head' });
        }
        for (const file of files.filter((f) => FIRST_SCREEN_PICTURE.test(f))) {
          tags.push({ tag: 'link', attrs: { rel: 'preload', as: 'image', href: `/${file}` }, injectTo: 'head' });
        }
        return tags;
      },
    },
  };
}

// The interface is built into dist/ and compiled into the executable; the
// dev server on port 1420 serves it to development builds of the shell.
export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react(), preloadFirstScreen()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 1420, strictPort: true },
});

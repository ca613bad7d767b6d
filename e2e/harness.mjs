// Shared pieces of the end-to-end tests: the built interface served on
// 127.0.0.1, headless Chromium, and a small runner that prints one
// "N passed, M failed" line.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const dist = path.join(root, 'dist');
export const artifacts = path.join(root, 'e2e/.artifacts');

/** Content types of the files the test servers hand out. */
export const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.json': 'application/json',
  '.pdf': 'application/pdf',
  '.webp': 'image/webp',
  '.wasm': 'application/wasm',
};

/** Serves dist/ on a free loopback port; unknown paths get index.html. */
export function serveDist() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let file = path.normalize(path.join(dist, decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist + path.sep) && file !== dist) {
      res.writeHead(403).end();
      return;
    }
    if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'content-type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** Ends the run with one failure when the interface has not been built. */
export function requireDist() {
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    console.error('dist/index.html is missing: run `npx vite build` first');
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  fs.mkdirSync(artifacts, { recursive: true });
}

/** Debian's Chromium, headless, with nothing that reaches the network. */
export const CHROMIUM = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
};

export function launchChromium(options = {}) {
  return chromium.launch({ ...CHROMIUM, ...options });
}

export function launchPersistent(userDataDir, options = {}) {
  return chromium.launchPersistentContext(userDataDir, { ...CHROMIUM, ...options });
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

/**
 * Runs named checks and counts them. `describeFailure` may add what the
 * page showed to a failure line.
 */
export function createRunner({ describeFailure } = {}) {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok - ${name}`);
      } catch (err) {
        failed++;
        const extra = describeFailure ? await describeFailure().catch(() => '') : '';
        const message = err instanceof Error ? err.message.split('\n')[0] : String(err);
        console.log(`not ok - ${name}: ${message}${extra ? ` ${extra}` : ''}`);
      }
    },
    fail(name, err) {
      failed++;
      console.log(`not ok - ${name}: ${err instanceof Error ? err.message : err}`);
    },
    pass(name) {
      passed++;
      console.log(`ok - ${name}`);
    },
    /** Prints the closing line and ends the process. */
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

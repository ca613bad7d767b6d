// The test-only pages of e2e/pages/ for the browser tests and benchmarks:
// all of them bundled by one multi-page Vite build, kept in
// e2e/.artifacts/pages-<stamp>/ for as long as their sources (ui/, e2e/pages/,
// the packages) stay the same, served on 127.0.0.1, and opened in headless
// Chromium with a theme and a query.
//
// A page lives in e2e/pages/<name>/index.html (or e2e/pages/<name>.html) and
// is reached as `pages.url(name, query)`.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, CONTENT_TYPES, launchChromium, root } from './harness.mjs';

export const pagesDir = path.join(root, 'e2e/pages');

/** Builds older than this are removed when a newer one is made. */
const STALE_MS = 60 * 60 * 1000;

/** The pages by name: `<name>/index.html` folders and top-level `<name>.html` files. */
export function pageEntries() {
  const entries = {};
  for (const item of fs.readdirSync(pagesDir, { withFileTypes: true })) {
    if (item.isDirectory() && fs.existsSync(path.join(pagesDir, item.name, 'index.html'))) {
      entries[item.name] = `${item.name}/index.html`;
    } else if (item.isFile() && item.name.endsWith('.html')) {
      entries[item.name.slice(0, -'.html'.length)] = item.name;
    }
  }
  return entries;
}

function filesUnder(dir, out = []) {
  for (const item of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, item.name);
    if (item.isDirectory()) filesUnder(full, out);
    else if (item.isFile()) out.push(full);
  }
  return out;
}

/** A digest of everything a build reads: the interface, the pages, the packages and this file. */
function sourceStamp() {
  const hash = crypto.createHash('sha256');
  const files = [
    ...filesUnder(path.join(root, 'ui')),
    ...filesUnder(pagesDir),
    path.join(root, 'package.json'),
    path.join(root, 'package-lock.json'),
    fileURLToPath(import.meta.url),
  ].sort();
  for (const file of files) {
    if (!fs.existsSync(file)) continue;
    hash.update(path.relative(root, file));
    hash.update('\0');
    hash.update(fs.readFileSync(file));
    hash.update('\0');
  }
  return hash.digest('hex').slice(0, 16);
}

/** Removes earlier builds and abandoned half-builds that nobody has used for a while. */
function pruneStale(keep) {
  const now = Date.now();
  for (const name of fs.readdirSync(artifacts)) {
    if (!name.startsWith('pages-') || name === keep) continue;
    const full = path.join(artifacts, name);
    try {
      if (now - fs.statSync(full).mtimeMs > STALE_MS) fs.rmSync(full, { recursive: true, force: true });
    } catch {
      /* another run removed it first */
    }
  }
}

let building = null;

/**
 * Builds every page once for the current sources and answers the folder that
 * holds them. Runs that start together each build into their own temporary
 * folder; the first to finish publishes it and the others use that one.
 */
export function buildTestPages() {
  building ??= (async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    const name = `pages-${sourceStamp()}`;
    const outDir = path.join(artifacts, name);
    const done = path.join(outDir, '.complete');
    if (fs.existsSync(done)) return outDir;
    const tmp = `${outDir}.tmp-${process.pid}`;
    fs.rmSync(tmp, { recursive: true, force: true });
    // Vite is loaded only when there is something to build.
    const [{ build }, { default: react }] = await Promise.all([import('vite'), import('@vitejs/plugin-react')]);
    const input = Object.fromEntries(Object.entries(pageEntries()).map(([page, html]) => [page, path.join(pagesDir, html)]));
    await build({
      configFile: false,
      logLevel: 'error',
      root: pagesDir,
      base: './',
      plugins: [react()],
      build: { outDir: tmp, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, chunkSizeWarningLimit: 4000, rollupOptions: { input } },
    });
    fs.writeFileSync(path.join(tmp, '.complete'), `${new Date().toISOString()}\n`);
    try {
      fs.renameSync(tmp, outDir);
    } catch (err) {
      // Another run published the same build first.
      fs.rmSync(tmp, { recursive: true, force: true });
      if (!fs.existsSync(done)) throw err;
    }
    pruneStale(name);
    return outDir;
  })();
  return building;
}

/** Serves `dir` on a free loopback port; a folder answers its index.html, anything else missing is 404. */
export function serveDir(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let file = path.normalize(path.join(dir, decodeURIComponent(url.pathname)));
    if (file !== dir && !file.startsWith(dir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': CONTENT_TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** The query string of `query` (an object, a string or nothing), with its `?`. */
function queryString(query) {
  if (!query) return '';
  const text = typeof query === 'string' ? query : new URLSearchParams(Object.entries(query).filter(([, v]) => v !== undefined).map(([k, v]) => [k, String(v)])).toString();
  return text ? `?${text.replace(/^\?/, '')}` : '';
}

/**
 * The built pages served on 127.0.0.1 and a headless Chromium.
 * `url(name, query)` addresses a page; `load(page, name, options)` loads it in
 * a tab, `open(context, name, options)` in a new tab of `context`:
 * - `query`: the page's query (theme, view…), an object or a string;
 * - `errors`: an array that collects the tab's uncaught page errors;
 * - `before(page)`: runs before the page loads (routes, init scripts);
 * - `ready`: the name of the global the page sets when it is ready, waited for;
 * - `mount`: arguments for `window[ready].mount(...)`, called once ready;
 * - `fonts`: false to skip waiting for the fonts.
 */
export async function startTestPages(launchOptions = {}) {
  const dir = await buildTestPages();
  const entries = pageEntries();
  const server = await serveDir(dir);
  const base = `http://127.0.0.1:${server.address().port}/`;
  let browser;
  try {
    browser = await launchChromium(launchOptions);
  } catch (err) {
    server.close();
    throw err;
  }
  const url = (name, query) => {
    const html = entries[name];
    if (!html) throw new Error(`no test page named ${name} in e2e/pages/`);
    return `${base}${html.endsWith('/index.html') ? html.slice(0, -'index.html'.length) : html}${queryString(query)}`;
  };
  async function load(page, name, { query, errors, before, ready, mount, fonts = true } = {}) {
    if (errors) page.on('pageerror', (err) => errors.push(err.message));
    if (before) await before(page);
    await page.goto(url(name, query), { waitUntil: 'load' });
    if (ready) await page.waitForFunction((global) => global in window, ready);
    if (mount) await page.evaluate(([global, args]) => window[global].mount(...args), [ready, mount]);
    if (fonts) await page.evaluate(() => document.fonts.ready);
    return page;
  }
  return {
    base,
    browser,
    server,
    url,
    load,
    /** Opens page `name` in a new tab of `context` (see `load`). */
    async open(context, name, options) {
      return load(await context.newPage(), name, options);
    },
    async close() {
      await browser.close().catch(() => {});
      server.close();
    },
  };
}

/**
 * Runs one browser test file: builds and serves the pages, starts Chromium,
 * runs `body(pages)` and closes everything; anything thrown outside a check
 * counts as the failure `label`. Ends with the runner's summary line.
 */
export async function runPageTest(runner, label, body) {
  let pages;
  try {
    fs.mkdirSync(artifacts, { recursive: true });
    pages = await startTestPages();
    await body(pages);
  } catch (err) {
    runner.fail(label, err);
  } finally {
    await pages?.close();
  }
  runner.finish();
}

// The engines a page-side benchmark runs in, behind one small interface:
// WebKitGTK (the engine users have: its MiniBrowser driven through
// WebKitWebDriver) and headless Chromium. Also the figures every A/B
// benchmark prints, and a loopback server for a benchmark's own small page.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../e2e/harness.mjs';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const ENGINE_LABELS = { webkit: 'WebKitGTK (MiniBrowser)', chromium: 'Chromium (headless)' };

/** The engines a command-line word asks for: `webkit`, `chromium` or `both` (the default). */
export function enginesFrom(word = 'both') {
  if (word === 'both') return ['webkit', 'chromium'];
  if (!(word in ENGINE_LABELS)) throw new Error(`unknown engine ${word}: webkit, chromium or both`);
  return [word];
}

/**
 * Opens one engine's window: `load(url, ready)` goes to `url` and waits until
 * the expression `ready` holds in the page; `call(fn, arg)` runs `fn(arg)` in
 * the page (its source is sent, so it must carry everything it uses), waits
 * for the promise it may answer and hands back the result.
 */
export async function openEngine(engine, { viewport = { width: 1440, height: 900 }, chromiumArgs, env } = {}) {
  let loads = 0;
  // Each load gets its own address, so the page left from the last one never passes for the new one.
  const fresh = (url) => `${url}${url.includes('?') ? '&' : '?'}load=${++loads}`;
  if (engine === 'chromium') {
    const browser = await launchChromium(chromiumArgs ? { args: chromiumArgs } : {});
    const page = await browser.newPage({ viewport });
    return {
      label: ENGINE_LABELS.chromium,
      load: async (url, ready) => {
        await page.goto(fresh(url));
        await page.waitForFunction(ready, null, { timeout: 60000 });
      },
      call: (fn, arg) => page.evaluate(fn, arg),
      close: () => browser.close(),
    };
  }
  if (engine !== 'webkit') throw new Error(`unknown engine ${engine}`);
  if (!fs.existsSync(MINIBROWSER)) throw new Error(`${MINIBROWSER} is missing`);
  const sandbox = makeSandbox();
  sandbox.wrapper = MINIBROWSER;
  paintAsTheProgram(sandbox.env);
  // Extra environment for the browser (a rendering mode to compare); an
  // empty value takes the variable away.
  for (const [name, value] of Object.entries(env ?? {})) {
    if (value === '') delete sandbox.env[name];
    else sandbox.env[name] = value;
  }
  const session = await startDriver(sandbox);
  await session.setWindowRect(viewport).catch(() => {});
  let calls = 0;
  return {
    label: ENGINE_LABELS.webkit,
    load: async (url, ready) => {
      const address = fresh(url);
      await session.execute('window.location.href = arguments[0];', [address]);
      await waitFor(() => session.execute(`return location.href === arguments[0] && !!(${ready});`, [address]), 60000, `the page ${url}`);
    },
    call: async (fn, arg) => {
      // Started in one script and collected by others that each wait a while,
      // so a long run never meets the driver's script timeout.
      const id = ++calls;
      await session.execute(
        `const [id, arg] = arguments;
         const slot = {};
         (window.__benchCalls ??= {})[id] = slot;
         slot.promise = Promise.resolve()
           .then(() => (${fn.toString()})(arg))
           .then((value) => { slot.value = value; slot.done = true; }, (e) => { slot.error = String((e && e.stack) || e); slot.done = true; });
         return true;`,
        [id, arg],
      );
      for (;;) {
        const answer = await session.executeAsync(
          `const [id, done] = arguments;
           const slot = window.__benchCalls[id];
           const finish = () => done(slot.done ? { done: true, value: slot.value, error: slot.error } : { done: false });
           Promise.race([slot.promise, new Promise((resolve) => setTimeout(resolve, 15000))]).then(finish);`,
          [id],
        );
        if (!answer.done) continue;
        await session.execute('delete window.__benchCalls[arguments[0]]; return true;', [id]);
        if (answer.error) throw new Error(`${ENGINE_LABELS.webkit}: ${answer.error}`);
        return answer.value;
      }
    },
    close: async () => {
      await session.close();
      fs.rmSync(sandbox.dir, { recursive: true, force: true });
    },
  };
}

/**
 * Paints as the program's window does (src/platform/painting.cpp): where
 * OpenGL is drawn in software (Mesa told so, or no render node in /dev/dri),
 * on the processor and composited without OpenGL (the program sets its view's
 * policy; the MiniBrowser is told through the environment), unless `env`
 * already says how (WEBKIT_FORCE_COMPOSITING_MODE keeps compositing in both).
 */
export function paintAsTheProgram(env) {
  const told = env.LIBGL_ALWAYS_SOFTWARE;
  let renderNode = false;
  try {
    renderNode = fs.readdirSync('/dev/dri').some((entry) => entry.startsWith('renderD'));
  } catch {
    // No graphics driver at all.
  }
  if (!(told && told !== '0' && told !== 'false') && renderNode) return;
  if (!('WEBKIT_SKIA_ENABLE_CPU_RENDERING' in env)) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  if (!('WEBKIT_DISABLE_COMPOSITING_MODE' in env || 'WEBKIT_FORCE_COMPOSITING_MODE' in env)) env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
}

/** Serves `files` (path → { type, body }) on a free loopback port. */
export function serveFiles(files) {
  const server = http.createServer((req, res) => {
    const file = files[new URL(req.url ?? '/', 'http://127.0.0.1').pathname];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': file.type }).end(file.body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** A page that only loads `scripts` (their paths, as served), for work that needs no interface. */
export function scriptPage(scripts) {
  const tags = scripts.map((src) => `<script src="${src}"></script>`).join('');
  return { type: 'text/html; charset=utf-8', body: `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>${tags}</head><body></body></html>` };
}

/** The machine's load over 1, 5 and 15 minutes, as /proc/loadavg gives it. */
export function loadavg() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

export function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

export function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
}

/** Whether round `i` of an A/B run takes B first: every other round, so neither side always follows the other. */
export const bFirst = (i) => i % 2 === 1;

/**
 * Runs a benchmark's `workload(arg)` over a script bundle (`code`, an IIFE
 * that defines the global `name`): in Node when `word` is "node", else in
 * each engine `word` names (see `enginesFrom`), on a loopback page that only
 * loads the bundle. Each result goes to `report` with where it ran.
 */
export async function runInEngines(word, { code, name, workload, arg, report }) {
  if (word === 'node') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-'));
    const file = path.join(dir, 'bundle.js');
    fs.writeFileSync(file, `${code}\nglobalThis.${name} = ${name};\n`);
    try {
      await import(pathToFileURL(file).href);
      report(`Node ${process.version}`, await workload(arg));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    return;
  }
  const server = await serveFiles({ '/': scriptPage(['bundle.js']), '/bundle.js': { type: 'text/javascript; charset=utf-8', body: code } });
  try {
    for (const engineName of enginesFrom(word)) {
      const engine = await openEngine(engineName);
      try {
        await engine.load(`http://127.0.0.1:${server.address().port}/`, `'${name}' in window`);
        report(ENGINE_LABELS[engineName], await engine.call(workload, arg));
      } finally {
        await engine.close();
      }
    }
  } finally {
    server.close();
  }
}

/**
 * Processor milliseconds used so far by the web process of the browser
 * started with this home: its main thread, and the software GL
 * rasteriser's threads.
 */
export function webProcessCpu(home) {
  const used = { main: 0, gl: 0 };
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`HOME=${home}\0`)) continue;
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        // utime and stime, in clock ticks of 10 ms.
        const ms = (Number(fields[11]) + Number(fields[12])) * 10;
        if (name.startsWith('llvmpipe')) used.gl += ms;
        else if (name === 'WebKitWebProces') used.main += ms;
      }
    } catch {
      // A process or thread that ended meanwhile.
    }
  }
  return used;
}

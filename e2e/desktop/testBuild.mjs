// Pieces shared by the real-window tests that need a test build: the build
// itself (build-e2e/, with the loopback switches for the AI providers and
// the update server; build-e2e-google/, with Google sign-in on), a sandbox wrapper that starts it, page helpers, a
// signed-in local profile, and the steps many of these tests share (a project
// written into the projects folder, the Gemini key through its card, the
// editor's image on screen, screenshots in both themes).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { root } from '../harness.mjs';
import { makeSandbox, waitFor } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The test build's executable: QUORVEL_E2E_TEST_BINARY, else build-e2e/ configured and built here. */
export function testBinary() {
  if (process.env.QUORVEL_E2E_TEST_BINARY) return path.resolve(process.env.QUORVEL_E2E_TEST_BINARY);
  const dir = path.join(root, 'build-e2e');
  execFileSync(
    'cmake',
    ['-S', root, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DQUORVEL_TEST_PROVIDERS=ON', '-DQUORVEL_TEST_UPDATES=ON', '-DQUORVEL_WARNINGS_AS_ERRORS=ON'],
    { stdio: 'ignore' },
  );
  execFileSync('cmake', ['--build', dir, '--target', 'quorvel'], { stdio: 'ignore' });
  return path.join(dir, 'bin/quorvel');
}

/** The OAuth client the Google test build is made with (no real Google client). */
export const TEST_GOOGLE_CLIENT = { id: 'quorvel-e2e.apps.googleusercontent.test', secret: 'secreto-de-prueba' };

/**
 * The test build with Google sign-in on: QUORVEL_E2E_GOOGLE_TEST_BINARY, else
 * build-e2e-google/, whose interface is built with the test's OAuth client
 * (so the page offers Google sign-in) and whose backend may point Google's
 * endpoints at 127.0.0.1 (QUORVEL_TEST_GOOGLE_BASE).
 */
export function googleTestBinary() {
  if (process.env.QUORVEL_E2E_GOOGLE_TEST_BINARY) return path.resolve(process.env.QUORVEL_E2E_GOOGLE_TEST_BINARY);
  const dir = path.join(root, 'build-e2e-google');
  const dist = path.join(dir, 'dist');
  execFileSync(path.join(root, 'node_modules/.bin/vite'), ['build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: root,
    env: { ...process.env, VITE_GOOGLE_CLIENT_ID: TEST_GOOGLE_CLIENT.id, VITE_GOOGLE_CLIENT_SECRET: TEST_GOOGLE_CLIENT.secret },
    stdio: 'ignore',
  });
  execFileSync(
    'cmake',
    ['-S', root, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DQUORVEL_TEST_GOOGLE=ON', '-DQUORVEL_WARNINGS_AS_ERRORS=ON', `-DQUORVEL_DIST_DIR=${dist}`],
    { stdio: 'ignore' },
  );
  execFileSync('cmake', ['--build', dir, '--target', 'quorvel'], { stdio: 'ignore' });
  return path.join(dir, 'bin/quorvel');
}

/** Makes the sandbox's wrapper start `binary` instead of the release build. */
export function useBinary(sandbox, binary) {
  fs.writeFileSync(
    sandbox.wrapper,
    `#!/bin/sh\n"${binary}" "$@" &\nchild=$!\necho $child > "${sandbox.dir}/pid"\nwait $child\necho $? > "${sandbox.dir}/exit"\n`,
    { mode: 0o755 },
  );
}

/** A private home for one run (see makeSandbox) whose wrapper starts the test build. */
export function testSandbox() {
  const sandbox = makeSandbox();
  useBinary(sandbox, testBinary());
  return sandbox;
}

// React sees a value set through the native setter plus an input event.
const PAGE_HELPERS = `
  window.__t = {
    button(text, scope) {
      const root = scope ? document.querySelector(scope) : document;
      if (!root) return undefined;
      return Array.from(root.querySelectorAll('button')).find((b) =>
        b.textContent.trim() === text || b.getAttribute('aria-label') === text || b.title === text);
    },
    click(text, scope) {
      const b = this.button(text, scope);
      if (!b || b.disabled) return false;
      b.click();
      return true;
    },
    type(selector, value) {
      const el = document.querySelector(selector);
      if (!el) return false;
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    text() { return document.body.innerText; },
  };
  return true;`;

/** Evaluates an expression in the page, with the helpers installed. */
export function pageEval(session) {
  return async (expression, args) => {
    await session.execute(PAGE_HELPERS);
    return session.execute(`return (${expression})`, args);
  };
}

/**
 * Writes `doc` into `projectsDir` as the store keeps a project (its folder
 * named by its id, with an images/ folder beside project.json); answers the
 * path of project.json.
 */
export function writeProject(projectsDir, doc) {
  const folder = path.join(projectsDir, doc.id);
  fs.mkdirSync(path.join(folder, 'images'), { recursive: true });
  const file = path.join(folder, 'project.json');
  fs.writeFileSync(file, JSON.stringify(doc, null, 2));
  return file;
}

/**
 * Lays the program's two icons into a project's images folder as stored
 * photos, one per `{ id, name }`, and answers their pending image records.
 */
export function seedIconPhotos(projectFolder, images) {
  fs.mkdirSync(path.join(projectFolder, 'images'), { recursive: true });
  return ['128x128.png', '128x128@2x.png'].slice(0, images.length).map((file, k) => {
    const bytes = fs.readFileSync(path.join(root, 'icons', file));
    fs.writeFileSync(path.join(projectFolder, 'images', `${images[k].id}.png`), bytes);
    return { ...images[k], width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), status: 'pending', detections: [] };
  });
}

/** From the projects list, opens the project named `name` and waits for its workspace. */
export async function openProject(page, name) {
  await waitFor(() => page(`__t.text().includes(${JSON.stringify(name)})`), 10000, 'el proyecto en la lista');
  await page(`(Array.from(document.querySelectorAll('*')).find((e) => e.children.length === 0 && e.textContent.trim() === ${JSON.stringify(name)}).click(), true)`);
  await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
}

/** From an open project, saves `key` through the Gemini card in Configuración and waits until it is verified. */
export async function saveGeminiKey(page, key) {
  await page("__t.click('Configuración')");
  await waitFor(() => page("!!document.querySelector('#key-gemini')"), 5000, 'el campo de la clave de Gemini');
  await page(`__t.type('#key-gemini', ${JSON.stringify(key)})`);
  await page("__t.click('Guardar', 'section[aria-label=\"Google Gemini\"]')");
  await waitFor(() => page("__t.text().includes('Clave de Google Gemini guardada y verificada')"), 15000, 'la clave verificada');
}

/** From Configuración, goes back to the project named `name`. */
export async function backToProject(page, name) {
  await page(`__t.click(${JSON.stringify(`Volver a ${name}`)})`);
  await waitFor(() => page("!!document.querySelector('.workspace')"), 5000, 'el proyecto');
}

/** Where the image editor's picture is in the viewport. */
export function editorImageRect(page) {
  return page("(() => { const r = document.querySelector('.editor-canvas .image-canvas-frame, .editor-canvas .image-canvas-img').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; })()");
}

/** Waits until the editor's picture has stopped moving (after a refit), looking again every `pause` ms. */
export async function editorImageSettled(page, pause) {
  let last = '';
  await waitFor(async () => {
    const now = JSON.stringify(await editorImageRect(page));
    const same = now === last;
    last = now;
    if (!same) await sleep(pause);
    return same;
  }, 5000, 'la imagen quieta');
}

/** Waits until `predicate` holds of what is on disk; a throw (a file half written, a field not there yet) counts as not yet. */
export async function waitSaved(what, predicate, ms = 15000) {
  await waitFor(async () => {
    try {
      return predicate();
    } catch {
      return false;
    }
  }, ms, what);
}

/** Sets the page's theme, 'dark' or 'light'. */
export async function setTheme(session, theme) {
  await session.execute('document.documentElement.dataset.theme = arguments[0]; return true;', [theme]);
}

/**
 * Screenshots of the screen as it is into `dir`: `<name>-dark.png` and
 * `<name>-light.png`, each `pause` ms after its theme is set; leaves the dark
 * theme on.
 */
export async function shotsInBothThemes(session, dir, name, pause = 300) {
  for (const theme of ['dark', 'light']) {
    await setTheme(session, theme);
    await sleep(pause);
    await session.screenshot(path.join(dir, `${name}-${theme}.png`));
  }
  await setTheme(session, 'dark');
  await sleep(pause);
}

/** A one-page PDF with a line of text and a correct cross-reference table. */
export function samplePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    '<< /Length 56 >>\nstream\nBT /F1 16 Tf 20 120 Td (Protocolo azul tripan) Tj ET\nendstream',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let text = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(text.length);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

/**
 * The native file dialog can't be driven from WebDriver: from now on its call
 * answers `paths`; what the page does with them after (an import, reading a
 * file) is real.
 */
export async function answerFileDialog(session, paths) {
  await session.execute(
    `if (!window.__originalFetch) window.__originalFetch = window.fetch;
     const original = window.__originalFetch;
     const answer = arguments[0];
     window.fetch = (url, init) => String(url).includes(encodeURIComponent('plugin:dialog|open'))
       ? Promise.resolve(new Response(JSON.stringify(answer), { headers: { 'content-type': 'application/json' } }))
       : original(url, init);
     return true;`,
    [paths],
  );
}

/** Presses the enabled button inside `scope` whose caption starts with `prefix`; answers whether there was one. */
export function clickStartingWith(page, prefix, scope = 'body') {
  return page(
    `(() => { const b = [...document.querySelector(${JSON.stringify(scope)}).querySelectorAll('button')].find((x) => x.textContent.trim().startsWith(${JSON.stringify(prefix)})); if (!b || b.disabled) return false; b.click(); return true; })()`,
  );
}

/** Signs in as a local profile (as the sign-in screen leaves it) and waits for the projects list. */
export async function signInLocally(session) {
  await waitFor(() => session.execute("return document.getElementById('root')?.childElementCount > 0"), 20000, 'la interfaz');
  await session.execute(
    `localStorage.setItem('pelmo.session', JSON.stringify({ email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' })); location.reload(); return true;`,
  );
  await sleep(500);
  const page = pageEval(session);
  await waitFor(() => page("document.querySelector('h1')?.textContent === 'Proyectos'"), 20000, 'la lista de proyectos');
}

export const SECRETS = 'org.freedesktop.secrets';

function secretsOwned() {
  try {
    const out = execFileSync(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', SECRETS],
      { encoding: 'utf8' },
    );
    return out.includes('true');
  } catch {
    return false;
  }
}

/** A gnome-keyring-daemon of this test on the private session bus, unlocked. */
export async function startKeyring(home) {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('DBUS_SESSION_BUS_ADDRESS no está definida: correr con dbus-run-session');
  if (secretsOwned()) throw new Error('otro servicio de secretos ya está en este bus; no se usa un llavero ajeno');
  const run = path.join(home, 'run');
  fs.mkdirSync(run, { mode: 0o700, recursive: true });
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: path.join(home, '.local/share') },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('clave-del-llavero');
  await waitFor(async () => secretsOwned(), 10000, 'el llavero en el bus');
  if (daemon.exitCode !== null) throw new Error('otro servicio de secretos tomó el bus');
  return daemon;
}

/**
 * Page script (run with the dialog's answer as its argument): the next open
 * dialog answers that, and window.__watch records from now on each command
 * called (calls: { name, at, answered } in ms; a call a worker makes for
 * the page: { name, at, worker }), each hold of the main thread
 * over 50 ms (gaps: [at, ms]) and the frames painted, until watch.stop.
 */
export const WATCH_MAIN_THREAD = `if (!window.__originalFetch) window.__originalFetch = window.fetch;
  const original = window.__originalFetch;
  const answer = arguments[0];
  // Gaps between two turns of a task loop (how long the main thread
  // was held), and a count of frames.
  const watch = { frames: 0, stop: false, t0: performance.now(), gaps: [] };
  window.__watch = watch;
  const calls = [];
  watch.calls = calls;
  window.fetch = (url, init) => {
    if (String(url).includes(encodeURIComponent('plugin:dialog|open'))) {
      return Promise.resolve(new Response(JSON.stringify(answer), { headers: { 'content-type': 'application/json' } }));
    }
    // When each command was called and answered, to place the gaps.
    const call = { name: decodeURIComponent(String(url).split('/').pop()), at: Math.round(performance.now() - watch.t0) };
    calls.push(call);
    return original(url, init).then((r) => ((call.answered = Math.round(performance.now() - watch.t0)), r));
  };
  // Calls handed to a worker to make (large byte answers) count as well,
  // when handed over.
  if (!window.__originalWorkerPost) window.__originalWorkerPost = Worker.prototype.postMessage;
  const originalPost = window.__originalWorkerPost;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message && typeof message.url === 'string' && message.init) {
      calls.push({ name: decodeURIComponent(message.url.split('/').pop()), at: Math.round(performance.now() - watch.t0), worker: true });
    }
    return originalPost.call(this, message, transfer);
  };
  // A timer that runs every 5 ms: a gap is the main thread held. (Not a
  // message channel: a port's messages go through WebKit's other processes
  // and can wait there while the main thread sits idle — in a batch run,
  // "holds" of 100–230 ms in which the main thread ran 10–30 ms and a timer
  // beside it never waited 100 ms.)
  let lastTask = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - lastTask > 50) watch.gaps.push([Math.round(lastTask - watch.t0), Math.round(now - lastTask)]);
    lastTask = now;
    if (!watch.stop) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  const frame = () => {
    watch.frames += 1;
    if (!watch.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;`;

/** A Gemini reply whose model text is `text`. */
export function geminiReply(text, outputTokens = 20) {
  return {
    candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP' }],
    usageMetadata: { promptTokenCount: 1800, candidatesTokenCount: outputTokens },
    modelVersion: 'gemini-2.5-flash',
  };
}

/**
 * A stand-in Gemini on 127.0.0.1 for the test's `key`: it lists
 * gemini-2.5-flash and answers every other request with `detect(state)`'s
 * { status, body }, after counting it in `state.generated`. Answers
 * { server, state, base }.
 */
export function geminiStandIn(key, detect, state = {}) {
  state.generated = 0;
  const reply = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.headers['x-goog-api-key'] !== key) {
        return reply(res, 400, { error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT' } });
      }
      if (req.method === 'GET' && req.url.startsWith('/v1beta/models')) {
        return reply(res, 200, { models: [{ name: 'models/gemini-2.5-flash', supportedGenerationMethods: ['generateContent'] }] });
      }
      state.generated += 1;
      const answer = detect(state);
      reply(res, answer.status, answer.body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

/** From the workspace: the Análisis tab, its `count` photos, «Analizar N» and the dialog's confirmation. */
export async function startBatch(page, count) {
  await page("__t.click('Análisis', 'nav')");
  await waitFor(() => page(`document.querySelectorAll('.batch-card').length === ${count}`), 10000, 'las fotos del lote');
  await waitFor(() => page(`__t.click('Analizar ${count}')`), 5000, `el botón Analizar ${count}`);
  await waitFor(() => page(`document.querySelector('[role=dialog]')?.innerText.includes('Analizar ${count} imágenes')`), 5000, 'el diálogo de análisis');
  await page("__t.click('Analizar', '[role=dialog]')");
}

// Drives the real desktop window with WebKitWebDriver: the page comes from
// the app's own scheme, a command makes the round trip from the page, and a
// close request gives exactly one "app-close-requested" and exit code 0
// within the 8 s watchdog when the page does not answer.
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/shell.test.mjs
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary = path.join(root, 'build/bin/quorvel');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A private home for one run, and a wrapper that records pid and exit code. */
export function makeSandbox() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const wrapper = path.join(dir, 'quorvel-wrapper.sh');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"${binary}" "$@" &\nchild=$!\necho $child > "${dir}/pid"\nwait $child\necho $? > "${dir}/exit"\n`,
    { mode: 0o755 },
  );
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  };
  return { dir, home, wrapper, env };
}

/** A minimal W3C WebDriver client over WebKitWebDriver. */
export async function startDriver(sandbox) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: sandbox.env, stdio: process.env.QUORVEL_E2E_VERBOSE ? 'inherit' : 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      await sleep(100);
    }
  }
  async function send(method, url, body) {
    const r = await fetch(base + url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  const created = await send('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: sandbox.wrapper, args: ['--automation'] } },
    },
  });
  const id = created.sessionId;
  return {
    title: () => send('GET', `/session/${id}/title`),
    url: () => send('GET', `/session/${id}/url`),
    execute: (script, args = []) => send('POST', `/session/${id}/execute/sync`, { script, args }),
    executeAsync: (script, args = []) => send('POST', `/session/${id}/execute/async`, { script, args }),
    screenshot: async (file) => {
      const b64 = await send('GET', `/session/${id}/screenshot`);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    },
    close: async () => {
      try {
        await send('DELETE', `/session/${id}`);
      } catch {
        /* the window may already be gone */
      }
      driver.kill();
    },
  };
}

export async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`se agotó la espera: ${what}`);
}

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (err) {
    failed++;
    console.log(`not ok - ${name}: ${err instanceof Error ? err.message : err}`);
  }
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const sandbox = makeSandbox();
  const session = await startDriver(sandbox);
  try {
    await check('the page loads from the app scheme', async () => {
      assert((await session.title()) === 'Quorvel', 'título distinto de "Quorvel"');
      const url = await session.url();
      assert(url.startsWith('quorvel://localhost/'), `dirección inesperada: ${url}`);
      assert(await session.execute('return window.isSecureContext === true'), 'contexto no seguro');
      await waitFor(() => session.execute("return document.getElementById('root')?.childElementCount > 0"), 10000, 'la interfaz');
      await session.screenshot(path.join(root, 'e2e/.artifacts/desktop-start.png'));
    });

    await check('a command round trip from the page', async () => {
      const answer = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        fetch('quorvel://localhost/ipc/default_projects_dir', {
          method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
        }).then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ error: String(e) }));
      `);
      assert(answer.status === 200, `respuesta ${JSON.stringify(answer)}`);
      assert(answer.body === path.join(sandbox.home, 'Documents/Quorvel'), `carpeta ${answer.body}`);
      assert(fs.existsSync(answer.body), 'la carpeta no se creó');
      const unknown = await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        fetch('quorvel://localhost/ipc/Default_projects_dir', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })
          .then(async (r) => done({ status: r.status, text: await r.text() }));
      `);
      assert(unknown.status !== 200 && unknown.text.includes('Default_projects_dir'), `desconocido: ${JSON.stringify(unknown)}`);
    });

    await check('navigation away from the app is refused', async () => {
      await session.execute(`window.location.href = 'http://127.0.0.1:9/'; return true;`);
      await sleep(500);
      const url = await session.url();
      assert(url.startsWith('quorvel://localhost/'), `navegó a ${url}`);
    });

    await check('a close request without an answer exits with code 0 within 8 s', async () => {
      // The page counts the events and never answers with app_exit.
      await session.execute(`
        window.__closeEvents = 0;
        window.addEventListener('quorvel:event', (e) => { if (e.detail.event === 'app-close-requested') window.__closeEvents++; });
        const original = window.fetch;
        window.fetch = (u, o) => String(u).includes('app_exit') ? new Promise(() => {}) : original(u, o);
        return true;`);
      const pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
      const started = Date.now();
      process.kill(pid, 'SIGTERM');
      await waitFor(() => session.execute('return window.__closeEvents'), 2000, 'el evento de cierre');
      process.kill(pid, 'SIGTERM'); // a second request while closing: held back
      await sleep(300);
      const events = await session.execute('return window.__closeEvents');
      assert(events === 1, `eventos: ${events}`);
      const exitFile = path.join(sandbox.dir, 'exit');
      await waitFor(() => fs.existsSync(exitFile), 10000, 'el fin del proceso');
      const elapsed = Date.now() - started;
      const code = fs.readFileSync(exitFile, 'utf8').trim();
      assert(code === '0', `código de salida ${code}`);
      assert(elapsed >= 7500 && elapsed < 9500, `salió a los ${elapsed} ms`);
    });
  } finally {
    await session.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

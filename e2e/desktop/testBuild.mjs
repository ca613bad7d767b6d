// Pieces shared by the real-window tests that need a test build: the build
// itself (build-e2e/, with the loopback switches for the AI providers and
// the update server; build-e2e-google/, with Google sign-in on), a sandbox wrapper that starts it, page helpers and a
// signed-in local profile.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { root } from '../harness.mjs';
import { waitFor } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The test build's executable: QUORVEL_E2E_TEST_BINARY, else build-e2e/ configured and built here. */
export function testBinary() {
  if (process.env.QUORVEL_E2E_TEST_BINARY) return path.resolve(process.env.QUORVEL_E2E_TEST_BINARY);
  const dir = path.join(root, 'build-e2e');
  execFileSync(
    'cmake',
    ['-S', root, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DQUORVEL_TEST_PROVIDERS=ON', '-DQUORVEL_TEST_UPDATES=ON'],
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
    ['-S', root, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DQUORVEL_TEST_GOOGLE=ON', `-DQUORVEL_DIST_DIR=${dist}`],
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

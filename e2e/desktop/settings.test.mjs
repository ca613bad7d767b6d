// The settings screen in the real window: a key typed into the Gemini key
// card is stored in this test's own keyring and tested against a fake
// provider on 127.0.0.1; the theme changes; the projects folder changes and
// new projects land in the new folder. Screenshots of the screen in both
// themes go to e2e/.artifacts/.
// Needs a test build (providers can be pointed at 127.0.0.1 only there):
// build-e2e/ is configured with QUORVEL_TEST_PROVIDERS=ON and built here
// unless QUORVEL_E2E_TEST_BINARY names one.
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/settings.test.mjs
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-clave-de-prueba-0123456789';
const SECRETS = 'org.freedesktop.secrets';

function testBinary() {
  if (process.env.QUORVEL_E2E_TEST_BINARY) return process.env.QUORVEL_E2E_TEST_BINARY;
  const dir = path.join(root, 'build-e2e');
  execFileSync('cmake', ['-S', root, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DQUORVEL_TEST_PROVIDERS=ON'], { stdio: 'ignore' });
  execFileSync('cmake', ['--build', dir, '--target', 'quorvel'], { stdio: 'ignore' });
  return path.join(dir, 'bin/quorvel');
}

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
async function startKeyring(home) {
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

/** Paths of the keyring items of the program's service for `account`. */
function keyringItems(account) {
  const out = execFileSync(
    'gdbus',
    [
      'call', '--session', '--dest', SECRETS, '--object-path', '/org/freedesktop/secrets',
      '--method', 'org.freedesktop.Secret.Service.SearchItems', `{'service': 'com.quorvel.desktop', 'account': '${account}'}`,
    ],
    { encoding: 'utf8' },
  );
  return [...out.matchAll(/objectpath '([^']+)'/g)].map((m) => m[1]);
}

/** A Gemini stand-in: lists models for the one key of the test, refuses any other. */
function fakeProvider() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const key = req.headers['x-goog-api-key'];
    seen.push({ path: req.url, key });
    res.setHeader('content-type', 'application/json');
    if (!req.url.startsWith('/v1beta/models')) {
      res.writeHead(404).end(JSON.stringify({ error: { code: 404, message: 'not found', status: 'NOT_FOUND' } }));
    } else if (key !== KEY) {
      res.writeHead(400).end(JSON.stringify({ error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT' } }));
    } else {
      const models = ['gemini-3.8-flash', 'gemini-3.5-flash-lite'].map((id) => ({ name: `models/${id}`, supportedGenerationMethods: ['generateContent'] }));
      res.writeHead(200).end(JSON.stringify({ models }));
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })));
}

// Page helpers: React sees a value set through the native setter plus an input event.
const PAGE_HELPERS = `
  window.__t = {
    button(text, scope) {
      const root = scope ? document.querySelector(scope) : document;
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

let keyring;
let provider;
let session;
try {
  const binary = testBinary();
  const sandbox = makeSandbox();
  // The sandbox's wrapper starts the test build instead of the release build.
  fs.writeFileSync(
    sandbox.wrapper,
    `#!/bin/sh\n"${binary}" "$@" &\nchild=$!\necho $child > "${sandbox.dir}/pid"\nwait $child\necho $? > "${sandbox.dir}/exit"\n`,
    { mode: 0o755 },
  );
  keyring = await startKeyring(sandbox.home);
  provider = await fakeProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  session = await startDriver(sandbox);
  const page = (script, args) => session.execute(`return (${script})`, args);
  const helpers = () => session.execute(PAGE_HELPERS);
  const shot = (name) => session.screenshot(path.join(artifacts, name));

  await waitFor(() => session.execute("return document.getElementById('root')?.childElementCount > 0"), 20000, 'la interfaz');
  // Signed in as a local profile, as the sign-in screen leaves it.
  await session.execute(`localStorage.setItem('pelmo.session', JSON.stringify({ email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' })); location.reload(); return true;`);
  await sleep(500);
  await waitFor(async () => (await helpers()) && page("document.querySelector('h1')?.textContent === 'Proyectos'"), 20000, 'la lista de proyectos');
  const defaultDir = path.join(sandbox.home, 'Documents/Quorvel');

  await check('a project made in the default folder', async () => {
    await page("__t.click('Crear el primer proyecto')");
    await waitFor(() => page("!!document.querySelector('#project-name')"), 5000, 'el diálogo de proyecto');
    await page("__t.type('#project-name', 'Primer proyecto')");
    await waitFor(() => page("__t.click('Crear proyecto')"), 5000, 'el botón Crear proyecto');
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    const folders = fs.readdirSync(defaultDir).filter((d) => fs.existsSync(path.join(defaultDir, d, 'project.json')));
    assert(folders.length === 1, `carpetas en ${defaultDir}: ${folders}`);
  });

  await check('the settings screen opens from the project and stores a key in the keyring', async () => {
    await page("__t.click('Configuración')");
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Configuración'"), 5000, 'la configuración');
    assert(await page("!!__t.button('Volver a Primer proyecto')"), 'falta "Volver a Primer proyecto"');
    await waitFor(() => page("!!document.querySelector('#key-gemini')"), 5000, 'el campo de la clave de Gemini');
    await page(`__t.type('#key-gemini', '  ${KEY}  ')`);
    await page("__t.click('Guardar', 'section[aria-label=\"Google Gemini\"]')");
    await waitFor(() => page("__t.text().includes('Clave de Google Gemini guardada y verificada')"), 15000, 'el aviso de clave verificada');
    const badge = await page("document.querySelector('section[aria-label=\"Google Gemini\"] .key-card-head').innerText");
    assert(badge.includes('Válida'), `estado: ${badge}`);
    assert(await page("__t.text().includes('en el llavero del sistema')"), 'no se ve la clave guardada en el llavero');
    assert(keyringItems('gemini').length === 1, 'la clave no está en el llavero de la prueba');
    assert(keyringItems('openai').length === 0, 'hay una clave de OpenAI que nadie guardó');
  });

  await check('"Probar conexión" tests the stored key against the fake provider', async () => {
    const before = provider.seen.length;
    await page("__t.click('Probar conexión', 'section[aria-label=\"Google Gemini\"]')");
    await waitFor(() => provider.seen.length > before, 10000, 'la consulta al proveedor');
    await waitFor(() => page("document.querySelector('section[aria-label=\"Google Gemini\"]').innerText.includes('2 modelos disponibles con esta clave')"), 10000, 'los modelos');
    assert(provider.seen.every((r) => r.key === KEY), `claves recibidas: ${JSON.stringify(provider.seen)}`);
  });

  await check('the theme changes the page at once; screenshots of both themes', async () => {
    await page("__t.click('Claro')");
    await waitFor(() => page("document.documentElement.dataset.theme === 'light'"), 3000, 'el tema claro');
    assert(JSON.parse(await page("localStorage.getItem('pelmo.settings')")).theme === 'light', 'tema no guardado');
    await shot('settings-light.png');
    await page("(document.querySelector('.page-frame-main').scrollTop = 900, true)");
    await sleep(200);
    await shot('settings-light-2.png');
    await page("(document.querySelector('.page-frame-main').scrollTop = 0, true)");
    await page("__t.click('Oscuro')");
    await waitFor(() => page("document.documentElement.dataset.theme === 'dark'"), 3000, 'el tema oscuro');
    await sleep(200);
    await shot('settings-dark.png');
    await page("(document.querySelector('.page-frame-main').scrollTop = 900, true)");
    await sleep(200);
    await shot('settings-dark-2.png');
    await page("(document.querySelector('.page-frame-main').scrollTop = 99999, true)");
    await sleep(200);
    await shot('settings-dark-3.png');
  });

  const newDir = path.join(sandbox.dir, 'otra-carpeta');
  await check('a new projects folder: listed, new projects land there, old ones stay', async () => {
    fs.mkdirSync(newDir);
    // The native folder chooser can't be driven from WebDriver: the page's
    // call to it answers the test's folder; everything after it is real.
    await session.execute(
      `const original = window.fetch;
       window.fetch = (url, init) => String(url).includes(encodeURIComponent('plugin:dialog|open'))
         ? Promise.resolve(new Response(JSON.stringify(arguments[0]), { headers: { 'content-type': 'application/json' } }))
         : original(url, init);
       return true;`,
      [newDir],
    );
    await page("__t.click('Cambiar…')");
    await waitFor(() => page(`document.querySelector('.folder-path')?.textContent === ${JSON.stringify(newDir)}`), 5000, 'la carpeta nueva');
    assert(JSON.parse(await page("localStorage.getItem('pelmo.settings')")).projectsDir === newDir, 'carpeta no guardada');
    assert(!(await page("!!__t.button('Volver a Primer proyecto')")), 'el proyecto anterior sigue abierto');
    await page("__t.click('Cambiar de proyecto')");
    await waitFor(() => page("__t.click('Todos los proyectos')"), 5000, 'el menú de proyectos');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Proyectos'"), 5000, 'la lista de proyectos');
    assert(!(await page("__t.text().includes('Primer proyecto')")), 'la carpeta nueva lista un proyecto de la anterior');
    await page("__t.click('Crear el primer proyecto')");
    await waitFor(() => page("!!document.querySelector('#project-name')"), 5000, 'el diálogo de proyecto');
    await page("__t.type('#project-name', 'En la carpeta nueva')");
    await waitFor(() => page("__t.click('Crear proyecto')"), 5000, 'el botón Crear proyecto');
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    const made = fs.readdirSync(newDir).filter((d) => fs.existsSync(path.join(newDir, d, 'project.json')));
    assert(made.length === 1, `carpetas en la nueva: ${made}`);
    assert(JSON.parse(fs.readFileSync(path.join(newDir, made[0], 'project.json'), 'utf8')).name === 'En la carpeta nueva', 'nombre distinto');
    const old = fs.readdirSync(defaultDir).filter((d) => fs.existsSync(path.join(defaultDir, d, 'project.json')));
    assert(old.length === 1, 'el proyecto de la carpeta anterior se movió o se perdió');
  });
} catch (err) {
  fail('settings in the real window', err);
} finally {
  if (session) await session.close();
  if (provider) provider.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

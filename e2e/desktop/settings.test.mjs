// The settings screen in the real window: a key typed into the Gemini key
// card is stored in this test's own keyring and tested against a fake
// provider on 127.0.0.1; the theme changes; the projects folder changes and
// new projects land in the new folder. Screenshots of the screen in both
// themes go to e2e/.artifacts/.
// Needs a test build (providers can be pointed at 127.0.0.1 only there; see
// testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/settings.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';
import { SECRETS, pageEval, signInLocally, startKeyring, testBinary, useBinary } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-clave-de-prueba-0123456789';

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

let keyring;
let provider;
let session;
try {
  const binary = testBinary();
  const sandbox = makeSandbox();
  useBinary(sandbox, binary);
  keyring = await startKeyring(sandbox.home);
  provider = await fakeProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  session = await startDriver(sandbox);
  const page = pageEval(session);
  const shot = (name) => session.screenshot(path.join(artifacts, name));
  await signInLocally(session);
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

  await check('the local model test reports the interpreter\'s failure in the card', async () => {
    await page("(document.querySelector('#local-python').scrollIntoView(), true)");
    await page(`__t.type('#local-python', ${JSON.stringify(path.join(sandbox.dir, 'no-hay-python'))})`);
    await page("__t.click('Probar', 'section[aria-label=\"Modelo local\"]')");
    await waitFor(() => page("!!document.querySelector('section[aria-label=\"Modelo local\"] [role=alert]')"), 30000, 'el error de la prueba');
    const card = await page("document.querySelector('section[aria-label=\"Modelo local\"]').innerText");
    assert(card.includes('Sin verificar'), card);
    assert(!('verified' in JSON.parse(await page("localStorage.getItem('pelmo.settings')")).localModel), 'quedó una marca de verificación');
  });

  await check('"Donar" opens the donation dialog; without links in the build it says so', async () => {
    await page("__t.click('Donar')");
    await waitFor(() => page("document.querySelector('[role=dialog] h2')?.textContent === 'Apoyar Quorvel'"), 5000, 'el diálogo de donación');
    const text = await page("document.querySelector('[role=dialog]').innerText");
    assert(text.includes('Las donaciones todavía no están configuradas en esta versión.'), text);
    assert(await page("__t.button('Donar US$\u00a050 por mes')?.disabled ?? __t.button('Donar US$ 50 por mes')?.disabled"), 'el botón de donar no está desactivado');
    await sleep(400); // the dialog fades in
    await session.screenshot(path.join(artifacts, 'donate-dialog.png'));
    await page("__t.click('Cancelar', '[role=dialog]')");
    await waitFor(async () => !(await page("!!document.querySelector('[role=dialog]')")), 3000, 'el cierre del diálogo');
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

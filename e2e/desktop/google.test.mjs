// Google sign-in in the real window of a build that offers it: the program
// opens the consent page through the system's URL opener, which here is a
// stand-in browser registered for http(s) in this run's own XDG folders; the
// test reads the address it was given and, like a browser, calls the
// program's loopback redirect with a code and the state. Google's token and
// user-information endpoints are a fake on 127.0.0.1. It signs in, finds the
// Google session on the settings screen, signs out, then cancels a sign-in
// and has one refused. Screenshots of the sign-in states in both themes go
// to e2e/.artifacts/.
// Needs the Google test build (see googleTestBinary in testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/google.test.mjs
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';
import { TEST_GOOGLE_CLIENT, googleTestBinary, pageEval, startKeyring, useBinary } from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const PROFILE = { email: 'ana.perez@gmail.com', name: 'Ana Pérez', sub: '1098' };

/** Google's token and user-information endpoints, for the codes this test hands out. */
function fakeGoogle() {
  const codes = new Map(); // code → the authorization request it answers
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      seen.push({ method: req.method, path: req.url, body, authorization: req.headers.authorization });
      res.setHeader('content-type', 'application/json');
      if (req.method === 'POST' && req.url === '/token') {
        const form = new URLSearchParams(body);
        const auth = codes.get(form.get('code'));
        const challenge = crypto.createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url');
        const valid =
          auth &&
          form.get('client_id') === TEST_GOOGLE_CLIENT.id &&
          form.get('client_secret') === TEST_GOOGLE_CLIENT.secret &&
          form.get('grant_type') === 'authorization_code' &&
          form.get('redirect_uri') === auth.get('redirect_uri') &&
          challenge === auth.get('code_challenge');
        if (!valid) return res.writeHead(400).end(JSON.stringify({ error: 'invalid_grant', error_description: 'Bad Request' }));
        codes.delete(form.get('code'));
        return res.writeHead(200).end(JSON.stringify({ access_token: 'ya29.acceso', id_token: 'eyJ.id.token', token_type: 'Bearer' }));
      }
      if (req.method === 'GET' && req.url === '/v1/userinfo') {
        if (req.headers.authorization !== 'Bearer ya29.acceso') return res.writeHead(401).end(JSON.stringify({ error: 'invalid_token' }));
        return res.writeHead(200).end(JSON.stringify({ ...PROFILE, email_verified: true }));
      }
      res.writeHead(404).end('{}');
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, codes, seen, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

/**
 * Registers a stand-in browser as the default handler of http and https in
 * the sandbox's XDG folders: it only writes down each address it is given.
 */
function installBrowser(sandbox) {
  const log = path.join(sandbox.dir, 'opened.txt');
  const script = path.join(sandbox.dir, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${log}"\n`, { mode: 0o755 });
  const apps = path.join(sandbox.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'quorvel-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  fs.mkdirSync(sandbox.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(sandbox.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quorvel-test-browser.desktop\nx-scheme-handler/https=quorvel-test-browser.desktop\n',
  );
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return { opened };
}

/** What a browser does at the end of the consent page: it follows Google's redirect to the program. */
async function redirect(auth, params) {
  const url = new URL(auth.get('redirect_uri'));
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  const r = await fetch(url);
  return { status: r.status, text: await r.text() };
}

let keyring;
let google;
let session;
try {
  const binary = googleTestBinary();
  const sandbox = makeSandbox();
  useBinary(sandbox, binary);
  const browser = installBrowser(sandbox);
  // The settings screen asks the Secret Service about API keys: this run's own keyring answers.
  keyring = await startKeyring(sandbox.home);
  google = await fakeGoogle();
  sandbox.env.QUORVEL_TEST_GOOGLE_BASE = google.base;
  session = await startDriver(sandbox);
  const page = pageEval(session);
  const shot = async (name) => {
    // Two frames, so the theme and the last change are painted.
    await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    await session.screenshot(path.join(artifacts, name));
  };
  const theme = (name) => page(`document.documentElement.setAttribute('data-theme', '${name}') || true`);

  /** Presses "Continuar con Google" and answers the address the browser was given. */
  async function startSignIn() {
    const before = browser.opened().length;
    assert(await page("__t.click('Continuar con Google')"), 'no está el botón Continuar con Google');
    await waitFor(() => page("__t.text().includes('Esperando confirmación en el navegador…')"), 5000, 'el panel de espera');
    const url = await waitFor(() => browser.opened()[before], 15000, 'la dirección en el navegador');
    const parsed = new URL(url);
    assert(`${parsed.origin}${parsed.pathname}` === `${google.base}/o/oauth2/v2/auth`, `se abrió ${url}`);
    return parsed.searchParams;
  }

  await waitFor(() => page("document.getElementById('root')?.childElementCount > 0"), 20000, 'la interfaz');

  await check('the sign-in screen offers Google under the form; screenshots of both themes', async () => {
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Iniciar sesión'"), 10000, 'la pantalla de inicio de sesión');
    await waitFor(() => page("document.querySelector('.signin-hero img')?.complete === true"), 10000, 'la imagen de la portada');
    assert(await page("document.querySelector('.signin-separator')?.textContent === 'o'"), 'falta el separador "o"');
    assert(await page("!!__t.button('Continuar con Google')?.querySelector('svg')"), 'el botón no tiene la marca de Google');
    await theme('dark');
    await shot('google-signin-dark.png');
    await theme('light');
    await shot('google-signin-light.png');
    await theme('dark');
  });

  await check('signs in with Google as a local session through the browser and the fake Google', async () => {
    const auth = await startSignIn();
    const expected = ['client_id', 'redirect_uri', 'response_type', 'scope', 'code_challenge', 'code_challenge_method', 'state', 'prompt'];
    assert(JSON.stringify([...auth.keys()]) === JSON.stringify(expected), `parámetros: ${[...auth.keys()]}`);
    assert(auth.get('client_id') === TEST_GOOGLE_CLIENT.id, `client_id ${auth.get('client_id')}`);
    assert(/^http:\/\/127\.0\.0\.1:\d+$/.test(auth.get('redirect_uri')), `redirect_uri ${auth.get('redirect_uri')}`);
    await shot('google-waiting-dark.png');
    await theme('light');
    await shot('google-waiting-light.png');
    await theme('dark');

    // A browser may ask for other things first; they do not end the wait.
    assert((await redirect(auth, {})).status === 404, 'una petición sin código no dio 404');
    google.codes.set('codigo-1', auth);
    const done = await redirect(auth, { code: 'codigo-1', state: auth.get('state') });
    assert(done.status === 200 && done.text.includes('Ya podés volver a Quorvel'), `página final: ${done.status}`);
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Proyectos'"), 15000, 'la lista de proyectos');
    const stored = JSON.parse(await page("localStorage.getItem('pelmo.session')"));
    assert(JSON.stringify(stored) === JSON.stringify({ email: PROFILE.email, name: PROFILE.name, method: 'google' }), `sesión ${JSON.stringify(stored)}`);
    assert(google.seen.some((r) => r.path === '/v1/userinfo' && r.authorization === 'Bearer ya29.acceso'), 'no se pidió el perfil');
  });

  await check('the settings screen shows the Google session, with no password to change; sign-out', async () => {
    await page("__t.click('Configuración')");
    await waitFor(() => page(`__t.text().includes('${PROFILE.email} · Perfil local en este equipo · con Google')`), 10000, 'la sesión de Google');
    assert(!(await page("!!__t.button('Cambiar contraseña')")), 'una sesión local de Google ofrece cambiar la contraseña');
    await page("Array.from(document.querySelectorAll('section')).find((s) => s.innerText.includes('con Google'))?.scrollIntoView({ block: 'center' }) || true");
    await shot('google-settings-dark.png');
    assert(await page("__t.click('Cerrar sesión')"), 'no está Cerrar sesión');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Iniciar sesión'"), 10000, 'la pantalla de inicio de sesión');
    assert((await page("localStorage.getItem('pelmo.session')")) === null, 'la sesión quedó guardada');
  });

  await check('Cancelar ends a pending sign-in and closes its redirect', async () => {
    await page("__t.type('#signin-email', 'ana@lab.org')");
    const auth = await startSignIn();
    assert(await page("__t.click('Cancelar')"), 'no está Cancelar');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Iniciar sesión'"), 10000, 'el formulario de nuevo');
    assert(!(await page("!!document.querySelector('[role=alert]')")), 'la cancelación mostró un error');
    assert((await page("document.getElementById('signin-email').value")) === 'ana@lab.org', 'se perdió el email escrito');
    const late = await redirect(auth, { code: 'tarde', state: auth.get('state') }).catch((err) => err);
    assert(late instanceof Error, `la redirección respondió después de cancelar: ${late.status}`);
    assert((await page("localStorage.getItem('pelmo.session')")) === null, 'hay una sesión tras cancelar');
  });

  await check("Google's refusal comes back to the form as an error", async () => {
    const auth = await startSignIn();
    await redirect(auth, { error: 'access_denied', state: auth.get('state') });
    await waitFor(() => page("document.querySelector('[role=alert]')?.textContent.includes('Google rechazó el inicio de sesión: access_denied')"), 10000, 'el error');
    assert(await page("document.querySelector('h1')?.textContent === 'Iniciar sesión'"), 'no volvió al formulario');
  });
} catch (err) {
  fail('Google sign-in in the real window', err);
} finally {
  if (session) await session.close();
  if (google) google.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

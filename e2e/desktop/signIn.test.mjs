// The sign-in screen in the real window. The keyboard goes Email →
// Contraseña → Ingresar before the reset link drawn beside the password's
// label, so a user who types the e-mail, tabs, types the password and
// presses Enter signs in (real key presses). The screen index.html draws
// before the page's script runs is the one the page then finds, whatever is
// stored (nothing, an account server, the older generation's server, local
// profiles, the light theme): after each reload the root holds what
// index.html drew for that state, and React took it over without the
// mismatch it reports on the console (the program's output is read; a line
// the page writes first shows that the console reaches it). Screenshots of
// both forms in both themes go to e2e/.artifacts/sign-in/.
// Run under: dbus-run-session -- xvfb-run -a node --experimental-websocket e2e/desktop/signIn.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, requireBinary, startDriver, waitFor } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const shotDir = path.join(artifacts, 'sign-in');
const TAB = '\uE004';
const ENTER = '\uE007';

requireBinary();

/** A sandbox whose wrapper keeps everything the program writes (the page's console included) in page.log. */
function loggingSandbox() {
  const sandbox = makeSandbox();
  const log = path.join(sandbox.dir, 'page.log');
  fs.writeFileSync(
    sandbox.wrapper,
    `#!/bin/sh\n"${path.join(root, 'build/bin/quorvel')}" "$@" >>"${log}" 2>&1 &\nchild=$!\necho $child > "${sandbox.dir}/pid"\nwait $child\necho $? > "${sandbox.dir}/exit"\n`,
    { mode: 0o755 },
  );
  return { ...sandbox, log };
}

/** Real key presses: each character of `text`, or one named key. */
async function keys(session, ...values) {
  const actions = [];
  for (const value of values) {
    for (const ch of value.length === 1 ? [value] : Array.from(value)) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  }
  await session.actions([{ type: 'key', id: 'teclado', actions }]);
}

/** What has the focus: its id, else its caption. */
const focused = (session) => session.execute("const e = document.activeElement; return e.id ? '#' + e.id : e.textContent.trim();");

const started = (session) =>
  session.execute("return !!document.getElementById('signin-email') && !document.documentElement.hasAttribute('data-starting')");

/**
 * What index.html draws in the root for a stored state: its root, or the
 * account-server form of its template with `host` written in.
 */
function drawnAhead(session, host) {
  return session.executeAsync(
    `const [host, done] = arguments;
     fetch('/index.html').then((r) => r.text()).then((html) => {
       const page = new DOMParser().parseFromString(html, 'text/html');
       if (host === null) return done(page.getElementById('root').innerHTML);
       const template = page.getElementById('first-screen-server');
       if (!template) return done('index.html no trae la plantilla del servidor de cuentas');
       const placeholder = 'servidor-de-cuentas.invalid';
       const parts = template.innerHTML.split('>' + placeholder + '<');
       done(parts.length === 2 ? parts.join('>' + host + '<') : 'la plantilla no nombra su servidor una vez');
     }, (err) => done('index.html: ' + err));`,
    [host],
  );
}

let session;
try {
  const sandbox = loggingSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  session = await startDriver(sandbox);
  await waitFor(() => started(session), 20000, 'la pantalla de ingreso');

  await check('the keyboard goes Email, Contraseña, Ingresar, and only then to the reset link drawn beside the password', async () => {
    assert((await focused(session)) === '#signin-email', `foco inicial: ${await focused(session)}`);
    await keys(session, 'ana@lab.example', TAB);
    assert((await focused(session)) === '#signin-password', `tras el email: ${await focused(session)}`);
    await keys(session, TAB);
    assert((await focused(session)) === 'Ingresar', `tras la contraseña: ${await focused(session)}`);
    await keys(session, TAB);
    assert((await focused(session)) === 'Olvidé mi contraseña', `tras Ingresar: ${await focused(session)}`);
    // The link stays where it was drawn: on the password label's line, at the field's right end.
    const place = await session.execute(`
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      const link = r('.signin-forgot'), label = r('label[for="signin-password"]'), input = r('#signin-password');
      return { linkMid: (link.top + link.bottom) / 2, labelTop: label.top, labelBottom: label.bottom, linkRight: link.right, inputRight: input.right, inputTop: input.top, linkBottom: link.bottom };`);
    assert(place.linkMid > place.labelTop && place.linkMid < place.labelBottom, `el enlace no está en la línea de la etiqueta: ${JSON.stringify(place)}`);
    assert(Math.abs(place.linkRight - place.inputRight) < 1.5 && place.linkBottom <= place.inputTop, `el enlace se movió: ${JSON.stringify(place)}`);
    await session.screenshot(path.join(shotDir, 'tab-to-reset-link.png'));
  });

  await check('the password typed after a Tab goes into the password field, and Enter signs in rather than opening the reset form', async () => {
    await session.execute("location.reload(); return true;");
    await sleep(300);
    await waitFor(() => started(session), 20000, 'la pantalla de ingreso otra vez');
    await keys(session, 'ana@lab.example', TAB, 'clave-segura-1', ENTER);
    const state = await waitFor(
      () =>
        session.execute(`
          const alert = document.querySelector('.signin-form [role=alert]');
          return alert ? { alert: alert.textContent, title: document.querySelector('h1').textContent, password: document.getElementById('signin-password')?.value } : null;`),
      10000,
      'la respuesta al ingreso',
    );
    // No profile yet: the sign-in itself answers, on the sign-in form, with the password typed in its field.
    assert(state.title === 'Iniciar sesión' && state.password === 'clave-segura-1', JSON.stringify(state));
  });

  const states = [
    ['nothing stored', {}, null, 'Perfiles locales en este equipo · Usar un servidor de cuentas'],
    ['an account server', { 'pelmo.accountServer': 'https://cuentas.lab.example/' }, 'cuentas.lab.example', 'Cuentas en cuentas.lab.example · Cambiar'],
    ["the older generation's account server", { 'tallyra.accountServer': 'https://viejo.lab.example:8443' }, 'viejo.lab.example:8443', 'Cuentas en viejo.lab.example:8443 · Cambiar'],
    ['local profiles chosen', { 'pelmo.accountServer': '' }, null, 'Perfiles locales en este equipo · Usar un servidor de cuentas'],
    ['the light theme and a server', { 'pelmo.settings': JSON.stringify({ theme: 'light' }), 'pelmo.accountServer': 'https://cuentas.lab.example' }, 'cuentas.lab.example', 'Cuentas en cuentas.lab.example · Cambiar'],
  ];
  for (const [name, stored, host, picker] of states) {
    await check(`over ${name}, the screen drawn ahead is the one the page takes over, unchanged`, async () => {
      const mark = `prueba de la primera pantalla: ${name}`;
      await session.execute(
        `console.log(arguments[0]); localStorage.clear(); for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v); location.reload(); return true;`,
        [mark, stored],
      );
      await sleep(300);
      await waitFor(() => started(session), 20000, 'la pantalla de ingreso recargada');
      const expected = await drawnAhead(session, host);
      const shown = await session.execute("return document.getElementById('root').innerHTML");
      assert(shown === expected, `la pantalla cambió al arrancar la página (${shown.length} / ${expected.length} caracteres)`);
      const line = await session.execute("return document.querySelector('.server-picker').innerText.trim()");
      assert(line === picker, `línea del servidor: ${line}`);
      // The console reaches the log (the mark is there), and React reported no mismatch after it.
      const since = fs.readFileSync(sandbox.log, 'utf8').split(mark);
      assert(since.length === 2, `la marca de la consola no llegó a la salida del programa`);
      assert(!/Minified React error|Hydration|hydrat/i.test(since[1]), `React avisó que la pantalla no coincidía: ${since[1].slice(0, 400)}`);
    });
  }

  await check('screenshots of both forms in both themes', async () => {
    for (const [form, server] of [
      ['local', ''],
      ['server', 'https://cuentas.lab.example'],
    ]) {
      for (const theme of ['dark', 'light']) {
        await session.execute(
          `localStorage.clear(); localStorage.setItem('pelmo.accountServer', arguments[0]); localStorage.setItem('pelmo.settings', JSON.stringify({ theme: arguments[1] })); location.reload(); return true;`,
          [server, theme],
        );
        await sleep(300);
        await waitFor(() => started(session), 20000, 'la pantalla de ingreso recargada');
        await sleep(300);
        await session.screenshot(path.join(shotDir, `${form}-${theme}.png`));
      }
    }
  });
} catch (err) {
  fail('the sign-in screen in the real window', err);
} finally {
  if (session) await session.close();
}
finish();

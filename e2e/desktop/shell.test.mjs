// Drives the real desktop window with WebKitWebDriver: the page comes from
// the app's own scheme, a command makes the round trip from the page, and a
// close request gives exactly one "app-close-requested" and exit code 0
// within the 8 s watchdog when the page does not answer.
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/shell.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, finish } = createRunner();

{
  const sandbox = makeSandbox();
  const session = await startDriver(sandbox);
  try {
    await check('the page loads from the app scheme', async () => {
      assert((await session.title()) === 'Quorvel', 'título distinto de "Quorvel"');
      const url = await session.url();
      assert(url.startsWith('quorvel://localhost/'), `dirección inesperada: ${url}`);
      assert(await session.execute('return window.isSecureContext === true'), 'contexto no seguro');
      await waitFor(() => session.execute("return document.getElementById('root')?.childElementCount > 0"), 10000, 'la interfaz');
      await waitFor(() => session.execute('return Array.from(document.images).every((i) => i.complete)'), 10000, 'las imágenes');
      await session.screenshot(path.join(root, 'e2e/.artifacts/desktop-start.png'));
      // Transitions, off while the first screen comes up, are back once it is on the display.
      await waitFor(() => session.execute("return !document.documentElement.hasAttribute('data-starting')"), 10000, 'las transiciones de vuelta');
      const transition = await session.execute("return getComputedStyle(document.getElementById('signin-email')).transitionDuration");
      assert(transition.split(',').some((d) => parseFloat(d) > 0), `el campo quedó sin transición (${transition})`);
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

    await check('the shell services answer by their own names', async () => {
      const call = (name, args) =>
        session.executeAsync(
          `const done = arguments[arguments.length - 1];
           fetch('quorvel://localhost/ipc/' + encodeURIComponent(arguments[0]), {
             method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(arguments[1]),
           }).then(async (r) => done({ status: r.status, text: await r.text() }));`,
          [name, args],
        );
      const version = await call('plugin:app|version', {});
      assert(version.status === 200 && JSON.parse(version.text) === '0.3.0', `versión ${JSON.stringify(version)}`);
      for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'quorvel://localhost/']) {
        const refused = await call('plugin:opener|open_url', { url });
        assert(refused.status !== 200 && refused.text === 'No se permite abrir esa dirección', `${url}: ${JSON.stringify(refused)}`);
      }
      const missing = await call('plugin:opener|reveal_item_in_dir', { path: '/no/existe.pdf' });
      assert(missing.status !== 200 && missing.text.startsWith('No se encontró el archivo'), JSON.stringify(missing));
      const unknown = await call('plugin:process|exit', {});
      assert(unknown.status !== 200, `exit del proceso: ${JSON.stringify(unknown)}`);
    });

    await check("the page's content-security policy holds, also after a reload", async () => {
      const refused = () =>
        session.execute(`
          let evaluated = true;
          try { eval('1'); } catch (err) { evaluated = err.name; }
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(script);
          return { evaluated, inlineRan: window.__inlineRan === true };`);
      for (const when of ['al empezar', 'después de recargar']) {
        const answer = await refused();
        assert(answer.evaluated === 'EvalError' && !answer.inlineRan, `${when}: ${JSON.stringify(answer)}`);
        if (when === 'al empezar') {
          await session.execute('location.reload(); return true;');
          await sleep(300);
          await waitFor(() => session.execute("return document.getElementById('root')?.childElementCount > 0 && !!document.getElementById('signin-email')"), 10000, 'la interfaz recargada');
          const url = await session.url();
          assert(url.startsWith('quorvel://localhost/'), `recargó en ${url}`);
        }
      }
    });

    await check('navigation away from the app is refused', async () => {
      await session.execute(`window.location.href = 'http://127.0.0.1:9/'; return true;`);
      await sleep(500);
      const url = await session.url();
      assert(url.startsWith('quorvel://localhost/'), `navegó a ${url}`);
    });

    await check('a close request without an answer exits with code 0 once the watchdog has waited', async () => {
      // The page counts the events and never answers with app_exit.
      await session.execute(`
        window.__closeEvents = 0;
        window.addEventListener('quorvel:event', (e) => { if (e.detail.event === 'app-close-requested') window.__closeEvents++; });
        const original = window.fetch;
        window.fetch = (u, o) => String(u).includes('app_exit') ? new Promise(() => {}) : original(u, o);
        return true;`);
      const pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
      process.kill(pid, 'SIGTERM');
      await waitFor(() => session.execute('return window.__closeEvents'), 2000, 'el evento de cierre');
      process.kill(pid, 'SIGTERM'); // a second request while closing: held back
      await sleep(300);
      const events = await session.execute('return window.__closeEvents');
      assert(events === 1, `eventos: ${events}`);
      const exitFile = path.join(sandbox.dir, 'exit');
      // The wrapper's shell creates the file before it writes the code into it.
      const exitCode = () => (fs.existsSync(exitFile) ? fs.readFileSync(exitFile, 'utf8').trim() : '');
      // The watchdog's 8 s are the close protocol's unit test's to check,
      // with a clock it controls; here, what ends the process.
      const watchdogLine = 'la página no respondió al pedido de cierre';
      const stderr = () => fs.readFileSync(path.join(sandbox.dir, 'stderr.log'), 'utf8');
      await waitFor(() => exitCode() !== '', 60000, 'el fin del proceso');
      const code = exitCode();
      assert(code === '0', `código de salida ${code}`);
      // The exit came from the watchdog, after it fired, and from nothing before it.
      assert(stderr().includes(watchdogLine), `salió sin que el perro guardián se cumpliera: ${stderr().slice(-500)}`);
    });
  } finally {
    await session.close();
  }
  finish();
}

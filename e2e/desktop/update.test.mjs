// The update flow in the real window, against a loopback HTTPS update server
// of this test with packages signed here by minisign: the automatic check
// finds the new version, a package signed with another key is refused by
// the backend's own signature check and nothing is replaced, and a properly
// signed one replaces the program and ends in "Actualización lista".
// Needs a test build (the update server can be a loopback server only there;
// see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/update.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';
import { pageEval, signInLocally, startKeyring, testBinary, useBinary } from './testBuild.mjs';

const { check, fail, finish } = createRunner();

/** Keys, certificate and packages of the test, made with minisign and openssl. */
function makeFixtures(dir) {
  const run = (cmd, args) => execFileSync(cmd, args, { stdio: 'ignore' });
  run('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(dir, 'tls.key'), '-out', path.join(dir, 'tls.pem'),
  ]);
  for (const name of ['good', 'other']) run('minisign', ['-G', '-W', '-p', path.join(dir, `${name}.pub`), '-s', path.join(dir, `${name}.sec`)]);
  const pkg = path.join(dir, 'pkg.bin');
  fs.writeFileSync(pkg, `#!/bin/sh\necho nueva\n${'q'.repeat(200000)}`);
  const signWith = (name) => {
    const out = path.join(dir, `pkg.${name}.minisig`);
    run('minisign', ['-S', '-s', path.join(dir, `${name}.sec`), '-m', pkg, '-x', out]);
    return fs.readFileSync(out, 'utf8');
  };
  return {
    cert: path.join(dir, 'tls.pem'),
    key: path.join(dir, 'tls.key'),
    publicKey: fs.readFileSync(path.join(dir, 'good.pub'), 'utf8').split('\n')[1].trim(),
    pkg: fs.readFileSync(pkg),
    signatures: { good: signWith('good'), other: signWith('other') },
  };
}

function updateServer(fixtures) {
  const state = { signature: fixtures.signatures.other, manifestHits: 0, origin: '' };
  const server = https.createServer({ cert: fs.readFileSync(fixtures.cert), key: fs.readFileSync(fixtures.key) }, (req, res) => {
    if (req.url === '/updates/latest.json') {
      state.manifestHits++;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          version: '9.9.9',
          notes: '- Conteo más rápido\n* Arreglos de calibración\n\n• Mejoras de la revisión',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${state.origin}/pkg`, signature: state.signature } },
        }),
      );
    } else if (req.url === '/pkg') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': fixtures.pkg.length });
      res.end(fixtures.pkg);
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      state.origin = `https://127.0.0.1:${server.address().port}`;
      resolve({ server, state });
    }),
  );
}

let session;
let serving;
let keyring;
try {
  const sandbox = makeSandbox();
  const fixtures = makeFixtures(sandbox.dir);
  serving = await updateServer(fixtures);
  // The update replaces the running executable: run a copy of the test build.
  const appDir = path.join(sandbox.dir, 'app');
  fs.mkdirSync(appDir);
  const program = path.join(appDir, 'quorvel');
  fs.copyFileSync(testBinary(), program);
  fs.chmodSync(program, 0o755);
  const original = fs.readFileSync(program);
  useBinary(sandbox, program);
  // The program asks the keyring for keys at start: one of this test, never the user's.
  keyring = await startKeyring(sandbox.home);
  Object.assign(sandbox.env, {
    QUORVEL_TEST_UPDATE_ENDPOINT: `${serving.state.origin}/updates/latest.json`,
    QUORVEL_TEST_UPDATE_PUBKEY: fixtures.publicKey,
    QUORVEL_TEST_UPDATE_CA: fixtures.cert,
  });
  session = await startDriver(sandbox);
  const page = pageEval(session);
  await signInLocally(session);
  const dialogTitle = () => page("document.querySelector('[role=dialog] h2')?.textContent ?? ''");
  const dialogText = () => page("document.querySelector('[role=dialog]')?.innerText ?? ''");

  await check('the automatic check shows the new version with its notes', async () => {
    await waitFor(async () => (await dialogTitle()) === 'Hay una versión nueva: 9.9.9', 20000, 'el diálogo de actualización');
    const notes = await page("Array.from(document.querySelectorAll('[role=dialog] li')).map((li) => li.textContent)");
    assert(JSON.stringify(notes) === JSON.stringify(['Conteo más rápido', 'Arreglos de calibración', 'Mejoras de la revisión']), `notas: ${notes}`);
    assert((await dialogText()).includes('Tenés la 0.3.0.'), 'falta la versión actual');
    assert(Number(await page("localStorage.getItem('pelmo.updates.lastCheck')")) > 0, 'la hora de la revisión no se guardó');
    await session.screenshot(path.join(artifacts, 'update-dialog.png'));
  });

  await check('a package signed with another key is refused and nothing is replaced', async () => {
    await page("__t.click('Actualizar ahora')");
    await waitFor(async () => (await dialogText()).includes('No se pudo instalar la actualización'), 20000, 'el error de instalación');
    assert((await dialogText()).includes('La actualización está firmada con otra clave'), await dialogText());
    assert(fs.readFileSync(program).equals(original), 'el programa cambió');
    assert(fs.readdirSync(appDir).length === 1, `quedaron archivos: ${fs.readdirSync(appDir)}`);
    await page("__t.click('Cerrar')");
  });

  await check('a properly signed package is installed, with progress, and the restart is offered', async () => {
    serving.state.signature = fixtures.signatures.good;
    // The next start checks again once the last check is older than six hours.
    await session.execute(
      "localStorage.setItem('pelmo.updates.lastCheck', String(Date.now() - 6 * 3600 * 1000 - 1000)); location.reload(); return true;",
    );
    await waitFor(async () => (await dialogTitle()) === 'Hay una versión nueva: 9.9.9', 25000, 'el diálogo de actualización');
    await session.execute(
      "window.__progress = []; window.addEventListener('quorvel:event', (e) => { if (e.detail.event === 'updater://download-progress') window.__progress.push(e.detail.payload.event); }); return true;",
    );
    await page("__t.click('Actualizar ahora')");
    await waitFor(async () => (await dialogTitle()) === 'Actualización lista', 30000, 'la actualización lista');
    assert((await dialogText()).includes('Se instaló la versión 9.9.9. Tu trabajo está guardado; reiniciá la app para usarla.'), await dialogText());
    assert(await page("!!__t.button('Reiniciar Quorvel')"), 'falta "Reiniciar Quorvel"');
    const progress = await page('window.__progress');
    assert(progress[0] === 'Started' && progress.at(-1) === 'Finished', `eventos: ${progress}`);
    assert(fs.readFileSync(program).equals(fixtures.pkg), 'el programa no se reemplazó por el paquete');
    assert(fs.readdirSync(appDir).length === 1, `quedaron archivos: ${fs.readdirSync(appDir)}`);
    await session.screenshot(path.join(artifacts, 'update-ready.png'));
  });
} catch (err) {
  fail('the update flow in the real window', err);
} finally {
  if (session) await session.close();
  if (serving) serving.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

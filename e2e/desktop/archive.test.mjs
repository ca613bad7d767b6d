// Project archives in the real desktop window: signs in with a new local
// profile and creates a project through the interface, stores an image in
// it, exports it to a .kelpa archive and imports it back through the
// projects screen, then checks both project folders on disk. Native file
// dialogs cannot be driven, so the page answers the shell's dialog calls
// itself; everything behind them (store actions, commands, disk) is real.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/archive.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { createProfileAndProject, makeSandbox, requireBinary, SCRIPT_HELPERS, startDriver, waitFor } from './driver.mjs';


let current = null;
// What the page showed, to tell a refusal from a slow answer.
const { check, fail, finish } = createRunner({
  describeFailure: () =>
    page(current, `return JSON.stringify({ heading: document.querySelector('h1')?.textContent, toasts: toasts(), alert: document.querySelector('[role=alert]')?.textContent });`),
});

// Page-side helpers, sent with every script: find controls the way a user
// names them, type into React inputs and click.
const HELPERS = SCRIPT_HELPERS;

/** Runs page code with the helpers in scope; the code's value is answered. */
function page(session, body) {
  return session.execute(`${HELPERS}\n${body}`);
}

/** Calls a command from the page and answers {status, body}. */
function command(session, name, args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch('quorvel://localhost/ipc/' + arguments[0], {
       method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(arguments[1]),
     }).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ status: 0, body: String(e) }));`,
    [name, args],
  );
}

/** Makes the page answer the shell's next native open and save dialogs with these paths. */
function answerDialogs(session, answers) {
  return page(
    session,
    `window.__dialogAnswers = arguments[0];
     if (!window.__dialogStub) {
       window.__dialogStub = true;
       const original = window.fetch;
       window.fetch = (url, init) => {
         const name = decodeURIComponent(String(url));
         for (const kind of ['open', 'save']) {
           if (name.endsWith('plugin:dialog|' + kind) && kind in window.__dialogAnswers) {
             const answer = window.__dialogAnswers[kind];
             return Promise.resolve(new Response(JSON.stringify(answer), { status: 200, headers: { 'content-type': 'application/json' } }));
           }
         }
         return original(url, init);
       };
     }
     return true;`.replace('arguments[0]', JSON.stringify(answers)),
  );
}

/** The entry names of a ZIP file, read from its central directory. */
function zipEntries(file) {
  const data = fs.readFileSync(file);
  const end = data.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert(end >= 0, 'no es un ZIP');
  const count = data.readUInt16LE(end + 10);
  let at = data.readUInt32LE(end + 16);
  const names = [];
  for (let i = 0; i < count; i++) {
    assert(data.readUInt32LE(at) === 0x02014b50, 'directorio central dañado');
    const method = data.readUInt16LE(at + 10);
    const nameLength = data.readUInt16LE(at + 28);
    const extra = data.readUInt16LE(at + 30);
    const comment = data.readUInt16LE(at + 32);
    names.push({ name: data.toString('utf8', at + 46, at + 46 + nameLength), method });
    at += 46 + nameLength + extra + comment;
  }
  return names;
}

function projectsOnDisk(projectsDir) {
  return fs
    .readdirSync(projectsDir, { withFileTypes: true })
    .filter((d) => d.isDirectory() && fs.existsSync(path.join(projectsDir, d.name, 'project.json')))
    .map((d) => ({ id: d.name, doc: JSON.parse(fs.readFileSync(path.join(projectsDir, d.name, 'project.json'), 'utf8')) }));
}

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const archive = path.join(sandbox.home, 'Documents', 'Cultivo HeLa_ 24 h.kelpa');
  const session = await startDriver(sandbox);
  current = session;
  let projectId = '';
  try {
    await check('a local profile signs in and a project is created through the interface', async () => {
      await createProfileAndProject(session, { name: 'Cultivo HeLa: 24 h', description: 'Viabilidad' });
      const onDisk = await waitFor(() => projectsOnDisk(projectsDir).find((p) => p.doc.name === 'Cultivo HeLa: 24 h'), 5000, 'project.json');
      projectId = onDisk.id;
    });

    await check('an image is stored in the project', async () => {
      const reply = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
         fetch('quorvel://localhost/ipc/write_image', {
           method: 'POST',
           headers: { 'content-type': 'application/octet-stream', 'x-root': encodeURIComponent(arguments[1]),
                      'x-project': arguments[2], 'x-image': 'img_0123456789abcdef' },
           body: bytes,
         }).then(async (r) => done({ status: r.status, body: await r.text() }));`,
        [PNG.toString('base64'), projectsDir, projectId],
      );
      assert(reply.status === 200, `write_image: ${JSON.stringify(reply)}`);
      assert(fs.existsSync(path.join(projectsDir, projectId, 'images/img_0123456789abcdef.png')), 'la imagen no está en disco');
    });

    await check('the projects screen exports the project to a .kelpa archive', async () => {
      await page(session, `click('button', 'Cambiar de proyecto'); return true;`);
      await page(session, `click('[role=menuitem]', 'Todos los proyectos'); return true;`);
      await waitFor(() => page(session, `return !!byText('button', 'Acciones de Cultivo HeLa: 24 h');`), 5000, 'la lista');
      await answerDialogs(session, { save: archive });
      await page(session, `click('button', 'Acciones de Cultivo HeLa: 24 h'); return true;`);
      await page(session, `click('[role=menuitem]', 'Exportar a archivo'); return true;`);
      await waitFor(() => page(session, `return toasts().includes('Proyecto exportado');`), 10000, 'el aviso de exportación');
      const entries = zipEntries(archive);
      const names = entries.map((e) => e.name);
      assert(names[0] === 'project.json', `entradas ${names.join(', ')}`);
      assert(names.includes('images/img_0123456789abcdef.png'), `entradas ${names.join(', ')}`);
      assert(entries.find((e) => e.name.startsWith('images/')).method === 0, 'las imágenes no van sin comprimir');
      assert(!names.includes('CONTEXTO.md') && !names.includes('project.json.bak'), `entradas ${names.join(', ')}`);
    });

    await check('the projects screen imports the archive back as a new project', async () => {
      await answerDialogs(session, { open: [archive] });
      await page(session, `click('button', 'Importar'); return true;`);
      await waitFor(
        () => page(session, `return toasts().includes('Se importó «Cultivo HeLa: 24 h (importado)»');`),
        10000,
        'el aviso de importación',
      );
      const projects = projectsOnDisk(projectsDir);
      assert(projects.length === 2, `proyectos en disco: ${projects.length}`);
      const imported = projects.find((p) => p.id !== projectId);
      assert(imported.doc.id === imported.id, 'el id no es el de la carpeta nueva');
      assert(imported.doc.name === 'Cultivo HeLa: 24 h (importado)', `nombre ${imported.doc.name}`);
      const journal = imported.doc.context?.journal ?? [];
      assert(journal.some((e) => e.text === 'Se importó el proyecto desde un archivo' && e.by === 'Ana Pérez'), 'falta la línea de la bitácora');
      const copied = fs.readFileSync(path.join(projectsDir, imported.id, 'images/img_0123456789abcdef.png'));
      assert(copied.equals(PNG), 'la imagen importada difiere');
      await waitFor(
        () => page(session, `return Array.from(document.querySelectorAll('.project-name')).map((e) => e.textContent).join('|');`),
        5000,
        'la lista',
      ).then((names) => assert(names.includes('Cultivo HeLa: 24 h (importado)'), `lista ${names}`));
    });

    await check('the older extension and a plain ZIP import; a file that is not an archive is refused', async () => {
      for (const ext of ['tallyra', 'zip']) {
        const copy = path.join(sandbox.home, `copia.${ext}`);
        fs.copyFileSync(archive, copy);
        const newId = `p_${ext}0000000000`.slice(0, 18);
        const reply = await command(session, 'import_project', { root: projectsDir, src: copy, newId });
        assert(reply.status === 200, `${ext}: ${JSON.stringify(reply)}`);
        assert(JSON.parse(reply.body).name === 'Cultivo HeLa: 24 h', `${ext}: documento ${reply.body.slice(0, 80)}`);
        assert(fs.existsSync(path.join(projectsDir, newId, 'images/img_0123456789abcdef.png')), `${ext}: sin imagen`);
      }
      const bogus = path.join(sandbox.home, 'notas.kelpa');
      fs.writeFileSync(bogus, 'no es un zip');
      await answerDialogs(session, { open: [bogus] });
      await page(session, `click('button', 'Importar'); return true;`);
      await waitFor(
        () => page(session, `return toasts().includes('No se pudo importar: El archivo no es un proyecto válido');`),
        10000,
        'el aviso de error',
      );
    });

    await check('a failed export shows an error toast', async () => {
      await answerDialogs(session, { save: path.join(sandbox.home, 'no-existe', 'x.kelpa') });
      await page(session, `click('button', 'Acciones de Cultivo HeLa: 24 h'); return true;`);
      await page(session, `click('[role=menuitem]', 'Exportar a archivo'); return true;`);
      const text = await waitFor(
        () => page(session, `return toasts().find((t) => t.startsWith('No se pudo exportar: ')) || '';`),
        10000,
        'el aviso de error',
      );
      assert(text.length > 'No se pudo exportar: '.length, `aviso ${text}`);
      await session.screenshot(path.join(root, 'e2e/.artifacts/desktop-archive.png'));
    });
  } finally {
    await session.close();
  }
  finish();
}

main().catch((err) => {
  console.error(err);
  fail('the run', err);
  finish();
});

// The real GTK file choosers of the desktop window, answered at the keyboard
// through XTEST (e2e/desktop/xinput.py), each titled by its action: a save
// dialog cancelled with Esc from the projects screen; a save dialog in the
// documents folder whose typed name gets its extension, and asks before that
// name replaces a file; then an open dialog, a save dialog (also over an
// existing file, with its confirmation) and a folder chooser, each answered
// with a path; and a key-ordered command answer reaching the page as built.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/dialogs.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { createProfileAndProject, makeSandbox, requireBinary, SCRIPT_HELPERS, startDriver, waitFor, XINPUT } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, finish } = createRunner();

const xinput = (...args) => execFileSync('/usr/bin/python3', [XINPUT, ...args], { encoding: 'utf8' });

/** The mapped top-level windows: [{ id, title }]. */
function windows() {
  return xinput('windows')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, ...title] = line.split('\t');
      return { id, title: title.join('\t') };
    });
}

/** Waits for a top-level window that is none of `known`, then lets GTK settle. */
async function newWindow(known, what) {
  const found = await waitFor(() => windows().find((w) => !known.includes(w.id)), 15000, what);
  await sleep(800);
  return found.id;
}

/** The title of window `id`. */
const titleOf = (id) => windows().find((w) => w.id === id)?.title;

/** Presses keys in window `id` (see xinput.py: key names, ctrl+l, text:…). */
function keys(id, ...list) {
  xinput('type', id, ...list);
}

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const work = path.join(sandbox.dir, 'trabajo');
  fs.mkdirSync(path.join(work, 'carpeta elegida'), { recursive: true });
  fs.writeFileSync(path.join(work, 'datos.csv'), 'a;b\n');
  fs.writeFileSync(path.join(work, 'existente.csv'), 'viejo');
  const documents = path.join(sandbox.home, 'Documents');
  fs.mkdirSync(documents, { recursive: true });
  // The program's own error output, to see GLib's object warnings.
  const stderrLog = path.join(sandbox.dir, 'quorvel.stderr');
  const binary = path.join(root, 'build/bin/quorvel');
  fs.writeFileSync(
    sandbox.wrapper,
    `#!/bin/sh\n"${binary}" "$@" 2>>"${stderrLog}" &\nchild=$!\necho $child > "${sandbox.dir}/pid"\nwait $child\necho $? > "${sandbox.dir}/exit"\n`,
    { mode: 0o755 },
  );
  const objectWarnings = () =>
    (fs.existsSync(stderrLog) ? fs.readFileSync(stderrLog, 'utf8') : '')
      .split('\n')
      .filter((line) => line.includes('GLib-GObject') || line.includes('invalid unclassed pointer'));
  const session = await startDriver(sandbox);
  const page = (body, args = []) => session.execute(`${SCRIPT_HELPERS}\n${body}`, args);

  // Every shell dialog call from the page is recorded with its answer (the
  // calls still go to the shell unchanged).
  const spy = () =>
    page(`
      if (!window.__dialogCalls) {
        window.__dialogCalls = [];
        const original = window.fetch;
        window.fetch = (url, init) => {
          const name = decodeURIComponent(String(url)).split('/').pop();
          const answer = original(url, init);
          if (name.startsWith('plugin:dialog|')) {
            const call = { name, args: JSON.parse(init.body), answer: undefined };
            window.__dialogCalls.push(call);
            answer.then((r) => r.clone().text()).then((t) => { call.answer = t; }, (e) => { call.answer = 'error: ' + e; });
          }
          return answer;
        };
      }
      return true;`);
  const calls = () => page('return window.__dialogCalls;');
  // Starts a dialog call from the page; answers its index in the record.
  const startDialog = async (kind, args) => {
    const before = (await calls()).length;
    await page(
      `fetch('quorvel://localhost/ipc/' + encodeURIComponent('plugin:dialog|' + arguments[0]), {
         method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(arguments[1]) });
       return true;`,
      [kind, args],
    );
    return before;
  };
  const answerOf = (index, what) =>
    waitFor(async () => {
      const c = (await calls())[index];
      return c && c.answer !== undefined ? c.answer : undefined;
    }, 15000, what);

  try {
    let known = [];
    await check('the projects screen opens with one project', async () => {
      await createProfileAndProject(session, { name: 'Cultivo HeLa: 24 h', description: 'Viabilidad' });
      await page(`click('button', 'Cambiar de proyecto'); return true;`);
      await page(`click('[role=menuitem]', 'Todos los proyectos'); return true;`);
      await waitFor(() => page(`return !!byText('button', 'Acciones de Cultivo HeLa: 24 h');`), 5000, 'la lista');
      known = windows().map((w) => w.id);
      assert(known.length === 1, `ventanas al empezar: ${JSON.stringify(windows())}`);
      await spy();
    });

    await check('"Exportar a archivo" opens the save dialog titled by its action, and Esc cancels it', async () => {
      await page(`click('button', 'Acciones de Cultivo HeLa: 24 h'); return true;`);
      await page(`click('[role=menuitem]', 'Exportar a archivo'); return true;`);
      const chooser = await newWindow(known, 'el diálogo de guardar');
      assert(titleOf(chooser) === 'Exportar proyecto', `título: ${titleOf(chooser)}`);
      keys(chooser, 'Escape');
      const answer = await answerOf(0, 'la respuesta del diálogo');
      assert(answer === 'null', `respuesta ${answer}`);
      const [call] = await calls();
      assert(call.name === 'plugin:dialog|save' && call.args.defaultPath === 'Cultivo HeLa_ 24 h.kelpa', JSON.stringify(call));
      await waitFor(() => windows().length === 1, 5000, 'el cierre del diálogo');
    });

    await check('a name typed without its extension gets the format\'s, in the documents folder', async () => {
      // Nothing remembered for this kind of file: the documents folder, not the program's working folder.
      const index = await startDialog('save', { title: 'Exportar informe', defaultPath: 'Informe.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
      const chooser = await newWindow(known, 'el diálogo de guardar');
      assert(titleOf(chooser) === 'Exportar informe', `título: ${titleOf(chooser)}`);
      keys(chooser, 'ctrl+a', 'text:conteo marzo');
      await sleep(300);
      keys(chooser, 'Return');
      const answer = await answerOf(index, 'la respuesta del diálogo de guardar');
      assert(JSON.parse(answer) === path.join(documents, 'conteo marzo.csv'), `respuesta ${answer}`);
      await waitFor(() => windows().length === 1, 5000, 'el cierre del diálogo');
    });

    /** Starts a CSV save dialog in the work folder and answers it with `name`; the call's index and the chooser. */
    const saveAs = async (name) => {
      const index = await startDialog('save', { title: 'Exportar informe', defaultPath: path.join(work, 'Informe.csv'), filters: [{ name: 'CSV', extensions: ['csv'] }] });
      const chooser = await newWindow(known, 'el diálogo de guardar');
      keys(chooser, 'ctrl+a', `text:${name}`);
      await sleep(300);
      keys(chooser, 'Return');
      return { index, chooser };
    };

    await check('a name that becomes an existing file once its extension is added asks first', async () => {
      const { index, chooser } = await saveAs('existente');
      const question = await newWindow([...known, chooser], 'la pregunta de reemplazo');
      assert(titleOf(question) === 'Reemplazar archivo', `título: ${titleOf(question)}`);
      keys(question, 'Escape');
      // Declined: the save dialog again, with the full name, in the same folder.
      const again = await newWindow([...known, chooser, question], 'el diálogo de guardar otra vez');
      assert(titleOf(again) === 'Exportar informe', `título: ${titleOf(again)}`);
      keys(again, 'Escape');
      const answer = await answerOf(index, 'la respuesta del diálogo de guardar');
      assert(answer === 'null', `respuesta ${answer}`);
      assert(fs.readFileSync(path.join(work, 'existente.csv'), 'utf8') === 'viejo', 'el archivo cambió');

      await waitFor(() => windows().length === 1, 5000, 'el cierre de los diálogos');
      const { index: replaced, chooser: second } = await saveAs('existente');
      const confirm = await newWindow([...known, second], 'la pregunta de reemplazo');
      keys(confirm, 'alt+r'); // "_Reemplazar"
      const path2 = await answerOf(replaced, 'la respuesta tras reemplazar');
      assert(JSON.parse(path2) === path.join(work, 'existente.csv'), `respuesta ${path2}`);
      await waitFor(() => windows().length === 1, 5000, 'el cierre del diálogo');
    });

    await check('then an open dialog answers the chosen file', async () => {
      const index = await startDialog('open', { title: 'Elegir datos', filters: [{ name: 'Archivos', extensions: ['csv'] }] });
      const chooser = await newWindow(known, 'el diálogo de abrir');
      assert(titleOf(chooser) === 'Elegir datos', `título: ${titleOf(chooser)}`);
      keys(chooser, 'ctrl+l', `text:${path.join(work, 'datos.csv')}`);
      await sleep(300);
      keys(chooser, 'Return');
      const answer = await answerOf(index, 'la respuesta del diálogo de abrir');
      assert(JSON.parse(answer) === path.join(work, 'datos.csv'), `respuesta ${answer}`);
    });

    await check('then a save dialog answers the typed path', async () => {
      const index = await startDialog('save', { defaultPath: 'Informe.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
      const chooser = await newWindow(known, 'el diálogo de guardar');
      keys(chooser, 'ctrl+a', `text:${path.join(work, 'informe nuevo.csv')}`);
      await sleep(300);
      keys(chooser, 'Return');
      const answer = await answerOf(index, 'la respuesta del diálogo de guardar');
      assert(JSON.parse(answer) === path.join(work, 'informe nuevo.csv'), `respuesta ${answer}`);
    });

    await check('a save over an existing file asks first; declining and cancelling answers null', async () => {
      const index = await startDialog('save', { defaultPath: 'Informe.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
      const chooser = await newWindow(known, 'el diálogo de guardar');
      keys(chooser, 'ctrl+a', `text:${path.join(work, 'existente.csv')}`);
      await sleep(300);
      keys(chooser, 'Return');
      const confirmation = await newWindow([...known, chooser], 'la confirmación de reemplazo');
      keys(confirmation, 'Escape');
      await waitFor(() => !windows().some((w) => w.id === confirmation), 5000, 'el cierre de la confirmación');
      await sleep(500);
      keys(chooser, 'Escape');
      const answer = await answerOf(index, 'la respuesta del diálogo de guardar');
      assert(answer === 'null', `respuesta ${answer}`);
      assert(fs.readFileSync(path.join(work, 'existente.csv'), 'utf8') === 'viejo', 'el archivo cambió');
    });

    await check('then a folder chooser answers the chosen folder', async () => {
      const index = await startDialog('open', { title: 'Carpeta de proyectos', directory: true, defaultPath: work });
      const chooser = await newWindow(known, 'el selector de carpetas');
      keys(chooser, 'ctrl+l', `text:${path.join(work, 'carpeta elegida')}`);
      await sleep(300);
      keys(chooser, 'Return');
      const answer = await answerOf(index, 'la respuesta del selector de carpetas');
      assert(JSON.parse(answer) === path.join(work, 'carpeta elegida'), `respuesta ${answer}`);
      await waitFor(() => windows().length === 1, 5000, 'el cierre del selector');
      await session.screenshot(path.join(root, 'e2e/.artifacts/desktop-dialogs.png'));
    });

    await check('no dialog left a GLib object warning behind', async () => {
      const warnings = objectWarnings();
      assert(warnings.length === 0, warnings.slice(0, 3).join(' | '));
    });

    await check('a segmentation answer reaches the page with its keys in order', async () => {
      // A stand-in for Python with Cellpose: writes a 10 × 7 label mask with
      // two cells (label 2 at x 3..7, y 0..1; label 1 at x 1..2, y 4..5).
      const python = path.join(sandbox.dir, 'python');
      fs.writeFileSync(
        python,
        `#!/usr/bin/python3
import os, struct, sys, zlib
args = sys.argv[1:]
savedir = args[args.index('--savedir') + 1]
label = lambda x, y: 2 if (y <= 1 and 3 <= x <= 7) else (1 if (4 <= y <= 5 and 1 <= x <= 2) else 0)
rows = b''.join(b'\\0' + bytes(label(x, y) for x in range(10)) for y in range(7))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
with open(os.path.join(savedir, 'imagen_cp_masks.png'), 'wb') as f:
    f.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 10, 7, 8, 0, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
`,
        { mode: 0o755 },
      );
      const reply = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         fetch('quorvel://localhost/ipc/cellpose_segment', {
           method: 'POST',
           headers: { 'content-type': 'application/octet-stream', 'x-python': encodeURIComponent(arguments[0]) },
           body: new Uint8Array([0x89, 0x50, 0x4e, 0x47]),
         }).then(async (r) => done({ status: r.status, text: await r.text(), keys: null }), (e) => done({ status: 0, text: String(e) }));`,
        [python],
      );
      assert(reply.status === 200, JSON.stringify(reply));
      assert(
        reply.text ===
          '{"width":10,"height":7,"cells":[{"x":3,"y":0,"w":5,"h":2,"area":10},{"x":1,"y":4,"w":2,"h":2,"area":4}]}',
        `respuesta ${reply.text}`,
      );
    });
  } finally {
    await session.close();
  }
  finish();
}

await main();

// The change journal and the context document in the real desktop window:
// a new local profile creates a project, writes team notes and a hand note in
// the Contexto tab, and the journal in project.json and CONTEXTO.md beside it
// are checked on disk; screenshots of the tab in both themes.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/context.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { createProfileAndProject, makeSandbox, readProject, requireBinary, SCRIPT_HELPERS, startDriver, waitFor, waitForProjectId } from './driver.mjs';

let current = null;
const { check, fail, finish } = createRunner({
  describeFailure: () =>
    page(current, `return JSON.stringify({ heading: document.querySelector('h1')?.textContent, toasts: toasts() });`),
});

const HELPERS = SCRIPT_HELPERS;

function page(session, body) {
  return session.execute(`${HELPERS}\n${body}`);
}

function readContext(projectsDir, id) {
  const file = path.join(projectsDir, id, 'CONTEXTO.md');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const session = await startDriver(sandbox);
  current = session;
  let projectId = '';
  try {
    await check('a new project is written with its creation line and its CONTEXTO.md', async () => {
      await createProfileAndProject(session, { name: 'Viabilidad | HeLa', description: 'Azul tripán, 24 h' });
      projectId = await waitForProjectId(projectsDir, 'Viabilidad | HeLa');
      const journal = readProject(projectsDir, projectId).context.journal;
      assert(journal.length === 1, `bitácora ${JSON.stringify(journal)}`);
      assert(journal[0].text === 'Se creó el proyecto: Azul tripán, 24 h' && journal[0].by === 'Ana Pérez', JSON.stringify(journal[0]));
      const doc = await waitFor(() => readContext(projectsDir, projectId), 5000, 'CONTEXTO.md');
      assert(doc.startsWith('# Viabilidad | HeLa\n\n> Documento de contexto de Quorvel.'), doc.slice(0, 120));
      assert(doc.includes('\n- **Descripción:** Azul tripán, 24 h\n'), 'falta la descripción');
      assert(doc.includes(' · Ana Pérez · Se creó el proyecto: Azul tripán, 24 h\n'), 'falta la línea de creación');
      assert(doc.endsWith('\n') && !doc.endsWith('\n\n'), 'el final del archivo');
    });

    await check('notes and a hand note from the Contexto tab reach project.json and CONTEXTO.md', async () => {
      await page(session, `click('button', 'Contexto'); return true;`);
      await waitFor(() => page(session, `return !!document.getElementById('context-notes');`), 5000, 'la pestaña Contexto');
      await page(session, `fill('context-notes', 'Las células en **mitosis** cuentan como Viva.\\n<b>sin HTML</b>\\n\\n| Lote | Aumento |\\n|---|---|\\n| 3 \\\\| B | _20x_ |'); return true;`);
      await page(session, `fill('context-journal-note', 'Cambiamos el lote de azul tripán'); return true;`);
      await page(session, `click('button', 'Anotar'); return true;`);
      const saved = await waitFor(
        () => {
          const doc = readProject(projectsDir, projectId);
          return doc?.context?.journal?.length === 2 && doc.context.notes.includes('mitosis') ? doc : null;
        },
        10000,
        'el guardado',
      );
      const note = saved.context.journal[1];
      assert(note.text === 'Cambiamos el lote de azul tripán' && note.note === true && note.by === 'Ana Pérez', JSON.stringify(note));
      const doc = await waitFor(() => (readContext(projectsDir, projectId).includes('**Nota:**') ? readContext(projectsDir, projectId) : ''), 5000, 'CONTEXTO.md');
      assert(doc.includes('\n## Notas del equipo\n\nLas células en **mitosis** cuentan como Viva.\n<b>sin HTML</b>\n'), 'faltan las notas');
      assert(doc.includes(' · Ana Pérez · **Nota:** Cambiamos el lote de azul tripán\n'), 'falta la nota');
      const shown = await page(
        session,
        `const doc = document.querySelector('.context-document');
         return { bold: doc.querySelector('strong')?.textContent, html: !!doc.querySelector('b'), text: doc.textContent,
                  cells: Array.from(doc.querySelector('table')?.querySelectorAll('th, td') ?? []).map((c) => c.innerHTML) };`,
      );
      assert(shown.bold === 'mitosis', `negrita ${shown.bold}`);
      assert(!shown.html && shown.text.includes('<b>sin HTML</b>'), 'el documento se mostró como HTML');
      assert(JSON.stringify(shown.cells) === JSON.stringify(['Lote', 'Aumento', '3 | B', '<em>20x</em>']), `celdas ${JSON.stringify(shown.cells)}`);
      assert(shown.text.includes('Nota: Cambiamos el lote de azul tripán'), 'la nota no se ve en el documento');
    });

    await check('the Contexto tab in both themes', async () => {
      for (const theme of ['dark', 'light']) {
        await page(session, `document.documentElement.setAttribute('data-theme', '${theme}'); return true;`);
        await new Promise((r) => setTimeout(r, 300));
        await session.screenshot(path.join(root, `e2e/.artifacts/desktop-context-${theme}.png`));
        await page(session, `const d = document.querySelector('.context-document'); d.scrollTop = d.scrollHeight; return true;`);
        await new Promise((r) => setTimeout(r, 200));
        await session.screenshot(path.join(root, `e2e/.artifacts/desktop-context-${theme}-journal.png`));
        await page(session, `document.querySelector('.context-document').scrollTop = 0; return true;`);
      }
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

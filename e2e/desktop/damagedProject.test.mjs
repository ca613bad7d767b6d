// Damaged project documents in the real desktop window: project.json files
// with values of the wrong type are put into the projects folder before the
// program starts. The list shows the readable ones and names the one that is
// no project; the damaged one opens repaired, with a notice, and every tab of
// it shows; a document damaged after it was listed is refused in Spanish.
// The window is never blank.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/damagedProject.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, requireBinary, SCRIPT_HELPERS, settled, startDriver, waitFor } from './driver.mjs';

let current = null;
const { check, fail, finish } = createRunner({
  describeFailure: () => page(current, `return JSON.stringify(shown());`),
});

const HELPERS = `${SCRIPT_HELPERS}
  const shown = () => ({
    heading: document.querySelector('h1')?.textContent,
    toasts: toasts(),
    failed: document.querySelector('.error-view')?.textContent,
    rootChildren: document.getElementById('root')?.childElementCount,
    text: document.body.innerText.slice(0, 400),
  });
  const navButton = (start) => Array.from(document.querySelectorAll('nav[aria-label="Navegación principal"] button'))
    .find((b) => (b.getAttribute('aria-label') || '').startsWith(start));
`;

function page(session, body) {
  return session.execute(`${HELPERS}\n${body}`);
}

const DAMAGED_ID = 'p_dannado0000000001';
const NOT_A_PROJECT_ID = 'p_noproyecto000001';
const LATER_ID = 'p_despues000000001';

/** A project.json as a hand edit, a broken sync or an old writer leaves it. */
function damagedDocument() {
  return {
    id: DAMAGED_ID,
    name: 'Viabilidad dañada',
    description: 5,
    provider: 'acme',
    model: 42,
    createdAt: 'ayer',
    updatedAt: 1e300,
    schemaVersion: 1,
    labels: [{ id: 'l_viva', name: 'Viva', description: null, color: 7 }, 5, { name: 'sin id' }],
    trainingImages: { a: 1 },
    prompt: { about: ['x'], rules: 'Contá las claras', versions: 5, baseVersionId: 3 },
    tiling: { mode: 'fixed', tileSize: 1024, overlap: 'mucho' },
    analyses: [
      {
        id: 'a_1',
        name: 'Placa 1',
        createdAt: 'NaN',
        status: 'running',
        images: [
          { id: 'img_1', name: 'A1.png', width: 2400, height: 1800, status: 'done', detections: [{ id: 'd_1', x: 0.1, y: 0.1, w: 0.05, h: 0.05, shape: 'ellipse', labelId: 'l_viva', source: 'ai' }, { id: 'd_2', x: 'a' }], meta: 5 },
          { id: 'img_2', name: 'A2.png', width: '1e999', height: 10, status: 'done', detections: 5 },
        ],
        usage: { calls: -3, inputTokens: 'mucho', outputTokens: 1e308 },
      },
      null,
    ],
    context: { notes: 5, journal: [{ id: 'c_1', at: 'ayer', text: 'perdida' }, { id: 'c_2', at: 1_767_225_600_000, text: 'Se creó el proyecto' }] },
    documents: [
      {
        id: 'doc_1',
        name: 'perez2021.pdf',
        status: 'done',
        extraction: { title: 'Viabilidad', authors: 'Pérez', year: 'NaN', items: [{ id: 'it_1', kind: 'rule', title: 'Regla', text: 'Contar solo células enteras' }, { text: 5 }] },
        queries: 'ninguna',
      },
    ],
  };
}

function writeProject(projectsDir, id, doc) {
  fs.mkdirSync(path.join(projectsDir, id), { recursive: true });
  fs.writeFileSync(path.join(projectsDir, id, 'project.json'), JSON.stringify(doc, null, 2));
}

const TABS = ['Entrenamiento', 'Prompt', 'Análisis', 'Resultados', 'Documentos', 'Contexto'];

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  writeProject(projectsDir, DAMAGED_ID, damagedDocument());
  writeProject(projectsDir, NOT_A_PROJECT_ID, { id: NOT_A_PROJECT_ID, name: 42, labels: 'x' });
  writeProject(projectsDir, LATER_ID, { id: LATER_ID, name: 'Se daña después', description: '', provider: 'gemini', model: 'gemini-3.8-flash', createdAt: 1, updatedAt: 1 });
  const session = await startDriver(sandbox);
  current = session;
  const shots = path.join(root, 'e2e/.artifacts');
  try {
    await check('the list shows the readable projects and names the folder that is no project', async () => {
      const run = (body) => page(session, body);
      await waitFor(() => run(`return !!byText('button', 'Crear perfil') && started();`), 20000, 'la pantalla de inicio');
      await run(`click('button', 'Crear perfil'); return true;`);
      await waitFor(() => run(`return !!document.getElementById('signin-password2');`), 5000, 'el formulario de perfil');
      await run(
        `fill('signin-name', 'Ana Pérez'); fill('signin-email', 'ana@lab.example');
         fill('signin-password', 'clave-segura-1'); fill('signin-password2', 'clave-segura-1'); return true;`,
      );
      await run(`click('button', 'Crear perfil'); return true;`);
      await waitFor(() => run(`return document.querySelector('h1')?.textContent === 'Proyectos';`), 15000, 'la lista de proyectos');
      const rows = await waitFor(
        () => run(`const r = Array.from(document.querySelectorAll('tbody tr')).map((tr) => tr.innerText); return r.length >= 2 ? r : null;`),
        10000,
        'las filas',
      );
      assert(rows.length === 2, `filas ${JSON.stringify(rows)}`);
      assert(rows.some((r) => r.includes('Viabilidad dañada') && r.includes('Sin descripción')), `filas ${JSON.stringify(rows)}`);
      const list = await waitFor(() => run(`return toasts().find((t) => t.includes('no se pudo leer'));`), 5000, 'el aviso de la carpeta');
      assert(
        list === `Un proyecto no se pudo leer (carpeta ${NOT_A_PROJECT_ID} dentro de la carpeta de proyectos). No se borró nada.`,
        list,
      );
    });

    await check('the damaged project opens repaired, with a notice, and every tab shows', async () => {
      await page(session, `Array.from(document.querySelectorAll('tbody tr')).find((tr) => tr.innerText.includes('Viabilidad dañada')).click(); return true;`);
      await waitFor(() => page(session, `return document.body.textContent.includes('PASOS');`), 10000, 'el proyecto abierto');
      const notice = await waitFor(() => page(session, `return toasts().find((t) => t.startsWith('El archivo del proyecto tenía datos dañados'));`), 5000, 'el aviso de reparación');
      assert(/se corrigieron \d+ valores con su valor por defecto y se dejaron afuera \d+ entradas que no se podían leer\. Revisá el proyecto antes de seguir\.$/.test(notice), notice);
      for (const theme of ['dark', 'light']) {
        await page(session, `document.documentElement.setAttribute('data-theme', '${theme}'); return true;`);
        await new Promise((r) => setTimeout(r, 300));
        await session.screenshot(path.join(shots, `desktop-damaged-open-${theme}.png`));
      }
      for (const tab of TABS) {
        await page(session, `const b = navButton(${JSON.stringify(tab)}); if (!b) throw new Error('no encontré ${tab}'); b.click(); return true;`);
        const state = await settled(() => page(session, `return shown();`), (st) => st.failed || (st.rootChildren > 0 && st.text.trim() !== ''));
        assert(state.rootChildren > 0 && state.text.trim() !== '', `ventana en blanco en ${tab}`);
        assert(!state.failed, `${tab}: ${state.failed}`);
      }
      await page(session, `navButton('Prompt').click(); return true;`);
      const prompt = await waitFor(() => page(session, `return document.querySelector('.tiling-value')?.textContent ?? '';`), 5000, 'la superposición del mosaico');
      assert(!prompt.includes('NaN'), `superposición ${prompt}`);
      await page(session, `navButton('Documentos').click(); return true;`);
      await waitFor(() => page(session, `return document.body.innerText.includes('perez2021') || document.body.innerText.includes('Viabilidad');`), 5000, 'el documento');
      await page(session, `document.documentElement.setAttribute('data-theme', 'dark'); return true;`);
    });

    await check('a project damaged after it was listed is refused in Spanish and the list stays', async () => {
      await page(session, `click('button', 'Cuenta'); return true;`);
      await waitFor(() => page(session, `return !!byText('button, [role=menuitem]', 'Todos los proyectos');`), 5000, 'el menú de la cuenta');
      await page(session, `click('button, [role=menuitem]', 'Todos los proyectos'); return true;`);
      await waitFor(() => page(session, `return document.querySelector('h1')?.textContent === 'Proyectos';`), 10000, 'la lista');
      writeProject(projectsDir, LATER_ID, { id: LATER_ID, name: { es: 'roto' } });
      await page(session, `Array.from(document.querySelectorAll('tbody tr')).find((tr) => tr.innerText.includes('Se daña después')).click(); return true;`);
      const refusal = await waitFor(() => page(session, `return toasts().find((t) => t.includes('project.json dañado'));`), 5000, 'el rechazo');
      assert(refusal === 'Error: project.json dañado: el nombre del proyecto no es un texto', refusal);
      const state = await page(session, `return shown();`);
      assert(state.heading === 'Proyectos' && state.rootChildren > 0, JSON.stringify(state));
      for (const theme of ['dark', 'light']) {
        await page(session, `document.documentElement.setAttribute('data-theme', '${theme}'); return true;`);
        await new Promise((r) => setTimeout(r, 300));
        await session.screenshot(path.join(shots, `desktop-damaged-refused-${theme}.png`));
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

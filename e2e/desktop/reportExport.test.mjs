// Report exports in the real desktop window: a project with a finished
// analysis is placed in the projects folder, opened, and its CSV, workbook
// and PDF reports are exported from the results tab through `write_file`;
// each file on disk is opened by its own reader. A cancelled save dialog
// writes nothing and a destination in a missing folder shows the failure.
// Native file dialogs cannot be driven, so the page answers the shell's save
// dialog itself; everything behind it (the writers in the web view, the
// command, the disk) is real.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/reportExport.test.mjs
// (QUORVEL_E2E_TEST_BINARY runs another build than build/bin/quorvel.)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';
import { pageEval, signInLocally, useBinary } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();

const PROJECT_ID = 'p_0123456789abcdef';
const BASE_NAME = 'Cultivo HeLa_ 24 h - Lote 1';

const det = (id, labelId, x) => ({ id, shape: 'ellipse', x, y: 0.2, w: 0.1, h: 0.1, labelId, source: 'ai', confidence: 0.8 });

/** A project with one finished analysis of three images, as project.json holds it. */
function projectDocument() {
  const image = (id, name, detections, meta) => ({ id, name, width: 800, height: 600, status: 'done', detections, meta });
  return {
    id: PROJECT_ID,
    name: 'Cultivo HeLa: 24 h',
    description: 'Viabilidad',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    labels: [
      { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
      { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    ],
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [
      {
        id: 'a_0123456789abcdef',
        name: 'Lote 1',
        createdAt: 1_700_000_000_000,
        status: 'done',
        provider: 'gemini',
        model: 'gemini-2.5-flash',
        mode: 'cloud',
        usage: { calls: 3, inputTokens: 30000, outputTokens: 2000 },
        startedAt: 1_700_000_000_000,
        durationMs: 60000,
        images: [
          image('img_a', '=campo 1.tif', [det('d_1', 'l_viva', 0.1), det('d_2', 'l_viva', 0.3), det('d_3', 'l_muerta', 0.5)], { Condición: 'Control' }),
          image('img_b', 'campo; "2".tif', [det('d_4', 'l_viva', 0.1)], { Condición: 'Tratado' }),
          image('img_c', 'campo 3.tif', [det('d_5', 'l_muerta', 0.1), det('d_6', 'l_muerta', 0.3)], { Condición: 'Tratado' }),
        ],
      },
    ],
    schemaVersion: 1,
  };
}

/** Makes the page answer the shell's next save dialogs with `answer` (a path, or null for a cancel). */
function answerSave(page, answer) {
  return page(
    `(() => {
       window.__saveAnswer = arguments[0];
       if (!window.__saveStub) {
         window.__saveStub = true;
         const original = window.fetch;
         window.fetch = (url, init) => {
           if (decodeURIComponent(String(url)).endsWith('plugin:dialog|save')) {
             return Promise.resolve(new Response(JSON.stringify(window.__saveAnswer), { status: 200, headers: { 'content-type': 'application/json' } }));
           }
           return original(url, init);
         };
       }
       return true;
     })()`,
    [answer],
  );
}

const READ_SHEETS = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([ws.title for ws in wb.worksheets]))
`;

let session;
try {
  const sandbox = makeSandbox();
  if (process.env.QUORVEL_E2E_TEST_BINARY) useBinary(sandbox, path.resolve(process.env.QUORVEL_E2E_TEST_BINARY));
  else if (!fs.existsSync(path.join(root, 'build/bin/quorvel'))) throw new Error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
  const projectDir = path.join(sandbox.home, 'Documents/Quorvel', PROJECT_ID);
  fs.mkdirSync(projectDir, { recursive: true });
  fs.writeFileSync(path.join(projectDir, 'project.json'), JSON.stringify(projectDocument()));
  const reports = path.join(sandbox.home, 'Informes');
  fs.mkdirSync(reports);

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const toasts = () => page("Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent)");
  const chooseFormat = async (label) => {
    await waitFor(() => page("__t.click('Exportar')"), 10000, 'el botón Exportar habilitado');
    await waitFor(() => page("!!document.querySelector('[role=menu]')"), 5000, 'el menú de exportación');
    const chosen = await page(
      `(() => { const item = Array.from(document.querySelectorAll('[role=menuitem]')).find((b) => b.textContent.startsWith(arguments[0])); item?.click(); return !!item; })()`,
      [label],
    );
    assert(chosen, `no está el formato ${label}`);
  };
  const exportTo = async (label, file, toast) => {
    const before = (await toasts()).filter((t) => t === toast).length;
    await answerSave(page, file);
    await chooseFormat(label);
    await waitFor(async () => (await toasts()).filter((t) => t === toast).length > before, 20000, `el aviso ${toast}`);
    return fs.readFileSync(file);
  };

  await check('the project with a finished analysis opens on the results tab', async () => {
    await signInLocally(session);
    await waitFor(() => page("(document.querySelector('tr.clickable')?.click(), !!document.querySelector('nav'))"), 10000, 'el proyecto');
    await waitFor(() => page("__t.click('Resultados', 'nav')"), 10000, 'la pestaña Resultados');
    await waitFor(() => page("!!__t.button('Exportar')"), 10000, 'el botón Exportar');
  });

  await check('the CSV is written through write_file with its exact bytes', async () => {
    const bytes = await exportTo('CSV', path.join(reports, `${BASE_NAME}.csv`), 'Datos exportados');
    const expected = [
      'Imagen;Condición;Viva;Muerta;Total',
      "'=campo 1.tif;Control;2;1;3",
      '"campo; ""2"".tif";Tratado;1;0;1',
      'campo 3.tif;Tratado;0;2;2',
      'Total;;3;3;6',
      'Promedio;;1;1;2',
      'Desvío;;1;1;1',
      '',
    ].join('\r\n');
    assert(bytes.equals(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(expected, 'utf8')])), `CSV ${JSON.stringify(bytes.toString('utf8'))}`);
  });

  await check('the workbook is built in the web view and opens in openpyxl', async () => {
    const file = path.join(reports, `${BASE_NAME}.xlsx`);
    await exportTo('Excel', file, 'Datos exportados');
    const names = JSON.parse(execFileSync('/usr/bin/python3', ['-c', READ_SHEETS, file], { encoding: 'utf8' }));
    assert(names.join('|') === 'Resumen|Por imagen|Detecciones|Trazabilidad|Costo|Grupos', `hojas ${names}`);
  });

  await check('the PDF is built in the web view and passes qpdf and poppler', async () => {
    const file = path.join(reports, `${BASE_NAME}.pdf`);
    await exportTo('PDF', file, 'Informe exportado');
    execFileSync('qpdf', ['--check', file], { encoding: 'utf8' });
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    assert(text.includes('Informe de resultados') && text.includes('Cultivo HeLa: 24 h · Lote 1'), 'texto del informe');
    assert(/1\s*\/\s*2/.test(text) && /2\s*\/\s*2/.test(text), 'números de página');
  });

  await check('a cancelled dialog writes nothing and says nothing', async () => {
    const before = fs.readdirSync(reports).length;
    // The earlier exports' notices leave on their own; start from none, so
    // that any notice seen below comes from the cancelled export.
    await waitFor(async () => (await toasts()).length === 0, 30000, 'que se vayan los avisos anteriores');
    const shown = 0;
    await answerSave(page, null);
    await chooseFormat('CSV');
    await waitFor(() => page("!!__t.button('Exportar') && !__t.button('Exportar').disabled"), 10000, 'el botón libre');
    await sleep(500);
    assert(fs.readdirSync(reports).length === before, 'se escribió un archivo');
    assert((await toasts()).length === shown, `avisos ${await toasts()}`);
  });

  await check("a destination in a missing folder shows the system's failure", async () => {
    const missing = path.join(sandbox.home, 'no-existe', `${BASE_NAME}.csv`);
    await answerSave(page, missing);
    await chooseFormat('CSV');
    const text = await waitFor(async () => (await toasts()).find((t) => t.startsWith('No se pudo exportar: ')), 10000, 'el aviso de error');
    assert(text.length > 'No se pudo exportar: '.length, `aviso ${text}`);
    assert(!fs.existsSync(path.dirname(missing)), 'se creó la carpeta');
  });

  await check('screenshot of the export menu in the window', async () => {
    await waitFor(() => page("__t.click('Exportar')"), 5000, 'el botón Exportar');
    await waitFor(() => page("!!document.querySelector('[role=menu]')"), 5000, 'el menú');
    await session.screenshot(path.join(artifacts, 'desktop-report-export-menu.png'));
  });
} catch (err) {
  fail('set-up', err);
} finally {
  await session?.close();
}
finish();

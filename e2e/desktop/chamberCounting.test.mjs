// Counting inside the Neubauer chamber in the real window: a project with one
// analysed image that carries a chamber grid lies in the projects folder; the
// editor opens on it with the grid shown. Real mouse clicks (WebDriver
// actions) inside the grid's squares with the quick counter, then with the
// reference count (its own quick counter and the select tool), each add a
// mark and leave the counted squares as they were, with no chamber entry in
// the audit trail; project.json is read on disk. A last click with the plain
// select tool still toggles a square, so the clicks do land on the grid.
// Then, in the training tab, a description typed into "Editar etiqueta" and a
// click outside it ask before the text is discarded. Screenshots of both in
// both themes go to e2e/.artifacts/chamber-counting/.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/chamberCounting.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { clickAt as clickAtOn, makeSandbox, pressKey as pressKeyOn, requireBinary, startDriver, waitFor } from './driver.mjs';
import { editorImageRect, editorImageSettled, pageEval, shotsInBothThemes, signInLocally, waitSaved, writeProject } from './testBuild.mjs';

const shotDir = process.env.QUORVEL_SHOT_DIR ?? path.join(artifacts, 'chamber-counting');

const PROJECT_ID = 'p_c4a3be71d0e2f915';
const ANALYSIS_ID = 'a_5e0d81c2b7f4a936';
const IMAGE_ID = 'img_7b2e90c4d1a8f356';
const W = 800;
const H = 600;
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22d3ee' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#e879f9' },
];
// A 480 × 480 px grid from (80, 60): squares of 160 px, counted 1, 3, 7 and 9.
const GRID = { box: { x: 80 / W, y: 60 / H, w: 480 / W, h: 480 / H }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: ['l_viva'] };
const SQUARE = 160;
/** Image pixels inside a square (row by row from the top-left), spread so no click lands on an earlier mark. */
function pointsIn(index, n, offset = 0) {
  const x0 = 80 + (index % 3) * SQUARE;
  const y0 = 60 + Math.floor(index / 3) * SQUARE;
  return Array.from({ length: n }, (_, k) => [x0 + 30 + ((k * 45 + offset) % 100), y0 + 30 + Math.floor((k * 45 + offset) / 100) * 45]);
}

function seedProject(projectsDir) {
  const now = Date.now();
  const ai = (id, x, y) => ({ id, shape: 'ellipse', x: x / W, y: y / H, w: 28 / W, h: 28 / H, labelId: 'l_viva', source: 'ai', confidence: 0.9 });
  const doc = {
    id: PROJECT_ID,
    name: 'Cámara de Neubauer',
    description: 'Conteo en cámara',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [
      {
        id: ANALYSIS_ID,
        name: 'Cámara 1',
        createdAt: now,
        status: 'done',
        provider: 'gemini',
        model: 'gemini-2.5-flash',
        labelsSnapshot: LABELS,
        finishedAt: now,
        images: [
          {
            id: IMAGE_ID,
            name: 'camara.png',
            width: W,
            height: H,
            status: 'done',
            detections: [ai('d_ai_1', 620, 100), ai('d_ai_2', 700, 500)],
            hemocytometer: GRID,
          },
        ],
      },
    ],
    schemaVersion: 1,
  };
  return writeProject(projectsDir, doc);
}

requireBinary();
const { check, fail, finish } = createRunner();
const sandbox = makeSandbox();
const projectFile = seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
const stored = () => JSON.parse(fs.readFileSync(projectFile, 'utf8'));
/** The grid as stored (the backend writes keys in its own order). */
const sameGrid = (g) =>
  !!g &&
  JSON.stringify(g.squares) === JSON.stringify(GRID.squares) &&
  g.dilution === GRID.dilution &&
  JSON.stringify(g.liveLabelIds) === JSON.stringify(GRID.liveLabelIds) &&
  ['x', 'y', 'w', 'h'].every((k) => Math.abs(g.box[k] - GRID.box[k]) < 1e-9);
const image = () => stored().analyses[0].images[0];
const audit = () => stored().analyses[0].audit ?? [];
fs.mkdirSync(shotDir, { recursive: true });

let session;
try {
  session = await startDriver(sandbox);
  const page = pageEval(session);
  const clickAt = (p) => clickAtOn(session, p);
  const pressKey = (value) => pressKeyOn(session, value);
  const imageRect = () => editorImageRect(page);
  /** Waits until the image's place on screen has stopped changing (after a refit). */
  const settled = () => editorImageSettled(page, 150);
  async function clickImage([px, py]) {
    const r = await imageRect();
    await clickAt({ x: Math.round(r.x + (px / W) * r.w), y: Math.round(r.y + (py / H) * r.h) });
  }
  const manual = () => image().detections.filter((d) => d.source === 'manual');
  /** The numbers the grid prints in its nine squares, in square order. */
  const squareTotals = () => page("Array.from(document.querySelectorAll('[data-testid=chamber-overlay] .chamber-total text')).map((t) => Number(t.textContent))");
  let detectionTotals = [];
  const chamberEntries = () => audit().filter((e) => e.action === 'hemocytometer');

  await signInLocally(session);

  await check('the seeded project opens on its analysed image, with the chamber shown', async () => {
    // The image is painted in the page and stored as an import would store it.
    const reply = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [root, project, id, w, h] = arguments;
       const canvas = new OffscreenCanvas(w, h);
       const g = canvas.getContext('2d');
       g.fillStyle = '#1b2330'; g.fillRect(0, 0, w, h);
       g.fillStyle = '#d8e4ee';
       for (let k = 0; k < 60; k++) { g.beginPath(); g.arc((k * 137) % w, (k * 251) % h, 9, 0, Math.PI * 2); g.fill(); }
       canvas.convertToBlob({ type: 'image/png' }).then((blob) => blob.arrayBuffer()).then((body) =>
         fetch('quorvel://localhost/ipc/write_image', {
           method: 'POST',
           headers: { 'content-type': 'application/octet-stream', 'x-root': encodeURIComponent(root), 'x-project': project, 'x-image': id },
           body,
         })).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ status: 0, body: String(e) }));`,
      [path.join(sandbox.home, 'Documents/Quorvel'), PROJECT_ID, IMAGE_ID, W, H],
    );
    assert(reply.status === 200, `write_image: ${JSON.stringify(reply)}`);
    // The quick counter starts at once with a stored configuration: one label, 24 px marks.
    await page(`(localStorage.setItem('pelmo.quickCount.${PROJECT_ID}.analysis', JSON.stringify({ labelIds: ['l_viva'], size: 24 })), true)`);
    await waitFor(() => page("Array.from(document.querySelectorAll('tr.clickable')).some((r) => r.textContent.includes('Cámara de Neubauer'))"), 10000, 'el proyecto en la lista');
    await page("(Array.from(document.querySelectorAll('tr.clickable')).find((r) => r.textContent.includes('Cámara de Neubauer')).click(), true)");
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    // Control held with 3: the Análisis tab.
    await session.actions([
      {
        type: 'key',
        id: 'teclado',
        actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '3' }, { type: 'keyUp', value: '3' }, { type: 'keyUp', value: '\uE009' }],
      },
    ]);
    await waitFor(() => page("!!document.querySelector('.history-row')"), 10000, 'el historial de análisis');
    await page("(document.querySelector('.history-row').click(), true)");
    await waitFor(() => page("!!document.querySelector('.batch-card[data-status=done]')"), 10000, 'la imagen del lote');
    await page("(document.querySelector('.batch-card[data-status=done]').click(), true)");
    await waitFor(() => page("!!document.querySelector('[data-testid=chamber-overlay]')"), 10000, 'la cuadrícula sobre la imagen');
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas-frame[style*=translate]')"), 10000, 'la imagen en el lienzo');
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas[data-shown]')"), 10000, 'la imagen cargada');
    await settled();
  });

  await check('quick-counter clicks inside the squares add marks and leave the squares as they were', async () => {
    await pressKey('p');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'point'"), 5000, 'el contador rápido');
    await settled();
    assert(!(await page("!!document.querySelector('.chamber-grid.is-interactive')")), 'la cuadrícula sigue tomando clics');
    const clicks = [...pointsIn(4, 4), ...pointsIn(0, 3), ...pointsIn(1, 3)];
    for (const p of clicks) await clickImage(p);
    await waitSaved('las marcas del contador en project.json', () => manual().length === clicks.length);
    assert(sameGrid(image().hemocytometer), `cuadrícula: ${JSON.stringify(image().hemocytometer)}`);
    assert(chamberEntries().length === 0, `entradas de cámara: ${JSON.stringify(chamberEntries())}`);
    assert(audit().filter((e) => e.action === 'add').length === clicks.length, `auditoría: ${audit().map((e) => e.action)}`);
    // The panel counts the new cells of the counted squares (3 in square 1, the rest outside them).
    const panel = await page("document.querySelector('.editor-side')?.innerText ?? ''");
    assert(panel.includes('Cámara de Neubauer'), 'sin panel de la cámara');
    await shotsInBothThemes(session, shotDir, 'chamber-counter');
    await pressKey('\uE00C'); // Escape ends counting
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'select'"), 5000, 'el fin del conteo');
  });

  await check('reference counting (its quick counter and the select tool) inside the squares leaves them as they were', async () => {
    // Outside the reference count the squares count the detections: the
    // counter's 4 marks in square 5, 3 in square 1 and 3 in square 2.
    await settled();
    detectionTotals = await squareTotals();
    assert(JSON.stringify(detectionTotals) === '[3,3,0,0,4,0,0,0,0]', `cuadros con las detecciones: ${JSON.stringify(detectionTotals)}`);
    await pressKey('m');
    await waitFor(() => page("document.body.innerText.includes('Conteo de referencia.')"), 5000, 'el conteo de referencia');
    await settled();
    assert(!(await page("!!document.querySelector('.chamber-grid.is-interactive')")), 'la cuadrícula toma clics en la referencia');
    // The select tool: a click in square 5 picks nothing and toggles nothing.
    for (const p of pointsIn(4, 2, 5)) await clickImage(p);
    await pressKey('p');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'point'"), 5000, 'el contador en la referencia');
    await settled();
    const clicks = [...pointsIn(4, 3, 10), ...pointsIn(8, 3), ...pointsIn(5, 2)];
    for (const p of clicks) await clickImage(p);
    await waitSaved('las marcas de referencia en project.json', () => image().reference?.marks?.length === clicks.length);
    assert(sameGrid(image().hemocytometer), `cuadrícula: ${JSON.stringify(image().hemocytometer)}`);
    assert(chamberEntries().length === 0, `entradas de cámara: ${JSON.stringify(chamberEntries())}`);
    // The count is blind: the squares count the reference marks (3 in square 5,
    // 2 in square 6, 3 in square 9), never the image's detections.
    const blind = await squareTotals();
    assert(JSON.stringify(blind) === '[0,0,0,0,3,2,0,0,3]', `cuadros en la referencia: ${JSON.stringify(blind)}`);
    const side = await page("document.querySelector('.editor-side')?.innerText ?? ''");
    assert(!side.includes('IA:'), `el panel muestra la cuenta de la IA: ${side}`);
    await shotsInBothThemes(session, shotDir, 'chamber-reference-counter');
    await pressKey('\uE00C');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'select'"), 5000, 'el fin del conteo');
    await pressKey('m');
    await waitFor(() => page("!document.body.innerText.includes('Conteo de referencia.')"), 5000, 'la salida de la referencia');
    const seen = await squareTotals();
    assert(JSON.stringify(seen) === JSON.stringify(detectionTotals), `cuadros fuera de la referencia: ${JSON.stringify(seen)}`);
  });

  await check('with the select tool the grid still takes its own click', async () => {
    await settled();
    const state = await page("JSON.stringify({ tool: document.querySelector('.image-canvas')?.dataset.tool, grid: document.querySelector('.chamber-grid')?.getAttribute('class'), text: document.querySelector('.editor-side')?.innerText.slice(0, 200) })");
    assert(await page("!!document.querySelector('.chamber-grid.is-interactive')"), `la cuadrícula no toma clics con la herramienta de selección: ${state}`);
    await clickImage([80 + SQUARE + 80, 60 + SQUARE + 140]);
    await waitSaved('el cuadro 5 contado en project.json', () => JSON.stringify(image().hemocytometer.squares) === '[0,2,4,6,8]');
    assert(chamberEntries().length === 1, `entradas de cámara: ${chamberEntries().length}`);
  });

  await check('"Editar etiqueta" asks before a click outside discards a typed description', async () => {
    await session.actions([
      {
        type: 'key',
        id: 'teclado',
        actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '1' }, { type: 'keyUp', value: '1' }, { type: 'keyUp', value: '\uE009' }],
      },
    ]);
    await waitFor(() => page("!!__t.button('Editar Viva')"), 10000, 'las etiquetas de entrenamiento');
    await page("__t.click('Editar Viva')");
    await waitFor(() => page("!!document.querySelector('.modal textarea')"), 5000, 'el diálogo Editar etiqueta');
    await page("(document.querySelector('.modal textarea').focus(), true)");
    await session.actions([
      { type: 'key', id: 'teclado', actions: [...'núcleo íntegro'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) },
    ]);
    await waitFor(() => page("document.querySelector('.modal textarea').value === 'núcleo íntegro'"), 3000, 'la descripción escrita');
    await clickAt({ x: 30, y: 300 });
    await waitFor(() => page("Array.from(document.querySelectorAll('.modal h2')).some((h) => h.textContent === 'Descartar cambios')"), 3000, 'la pregunta');
    assert(await page("document.querySelector('.modal textarea')?.value === 'núcleo íntegro'"), 'el texto se perdió');
    await shotsInBothThemes(session, shotDir, 'label-discard');
    await page(
      "(Array.from(document.querySelectorAll('.modal')).find((m) => m.querySelector('h2')?.textContent === 'Descartar cambios').querySelector('.modal-foot .btn').click(), true)",
    );
    await waitFor(() => page("!Array.from(document.querySelectorAll('.modal h2')).some((h) => h.textContent === 'Descartar cambios')"), 3000, 'la vuelta al diálogo');
    await page("__t.click('Guardar')");
    await waitSaved('la descripción en project.json', () => stored().labels[0].description === 'núcleo íntegro');
  });
} catch (err) {
  fail('counting in the chamber in the real window', err);
} finally {
  if (session) await session.close();
}
finish();

// A run whose every detection is dropped, in the real window: a Gemini
// stand-in on 127.0.0.1 answers each request with nine cells labelled
// "Célula" in a project whose labels are "Viva" and "Muerta", so the reply
// parser counts none of them. The program must say so where the user looks,
// and not call the run a clean success: the finished batch's banner counts
// the images with texts and names the first; each card says «Con avisos»
// with the texts on real hover and on keyboard focus; the data table's row
// too; the editor lists them over the picture; the results do not say «Sin
// errores»; the prompt test says it with its result. The images' long names,
// alike but for their end, are cut in the middle on the cards. Screenshots
// of each screen in both themes go to e2e/.artifacts/dropped-detections/.
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node --experimental-websocket e2e/desktop/droppedDetections.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { pressKey, startDriver, waitFor } from './driver.mjs';
import {
  backToProject,
  geminiReply,
  geminiStandIn,
  openProject,
  pageEval,
  saveGeminiKey,
  seedIconPhotos,
  shotsInBothThemes,
  signInLocally,
  startBatch,
  startKeyring,
  testSandbox,
  writeProject,
} from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-etiqueta-desconocida-0123456789';
const PROJECT = 'Viabilidad HeLa';
const NAMES = ['2026-03-14_HeLa-cisplatino-5uM-campo-07.png', '2026-03-14_HeLa-cisplatino-5uM-campo-12.png'];
const ANALYSIS = 'Cisplatino 5 µM + DMSO 0,1 % en medio completo, 24 h, réplica biológica 3';
const DROPPED = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';
const shotDir = path.join(artifacts, 'dropped-detections');
const TAB = '\uE004';

/** Real key presses: each character of `text`, or one named key. */
async function typeKeys(session, ...values) {
  const actions = [];
  for (const value of values) for (const ch of Array.from(value)) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  await session.actions([{ type: 'key', id: 'teclado', actions }]);
}

/** Answers every detection request with nine cells of a label the project lacks. */
function unknownLabelProvider() {
  const detections = Array.from({ length: 9 }, (_, i) => ({ label: 'Célula', box_2d: [100 + i * 80, 120, 160 + i * 80, 190], shape: 'ellipse', confidence: 0.9 }));
  return geminiStandIn(KEY, () => ({ status: 200, body: geminiReply(JSON.stringify({ detections }), 300) }));
}

/** Labels Viva and Muerta, and a draft analysis of two stored photos (the program's icons) with long names alike but for their end. */
function seedProject(projectsDir) {
  const id = 'p_hela';
  const folder = path.join(projectsDir, id);
  const photos = seedIconPhotos(folder, NAMES.map((name, k) => ({ id: `img_campo${k + 1}`, name })));
  const now = Date.now();
  return writeProject(projectsDir, {
    id,
    name: PROJECT,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: [
      { id: 'l_viva', name: 'Viva', description: 'Membrana intacta', color: '#22c55e' },
      { id: 'l_muerta', name: 'Muerta', description: 'Teñida de azul', color: '#ef4444' },
    ],
    trainingImages: [],
    prompt: { about: 'Células HeLa con azul tripán', rules: 'Contá cada célula entera', versions: [] },
    analyses: [{ id: 'a_hela', name: ANALYSIS, createdAt: now, status: 'draft', images: photos }],
    schemaVersion: 1,
  });
}

let keyring;
let provider;
let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  keyring = await startKeyring(sandbox.home);
  provider = await unknownLabelProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  const projectFile = seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
  const stored = () => JSON.parse(fs.readFileSync(projectFile, 'utf8'));

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const batchText = () => page("document.querySelector('.batch-panel')?.innerText ?? ''");
  const tooltip = () => page("document.querySelector('[role=tooltip]')?.innerText ?? null");

  await signInLocally(session);

  await check('the seeded project opens and the key is verified through its card', async () => {
    await openProject(page, PROJECT);
    await saveGeminiKey(page, KEY);
    await backToProject(page, PROJECT);
  });

  await check('a run whose every detection is dropped ends in a warning that counts the images and names the first text', async () => {
    await startBatch(page, 2);
    await waitFor(async () => (await batchText()).includes('Análisis terminado:'), 30000, 'el final del análisis');
    assert(provider.state.generated >= 2, `pedidos de detección: ${provider.state.generated}`);
    const text = await batchText();
    assert(text.includes('0 células en 2 imágenes') && text.includes('2 imágenes con avisos') && text.includes(`Primer aviso: ${DROPPED}`), text);
    assert(!text.includes('Sin errores'), text);
    const banner = await page("[...document.querySelectorAll('.batch-panel .banner')].find((b) => b.innerText.includes('Análisis terminado'))?.className ?? ''");
    assert(banner.includes('warn'), `clase del aviso: ${banner}`);
    const status = await page("document.querySelector('.batch-status')?.innerText.trim()");
    assert(status === 'Con avisos', `estado del lote: ${status}`);
    await waitSavedIssues(stored);
  });

  await check('each card says «Con avisos», its texts show on real hover and on keyboard focus, and its long name keeps its end', async () => {
    const cards = await page(`[...document.querySelectorAll('.batch-card')].map((c) => ({
      mark: c.querySelector('.issue-mark')?.innerText.trim() ?? null,
      lost: c.classList.contains('lost'),
      head: c.querySelector('.middle-cut-head')?.dataset.text ?? '',
      tail: c.querySelector('.middle-cut-tail')?.dataset.text ?? '',
      text: c.querySelector('.middle-cut')?.innerText ?? '',
      cut: (() => { const h = c.querySelector('.middle-cut-head'); return !!h && h.scrollWidth > h.clientWidth; })(),
      description: document.getElementById(c.querySelector('.issue-mark')?.getAttribute('aria-describedby') ?? '')?.textContent ?? '',
    }))`);
    for (const [i, card] of cards.entries()) {
      assert(card.mark === 'Con avisos' && card.lost, JSON.stringify(card));
      assert(card.description === DROPPED, `descripción para lectores de pantalla: ${card.description}`);
      // The start gives way, the end that tells the two apart stays whole.
      assert(card.head + card.tail === NAMES[i] && card.tail === NAMES[i].slice(-12) && card.cut, JSON.stringify(card));
      // What is read and copied of it is the whole name, on one line.
      assert(card.text === NAMES[i], `texto del nombre: ${JSON.stringify(card.text)}`);
    }
    assert((await tooltip()) === null, 'el aviso estaba abierto de entrada');
    const mark = await page("(() => { const r = document.querySelector('.batch-card .issue-mark').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()");
    await session.actions([{ type: 'pointer', id: 'raton', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(mark.x), y: Math.round(mark.y) }] }]);
    await waitFor(async () => (await tooltip()) === DROPPED, 5000, 'el aviso al pasar el puntero');
    await shotsInBothThemes(session, shotDir, 'card-hover');
    await session.actions([{ type: 'pointer', id: 'raton', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: 5, y: 300 }] }]);
    await waitFor(async () => (await tooltip()) === null, 5000, 'el aviso cerrado al salir');
    // From the card, the keyboard's next stop is its mark.
    await page("(document.querySelector('.batch-card').focus(), true)");
    await pressKey(session, TAB);
    assert(await page("document.activeElement?.classList.contains('issue-mark')"), 'el foco no pasó a la marca');
    await waitFor(async () => (await tooltip()) === DROPPED, 5000, 'el aviso al recibir el foco');
    await shotsInBothThemes(session, shotDir, 'card-focus');
    await pressKey(session, '\uE00C');
    await waitFor(async () => (await tooltip()) === null, 5000, 'el aviso cerrado con Escape');
  });

  await check("the analysis's long title is cut in the middle with an ellipsis, in the batch's head and the history, whole on hover", async () => {
    const titles = await page(`['.batch-name-shown', '.history-row'].map((sel) => {
      const cut = document.querySelector(sel + ' .middle-cut');
      const head = cut?.querySelector('.middle-cut-head');
      return { text: cut?.textContent ?? '', cut: !!head && head.scrollWidth > head.clientWidth, end: cut?.querySelector('.middle-cut-tail')?.dataset.text ?? '' };
    })`);
    for (const title of titles) assert(title.text === ANALYSIS && title.cut && title.end === 'biológica 3', JSON.stringify(titles));
    assert((await page("document.querySelector('.batch-name-wrap').title")) === ANALYSIS, 'el título entero no está como ayuda');
    // Being edited, the field shows the whole name as typed.
    await page("(document.querySelector('.batch-name').focus(), true)");
    assert(await page("getComputedStyle(document.querySelector('.batch-name-shown')).display === 'none'"), 'el nombre cortado siguió sobre el campo en edición');
    await page("(document.querySelector('.batch-name').blur(), true)");
  });

  await check('the data table says «Con avisos» on the rows', async () => {
    await page("__t.click('Datos')");
    await waitFor(() => page("document.querySelectorAll('.meta-grid tbody tr').length === 2"), 5000, 'las filas de datos');
    try {
      const states = await page(`[...document.querySelectorAll('.meta-grid tbody .meta-state')].map((c) => {
        const mark = c.querySelector('.issue-mark');
        return { shown: mark?.innerText.trim() ?? c.innerText.trim(), read: document.getElementById(mark?.getAttribute('aria-describedby') ?? '')?.textContent ?? '' };
      })`);
      assert(states.length === 2 && states.every((st) => st.shown === 'Con avisos' && st.read === DROPPED), JSON.stringify(states));
      await shotsInBothThemes(session, shotDir, 'data-table');
    } finally {
      await page("__t.click('Cuadrícula')");
    }
  });

  await check("the plate map's rows cut the names in the middle and say «Con avisos»", async () => {
    await page("__t.click('Placa')");
    await waitFor(() => page("__t.click('Placa de 96')"), 5000, 'la elección de placa');
    await waitFor(() => page(`!!document.querySelector('[aria-label="Pocillo de ${NAMES[0]}"]')`), 5000, 'las imágenes sin pocillo');
    await shotsInBothThemes(session, shotDir, 'plate-unplaced');
    // A well typed as a user does, then the well opened.
    await page(`(document.querySelector('[aria-label="Pocillo de ${NAMES[0]}"]').focus(), true)`);
    await typeKeys(session, 'A01', '\uE007');
    await waitFor(() => page("!!document.querySelector('[role=gridcell][aria-label^=\"A01 ·\"]:not(:disabled)')"), 5000, 'el pocillo A01');
    await page("(document.querySelector('[role=gridcell][aria-label^=\"A01 ·\"]').click(), true)");
    await waitFor(() => page("!!document.querySelector('.plate-well-row')"), 5000, 'la imagen del pocillo');
    const row = await page("(() => { const r = document.querySelector('.plate-well-row'); return { mark: r.querySelector('.issue-mark')?.innerText.trim(), tail: r.querySelector('.middle-cut-tail')?.dataset.text }; })()");
    assert(row.mark === 'Con avisos' && row.tail === 'campo-07.png', JSON.stringify(row));
    await shotsInBothThemes(session, shotDir, 'plate-well');
    await page("__t.click('Cuadrícula')");
  });

  await check('the editor lists the texts over the picture', async () => {
    await waitFor(() => page("(document.querySelector('.batch-card')?.click(), !!document.querySelector('.editor'))"), 10000, 'el editor');
    const banners = await page("[...document.querySelectorAll('.editor-banner')].map((b) => b.innerText)");
    assert(banners.length === 1 && banners[0].includes('No se contó ninguna detección de la IA en esta imagen.') && banners[0].includes(DROPPED), JSON.stringify(banners));
    // Above the picture: the banner ends where the canvas begins.
    const above = await page("document.querySelector('.editor-banner').getBoundingClientRect().bottom <= document.querySelector('.editor-canvas').getBoundingClientRect().top + 1");
    assert(above, 'el aviso no está sobre la imagen');
    await shotsInBothThemes(session, shotDir, 'editor');
    // Sent to training, its long name is listed there too.
    await page("__t.click('Enviar a entrenamiento')");
    await waitFor(() => page("__t.text().includes('se agregó a entrenamiento con 0 marcas')"), 10000, 'el envío a entrenamiento');
    await page("__t.click('Lote')");
  });

  await check("the training list cuts the image's name in the middle", async () => {
    await page("__t.click('Entrenamiento', 'nav')");
    await waitFor(() => page("!!document.querySelector('.training-image-name')"), 10000, 'la lista de entrenamiento');
    const listed = await page("(() => { const n = document.querySelector('.training-image-name'); return { text: n.textContent, tail: n.querySelector('.middle-cut-tail')?.dataset.text }; })()");
    assert(listed.text === NAMES[0] && listed.tail === 'campo-07.png', JSON.stringify(listed));
    await shotsInBothThemes(session, shotDir, 'training');
  });

  await check('the results do not say «Sin errores» of these images', async () => {
    await page("__t.click('Resultados', 'nav')");
    await waitFor(() => page("!!document.querySelector('.results-kpis')"), 10000, 'los resultados');
    const analysed = await page("[...document.querySelectorAll('.results-kpis > .stat-card')][1]?.innerText ?? ''");
    assert(analysed.includes('2 con avisos') && !analysed.includes('Sin errores'), analysed);
    await shotsInBothThemes(session, shotDir, 'results');
  });

  await check('the prompt test says what it left out, with its result', async () => {
    await page("__t.click('Prompt', 'nav')");
    await waitFor(() => page("!!document.querySelector('.prompt-test-button')"), 10000, 'la prueba del prompt');
    await page("(document.querySelector('.prompt-test-button').click(), true)");
    await waitFor(() => page("document.querySelector('.prompt-test-summary')?.innerText.includes('0 detecciones') ?? false"), 30000, 'el resultado de la prueba');
    const banner = await page("[...document.querySelectorAll('.prompt-test .banner')].map((b) => b.innerText).join('|')");
    assert(banner.includes('No se contó ninguna detección de la IA en esta imagen.') && banner.includes(DROPPED), banner);
    // The image field shows the chosen name cut in the middle, its end kept, then « · probada».
    const pick = await page(`(() => {
      const shown = document.querySelector('.prompt-test-pick-shown');
      const head = shown?.querySelector('.middle-cut-head');
      return { tail: shown?.querySelector('.middle-cut-tail')?.dataset.text, cut: !!head && head.scrollWidth > head.clientWidth, detail: shown?.querySelector('.prompt-test-pick-detail')?.textContent };
    })()`);
    assert(pick.tail === 'campo-07.png' && pick.cut && pick.detail.endsWith(' · probada'), JSON.stringify(pick));
    await shotsInBothThemes(session, shotDir, 'prompt-test');
  });
} catch (err) {
  fail('dropped detections in the real window', err);
} finally {
  if (session) await session.close();
  if (provider) provider.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

/** The project on disk keeps each image's text. */
async function waitSavedIssues(stored) {
  await waitFor(
    () => {
      try {
        return stored().analyses[0].images.every((i) => i.status === 'done' && i.detections.length === 0 && i.issues?.[0] === DROPPED);
      } catch {
        return false;
      }
    },
    20000,
    'los avisos guardados con las imágenes',
  );
}

// A run in which every call fails, in the real window: a Gemini stand-in on
// 127.0.0.1 lists models for the test's key (so the key card verifies it)
// and refuses every detection request with a 400 that is no key problem, so
// each image ends with an error and the run goes on to its end. The batch
// must not read as a success: its banner says how many images failed, its
// history row says "Con error" (once) and the first reason, and the status
// is not "Listo". The
// project is laid in the projects folder before the program starts (one
// label, one draft analysis of two stored photos). Screenshots of the
// analyses screen in both themes go to e2e/.artifacts/failed-run/. Then a
// new, empty batch takes photos dropped on its head (the whole panel is the
// drop target), and a run in which only the first call fails ends with a
// warning that names the failure.
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/failedRun.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { startDriver, waitFor } from './driver.mjs';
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
const KEY = 'AIzaTEST-todo-falla-0123456789';
const PROJECT = 'Lote que falla';
const REASON = 'Unable to process input image. Please retry or report in the troubleshooting guide.';
const shotDir = path.join(artifacts, 'failed-run');

/** Refuses every detection request as a bad argument (from `succeedAfter` requests on, answers an empty list). */
function failingProvider() {
  return geminiStandIn(
    KEY,
    (state) =>
      state.generated > state.succeedAfter
        ? { status: 200, body: geminiReply('[]') }
        : { status: 400, body: { error: { code: 400, message: REASON, status: 'INVALID_ARGUMENT' } } },
    { succeedAfter: Infinity },
  );
}

/** A project with one label and a draft analysis of two stored photos (the program's own icons), written as the store writes it. */
function seedProject(projectsDir) {
  const id = 'p_lotefalla';
  const folder = path.join(projectsDir, id);
  const photos = seedIconPhotos(folder, [1, 2].map((k) => ({ id: `img_foto${k}`, name: `pozo B0${k}.png` })));
  const now = Date.now();
  const project = {
    id,
    name: PROJECT,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: [{ id: 'l_celula', name: 'Célula', description: 'Núcleo redondo', color: '#22c55e' }],
    trainingImages: [],
    prompt: { about: 'Células en cultivo', rules: 'Contá cada célula entera', versions: [] },
    analyses: [{ id: 'a_falla', name: 'Análisis 1', createdAt: now, status: 'draft', images: photos }],
    schemaVersion: 1,
  };
  return writeProject(projectsDir, project);
}

let keyring;
let provider;
let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  keyring = await startKeyring(sandbox.home);
  provider = await failingProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  const projectFile = seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
  const stored = () => JSON.parse(fs.readFileSync(projectFile, 'utf8'));

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const shot = (name) => session.screenshot(path.join(shotDir, name));
  const batchText = () => page("document.querySelector('.batch-panel')?.innerText ?? ''");
  const rowText = () => page("document.querySelector('.history-row')?.innerText ?? ''");

  await signInLocally(session);

  await check('the seeded project opens and the key is verified through its card', async () => {
    await openProject(page, PROJECT);
    await saveGeminiKey(page, KEY);
    await backToProject(page, PROJECT);
  });

  await check('a run in which every call fails ends with its failures on the banner and the history row', async () => {
    await startBatch(page, 2);
    await waitFor(async () => (await batchText()).includes('Ninguna imagen se pudo analizar:'), 30000, 'el final del análisis').catch(async (err) => {
      await shot('failed-waiting.png');
      throw err;
    });
    assert(provider.state.generated >= 2, `pedidos de detección: ${provider.state.generated}`);
    const text = await batchText();
    assert(text.includes('Ninguna imagen se pudo analizar: 2 imágenes con error'), text);
    assert(text.includes(`Primer error: ${REASON}`), text);
    assert(!text.includes('Análisis terminado'), text);
    assert(!text.includes('Ver resultados'), `"Ver resultados" sin resultados: ${text}`);
    const banner = await page("(() => { const b = [...document.querySelectorAll('.batch-panel .banner')].find((x) => x.innerText.includes('Ninguna imagen')); return b ? b.className : ''; })()");
    assert(banner.includes('danger'), `clase del aviso: ${banner}`);
    const status = await page("document.querySelector('.batch-status')?.innerText.trim()");
    assert(status === 'Con error', `estado del lote: ${status}`);
    const row = await rowText();
    // The status says it, once: the row already counts its 2 images.
    assert(row.includes('Con error') && (row.match(/con error/gi) ?? []).length === 1 && row.includes('2 imágenes') && row.includes(REASON.slice(0, 30)) && !row.includes('Listo'), row);
    await waitFor(async () => stored().analyses[0].status === 'done', 20000, 'el análisis guardado');
    const images = stored().analyses[0].images;
    assert(images.every((i) => i.status === 'error' && i.error === REASON), JSON.stringify(images.map((i) => [i.status, i.error])));
  });

  await check('screenshots of the failed run in both themes', async () => {
    await shotsInBothThemes(session, shotDir, 'failed-run');
  });

  await check('an empty batch takes files dropped on its head, with the overlay', async () => {
    await page("__t.click('Nuevo análisis')");
    await waitFor(() => page("document.querySelector('[aria-label=\"Nombre del análisis\"]')?.value === 'Análisis 2'"), 5000, 'el análisis nuevo');
    // Two photos made in the page, dragged over the panel's head (not its drop zone) and dropped there.
    await session.execute(`
      const make = (w, h) => new Promise((resolve) => {
        const c = document.createElement('canvas');
        c.width = w; c.height = h;
        const g = c.getContext('2d');
        g.fillStyle = '#12161c'; g.fillRect(0, 0, w, h);
        g.fillStyle = '#f2f2f2'; g.beginPath(); g.arc(w / 2, h / 2, 20, 0, Math.PI * 2); g.fill();
        c.toBlob((b) => resolve(b), 'image/png');
      });
      const dt = new DataTransfer();
      dt.items.add(new File([await make(320, 240)], 'pozo C01.png', { type: 'image/png' }));
      dt.items.add(new File([await make(300, 240)], 'pozo C02.png', { type: 'image/png' }));
      window.__drag = dt;
      const head = document.querySelector('.batch-panel .batch-head');
      head.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      head.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return true;`);
    await waitFor(() => page("document.querySelector('.batch-drop-overlay')?.innerText.includes('Soltá las imágenes para agregarlas al lote') ?? false"), 5000, 'el aviso de soltar');
    await shotsInBothThemes(session, shotDir, 'empty-drop');
    await session.execute(
      "document.querySelector('.batch-panel .batch-head').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: window.__drag })); return true;",
    );
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 2"), 20000, 'las dos fotos soltadas en el lote');
    assert(!(await page("!!document.querySelector('.batch-drop-overlay')")), 'el aviso de soltar quedó a la vista');
    await waitFor(async () => stored().analyses.find((a) => a.name === 'Análisis 2')?.images.length === 2, 20000, 'las fotos guardadas');
  });

  await check('a run in which some images fail says how many, and the first reason', async () => {
    provider.state.succeedAfter = provider.state.generated + 1;
    await waitFor(() => page("__t.click('Analizar 2')"), 5000, 'el botón Analizar 2');
    await waitFor(() => page("document.querySelector('[role=dialog]')?.innerText.includes('Analizar 2 imágenes')"), 5000, 'el diálogo de análisis');
    await page("__t.click('Analizar', '[role=dialog]')");
    await waitFor(async () => (await batchText()).includes('Análisis terminado:'), 30000, 'el final del análisis');
    const text = await batchText();
    assert(text.includes('0 células en 1 imagen') && text.includes('1 imagen con error') && text.includes(`Primer error: ${REASON}`), text);
    const status = await page("document.querySelector('.batch-status')?.innerText.trim()");
    assert(status === 'Listo', `estado del lote: ${status}`);
    await shotsInBothThemes(session, shotDir, 'partly-failed');
  });
} catch (err) {
  fail('a failed run in the real window', err);
} finally {
  if (session) await session.close();
  if (provider) provider.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

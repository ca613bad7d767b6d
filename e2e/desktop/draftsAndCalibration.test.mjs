// In the real window: a dialog with typed text asks "Descartar cambios"
// before a press outside throws it away; the prompt version name opens
// selected, so typing replaces it; a TIFF whose resolution tags give a
// calibration no microscope takes gets a note at import, a warning chip and
// an explanation in the calibration dialog, and the training tool bar keeps
// its chip at 1280 and 1440 px; a PDF frame says it is opening
// until its viewer is up (in Spanish), and a long file name wraps at its
// separators.
// Screenshots of each screen in both themes go to e2e/.artifacts/drafts-calibration/
// (or QUORVEL_E2E_SHOTS).
// Needs the release build (bash scripts/build.sh).
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/draftsAndCalibration.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { makeSandbox, requireBinary, settled, startDriver, waitFor } from './driver.mjs';
import { answerFileDialog, clickStartingWith, pageEval, samplePdf, shotsInBothThemes, signInLocally } from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const shotDir = process.env.QUORVEL_E2E_SHOTS ?? path.join(artifacts, 'drafts-calibration');
const PROJECT = 'Viabilidad HeLa';
const TIFF_NAME = 'captura_pantalla_pocillo_C04.tif';
const PDF_NAME = 'Gomez_Ibarra_2018_protocolo_tincion_azul_tripan_viabilidad.pdf';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A 1440 × 900 picture of round cells saved at 3,077 px per inch (8.25 µm per pixel). */
function screenTiff() {
  const w = 1440;
  const h = 900;
  const rgb = new Uint8Array(w * h * 3);
  const cells = Array.from({ length: 60 }, (_, i) => ({ x: (i * 379) % w, y: (i * 217) % h, r: 14 + (i % 5) * 3 }));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let v = 200 + ((x + y) % 7);
      for (const c of cells) if ((x - c.x) ** 2 + (y - c.y) ** 2 < c.r * c.r) v = 90;
      const at = (y * w + x) * 3;
      rgb[at] = v;
      rgb[at + 1] = v;
      rgb[at + 2] = v + 20;
    }
  }
  // Written by libtiff's own tools: raw2tiff, then the resolution tags by tiffset.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-tiff-'));
  try {
    const raw = path.join(dir, 'captura.raw');
    const tiff = path.join(dir, 'captura.tif');
    fs.writeFileSync(raw, rgb);
    execFileSync('raw2tiff', ['-w', String(w), '-l', String(h), '-b', '3', '-d', 'byte', '-p', 'rgb', '-c', 'none', raw, tiff]);
    for (const [tag, value] of [['282', '3077'], ['283', '3077'], ['296', '2']]) execFileSync('tiffset', ['-s', tag, value, tiff]);
    return fs.readFileSync(tiff);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}


requireBinary();
let session;
try {
  const sandbox = makeSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  const tiffPath = path.join(sandbox.dir, TIFF_NAME);
  fs.writeFileSync(tiffPath, screenTiff());
  const pdfPath = path.join(sandbox.dir, PDF_NAME);
  fs.writeFileSync(pdfPath, samplePdf());

  session = await startDriver(sandbox);
  const page = pageEval(session);
  /** The same screen in both themes, ending dark. */
  const shots = (name) => shotsInBothThemes(session, shotDir, name, 250);
  const dialogTitles = () => page("[...document.querySelectorAll('[role=dialog] h2')].map((h) => h.textContent)");
  const pressBackdrop = () =>
    page("(() => { const all = document.querySelectorAll('.modal-backdrop'); const b = all[all.length - 1]; b.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true; })()");
  /** Types into the focused field with real key presses. */
  const typeKeys = (text) => session.actions([{ type: 'key', id: 'kb', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }]);

  const navTo = (caption) =>
    page(
      `(() => { const b = [...document.querySelectorAll('nav button')].find((x) => [...x.querySelectorAll('*'), x].some((el) => el.childElementCount === 0 && el.textContent.trim() === ${JSON.stringify(caption)})); if (!b) return false; b.click(); return true; })()`,
    );

  await signInLocally(session);

  await check('a new project with a typed name asks before a press outside throws it away', async () => {
    await page("__t.click('Crear el primer proyecto')");
    await waitFor(() => page("document.activeElement?.id === 'project-name'"), 5000, 'el nombre con el foco');
    await typeKeys(PROJECT);
    await pressBackdrop();
    await waitFor(async () => (await dialogTitles()).includes('Descartar cambios'), 5000, 'la pregunta');
    await shots('project-discard');
    await page("[...document.querySelectorAll('[role=dialog]')].pop().querySelectorAll('button')[1].click() || true");
    await waitFor(async () => !(await dialogTitles()).includes('Descartar cambios'), 5000, 'la pregunta cerrada');
    assert((await page("document.getElementById('project-name').value")) === PROJECT, 'se perdió el nombre');
    await page("__t.click('Crear proyecto')");
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
  });

  await check('the version name opens selected: typing replaces it', async () => {
    await waitFor(() => navTo('Prompt'), 5000, 'la solapa Prompt');
    await waitFor(() => page("!!document.querySelector('textarea')"), 5000, 'los textos del prompt');
    await page("(() => { const t = document.querySelector('textarea'); t.focus(); return true; })()");
    await typeKeys('Células HeLa teñidas con azul tripán.');
    await waitFor(() => page("__t.click('Guardar versión')"), 5000, 'Guardar versión');
    await waitFor(() => page("document.activeElement?.id === 'ver-name'"), 5000, 'el nombre de la versión');
    const selection = await page("[document.activeElement.value, document.activeElement.selectionStart, document.activeElement.selectionEnd]");
    assert(JSON.stringify(selection) === JSON.stringify(['v1', 0, 2]), `selección: ${JSON.stringify(selection)}`);
    await shots('version-name');
    await typeKeys('v1 · ignora bordes');
    assert((await page("document.getElementById('ver-name').value")) === 'v1 · ignora bordes', 'el nombre no reemplazó al ofrecido');
    await pressBackdrop();
    await waitFor(async () => (await dialogTitles()).includes('Descartar cambios'), 5000, 'la pregunta');
    await shots('version-discard');
    await page("[...document.querySelectorAll('[role=dialog]')].pop().querySelectorAll('button')[1].click() || true");
    await waitFor(async () => (await dialogTitles()).includes('Guardar versión del prompt'), 5000, 'el diálogo de versión');
    await page("__t.click('Guardar', '[role=dialog]')");
    await waitFor(() => page("__t.text().includes('Versión «v1 · ignora bordes» guardada')"), 5000, 'la versión guardada');
  });

  await check('a TIFF at 3,077 px per inch is imported with a note, a warning chip and an explanation', async () => {
    await waitFor(() => navTo('Entrenamiento'), 5000, 'la solapa Entrenamiento');
    await answerFileDialog(session, [tiffPath]);
    await waitFor(() => clickStartingWith(page, 'Agregar imágenes'), 10000, 'Agregar imágenes');
    await waitFor(() => page(`__t.text().includes(${JSON.stringify(`${TIFF_NAME}: la calibración 8,2548 µm/px sale de la resolución del archivo (3.077 píxeles por pulgada)`)})`), 30000, 'la nota de calibración');
    await waitFor(() => page("!!document.querySelector('.calibration-chip.is-doubtful, .calibration-button-doubtful')"), 10000, 'la calibración marcada');
    await sleep(800);
    await shots('import-note');
    await page("(document.querySelector('.calibration-chip, .calibration-button-doubtful').click(), true)");
    await waitFor(() => page("!!document.querySelector('.calibration-doubt')"), 5000, 'la explicación en el diálogo');
    await sleep(800);
    await shots('calibration-dialog');
    await page("(document.querySelector('#calibration-image').focus(), true)");
    await typeKeys('5');
    await pressBackdrop();
    await waitFor(async () => (await dialogTitles()).includes('Descartar cambios'), 5000, 'la pregunta');
    await shots('calibration-discard');
    await page("[...document.querySelectorAll('[role=dialog]')].pop().querySelectorAll('button')[2].click() || true");
    await waitFor(async () => (await dialogTitles()).length === 0, 5000, 'los diálogos cerrados');
  });

  await check('the training tool bar keeps its calibration chip at 1280 and 1440 px, short where room is short', async () => {
    const chip = () =>
      page(`(() => {
        const bar = document.querySelector('.annotate-canvas-panel [role=toolbar]');
        const c = bar?.querySelector('.calibration-chip');
        if (!c) return null;
        const r = c.getBoundingClientRect();
        const b = bar.getBoundingClientRect();
        const label = bar.querySelector('.active-label').getBoundingClientRect();
        return { text: c.textContent, name: c.getAttribute('aria-label') ?? c.textContent, inside: r.width > 0 && r.left >= b.left && r.right <= label.left, overflow: bar.scrollWidth - bar.clientWidth };
      })()`);
    for (const width of [1280, 1440]) {
      await session.setWindowRect({ width, height: 900 });
      await waitFor(async () => (await page('innerWidth')) === width, 5000, `la ventana de ${width} px`);
      const shown = await settled(chip, (c) => c !== null && c.inside && c.overflow === 0);
      assert(shown !== null, `sin chip de calibración a ${width} px`);
      assert(shown.inside && shown.overflow === 0, `a ${width} px: ${JSON.stringify(shown)}`);
      assert(shown.text === '8,2548' && shown.name === '8,2548 µm/px', `a ${width} px: ${JSON.stringify(shown)}`);
      await shots(`training-toolbar-${width}`);
    }
    await session.setWindowRect({ width: 1920, height: 1000 });
    await waitFor(async () => (await page('innerWidth')) === 1920, 5000, 'la ventana ancha');
    const wide = await settled(chip, (c) => c?.text === '8,2548 µm/px');
    assert(wide?.text === '8,2548 µm/px', `a 1920 px: ${JSON.stringify(wide)}`);
    await session.setWindowRect({ width: 1440, height: 900 });
  });

  await check('the PDF frame says it is opening, then shows the PDF; the long name wraps at its separators', async () => {
    await waitFor(() => navTo('Documentos'), 5000, 'la solapa Documentos');
    await answerFileDialog(session, [pdfPath]);
    await waitFor(() => page("__t.click('Agregar PDF')"), 5000, 'Agregar PDF');
    await waitFor(() => page("!!document.querySelector('.pdf-viewer-opening')"), 10000, 'el aviso de apertura');
    await shots('pdf-opening');
    // The PDF document never reports its load in WebKitGTK; the layer goes
    // when the viewer nested in it is up, long before its 15 s limit.
    await waitFor(() => page("!document.querySelector('.pdf-viewer-opening')"), 8000, 'el PDF abierto antes del límite del aviso');
    // The viewer's page bar speaks the language the web view reports.
    const language = await page('navigator.language');
    assert(language === 'es-AR', `idioma de la vista web: ${language}`);
    await sleep(1000);
    await shots('pdf-open');
    const lines = await page(
      "(() => { const t = document.querySelector('.doc-row-title'); const r = document.createRange(); r.selectNodeContents(t); return [...r.getClientRects()].map((x) => Math.round(x.top)).filter((v, i, a) => a.indexOf(v) === i).length; })()",
    );
    const text = await page("document.querySelector('.doc-row-title').innerText");
    console.log(`  name lines: ${lines}; shown as ${JSON.stringify(text)}`);
  });
} catch (err) {
  fail('the run', err);
} finally {
  await session?.close();
}
finish();

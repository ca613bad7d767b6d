// What a small change repaints in the real window. Under Xvfb (OpenGL in
// software) the web view paints on the processor, without compositing, and
// a layout that reaches the analysis grid or the workspace repaints the
// whole screen below the header: in a batch run, whose card, history row,
// progress and save state change several times a second, that kept the
// page's main thread busy half the time. The panels and the header are
// laid out apart (CSS containment): this checks, with WebKit's own timeline
// through its remote inspector, that each such change repaints only its
// own spot, and that the contained panels keep their sizes. A deletion in
// the image editor, which changes the marks, the side panel's counts and
// list, the tool bar and the save state at once, repaints inside the
// editor: not the sidebar, nor the header, whose save state follows in a
// paint of its own.
// Needs the release build (bash scripts/build.sh).
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node --experimental-websocket e2e/desktop/repaint.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { freePort, makeSandbox, requireBinary, waitFor } from './driver.mjs';
import { paintedRects, recordTimeline, startInspectorSession } from './inspectorSession.mjs';
import { openProject, pageEval, signInLocally, writeProject } from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const PROJECT = 'Repintado';
const IMAGES = 12;
const EDITED_IMAGE = 'img_00000000000000ed';
const DETECTIONS = 400;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function seedProject(projectsDir) {
  const now = Date.now();
  const id = 'p_5e1d2c3b4a596878';
  // The program's own icons stand in for photos.
  const photos = ['128x128.png', '128x128@2x.png'].map((file) => fs.readFileSync(path.join(root, 'icons', file)));
  const images = Array.from({ length: IMAGES }, (_, k) => ({
    id: `img_${String(k).padStart(16, '0')}`,
    name: `pozo ${k + 1}.png`,
    width: photos[k % 2].readUInt32BE(16),
    height: photos[k % 2].readUInt32BE(20),
    status: 'pending',
    detections: [],
  }));
  writeProject(projectsDir, {
    id,
    name: PROJECT,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: [{ id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' }],
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [
      { id: 'a_0000000000000001', name: 'Lote 1', createdAt: now, status: 'draft', images },
      {
        id: 'a_0000000000000002',
        name: 'Lote corregido',
        createdAt: now - 1,
        status: 'done',
        images: [{ ...images[0], id: EDITED_IMAGE, name: 'campo.png', status: 'done', detections: gridDetections(DETECTIONS) }],
      },
    ],
    schemaVersion: 1,
  });
  images.forEach((image, k) => fs.writeFileSync(path.join(projectsDir, id, 'images', `${image.id}.png`), photos[k % 2]));
  fs.writeFileSync(path.join(projectsDir, id, 'images', `${EDITED_IMAGE}.png`), photos[0]);
}

/** AI detections on a grid over the picture. */
function gridDetections(n) {
  const side = Math.ceil(Math.sqrt(n));
  return Array.from({ length: n }, (_, i) => ({
    id: `d_${i + 1}`,
    shape: i % 4 === 0 ? 'rect' : 'ellipse',
    x: ((i % side) + 0.1) / side,
    y: (Math.floor(i / side) + 0.1) / side,
    w: 0.8 / side,
    h: 0.8 / side,
    labelId: 'l_viva',
    source: 'ai',
    confidence: 0.5,
  }));
}

requireBinary();
let session;
try {
  const sandbox = makeSandbox();
  seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
  session = await startInspectorSession(sandbox, await freePort());
  const page = pageEval(session);
  await signInLocally(session);

  await check('the seeded batch shows as a grid of cards', async () => {
    await openProject(page, PROJECT);
    await page("__t.click('Análisis', 'nav')");
    await waitFor(() => page("!!document.querySelector('.batch-panel')"), 10000, 'el lote');
    await page("__t.click('Cuadrícula')");
    await waitFor(() => page(`document.querySelectorAll('.batch-card').length === ${IMAGES}`), 10000, 'las tarjetas');
    await sleep(800);
  });

  await check('the contained panels and the header keep the sizes their places give them', async () => {
    const sizes = await page(`Object.fromEntries(['.batch-panel', '.batch-grid', '.history-panel', '.workspace-header', '.batch-card'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return [s, { width: Math.round(r.width), height: Math.round(r.height) }];
    }))`);
    const window = await page('({ width: innerWidth, height: innerHeight })');
    assert(sizes['.batch-panel'].height > window.height * 0.6 && sizes['.batch-panel'].width > window.width * 0.5, JSON.stringify(sizes));
    assert(sizes['.history-panel'].height === sizes['.batch-panel'].height && sizes['.history-panel'].width === 260, JSON.stringify(sizes));
    assert(sizes['.batch-grid'].height > window.height * 0.4, JSON.stringify(sizes));
    assert(sizes['.workspace-header'].height === 32, JSON.stringify(sizes));
    assert(sizes['.batch-card'].height > 100 && sizes['.batch-card'].width >= 132, JSON.stringify(sizes));
  });

  // Each change as a run makes it: text that grows or shrinks, so the
  // engine lays out again.
  const changes = [
    ['a card', "document.querySelectorAll('.batch-card-name')[5].textContent += ' (2)'"],
    ['the batch status', "document.querySelector('.batch-status').textContent += '…'"],
    ['the history row', "document.querySelector('.history-meta-left').textContent += ' · 1'"],
    ['the save state', "document.querySelector('.save-indicator').lastChild.textContent += '…'"],
  ];
  for (const [what, change] of changes) {
    await check(`a change of ${what} repaints its own spot, not the screen`, async () => {
      const timeline = await recordTimeline(session.inspector);
      await sleep(200);
      await page(`(${change}, true)`);
      await sleep(500);
      const rects = paintedRects(await timeline.stop());
      const window = await page('({ width: innerWidth, height: innerHeight })');
      assert(rects.length > 0, 'no se pintó nada');
      const largest = Math.max(...rects.map((r) => r.width * r.height));
      assert(largest < window.width * window.height * 0.05, `se repintó ${JSON.stringify(rects.map((r) => `${Math.round(r.width)}×${Math.round(r.height)}`))}`);
    });
  }

  await check('a deletion in the editor repaints inside the editor, and the save state apart', async () => {
    await page(`(Array.from(document.querySelectorAll('.history-row')).find((r) => r.textContent.includes('Lote corregido')).click(), true)`);
    await waitFor(() => page("!!document.querySelector('.batch-card[data-status=done]')"), 10000, 'la tarjeta de la imagen');
    await page("(document.querySelector('.batch-card[data-status=done]').click(), true)");
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas-marks[data-drawn]') && !!document.querySelector('.editor-det-row')"), 20000, 'el editor');
    await page("(document.querySelectorAll('.editor-det-row')[2].click(), true)");
    await waitFor(() => page("!!document.querySelector('.image-canvas-selected')"), 5000, 'la marca elegida');
    await sleep(800);
    const count = "document.querySelector('.editor-counts-head .num').textContent";
    const before = await page(count);
    const timeline = await recordTimeline(session.inspector);
    await sleep(200);
    await page("(window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true })), true)");
    await sleep(500);
    const rects = paintedRects(await timeline.stop());
    const after = await page(count);
    assert(before === String(DETECTIONS) && after === String(DETECTIONS - 1), `el conteo pasó de ${before} a ${after}`);
    const editor = await page("(() => { const r = document.querySelector('.editor').getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()");
    const header = await page("(() => { const r = document.querySelector('.workspace-header').getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()");
    const shown = JSON.stringify(rects.map((r) => `${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}`));
    const inside = (r, box) => r.x >= box.left - 1 && r.y >= box.top - 1 && r.x + r.width <= box.right + 1 && r.y + r.height <= box.bottom + 1;
    assert(rects.some((r) => inside(r, editor)), `nada se pintó en el editor: ${shown}`);
    assert(rects.some((r) => inside(r, header)), `el estado del guardado no se pintó aparte: ${shown}`);
    assert(rects.every((r) => inside(r, editor) || inside(r, header)), `se pintó fuera del editor y del estado del guardado: ${shown}`);
  });
} catch (err) {
  fail('the run', err);
} finally {
  await session?.close();
}
finish();

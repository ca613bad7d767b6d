// The review screens in the real window at 1440 × 900, in both themes: a
// project with two analysed images lies in the projects folder. In the image
// editor the active label's chip shows its whole name while the tool bar has
// room, and the display-adjustments popover has no horizontal overflow. With
// the quick counter, and with the reference count's quick counter, every
// point of the image (its top strip included) hits the canvas, not a panel
// or banner floating over it, and real clicks along the top strip each add a
// mark. The chamber image and the confidence queue (which fills the width)
// are shown too. Screenshots of every screen in both themes go to
// QUORVEL_SHOT_DIR, else e2e/.artifacts/review-screens/.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/reviewScreens.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { clickAt as clickAtOn, makeSandbox, pressKey as pressKeyOn, requireBinary, startDriver, waitFor } from './driver.mjs';
import { editorImageRect, editorImageSettled, pageEval, shotsInBothThemes, signInLocally, writeProject } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shotDir = process.env.QUORVEL_SHOT_DIR ?? path.join(artifacts, 'review-screens');

const PROJECT_ID = 'p_9d1e4b7a2c6f3e80';
const ANALYSIS_ID = 'a_3f8c2e9d1b7a4c65';
const CELLS_ID = 'img_1a2b3c4d5e6f7081';
const CHAMBER_ID = 'img_8f7e6d5c4b3a2910';
const W = 1200;
const H = 900;
const LABELS = [
  { id: 'l_nucleo', name: 'Núcleo íntegro', description: '', color: '#22d3ee' },
  { id: 'l_apop', name: 'Apoptótica', description: '', color: '#fbbf24' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#e879f9' },
];

/** Cells on a loose grid, some small, some large, some near the top edge. */
function cells() {
  const list = [];
  for (let k = 0; k < 42; k++) {
    const col = k % 7;
    const row = Math.floor(k / 7);
    const d = 24 + ((k * 11) % 37);
    list.push({ x: 70 + col * 165 + ((k * 29) % 40), y: 20 + row * 145 + ((k * 13) % 30), d });
  }
  return list;
}

function seedProject(projectsDir) {
  const now = Date.now();
  const detections = cells().map((c, k) => ({
    id: `d_${k}`,
    shape: 'ellipse',
    x: c.x / W,
    y: c.y / H,
    w: c.d / W,
    h: c.d / H,
    labelId: LABELS[k % 3].id,
    source: 'ai',
    confidence: [0.35, 0.52, 0.71, 0.93, 0.88, 0.44][k % 6],
  }));
  const doc = {
    id: PROJECT_ID,
    name: 'Pantallas de revisión',
    description: 'Viabilidad con cisplatino',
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
        name: 'Placa 3 · 24 h',
        createdAt: now,
        status: 'done',
        provider: 'gemini',
        model: 'gemini-2.5-flash',
        labelsSnapshot: LABELS,
        finishedAt: now,
        images: [
          { id: CELLS_ID, name: 'pocillo_C04_cis5uM_r1.png', width: W, height: H, status: 'done', detections },
          {
            id: CHAMBER_ID,
            name: 'camara_neubauer_1.png',
            width: W,
            height: H,
            status: 'done',
            detections,
            hemocytometer: { box: { x: 150 / W, y: 90 / H, w: 720 / W, h: 720 / H }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: ['l_nucleo'] },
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
const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
const projectFile = seedProject(projectsDir);
const stored = () => JSON.parse(fs.readFileSync(projectFile, 'utf8'));
fs.mkdirSync(shotDir, { recursive: true });

let session;
try {
  session = await startDriver(sandbox);
  const page = pageEval(session);
  /** Screenshots of the screen as it is, in both themes. */
  const shots = (name) => shotsInBothThemes(session, shotDir, name);
  const clickAt = (p) => clickAtOn(session, p);
  const pressKey = (value) => pressKeyOn(session, value);
  async function ctrlKey(value) {
    await session.actions([
      { type: 'key', id: 'teclado', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value }, { type: 'keyUp', value }, { type: 'keyUp', value: '\uE009' }] },
    ]);
  }
  const imageRect = () => editorImageRect(page);
  const settled = () => editorImageSettled(page, 200);
  /**
   * The points over the shown image (a 24 × 18 grid, plus a row 3 px below
   * its top edge) whose topmost element is not the canvas's stage or one of
   * its layers: what a click there would miss.
   */
  const blockedPoints = () =>
    page(`(() => {
      const r = document.querySelector('.editor-canvas .image-canvas-frame, .editor-canvas .image-canvas-img').getBoundingClientRect();
      const stage = document.querySelector('.editor-canvas .image-canvas-stage');
      const miss = [];
      const probe = (x, y) => {
        const el = document.elementFromPoint(x, y);
        if (!el || !stage.contains(el)) miss.push({ x: Math.round(x), y: Math.round(y), hit: el ? (el.className?.baseVal ?? el.className) : null });
      };
      for (let i = 0; i < 24; i++) for (let j = 0; j < 18; j++) probe(r.x + ((i + 0.5) / 24) * r.width, r.y + ((j + 0.5) / 18) * r.height);
      for (let i = 0; i < 24; i++) probe(r.x + ((i + 0.5) / 24) * r.width, r.y + 3);
      return miss;
    })()`);

  await signInLocally(session);
  const rect = await session.setWindowRect({ width: 1440, height: 900 }).catch((err) => ({ error: String(err) }));
  await sleep(500);

  await check('the seeded project opens in the editor at 1440 × 900', async () => {
    const inner = await page('({ w: window.innerWidth, h: window.innerHeight })');
    assert(Math.abs(inner.w - 1440) <= 40 && Math.abs(inner.h - 900) <= 80, `ventana: ${JSON.stringify(inner)} (${JSON.stringify(rect)})`);
    for (const [id, grid] of [
      [CELLS_ID, false],
      [CHAMBER_ID, true],
    ]) {
      const reply = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const [root, project, id, w, h, cells, grid] = arguments;
         const canvas = new OffscreenCanvas(w, h);
         const g = canvas.getContext('2d');
         g.fillStyle = '#18202b'; g.fillRect(0, 0, w, h);
         if (grid) {
           g.strokeStyle = '#5b6b7d'; g.lineWidth = 2;
           for (let k = 0; k <= 12; k++) { g.beginPath(); g.moveTo(150 + k * 60, 90); g.lineTo(150 + k * 60, 810); g.stroke(); g.beginPath(); g.moveTo(150, 90 + k * 60); g.lineTo(870, 90 + k * 60); g.stroke(); }
         }
         for (const c of cells) {
           const grad = g.createRadialGradient(c.x + c.d / 2, c.y + c.d / 2, 1, c.x + c.d / 2, c.y + c.d / 2, c.d / 2);
           grad.addColorStop(0, '#e7f0f7'); grad.addColorStop(1, '#6f8aa3');
           g.fillStyle = grad; g.beginPath(); g.arc(c.x + c.d / 2, c.y + c.d / 2, c.d / 2, 0, Math.PI * 2); g.fill();
         }
         canvas.convertToBlob({ type: 'image/png' }).then((blob) => blob.arrayBuffer()).then((body) =>
           fetch('quorvel://localhost/ipc/write_image', {
             method: 'POST',
             headers: { 'content-type': 'application/octet-stream', 'x-root': encodeURIComponent(root), 'x-project': project, 'x-image': id },
             body,
           })).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ status: 0, body: String(e) }));`,
        [projectsDir, PROJECT_ID, id, W, H, cells(), grid],
      );
      assert(reply.status === 200, `write_image: ${JSON.stringify(reply)}`);
    }
    await page(`(localStorage.setItem('pelmo.quickCount.${PROJECT_ID}.analysis', JSON.stringify({ labelIds: ['l_nucleo', 'l_apop', 'l_muerta'], size: 30 })), true)`);
    await waitFor(() => page("Array.from(document.querySelectorAll('tr.clickable')).some((r) => r.textContent.includes('Pantallas de revisión'))"), 10000, 'el proyecto en la lista');
    await page("(Array.from(document.querySelectorAll('tr.clickable')).find((r) => r.textContent.includes('Pantallas de revisión')).click(), true)");
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    await ctrlKey('3');
    await waitFor(() => page("!!document.querySelector('.history-row')"), 10000, 'el historial de análisis');
    await page("(document.querySelector('.history-row').click(), true)");
    await waitFor(() => page("document.querySelectorAll('.batch-card[data-status=done]').length === 2"), 10000, 'las imágenes del lote');
    await page("(document.querySelector('.batch-card[data-status=done]').click(), true)");
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas-frame[style*=translate]')"), 10000, 'la imagen en el lienzo');
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas[data-shown]')"), 10000, 'la imagen cargada');
    await settled();
  });

  await check('the active label chip shows the whole name while the tool bar has room', async () => {
    const m = await page(`(() => {
      const bar = document.querySelector('.editor-toolbar');
      const chip = document.querySelector('.editor-active-label');
      const name = chip.querySelector('.ellipsis');
      const fill = bar.querySelector('.editor-toolbar-fill').getBoundingClientRect();
      return { text: name.textContent, scroll: name.scrollWidth, client: name.clientWidth, bar: [bar.scrollWidth, bar.clientWidth], fill: fill.width,
        chip: chip.getBoundingClientRect().width };
    })()`);
    assert(m.text === 'Núcleo íntegro', `chip: ${JSON.stringify(m)}`);
    assert(m.bar[0] <= m.bar[1], `la barra desborda: ${JSON.stringify(m)}`);
    assert(m.scroll <= m.client, `el nombre está cortado con lugar al lado: ${JSON.stringify(m)}`);
    await shots('editor');
    // Closer in, every cell carries its number.
    const zoomIn = 'document.querySelector(\'.editor-canvas button[aria-label="Acercar (+)"]\').click()';
    await page(`(${zoomIn}, ${zoomIn}, true)`);
    await sleep(600);
    await shots('editor-zoomed');
    await page(`(document.querySelector('.editor-canvas button[aria-label="Ajustar a la ventana (0)"]').click(), true)`);
    await settled();
  });

  await check('the display-adjustments popover has no horizontal overflow', async () => {
    await pressKey('b');
    await waitFor(() => page("!!document.querySelector('.disp-popover')"), 5000, 'el panel de ajustes');
    await sleep(300);
    const m = await page(`(() => {
      const p = document.querySelector('.disp-popover');
      const box = p.getBoundingClientRect();
      const style = getComputedStyle(p);
      const inner = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      const wide = Array.from(p.querySelectorAll('*'))
        .filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().right > inner + 0.5)
        .map((el) => [el.tagName, el.className?.baseVal ?? el.className, Math.round(el.getBoundingClientRect().right - inner)]);
      return { scroll: p.scrollWidth, client: p.clientWidth, white: getComputedStyle(p).whiteSpace, wide, bottom: box.bottom, inner: innerHeight };
    })()`);
    assert(m.wide.length === 0, `elementos fuera del panel: ${JSON.stringify(m)}`);
    assert(m.scroll <= m.client, `desborde horizontal: ${JSON.stringify(m)}`);
    await shots('display-adjustments');
    await pressKey('b');
    await waitFor(() => page("!document.querySelector('.disp-popover')"), 5000, 'el panel cerrado');
  });

  /** Counting: every probed point hits the canvas, and clicks along the top strip each add a mark. */
  async function countAlongTheTop(what, marks) {
    await pressKey('p');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'point'"), 5000, `el contador rápido (${what})`);
    await settled();
    const blocked = await blockedPoints();
    assert(blocked.length === 0, `${what}: ${blocked.length} puntos de la imagen tapados: ${JSON.stringify(blocked.slice(0, 6))}`);
    const before = marks();
    const r = await imageRect();
    const xs = [0.04, 0.2, 0.5, 0.8, 0.96].map((f) => r.x + f * r.w);
    for (const x of xs) await clickAt({ x, y: r.y + 6 });
    await waitFor(() => {
      try {
        return marks() === before + xs.length;
      } catch {
        return false;
      }
    }, 15000, `${what}: ${xs.length} marcas nuevas en project.json (había ${before})`);
  }

  await check('with the quick counter no part of the image is covered', async () => {
    const manual = () => stored().analyses[0].images[0].detections.filter((d) => d.source === 'manual').length;
    await countAlongTheTop('contador', manual);
    await shots('quick-counter');
    await pressKey('\uE00C');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'select'"), 5000, 'el fin del conteo');
  });

  await check('in the reference count with its quick counter no part of the image is covered', async () => {
    await pressKey('m');
    await waitFor(() => page("document.body.innerText.includes('Conteo de referencia.')"), 5000, 'el conteo de referencia');
    await settled();
    await shots('reference');
    const refMarks = () => stored().analyses[0].images[0].reference?.marks?.length ?? 0;
    await countAlongTheTop('referencia', refMarks);
    assert(await page("!!document.querySelector('.editor-banner-floating')"), 'sin el aviso del conteo de referencia');
    await shots('reference-counter');
    await pressKey('\uE00C');
    await waitFor(() => page("document.querySelector('.image-canvas')?.dataset.tool === 'select'"), 5000, 'el fin del conteo');
    await pressKey('m');
    await waitFor(() => page("!document.body.innerText.includes('Conteo de referencia.')"), 5000, 'la salida de la referencia');
  });

  await check('the chamber image shows its grid with its square numbers', async () => {
    await page(`(document.querySelector('.editor-nav button[aria-label="Imagen siguiente (→)"]').click(), true)`);
    await waitFor(() => page("document.querySelector('.editor-nav')?.textContent.includes('camara_neubauer_1.png')"), 10000, 'la imagen de la cámara');
    if (!(await page("!!document.querySelector('[data-testid=chamber-overlay]')"))) await pressKey('n');
    await waitFor(() => page("!!document.querySelector('[data-testid=chamber-overlay]')"), 10000, 'la cuadrícula');
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas[data-shown]')"), 10000, 'la imagen cargada');
    await settled();
    await sleep(300);
    await shots('chamber');
  });

  await check('the confidence queue uses the width of the window', async () => {
    await page("(document.querySelector('.editor-back').click(), true)");
    await waitFor(() => page("!!document.querySelector('.batch-panel .rq-open')"), 5000, 'el botón de la cola');
    await page("(document.querySelector('.rq-open').click(), true)");
    await waitFor(() => page("document.querySelector('.rq-title')?.textContent === 'Cola por confianza'"), 5000, 'la cola');
    await sleep(800);
    const m = await page(`(() => {
      const rq = document.querySelector('.rq');
      const box = rq.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(rq).paddingRight);
      const side = document.querySelector('.rq-side').getBoundingClientRect();
      const head = document.querySelector('.rq-progress').getBoundingClientRect();
      const context = document.querySelector('.rq-context').getBoundingClientRect();
      return { unused: Math.round(box.right - pad - side.right), headUnused: Math.round(box.right - pad - head.right), context: Math.round(context.width), scroll: [rq.scrollWidth, rq.clientWidth] };
    })()`);
    assert(m.unused <= 2, `espacio sin usar a la derecha: ${JSON.stringify(m)}`);
    assert(m.scroll[0] <= m.scroll[1], `la cola desborda: ${JSON.stringify(m)}`);
    await shots('review-queue');
  });
} catch (err) {
  fail('the review screens in the real window', err);
} finally {
  if (session) await session.close();
}
finish();

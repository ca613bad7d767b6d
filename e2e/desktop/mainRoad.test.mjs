// The main road in the real window: a project made through the interface, a
// Gemini key stored through its key card in this test's own keyring, example
// cells of two labels marked in the training tab, a cloud analysis of three
// photos run with one pause and one resume, its detections corrected in the
// editor with the mouse and keys (delete, relabel by digit, a drawn box
// labelled, a box moved, undo and redo) and in the confidence review queue
// (accept, reject, relabel and undo by keys), then a hybrid analysis (a
// Cellpose stand-in segments, the model labels the candidates), its mode
// chosen on the prompt screen, run the same way; the results of the first
// analysis read through "Ver resultados"; project.json (audit trail,
// corrected counts) and the stored images checked on disk. Screenshots of
// the analyses screen, the editor and the queue in both themes go to
// e2e/.artifacts/main-road/.
//
// The fake provider on 127.0.0.1 finds the bright discs in the JPEG it
// receives (decoded by headless Chromium) and answers their boxes, each with
// the confidence its photo gives that disc (or none); for a classification
// request it labels every numbered candidate. The test's photos are dark
// with bright discs, painted by Chromium as PNG files.
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/mainRoad.test.mjs
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner, launchChromium } from '../harness.mjs';
import { clickAt, startDriver, waitFor } from './driver.mjs';
import { answerFileDialog, editorImageRect, pageEval, signInLocally, startKeyring, testSandbox, waitSaved as waitSavedOn } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-camino-principal-0123456789';
const LABEL = 'Célula';
const LABEL2 = 'Linfocito';
const PROJECT = 'Conteo principal';
const shotDir = path.join(artifacts, 'main-road');

// The photos: distinct widths, so the segmentation stand-in and the fake
// provider know which one they were given. Discs: [cx, cy, r] in pixels, and
// for the cloud photos the confidence the provider answers (null: none). The
// review queue (below 0.6, none first) is then A02 –, A03 20 %, A02 35 %,
// A03 45 %, A01 50 %, A02 58 %; A03's 60 % is not below the threshold.
const CLOUD_PHOTOS = [
  { name: 'pozo A01.png', width: 640, discs: [[100, 100, 18, 0.92], [300, 220, 18, 0.88], [520, 380, 18, 0.5]] },
  { name: 'pozo A02.png', width: 660, discs: [[90, 80, 16, null], [250, 300, 20, 0.35], [420, 140, 18, 0.95], [580, 400, 16, 0.58]] },
  { name: 'pozo A03.png', width: 680, discs: [[70, 70, 16, 0.2], [200, 380, 18, 0.9], [340, 200, 20, 0.6], [480, 90, 16, 0.97], [600, 330, 18, 0.45]] },
];
const HYBRID_PHOTOS = [
  { name: 'hibrido 1.png', width: 700, discs: [[150, 150, 20], [500, 300, 20]] },
  { name: 'hibrido 2.png', width: 720, discs: [[120, 340, 18], [360, 120, 22], [600, 260, 18]] },
];
const HEIGHT = 480;

/** Chromium paints the photos as PNG files, and decodes the JPEGs the fake provider receives. */
async function imageTools() {
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>herramientas</title>');
  return {
    close: () => browser.close(),
    async paint(photo) {
      const b64 = await page.evaluate(
        async ({ width, height, discs }) => {
          const canvas = new OffscreenCanvas(width, height);
          const g = canvas.getContext('2d');
          g.fillStyle = '#12161c';
          g.fillRect(0, 0, width, height);
          g.fillStyle = '#f2f2f2';
          for (const [x, y, r] of discs) {
            g.beginPath();
            g.arc(x, y, r, 0, Math.PI * 2);
            g.fill();
          }
          const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
          let s = '';
          for (const b of bytes) s += String.fromCharCode(b);
          return btoa(s);
        },
        { width: photo.width, height: HEIGHT, discs: photo.discs },
      );
      return Buffer.from(b64, 'base64');
    },
    /** The JPEG's width and the boxes [ymin, xmin, ymax, xmax] in 0..1000 of its bright blobs. */
    findDiscs(jpegBase64) {
      return page.evaluate(async (b64) => {
        const bin = atob(b64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const { width: w, height: h } = bitmap;
        const canvas = new OffscreenCanvas(w, h);
        const g = canvas.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const px = g.getImageData(0, 0, w, h).data;
        const bright = new Uint8Array(w * h);
        for (let i = 0; i < w * h; i++) bright[i] = px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2] > 3 * 128 ? 1 : 0;
        const boxes = [];
        const stack = [];
        for (let start = 0; start < w * h; start++) {
          if (!bright[start]) continue;
          bright[start] = 0;
          stack.push(start);
          let [x0, y0, x1, y1, area] = [w, h, 0, 0, 0];
          while (stack.length) {
            const p = stack.pop();
            const x = p % w;
            const y = (p - x) / w;
            area += 1;
            x0 = Math.min(x0, x);
            x1 = Math.max(x1, x);
            y0 = Math.min(y0, y);
            y1 = Math.max(y1, y);
            for (const q of [x > 0 ? p - 1 : -1, x < w - 1 ? p + 1 : -1, y > 0 ? p - w : -1, y < h - 1 ? p + w : -1]) {
              if (q >= 0 && bright[q]) {
                bright[q] = 0;
                stack.push(q);
              }
            }
          }
          if (area >= 30) {
            boxes.push([Math.round((y0 * 1000) / h), Math.round((x0 * 1000) / w), Math.round(((y1 + 1) * 1000) / h), Math.round(((x1 + 1) * 1000) / w)]);
          }
        }
        return { width: w, boxes };
      }, jpegBase64);
    },
  };
}

/** The confidence field the provider answers for a box: the nearest disc's of the photo that wide, none when it has null. */
function confidenceOf(width, [ymin, xmin, ymax, xmax]) {
  const photo = CLOUD_PHOTOS.find((p) => p.width === width);
  if (!photo) return { confidence: 0.92 };
  const cx = ((xmin + xmax) / 2000) * width;
  const cy = ((ymin + ymax) / 2000) * HEIGHT;
  const [, , , confidence] = photo.discs.reduce((best, d) => (Math.hypot(d[0] - cx, d[1] - cy) < Math.hypot(best[0] - cx, best[1] - cy) ? d : best));
  return confidence === null ? {} : { confidence };
}

/**
 * A Gemini stand-in: lists models for the test's key and refuses any other;
 * a detection request gets the discs of its last image, a classification
 * request a label for every numbered candidate. Answers after `latency` ms.
 */
function fakeProvider(tools) {
  const state = { latency: 0, generated: 0, inFlight: 0, keys: new Set(), classified: 0 };
  const reply = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const key = req.headers['x-goog-api-key'];
      state.keys.add(key);
      if (key !== KEY) return reply(res, 400, { error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT' } });
      if (req.method === 'GET' && req.url.startsWith('/v1beta/models')) {
        const models = ['gemini-2.5-flash', 'gemini-2.5-pro'].map((id) => ({ name: `models/${id}`, supportedGenerationMethods: ['generateContent'] }));
        return reply(res, 200, { models });
      }
      const match = /^\/v1beta\/models\/([^:]+):generateContent/.exec(req.url);
      if (req.method !== 'POST' || !match) return reply(res, 404, { error: { code: 404, message: 'not found', status: 'NOT_FOUND' } });
      state.generated += 1;
      state.inFlight += 1;
      try {
        const parts = JSON.parse(Buffer.concat(chunks).toString('utf8')).contents[0].parts;
        const text = parts.map((p) => p.text ?? '').join('\n');
        const image = parts.filter((p) => p.inline_data).at(-1);
        let answer;
        if (text.includes('Un modelo de segmentación ya encontró las células candidatas')) {
          const ids = [...text.matchAll(/^(\d+): \[/gm)].map((m) => Number(m[1]));
          state.classified += ids.length;
          answer = JSON.stringify({ cells: ids.map((id) => ({ id, label: LABEL, confidence: 0.9 })) });
        } else {
          const { width, boxes } = await tools.findDiscs(image.inline_data.data);
          answer = JSON.stringify(boxes.map((box_2d) => ({ box_2d, label: LABEL, ...confidenceOf(width, box_2d) })));
        }
        await sleep(state.latency);
        reply(res, 200, {
          candidates: [{ content: { role: 'model', parts: [{ text: answer }] }, finishReason: 'STOP' }],
          usageMetadata: { promptTokenCount: 1800, candidatesTokenCount: 120 },
          modelVersion: decodeURIComponent(match[1]),
        });
      } catch (err) {
        reply(res, 500, { error: { code: 500, message: String(err), status: 'INTERNAL' } });
      } finally {
        state.inFlight -= 1;
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

/**
 * The segmentation stand-in for "python -m cellpose": "-c" prints a version;
 * a segmentation reads the width from the PNG header of the image it is
 * given and writes the 8-bit label mask of that photo's discs.
 */
function writeCellposeStandIn(dir) {
  const layouts = Object.fromEntries(HYBRID_PHOTOS.map((p) => [String(p.width), p.discs]));
  const file = path.join(dir, 'cellpose-python');
  fs.writeFileSync(
    file,
    `#!/usr/bin/python3
import math, os, struct, sys, zlib
LAYOUTS = ${JSON.stringify(layouts)}
if len(sys.argv) > 1 and sys.argv[1] == '-c':
    print('3.1.0')
    sys.exit(0)
args = sys.argv[1:]
savedir = args[args.index('--savedir') + 1]
image = args[args.index('--image_path') + 1]
with open(image, 'rb') as f:
    w, h = struct.unpack('>II', f.read(24)[16:24])
rows = []
for y in range(h):
    row = bytearray(w)
    for i, (cx, cy, r) in enumerate(LAYOUTS.get(str(w), [])):
        if abs(y - cy) <= r:
            dx = int(math.sqrt(r * r - (y - cy) ** 2))
            for x in range(max(0, cx - dx), min(w, cx + dx + 1)):
                row[x] = i + 1
    rows.append(b'\\0' + bytes(row))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
name = os.path.splitext(os.path.basename(image))[0] + '_cp_masks.png'
with open(os.path.join(savedir, name), 'wb') as f:
    f.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(b''.join(rows))) + chunk(b'IEND', b''))
`,
    { mode: 0o755 },
  );
  return file;
}

/** Width and height from a PNG file's header, or null when it is no PNG. */
function pngSize(file) {
  const head = fs.readFileSync(file).subarray(0, 24);
  if (head.subarray(0, 8).toString('hex') !== '89504e470d0a1a0a') return null;
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) };
}

let keyring;
let provider;
let tools;
let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  keyring = await startKeyring(sandbox.home);
  tools = await imageTools();
  provider = await fakeProvider(tools);
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  const photoDir = path.join(sandbox.dir, 'fotos');
  fs.mkdirSync(photoDir);
  const photoPath = (p) => path.join(photoDir, p.name);
  for (const photo of [...CLOUD_PHOTOS, ...HYBRID_PHOTOS]) fs.writeFileSync(photoPath(photo), await tools.paint(photo));
  const standIn = writeCellposeStandIn(sandbox.dir);

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const shot = (name) => session.screenshot(path.join(shotDir, name));
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  let projectFile;
  const stored = () => JSON.parse(fs.readFileSync(projectFile, 'utf8'));

  /** Presses the mouse at `a`, moves it in two steps to `b` and lets go (viewport pixels). */
  async function dragBetween(a, b) {
    const mid = { x: Math.round((a.x + b.x) / 2), y: Math.round((a.y + b.y) / 2) };
    await session.actions([
      {
        type: 'pointer',
        id: 'raton',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', ...a },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', duration: 120, origin: 'viewport', ...mid },
          { type: 'pointerMove', duration: 120, origin: 'viewport', ...b },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
  }
  /** Drags the pointer across an element, from and to fractions of its box. */
  async function dragAcross(selector, from, to) {
    const rect = await page(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; })()`);
    const at = ([fx, fy]) => ({ x: Math.round(rect.x + rect.w * fx), y: Math.round(rect.y + rect.h * fy) });
    await dragBetween(at(from), at(to));
  }
  /** A left click of the mouse at a viewport point. */
  /** Where an image pixel of the editor's canvas is in the viewport (the image element carries the view's transform). */
  async function editorPoint(photo, [px, py]) {
    const r = await editorImageRect(page);
    return { x: Math.round(r.x + (px / photo.width) * r.w), y: Math.round(r.y + (py / HEIGHT) * r.h) };
  }
  /** Key presses, each a list of keys held together (modifiers first), released in reverse. */
  async function pressKeys(...chords) {
    const actions = chords.flatMap((chord) => [
      ...chord.map((value) => ({ type: 'keyDown', value })),
      ...[...chord].reverse().map((value) => ({ type: 'keyUp', value })),
    ]);
    await session.actions([{ type: 'key', id: 'teclado', actions }]);
  }
  async function typeKeys(text) {
    const keys = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await session.actions([{ type: 'key', id: 'teclado', actions: keys }]);
  }
  const waitSaved = (what, predicate) => waitSavedOn(what, () => predicate(stored()), 20000);
  const batchText = () => page("document.querySelector('.batch-panel')?.textContent ?? ''");

  await signInLocally(session);

  await check('a project made through the interface lands in the projects folder', async () => {
    await page("__t.click('Crear el primer proyecto')");
    await waitFor(() => page("!!document.querySelector('#project-name')"), 5000, 'el diálogo de proyecto');
    await page(`__t.type('#project-name', ${JSON.stringify(PROJECT)})`);
    await waitFor(() => page("__t.click('Crear proyecto')"), 5000, 'el botón Crear proyecto');
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    const folders = fs.readdirSync(projectsDir).filter((d) => fs.existsSync(path.join(projectsDir, d, 'project.json')));
    assert(folders.length === 1, `carpetas: ${folders}`);
    projectFile = path.join(projectsDir, folders[0], 'project.json');
    assert(stored().name === PROJECT && stored().provider === 'gemini', `proyecto: ${stored().name} ${stored().provider}`);
  });

  await check('the key goes through its card into the keyring; the local model points at the stand-in', async () => {
    await page("__t.click('Configuración')");
    await waitFor(() => page("!!document.querySelector('#key-gemini')"), 5000, 'el campo de la clave de Gemini');
    await page(`__t.type('#key-gemini', ${JSON.stringify(KEY)})`);
    await page("__t.click('Guardar', 'section[aria-label=\"Google Gemini\"]')");
    await waitFor(() => page("__t.text().includes('Clave de Google Gemini guardada y verificada')"), 15000, 'la clave verificada');
    await page(`__t.type('#local-python', ${JSON.stringify(standIn)})`);
    await page("__t.click('Probar', 'section[aria-label=\"Modelo local\"]')");
    await waitFor(async () => JSON.parse(await page("localStorage.getItem('pelmo.settings')")).localModel?.verified, 20000, 'Cellpose verificado');
    await page(`__t.click(${JSON.stringify(`Volver a ${PROJECT}`)})`);
    await waitFor(() => page("!!document.querySelector('.workspace')"), 5000, 'el proyecto');
  });

  await check('example cells of two labels marked in the training tab', async () => {
    await page("__t.click('Entrenamiento', 'nav')");
    await waitFor(() => page("__t.click('Usar imágenes de ejemplo')"), 10000, 'el botón de imágenes de ejemplo');
    await waitFor(() => page("__t.text().includes('Se agregaron 3 imágenes')"), 30000, 'las imágenes de ejemplo');
    await waitFor(() => page("!!document.querySelector('.annotate-canvas canvas')"), 10000, 'el lienzo');
    await sleep(500);
    await dragAcross('.annotate-canvas canvas', [0.42, 0.42], [0.55, 0.55]);
    await waitFor(() => page("[...document.querySelectorAll('[role=dialog]')].some((d) => d.innerText.includes('Etiquetar forma') || d.getAttribute('aria-label') === 'Etiquetar forma')"), 5000, 'el selector de etiqueta');
    await typeKeys(LABEL);
    await typeKeys('\uE007');
    await waitFor(() => page("document.querySelectorAll('.mark-row').length === 1"), 5000, 'la marca');
    // A second label, so the editor and the queue have a digit 2 to relabel with.
    await dragAcross('.annotate-canvas canvas', [0.6, 0.6], [0.7, 0.7]);
    await waitFor(() => page("[...document.querySelectorAll('[role=dialog]')].some((d) => d.innerText.includes('Etiquetar forma') || d.getAttribute('aria-label') === 'Etiquetar forma')"), 5000, 'el selector de etiqueta');
    await typeKeys(LABEL2);
    await typeKeys('\uE007');
    await waitFor(() => page("document.querySelectorAll('.mark-row').length === 2"), 5000, 'la segunda marca');
    await waitSaved('las marcas guardadas', (p) => p.labels.map((l) => l.name).join() === `${LABEL},${LABEL2}` && p.trainingImages.reduce((n, i) => n + (i.marks?.length ?? 0), 0) === 2);
  });

  await check('a cloud analysis: photos added, run, paused, resumed and finished', async () => {
    await page("__t.click('Análisis', 'nav')");
    await waitFor(() => page("__t.text().includes('Todavía no hay análisis')"), 5000, 'la pantalla de análisis vacía');
    await shot('analyses-empty-dark.png');
    await page("__t.click('Nuevo análisis')");
    await waitFor(() => page("document.querySelector('[aria-label=\"Nombre del análisis\"]')?.value === 'Análisis 1'"), 5000, 'el análisis nuevo');
    await answerFileDialog(session, CLOUD_PHOTOS.map(photoPath));
    await page("(document.querySelector('.batch-panel button.dropzone').click(), true)");
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 3"), 20000, 'las tres imágenes en el lote');
    assert((await batchText()).includes('Pendiente 3'), await batchText());

    provider.state.latency = 2500;
    await waitFor(() => page("__t.click('Analizar 3')"), 5000, 'el botón Analizar 3');
    await waitFor(() => page("document.querySelector('[role=dialog]')?.innerText.includes('Analizar 3 imágenes')"), 5000, 'el diálogo de análisis');
    await shot('analyze-dialog-dark.png');
    await page("__t.click('Analizar', '[role=dialog]')");
    await waitFor(() => provider.state.inFlight >= 2, 15000, 'dos imágenes en el proveedor');
    assert(await page("__t.click('Pausar')"), 'no se pudo pausar');
    await waitFor(async () => (await batchText()).includes('Pausando al terminar las imágenes en curso…'), 10000, 'el aviso de pausa').catch(async (err) => {
      await shot('failed-pausing.png');
      throw err;
    });
    assert(await page("__t.button('Pausar').disabled"), '"Pausar" sigue activo después de pedir la pausa');
    await shot('analysis-pausing-dark.png');
    await waitFor(async () => (await batchText()).includes('Pausado · 1 imagen pendiente'), 20000, 'el análisis pausado');
    // The pause is written by the run's last save, which may trail the screen.
    await waitSaved('el análisis pausado en disco', (p) => p.analyses[0].status === 'paused');
    const paused = stored().analyses[0];
    assert(paused.images.filter((i) => i.status === 'done').length === 2, 'no quedaron dos imágenes listas');
    await shot('analysis-paused-dark.png');

    provider.state.latency = 300;
    assert(await page("__t.click('Reanudar')"), 'no se pudo reanudar');
    await waitFor(async () => (await batchText()).includes('Análisis terminado:'), 30000, 'el análisis terminado');
    const text = await batchText();
    assert(text.includes('12 células en 3 imágenes'), text);
    await waitSaved('el análisis terminado en disco', (p) => p.analyses[0].status === 'done');
    const done = stored().analyses[0];
    const counts = done.images.map((i) => i.detections.filter((d) => !d.deleted).length);
    assert(JSON.stringify(counts) === JSON.stringify([3, 4, 5]), `detecciones por imagen: ${counts}`);
    assert(done.mode === 'cloud' && done.usage.calls === 3 && done.runConfig, `uso: ${JSON.stringify(done.usage)}`);
    assert([...provider.state.keys].every((k) => k === KEY), 'llegó otra clave al proveedor');
  });

  await check('screenshots of the analyses screen in both themes', async () => {
    await shot('analyses-done-dark.png');
    await page("(document.documentElement.dataset.theme = 'light', true)");
    await sleep(300);
    await shot('analyses-done-light.png');
    await page("__t.click('Placa')");
    await sleep(300);
    await shot('analyses-plate-light.png');
    await page("__t.click('Datos')");
    await sleep(300);
    await shot('analyses-data-light.png');
    await page("__t.click('Cuadrícula')");
    await page("(document.documentElement.dataset.theme = 'dark', true)");
  });

  await check('one detection deleted in the editor, shown on the card and stored with its audit entry', async () => {
    await page("(document.querySelector('.batch-card[data-status=done]').click(), true)");
    await waitFor(() => page("!!document.querySelector('.editor-side')"), 10000, 'el editor');
    await waitFor(() => page("document.querySelectorAll('.editor-det-row').length === 3"), 5000, 'las detecciones de la imagen');
    await page("(document.querySelector('.editor-det-row').click(), true)");
    await waitFor(() => page("!!document.querySelector('button[title^=\"Borrar detección\"]:not(:disabled)')"), 3000, 'el botón de borrar');
    await page("(document.querySelector('button[title^=\"Borrar detección\"]').click(), true)");
    await waitFor(() => page("document.querySelectorAll('.editor-det-row').length === 2"), 3000, 'la detección borrada');
    await shot('editor-corrected-dark.png');
    await page("__t.click('Volver al lote')");
    await waitFor(() => page("!!document.querySelector('.batch-panel')"), 5000, 'el lote');
    await page("__t.click('Cuadrícula')");
    const fixes = await page("document.querySelector('.batch-card-fixes')?.textContent.trim()");
    assert(fixes === '1', `correcciones en la tarjeta: ${fixes}`);
    await waitSaved('la corrección en disco', (p) => p.analyses[0].images[0].detections.filter((d) => d.deleted).length === 1);
    const audit = stored().analyses[0].audit ?? [];
    assert(audit.some((e) => e.action === 'delete' && e.user === 'ana@lab.example'), `auditoría: ${JSON.stringify(audit)}`);
  });

  const [A01, A02, A03] = CLOUD_PHOTOS;
  const firstAnalysis = () => stored().analyses[0];
  const labelId = (name) => stored().labels.find((l) => l.name === name).id;
  /** The stored detection of a cloud photo whose box is centred within 6 px of an image point. */
  const detectionAt = (photo, [cx, cy]) => {
    const image = firstAnalysis().images.find((i) => i.name === photo.name);
    return image.detections.find((d) => Math.hypot((d.x + d.w / 2) * photo.width - cx, (d.y + d.h / 2) * HEIGHT - cy) < 6);
  };
  const at = (photo, k) => [photo.discs[k][0], photo.discs[k][1]];
  // Where the editor moves A01's third disc to.
  const MOVED = [470, 330];
  // Detection ids of the corrected cells, read once the run is on disk.
  const ids = {};

  await check('the editor by mouse and keys: a digit relabels, a drawn box is labelled, a box moves, undo and redo', async () => {
    for (const [name, photo, k] of [['a01d1', A01, 1], ['a01d2', A01, 2], ['a02none', A02, 0], ['a02c35', A02, 1], ['a02c58', A02, 3], ['a03c20', A03, 0], ['a03c45', A03, 4]]) {
      ids[name] = detectionAt(photo, at(photo, k))?.id;
      assert(ids[name], `falta la detección del disco ${k} de ${photo.name}`);
    }
    const selectedRow = () => page("document.querySelector('.editor-det-row[aria-selected=true]')?.innerText ?? ''");
    const auditTail = () => (firstAnalysis().audit ?? []).at(-1) ?? {};
    await page("(document.querySelector('.batch-card[data-status=done]').click(), true)");
    await waitFor(() => page("document.querySelectorAll('.editor-det-row').length === 2"), 10000, 'el editor con dos detecciones vivas');
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas-frame[style*=translate]')"), 10000, 'la imagen en el lienzo');
    await sleep(400);

    // A click on the second disc selects it (number 1 of the live ones); the digit 2 relabels it.
    await clickAt(session, await editorPoint(A01, at(A01, 1)));
    await waitFor(async () => (await selectedRow()).startsWith('1'), 3000, 'la detección elegida en el lienzo');
    await pressKeys(['2']);
    await waitFor(async () => /Linfocito[\s\S]*IA: Célula[\s\S]*Corregida/.test(await selectedRow()), 3000, 'la detección reetiquetada');

    // R, a box drawn over an empty spot, and the picker's digit 2.
    await pressKeys(['r']);
    await dragBetween(await editorPoint(A01, [150, 330]), await editorPoint(A01, [210, 400]));
    await waitFor(() => page("!!document.querySelector('[role=dialog][aria-label=\"Etiquetar forma\"]') || [...document.querySelectorAll('[role=dialog]')].some((d) => d.innerText.includes('Etiquetar forma'))"), 5000, 'el selector de etiqueta');
    await pressKeys(['2']);
    await waitFor(() => page("document.querySelectorAll('.editor-det-row').length === 3"), 3000, 'la detección dibujada');
    const drawn = await page("document.querySelectorAll('.editor-det-row')[2].innerText");
    assert(/Linfocito[\s\S]*Manual/.test(drawn), `fila de la detección dibujada: ${drawn}`);

    // V, and the third disc dragged up and left.
    await pressKeys(['v']);
    await dragBetween(await editorPoint(A01, at(A01, 2)), await editorPoint(A01, MOVED));
    await waitSaved('la detección movida en disco', () => auditTail().action === 'move' && detectionAt(A01, MOVED)?.id === ids.a01d2);
    await shot('editor-edits-dark.png');
    await page("(document.documentElement.dataset.theme = 'light', true)");
    // Long enough for the buttons' colour transitions on a loaded machine.
    await sleep(800);
    await shot('editor-edits-light.png');
    await page("(document.documentElement.dataset.theme = 'dark', true)");

    // mod+Z puts it back; mod+Shift+Z moves it again.
    await pressKeys(['\uE009', 'z']);
    await waitSaved('el movimiento deshecho en disco', () => auditTail().action === 'undo' && detectionAt(A01, at(A01, 2))?.id === ids.a01d2);
    await pressKeys(['\uE009', '\uE008', 'z']);
    await waitSaved('el movimiento rehecho en disco', () => auditTail().action === 'redo' && detectionAt(A01, MOVED)?.id === ids.a01d2);
    const corrections = await page("document.querySelector('.editor-corrections')?.innerText ?? ''");
    assert(corrections.includes('3 correcciones a mano'), `correcciones: ${corrections}`);
  });

  await check('the confidence queue by keys: lowest confidence first, accept, reject, relabel and one undone', async () => {
    await page("__t.click('Volver al lote')");
    await waitFor(() => page("!!document.querySelector('.batch-panel .rq-open')"), 5000, 'el botón de la cola');
    const pill = await page("document.querySelector('.rq-open .rq-pill')?.textContent");
    assert(pill === '6', `detecciones esperando en la cola: ${pill}`);
    const open = await page("(() => { const r = document.querySelector('.rq-open').getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; })()");
    await clickAt(session, open);
    await waitFor(() => page("document.querySelector('.rq-title')?.textContent === 'Cola por confianza'"), 5000, 'la cola');
    const facts = () => page("document.querySelector('.rq-facts')?.innerText ?? ''");
    /** Waits for the item shown: its photo, confidence text and place in the queue. */
    const shows = async (photo, confidence, position, count) => {
      const want = new RegExp(`Confianza\\s+${confidence.replace(' ', '\\s')}[\\s\\S]*${photo.name.replace('.', '\\.')}[\\s\\S]*${position} de ${count} en la cola`);
      await waitFor(async () => want.test(await facts()), 5000, `${photo.name} ${confidence}, ${position} de ${count}`).catch(async (err) => {
        throw new Error(`${err.message}; se ve: ${JSON.stringify(await facts())}`);
      });
    };
    await shows(A02, 'sin dato', 1, 6);
    await sleep(500);
    await shot('review-queue-dark.png');
    await page("(document.documentElement.dataset.theme = 'light', true)");
    await sleep(300);
    await shot('review-queue-light.png');
    await page("(document.documentElement.dataset.theme = 'dark', true)");

    await pressKeys(['a']);
    await shows(A03, '20 %', 1, 5);
    await pressKeys(['x']);
    await shows(A02, '35 %', 1, 4);
    await pressKeys(['2']);
    await shows(A03, '45 %', 1, 3);
    await pressKeys(['\uE007']);
    await shows(A01, '50 %', 1, 2);
    await pressKeys(['\uE017']);
    await shows(A02, '58 %', 1, 1);
    await pressKeys(['\uE009', 'z']);
    await shows(A01, '50 %', 1, 2);
    await pressKeys(['\uE014']);
    await shows(A02, '58 %', 2, 2);
    await pressKeys(['x']);
    await shows(A01, '50 %', 1, 1);

    const progress = await page("document.querySelector('.rq-progress')?.innerText ?? ''");
    assert(/3\s*\/\s*4 revisadas/.test(progress), `progreso: ${progress}`);
    const tally = await page("document.querySelector('.rq-side')?.innerText ?? ''");
    assert(/2 aceptadas[\s\S]*2 rechazadas[\s\S]*1 reetiquetada/.test(tally), `en esta sesión: ${tally}`);
    await shot('review-queue-decided-dark.png');
    await page("__t.click('Volver al lote')");
    await waitFor(() => page("document.querySelector('.rq-open .rq-pill')?.textContent === '1'"), 5000, 'una detección esperando en la cola');
  });

  await check('project.json holds the audit trail of both screens and the corrected counts per image', async () => {
    await waitSaved('la última decisión de la cola en disco', (p) => p.analyses[0].audit?.at(-1)?.detectionId === ids.a02c58);
    const analysis = firstAnalysis();
    const [img1, img2, img3] = analysis.images;
    const manual = img1.detections.find((d) => d.source === 'manual');
    assert(manual, 'falta la detección dibujada');
    const deletedInEditor = detectionAt(A01, at(A01, 0));
    const expected = [
      ['delete', img1.id, deletedInEditor?.id, LABEL, undefined],
      ['relabel', img1.id, ids.a01d1, LABEL, LABEL2],
      ['add', img1.id, manual.id, undefined, LABEL2],
      ['move', img1.id, ids.a01d2, undefined, LABEL],
      ['undo', img1.id, undefined, undefined, undefined],
      ['redo', img1.id, undefined, undefined, undefined],
      ['review', img2.id, ids.a02none, undefined, LABEL],
      ['delete', img3.id, ids.a03c20, LABEL, undefined],
      ['relabel', img2.id, ids.a02c35, LABEL, LABEL2],
      ['review', img3.id, ids.a03c45, undefined, LABEL],
      ['delete', img1.id, ids.a01d2, LABEL, undefined],
      ['undo', img1.id, undefined, undefined, undefined],
      ['delete', img2.id, ids.a02c58, LABEL, undefined],
    ];
    const audit = (analysis.audit ?? []).map((e) => [e.action, e.imageId, e.detectionId, e.from, e.to]);
    assert(JSON.stringify(audit) === JSON.stringify(expected), `auditoría:\n${JSON.stringify(audit)}\nesperada:\n${JSON.stringify(expected)}`);
    for (const e of analysis.audit) {
      assert(e.user === 'ana@lab.example' && Number.isFinite(e.at), `entrada sin usuario o sin hora: ${JSON.stringify(e)}`);
    }
    assert(analysis.audit.every((e, k) => k === 0 || e.at >= analysis.audit[k - 1].at), 'las horas de la auditoría no van en orden');

    // Live detections per image and label.
    const [cell, lymph] = [labelId(LABEL), labelId(LABEL2)];
    const counts = analysis.images.map((i) => {
      const live = i.detections.filter((d) => !d.deleted);
      return [live.filter((d) => d.labelId === cell).length, live.filter((d) => d.labelId === lymph).length];
    });
    assert(JSON.stringify(counts) === JSON.stringify([[1, 2], [2, 1], [4, 0]]), `células por imagen y etiqueta: ${JSON.stringify(counts)}`);

    // The corrected detections as each screen left them.
    const byId = new Map(analysis.images.flatMap((i) => i.detections.map((d) => [d.id, d])));
    const d = (key) => byId.get(ids[key]);
    assert(d('a01d1').labelId === lymph && d('a01d1').aiLabelId === cell, `reetiquetada en el editor: ${JSON.stringify(d('a01d1'))}`);
    assert(manual.labelId === lymph && manual.aiLabelId === undefined && manual.confidence === undefined, `dibujada: ${JSON.stringify(manual)}`);
    assert(deletedInEditor.deleted === true, 'la borrada en el editor no quedó marcada');
    assert(!d('a01d2').deleted && !d('a01d2').reviewed, `rechazo deshecho: ${JSON.stringify(d('a01d2'))}`);
    assert(d('a02none').reviewed === true && d('a02none').confidence === undefined && d('a02none').labelId === cell, `aceptada sin confianza: ${JSON.stringify(d('a02none'))}`);
    assert(d('a02c35').reviewed === true && d('a02c35').labelId === lymph && d('a02c35').aiLabelId === cell, `reetiquetada en la cola: ${JSON.stringify(d('a02c35'))}`);
    for (const key of ['a03c20', 'a02c58']) assert(d(key).deleted === true && d(key).reviewed === true, `rechazada: ${JSON.stringify(d(key))}`);
    assert(d('a03c45').reviewed === true && !d('a03c45').deleted, `aceptada: ${JSON.stringify(d('a03c45'))}`);
    const atThreshold = detectionAt(A03, at(A03, 2));
    assert(atThreshold.confidence === 0.6 && !atThreshold.reviewed, `la de 60 %: ${JSON.stringify(atThreshold)}`);
  });

  await check('a hybrid analysis: the stand-in segments, the model labels the candidates; paused and resumed', async () => {
    await page("__t.click('Prompt', 'nav')");
    const modes = '[role=group][aria-label=\"Modo de detección\"]';
    await waitFor(() => page(`!!document.querySelector('${modes}')`), 5000, 'el modo de detección');
    await page(`__t.click('Híbrido', '${modes}')`);
    await waitFor(() => page(`__t.button('Híbrido', '${modes}')?.getAttribute('aria-pressed') === 'true'`), 3000, 'el modo híbrido elegido');
    await shot('prompt-hybrid-dark.png');
    await page("__t.click('Análisis', 'nav')");
    await waitFor(() => page("!!document.querySelector('.batch-panel')"), 5000, 'el lote');
    await page("__t.click('Nuevo análisis')");
    await waitFor(() => page("document.querySelector('[aria-label=\"Nombre del análisis\"]')?.value === 'Análisis 2'"), 5000, 'el segundo análisis');
    await answerFileDialog(session, HYBRID_PHOTOS.map(photoPath));
    await page("(document.querySelector('.batch-panel button.dropzone').click(), true)");
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 2"), 20000, 'las dos imágenes');

    provider.state.latency = 2000;
    const before = provider.state.generated;
    await waitFor(() => page("__t.click('Analizar 2')"), 5000, 'el botón Analizar 2');
    await waitFor(() => page("!!document.querySelector('[role=dialog]')"), 5000, 'el diálogo de análisis');
    await shot('analyze-dialog-hybrid-dark.png');
    const dialogText = await page("document.querySelector('[role=dialog]').textContent");
    assert(dialogText.includes('Cellpose ubica, la IA clasifica'), dialogText);
    await page("__t.click('Analizar', '[role=dialog]')");
    await waitFor(() => provider.state.inFlight >= 1 && provider.state.generated > before, 20000, 'la clasificación en el proveedor');
    assert(await page("__t.click('Pausar')"), 'no se pudo pausar');
    await waitFor(async () => (await batchText()).includes('Pausado · 1 imagen pendiente'), 20000, 'el análisis híbrido pausado');
    provider.state.latency = 200;
    assert(await page("__t.click('Reanudar')"), 'no se pudo reanudar');
    await waitFor(async () => (await batchText()).includes('Análisis terminado:'), 30000, 'el análisis híbrido terminado');
    assert((await batchText()).includes('5 células en 2 imágenes'), await batchText());
    await shot('analyses-hybrid-dark.png');
    await waitSaved('el análisis híbrido en disco', (p) => p.analyses[1]?.status === 'done');
    const hybrid = stored().analyses[1];
    assert(hybrid.mode === 'hybrid', `modo: ${hybrid.mode}`);
    const counts = hybrid.images.map((i) => i.detections.length);
    assert(JSON.stringify(counts) === JSON.stringify([2, 3]), `detecciones: ${counts}`);
    assert(provider.state.classified === 5, `candidatas clasificadas: ${provider.state.classified}`);
  });

  await check('"Ver resultados" opens the results of that analysis, with the corrected count', async () => {
    await page("([...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes('Análisis 1'))?.click(), true)");
    await waitFor(() => page("document.querySelector('[aria-label=\"Nombre del análisis\"]')?.value === 'Análisis 1'"), 5000, 'el primer análisis');
    assert(await page("__t.click('Ver resultados', '.batch-panel')"), 'falta "Ver resultados"');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Resultados'"), 5000, 'la pestaña de resultados');
    await sleep(800);
    const text = await page("document.querySelector('.workspace-body').textContent");
    assert(!/NaN|undefined|Infinity/.test(text), 'la pestaña de resultados muestra un número roto');
    assert(text.includes('Análisis 1') && !text.includes('Análisis 2 '), 'la pestaña no abrió el análisis pedido');
    assert(text.includes('Total de células10'), `total de células: ${text.slice(0, 300)}`);
    await shot('results-dark.png');
    await page("(document.documentElement.dataset.theme = 'light', true)");
    await sleep(300);
    await shot('results-light.png');
    await page("(document.documentElement.dataset.theme = 'dark', true)");
  });

  await check('project.json and the stored images on disk', async () => {
    const doc = stored();
    assert(doc.schemaVersion === 1 && doc.analyses.length === 2, `análisis: ${doc.analyses.length}`);
    const folder = path.dirname(projectFile);
    const photos = [...CLOUD_PHOTOS, ...HYBRID_PHOTOS];
    const images = doc.analyses.flatMap((a) => a.images);
    assert(images.length === photos.length, `imágenes: ${images.length}`);
    for (const [k, image] of images.entries()) {
      assert(image.name === photos[k].name, `nombre ${image.name}`);
      assert(image.status === 'done', `${image.name}: ${image.status}`);
      const size = pngSize(path.join(folder, 'images', `${image.id}.png`));
      assert(size && size.width === photos[k].width && size.height === HEIGHT, `${image.name} guardada como ${JSON.stringify(size)}`);
      assert(image.width === photos[k].width && image.height === HEIGHT, `${image.name}: ${image.width}×${image.height}`);
    }
    for (const t of doc.trainingImages) assert(pngSize(path.join(folder, 'images', `${t.id}.png`)), `falta la imagen de entrenamiento ${t.name}`);
    const wells = doc.analyses[0].images.map((i) => i.well);
    assert(JSON.stringify(wells) === JSON.stringify(['A01', 'A02', 'A03']), `pocillos: ${wells}`);
    assert(doc.analyses[0].plate?.format === 96, `placa: ${JSON.stringify(doc.analyses[0].plate)}`);
    assert(!JSON.stringify(doc).includes(KEY), 'la clave quedó en project.json');
  });
} catch (err) {
  fail('main road in the real window', err);
} finally {
  if (session) await session.close();
  if (provider) provider.server.close();
  if (tools) await tools.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();

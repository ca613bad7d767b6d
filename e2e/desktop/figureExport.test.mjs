// PNG figure export in the real desktop window: a project with a finished
// analysis of three images is opened, its figures are exported from the
// results tab as one ZIP, and every figure in it is checked to be a whole
// PNG of the image's size whose pixel rows inflate to the right length, and
// to look like the figure the page draws itself (outside the shell) within
// a small tolerance. The page answers the shell's save dialog itself; the
// figure workers, the backend and the disk are real.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/figureExport.test.mjs
// (QUORVEL_E2E_TEST_BINARY runs another build than build/bin/quorvel.)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { unzipSync } from 'fflate';
import { assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';
import { pageEval, signInLocally, useBinary } from './testBuild.mjs';

const { check, fail, finish } = createRunner();

const PROJECT_ID = 'p_0fedcba987654321';
const SIZES = { img_a: [800, 600], img_b: [640, 480], img_c: [1024, 768] };
const det = (id, labelId, x) => ({ id, shape: 'ellipse', x, y: 0.2, w: 0.1, h: 0.1, labelId, source: 'ai', confidence: 0.8 });

function projectDocument(imageIds) {
  const image = (id, name, detections) => ({ id, name, width: SIZES[id][0], height: SIZES[id][1], status: 'done', detections, meta: {} });
  const all = [
    image('img_a', 'campo 1.tif', [det('d_1', 'l_viva', 0.1), det('d_2', 'l_muerta', 0.5)]),
    image('img_b', 'campo 2.tif', [det('d_3', 'l_viva', 0.1)]),
    image('img_c', 'campo 3.tif', [det('d_4', 'l_muerta', 0.1), det('d_5', 'l_muerta', 0.3)]),
  ];
  const analysis = (id, name, images) => ({
    id, name, createdAt: 1_700_000_000_000, status: 'done', provider: 'gemini', model: 'gemini-2.5-flash', mode: 'cloud',
    usage: { calls: 1, inputTokens: 10, outputTokens: 10 }, startedAt: 1_700_000_000_000, durationMs: 1000, images,
  });
  return {
    id: PROJECT_ID, name: 'Figuras', description: '', provider: 'gemini', model: 'gemini-2.5-flash',
    createdAt: 1_700_000_000_000, updatedAt: 1_700_000_000_000,
    labels: [
      { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
      { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    ],
    trainingImages: [], prompt: { about: '', rules: '', versions: [] },
    analyses: [analysis('a_0000000000000001', 'Lote 1', all.filter((i) => imageIds.includes(i.id)))],
    schemaVersion: 1,
  };
}

/** Width, height, colour type and the inflated length of a PNG's IDAT chunks against what its rows need. */
function checkPng(bytes, [width, height], what) {
  assert(bytes.subarray(0, 8).toString('hex') === '89504e470d0a1a0a', `${what}: sin firma PNG`);
  let at = 8;
  const idat = [];
  let ihdr;
  let ended = false;
  while (at + 12 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') ihdr = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9] };
    if (type === 'IDAT') idat.push(data);
    if (type === 'IEND') ended = true;
    at += 12 + length;
  }
  assert(ended && at === bytes.length, `${what}: el archivo está cortado`);
  assert(ihdr.width === width && ihdr.height === height && ihdr.depth === 8, `${what}: ${JSON.stringify(ihdr)}`);
  const channels = { 2: 3, 6: 4 }[ihdr.colour];
  const rows = zlib.inflateSync(Buffer.concat(idat));
  assert(rows.length === height * (1 + width * channels), `${what}: ${rows.length} bytes de filas`);
}

/** Makes the page answer the shell's next save dialogs with `answer`, counting the dialogs. */
function answerSave(page, answer) {
  return page(
    `(() => {
       window.__saveAnswer = arguments[0];
       if (!window.__saveStub) {
         window.__saveStub = true;
         window.__saveCount = 0;
         const original = window.fetch;
         window.fetch = (url, init) => {
           if (decodeURIComponent(String(url)).endsWith('plugin:dialog|save')) {
             window.__saveCount++;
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

/**
 * Draws in the page the figure of a picture as the page draws figures
 * outside the shell (the picture, each detection outlined over a dark halo,
 * the legend of counts at the top left) and compares it with a figure's
 * PNG: its size, the mean difference per channel and the pixels where a
 * channel differs by more than 48.
 */
const COMPARE = `(async ([picture, figure, detections, labels]) => {
  const bitmap = async (base64) => createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
  const source = await bitmap(picture);
  const made = await bitmap(figure);
  const w = source.width, h = source.height;
  const c = document.createElement('canvas'); c.width = w; c.height = h;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(source, 0, 0);
  const longest = Math.max(w, h);
  const lineWidth = Math.max(1.5, Math.round(longest / 700));
  const F = Math.max(10, Math.round(longest / 90));
  for (const d of detections) {
    g.beginPath();
    g.ellipse(d.x * w + (d.w * w) / 2, d.y * h + (d.h * h) / 2, (d.w * w) / 2, (d.h * h) / 2, 0, 0, 2 * Math.PI);
    g.strokeStyle = 'rgba(0,0,0,.6)'; g.lineWidth = lineWidth + 2; g.stroke();
    g.strokeStyle = labels.find((l) => l.id === d.labelId).color; g.lineWidth = lineWidth; g.stroke();
  }
  const entries = labels.map((l) => ({ color: l.color, text: l.name + ': ' + detections.filter((d) => d.labelId === l.id).length })).filter((e) => !e.text.endsWith(': 0'));
  const font = '600 ' + F + 'px "IBM Plex Sans", sans-serif';
  await document.fonts.load(font);
  const p = Math.round(0.6 * F), t = Math.round(1.45 * F);
  g.font = font;
  const widest = Math.max(...entries.map((e) => g.measureText(e.text).width));
  g.fillStyle = 'rgba(0,0,0,.65)'; g.fillRect(p, p, widest + 3 * p + F, t * entries.length + 2 * p);
  g.textBaseline = 'top';
  entries.forEach((e, i) => {
    const y = 2 * p + i * t;
    g.fillStyle = e.color; g.fillRect(2 * p, y + (t - F) / 2, 0.8 * F, 0.8 * F);
    g.fillStyle = '#ffffff'; g.fillText(e.text, 2 * p + 1.2 * F, y + (t - F) / 2 - 0.1 * F);
  });
  const expected = g.getImageData(0, 0, w, h).data;
  const m = document.createElement('canvas'); m.width = made.width; m.height = made.height;
  const mg = m.getContext('2d', { willReadFrequently: true });
  mg.drawImage(made, 0, 0);
  if (made.width !== w || made.height !== h) return { width: made.width, height: made.height };
  const got = mg.getImageData(0, 0, w, h).data;
  let sum = 0, far = 0;
  for (let i = 0; i < got.length; i += 4) {
    let most = 0;
    for (let k = 0; k < 3; k++) { const d = Math.abs(got[i + k] - expected[i + k]); sum += d; most = Math.max(most, d); }
    if (most > 48) far++;
  }
  return { width: w, height: h, pixels: w * h, mean: sum / (w * h * 3), far };
})(arguments[0]).catch((e) => ({ error: String(e) }))`;

let session;
try {
  const sandbox = makeSandbox();
  if (process.env.QUORVEL_E2E_TEST_BINARY) useBinary(sandbox, path.resolve(process.env.QUORVEL_E2E_TEST_BINARY));
  else if (!fs.existsSync(path.join(root, 'build/bin/quorvel'))) throw new Error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
  const projectDir = path.join(sandbox.home, 'Documents/Quorvel', PROJECT_ID);
  fs.mkdirSync(path.join(projectDir, 'images'), { recursive: true });
  fs.writeFileSync(path.join(projectDir, 'project.json'), JSON.stringify(projectDocument(Object.keys(SIZES))));
  const out = path.join(sandbox.home, 'Figuras');
  fs.mkdirSync(out);

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const toasts = () => page("Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent)");

  const pictures = {};
  await check('the stored images are made and the results tab opens', async () => {
    // The pictures are drawn by the page (a gradient and some discs) and
    // stored before the project opens.
    for (const [id, [width, height]] of Object.entries(SIZES)) {
      const base64 = await page(
        `(async () => {
           const [w, h] = arguments[0];
           const c = document.createElement('canvas'); c.width = w; c.height = h;
           const g = c.getContext('2d');
           const grad = g.createLinearGradient(0, 0, w, h); grad.addColorStop(0, '#203040'); grad.addColorStop(1, '#c0d0a0');
           g.fillStyle = grad; g.fillRect(0, 0, w, h);
           g.fillStyle = '#f0e0ff'; for (let i = 0; i < 12; i++) { g.beginPath(); g.arc((i * 97) % w, (i * 61) % h, 20, 0, 7); g.fill(); }
           const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
           const bytes = new Uint8Array(await blob.arrayBuffer());
           let s = ''; for (const b of bytes) s += String.fromCharCode(b);
           return btoa(s);
         })()`,
        [[width, height]],
      );
      pictures[id] = base64;
      fs.writeFileSync(path.join(projectDir, 'images', `${id}.png`), Buffer.from(base64, 'base64'));
    }
    await signInLocally(session);
    await waitFor(() => page("(document.querySelector('tr.clickable')?.click(), !!document.querySelector('nav'))"), 10000, 'el proyecto');
    await waitFor(() => page("__t.click('Resultados', 'nav')"), 10000, 'la pestaña Resultados');
    await waitFor(() => page("!!__t.button('Exportar')"), 10000, 'el botón Exportar');
  });

  const exportFigures = async (file) => {
    await answerSave(page, file);
    const dialogsBefore = await page('window.__saveCount');
    const before = (await toasts()).filter((t) => t === 'Imágenes exportadas').length;
    await waitFor(() => page("__t.click('Exportar')"), 10000, 'el botón Exportar habilitado');
    await waitFor(() => page("!!document.querySelector('[role=menu]')"), 5000, 'el menú de exportación');
    const chosen = await page(
      "(() => { const item = Array.from(document.querySelectorAll('[role=menuitem]')).find((b) => b.textContent.startsWith('Imágenes con detecciones')); item?.click(); return !!item; })()",
    );
    assert(chosen, 'no está el formato de figuras');
    await waitFor(async () => (await toasts()).filter((t) => t === 'Imágenes exportadas').length > before, 60000, 'el aviso Imágenes exportadas');
    assert((await page('window.__saveCount')) === dialogsBefore + 1, 'un solo diálogo de guardado');
  };

  await check('three figures are saved in one ZIP, each a whole PNG of its image', async () => {
    const file = path.join(out, 'Figuras - Lote 1 - imágenes.zip');
    await exportFigures(file);
    const entries = unzipSync(new Uint8Array(fs.readFileSync(file)));
    const names = Object.keys(entries).sort();
    assert(names.join('|') === 'campo 1_detecciones.png|campo 2_detecciones.png|campo 3_detecciones.png', `entradas ${names}`);
    checkPng(Buffer.from(entries['campo 1_detecciones.png']), SIZES.img_a, 'campo 1');
    checkPng(Buffer.from(entries['campo 2_detecciones.png']), SIZES.img_b, 'campo 2');
    checkPng(Buffer.from(entries['campo 3_detecciones.png']), SIZES.img_c, 'campo 3');
    const document = projectDocument(Object.keys(SIZES));
    for (const [id, entry] of [['img_a', 'campo 1'], ['img_b', 'campo 2'], ['img_c', 'campo 3']]) {
      const image = document.analyses[0].images.find((i) => i.id === id);
      const differs = await page(COMPARE, [[pictures[id], Buffer.from(entries[`${entry}_detecciones.png`]).toString('base64'), image.detections, document.labels]]);
      assert(!differs.error, `${entry}: ${differs.error}`);
      assert(differs.width === SIZES[id][0] && differs.height === SIZES[id][1], `${entry}: ${differs.width} × ${differs.height}`);
      // Antialiased edges may round differently off the page; nothing else may change.
      assert(differs.mean < 0.25 && differs.far / differs.pixels < 0.0005, `${entry}: diferencia media ${differs.mean}, ${differs.far} píxeles lejos`);
    }
  });

  await check('a cancelled dialog composes and writes nothing', async () => {
    const before = fs.readdirSync(out).length;
    await answerSave(page, null);
    await waitFor(() => page("__t.click('Exportar')"), 10000, 'el botón Exportar');
    await waitFor(() => page("!!document.querySelector('[role=menu]')"), 5000, 'el menú');
    await page("Array.from(document.querySelectorAll('[role=menuitem]')).find((b) => b.textContent.startsWith('Imágenes con detecciones')).click()");
    await waitFor(() => page("!!__t.button('Exportar') && !__t.button('Exportar').disabled"), 10000, 'el botón libre');
    assert(fs.readdirSync(out).length === before, 'se escribió un archivo');
  });
} catch (err) {
  fail('set-up', err);
} finally {
  await session?.close();
}
finish();

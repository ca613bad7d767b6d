// Image import in the real desktop window: a 16-bit three-channel Deflate
// TIFF of 4096 × 3072 pixels, written by libtiff's own tools, is picked
// through the open dialog of the training tab (the dialog's call answers the
// file's path; the import after it is real). The backend decodes it and
// writes the stored PNG; the test checks that PNG on disk (size, colour
// type), the image's record in project.json, and that the picture reaches the
// canvas from its display version, without the whole stored picture being
// read, while the page keeps turning (a task loop measures the gaps: printed
// for the record, and only a hang of seconds fails; how long the main thread
// may be held is the tiff-import benchmark's to judge). A file of another
// type picked beside it gets its own error line. Screenshots of the tab in
// both themes.
// Needs libtiff-tools (raw2tiff, tiffcp) and the release build.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/imageImport.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { createProfileAndProject, makeSandbox, readProject, requireBinary, SCRIPT_HELPERS, startDriver, waitFor, waitForProjectId } from './driver.mjs';
import { WATCH_MAIN_THREAD } from './testBuild.mjs';

const WIDTH = 4096;
const HEIGHT = 3072;
// A main thread held this long is a hang, whatever the machine's load.
// A main-thread gap this long is a hang, however loaded the machine (the
// figures themselves are the import benchmarks's).
const HANG_MS = 20000;

let current = null;
const { check, fail, finish } = createRunner({
  describeFailure: () => page(current, `return JSON.stringify({ heading: document.querySelector('h1')?.textContent, toasts: toasts() });`),
});

const HELPERS = SCRIPT_HELPERS;

function page(session, body, args) {
  return session.execute(`${HELPERS}\n${body}`, args);
}

/** Ramps and a checker pattern per channel over 12 bits, as 16-bit samples; written by raw2tiff, deflated by tiffcp. */
function writeTiff(dir) {
  const samples = new Uint16Array(WIDTH * HEIGHT * 3);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const o = (y * WIDTH + x) * 3;
      samples[o] = Math.floor((x * 4095) / (WIDTH - 1));
      samples[o + 1] = Math.floor((y * 4095) / (HEIGHT - 1));
      samples[o + 2] = ((x >> 6) + (y >> 6)) % 2 ? 3000 : 200;
    }
  }
  const raw = path.join(dir, 'muestra.raw');
  const plain = path.join(dir, 'plano.tif');
  const tiff = path.join(dir, 'pozo B3.tif');
  fs.writeFileSync(raw, Buffer.from(samples.buffer));
  execFileSync('raw2tiff', ['-w', String(WIDTH), '-l', String(HEIGHT), '-b', '3', '-d', 'short', '-L', '-p', 'rgb', '-c', 'none', raw, plain]);
  execFileSync('tiffcp', ['-c', 'zip:2', plain, tiff]);
  fs.rmSync(raw);
  fs.rmSync(plain);
  return tiff;
}

/** Width, height, bit depth and colour type from a PNG's header. */
function pngHeader(file) {
  const b = fs.readFileSync(file);
  assert(b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), 'no es un PNG');
  assert(b.toString('ascii', 12, 16) === 'IHDR', 'falta IHDR');
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20), bitDepth: b[24], colourType: b[25], size: b.length };
}

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const tiff = writeTiff(sandbox.dir);
  const notes = path.join(sandbox.dir, 'notas.txt');
  fs.writeFileSync(notes, 'no es una imagen');
  const session = await startDriver(sandbox);
  current = session;
  let projectId = '';
  try {
    await createProfileAndProject(session, { name: 'Importación TIFF', description: 'Campo de 4096 × 3072, 16 bits' });
    projectId = await waitForProjectId(projectsDir, 'Importación TIFF');

    await check('a 16-bit three-channel TIFF picked in the dialog is stored by the backend while the page keeps running', async () => {
      await page(session, `click('button', 'Entrenamiento'); return true;`);
      await waitFor(() => page(session, `return !!document.querySelector('.dropzone');`), 10000, 'la zona de importación');
      // The native dialog cannot be driven from WebDriver: its call answers the two paths.
      await page(
        session,
        WATCH_MAIN_THREAD,
        [[tiff, notes]],
      );
      // When the canvas first shows the picture, and which one it shows.
      await page(
        session,
        `const watch = window.__watch;
        const seen = new MutationObserver(() => {
          const shown = document.querySelector('.annotate-canvas .image-canvas')?.dataset.shown;
          if (watch.pictureAt !== undefined || !shown) return;
          watch.pictureAt = Math.round(performance.now() - watch.t0);
          watch.shown = shown;
          seen.disconnect();
        });
        seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-shown'] });
        return true;`,
      );
      const started = Date.now();
      await page(session, `document.querySelector('.dropzone').click(); return true;`);
      const doc = await waitFor(
        () => {
          const d = readProject(projectsDir, projectId);
          return d?.trainingImages?.length === 1 ? d : null;
        },
        120000,
        'la imagen en project.json',
      );
      const elapsed = Date.now() - started;
      // The picture is shown after the import.
      await waitFor(() => page(session, `return !!document.querySelector('.annotate-canvas .image-canvas[data-shown]');`), 20000, 'la imagen en el lienzo');
      // The display version is read after the screen version: wait for its read rather than a while.
      await waitFor(() => page(session, `return window.__watch.calls.filter((c) => c.name === 'read_thumbnail').length >= 3;`), 20000, 'la versión de pantalla');
      const watch = await page(session, `window.__watch.stop = true; return window.__watch;`);
      const names = watch.calls.map((c) => c.name);
      const command = watch.calls.find((c) => c.name === 'import_image');
      // Frames are counted for the record only: under Xvfb WebKitGTK paces them irregularly.
      console.log(`  import_image answered in ${command ? command.answered - command.at : '?'} ms; record in project.json after ${elapsed} ms; ${watch.frames} frames`);
      console.log(`  main-thread gaps over 50 ms [at, ms]: ${JSON.stringify(watch.gaps)}; picture on the canvas at ${watch.pictureAt} ms; commands ${JSON.stringify(watch.calls)}`);
      // The file went to the backend by its path: the page neither read nor wrote its bytes.
      assert(names.filter((n) => n === 'import_image').length === 1, `comandos: ${names.join(', ')}`);
      assert(!names.includes('read_local_file') && !names.includes('write_image') && !names.includes('decode_raw'), `comandos: ${names.join(', ')}`);
      // The canvas shows first the version of its own size, read from the
      // backend; the display version follows (three reads with the list's
      // thumbnail), and the whole stored picture is not read for a fitted view.
      assert(watch.pictureAt !== undefined && watch.shown === 'screen', `la imagen en el lienzo: ${watch.shown}`);
      assert(names.filter((n) => n === 'read_thumbnail').length === 3, `comandos: ${names.join(', ')}`);
      // Drawn by the picture worker, not decoded in an image element on the page.
      const drawn = await page(session, `return { canvas: !!document.querySelector('.annotate-canvas .image-canvas-picture'), img: !!document.querySelector('.annotate-canvas img') };`);
      assert(drawn.canvas && !drawn.img, JSON.stringify(drawn));
      assert(!names.includes('read_image'), `comandos: ${names.join(', ')}`);
      // The page kept turning all along.
      const longest = Math.max(0, ...watch.gaps.map(([, ms]) => ms));
      assert(longest < HANG_MS, `el hilo principal se detuvo ${longest} ms durante la importación`);

      const record = doc.trainingImages[0];
      assert(record.name === 'pozo B3.tif' && record.format === 'tif', JSON.stringify(record));
      assert(record.width === WIDTH && record.height === HEIGHT && record.bitDepth === 16 && record.channels === 3, JSON.stringify(record));
      assert(!('channelNames' in record) && !('pixelSizeUm' in record), JSON.stringify(record));
      const stored = path.join(projectsDir, projectId, 'images', `${record.id}.png`);
      assert(fs.existsSync(stored), `falta ${stored}`);
      const header = pngHeader(stored);
      assert(header.width === WIDTH && header.height === HEIGHT, `PNG ${header.width}×${header.height}`);
      assert(header.bitDepth === 8 && header.colourType === 2, `PNG de ${header.bitDepth} bits, tipo de color ${header.colourType} (se esperaba RGB)`);
    });

    await check('zoomed in past the display version, the canvas reads and shows the whole picture', async () => {
      for (let i = 0; i < 7; i++) await page(session, `document.querySelector('.annotate-canvas button[title="Acercar (+)"]').click(); return true;`);
      const shown = await waitFor(
        () => page(session, `const s = document.querySelector('.annotate-canvas .image-canvas')?.dataset.shown; return s === 'full' ? s : '';`),
        30000,
        'la imagen entera en el lienzo',
      );
      const names = await page(session, `return window.__watch.calls.map((c) => c.name);`);
      assert(shown === 'full' && names.filter((n) => n === 'read_image').length === 1, `comandos: ${names.join(', ')}`);
    });

    await check('the file of another type picked beside it gets its own line', async () => {
      const shown = await waitFor(
        () => page(session, `return toasts().find((t) => t.includes('notas.txt')) ?? '';`),
        10000,
        'el aviso del archivo rechazado',
      );
      assert(shown.includes('notas.txt: Tipo de archivo no admitido'), shown);
    });

    await check('the training tab after the import, in both themes', async () => {
      await page(session, `document.querySelector('.annotate-canvas button[title="Ajustar a la ventana (0)"]').click(); return true;`);
      for (const theme of ['dark', 'light']) {
        await page(session, `document.documentElement.setAttribute('data-theme', '${theme}'); return true;`);
        await new Promise((r) => setTimeout(r, 400));
        const file = path.join(root, `e2e/.artifacts/desktop-image-import-${theme}.png`);
        await session.screenshot(file);
        // Fitted, the picture is drawn from the display version shrunk: its
        // ramps and checks show, not one averaged colour.
        const colours = await pictureColours(session, fs.readFileSync(file));
        assert(colours > 200, `colores distintos en el lienzo: ${colours}`);
      }
    });

    await check('display adjustments apply to the picture the canvas draws', async () => {
      await page(session, `document.querySelector('.annotate-canvas-panel button[title="Brillo, contraste y canales (B)"]').click(); return true;`);
      await waitFor(() => page(session, `return !!Array.from(document.querySelectorAll('label')).find((l) => l.textContent.trim() === 'Invertir');`), 5000, 'el panel de ajustes');
      await page(session, `Array.from(document.querySelectorAll('label')).find((l) => l.textContent.trim() === 'Invertir').click(); return true;`);
      const filter = await waitFor(
        () => page(session, `const c = document.querySelector('.annotate-canvas .image-canvas-picture'); const f = c && getComputedStyle(c).filter; return f && f.startsWith('url(') ? f : '';`),
        5000,
        'el filtro en el lienzo de la imagen',
      ).catch(async (err) => {
        console.log(await page(session, `const c = document.querySelector('.annotate-canvas .image-canvas-picture'); return JSON.stringify({ c: !!c, style: c && c.style.filter, computed: c && getComputedStyle(c).filter, inv: Array.from(document.querySelectorAll('input[type=checkbox]')).map((i) => i.checked), img: !!document.querySelector('.annotate-canvas img') });`));
        throw err;
      });
      assert(filter.includes('#disp-'), filter);
      await new Promise((r) => setTimeout(r, 400));
      await session.screenshot(path.join(root, 'e2e/.artifacts/desktop-image-import-inverted.png'));
    });
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
  finish();
}

/** How many distinct colours the screenshot `png` shows in the middle of the annotation canvas (its central half, which the fitted picture covers and no control overlaps). */
async function pictureColours(session, png) {
  const rect = await page(session, `const r = document.querySelector('.annotate-canvas .image-canvas').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height, dpr: devicePixelRatio };`);
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [b64, r] = arguments;
     const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
     createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((bmp) => {
       const c = new OffscreenCanvas(bmp.width, bmp.height);
       const g = c.getContext('2d');
       g.drawImage(bmp, 0, 0);
       const d = g.getImageData(Math.floor((r.x + r.w / 4) * r.dpr), Math.floor((r.y + r.h / 4) * r.dpr), Math.floor((r.w / 2) * r.dpr), Math.floor((r.h / 2) * r.dpr)).data;
       const seen = new Set();
       for (let i = 0; i < d.length; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
       done(seen.size);
     }, (e) => done(String(e)));`,
    [png.toString('base64'), rect],
  );
}

main().catch((err) => {
  console.error(err);
  fail('the run', err);
  finish();
});

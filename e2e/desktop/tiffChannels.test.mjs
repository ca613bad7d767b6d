// 8-bit TIFFs with several samples in the real desktop window: one with
// three grey samples per pixel (black is zero) and one RGB with an
// unassociated alpha, written by libtiff's own tools, are picked through the
// open dialog of the training tab (the dialog's call answers their paths; the
// import after it is real). Each is stored as an RGB PNG with its samples
// unchanged, and "Ajustes" shows its three channels, not one grey
// intensity. Screenshots of "Ajustes" over each picture in both themes.
// Needs libtiff-tools (raw2tiff, tiffset) and the release build.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/tiffChannels.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { assert, createRunner, root } from '../harness.mjs';
import { createProfileAndProject, makeSandbox, readProject, requireBinary, SCRIPT_HELPERS, startDriver, waitFor, waitForProjectId } from './driver.mjs';
import { answerFileDialog, shotsInBothThemes } from './testBuild.mjs';

const WIDTH = 96;
const HEIGHT = 64;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let current = null;
const { check, fail, finish } = createRunner({
  describeFailure: () => page(current, `return JSON.stringify({ heading: document.querySelector('h1')?.textContent, toasts: toasts() });`),
});

const HELPERS = SCRIPT_HELPERS;

function page(session, body, args) {
  return session.execute(`${HELPERS}\n${body}`, args);
}

// Sample k of pixel (x, y): three distinct ramps, so that a lost or mixed channel shows.
const SAMPLE = [(x) => (x * 8) % 256, (x, y) => 40 + ((y * 3) % 200), (x, y) => ((x + y) * 5) % 256];
// The alpha of the RGBA file: half transparent, or wholly so on every other row.
const ALPHA = (x, y) => (y % 2 ? 0 : 128);

/** The two files: raw samples through raw2tiff; the alpha marked unassociated with tiffset. */
function writeTiffs(dir) {
  const files = {};
  for (const [name, samples, photometric] of [
    ['tres grises.tif', 3, 'minisblack'],
    ['color con alfa.tif', 4, 'rgb'],
  ]) {
    const raw = Buffer.alloc(WIDTH * HEIGHT * samples);
    for (let y = 0; y < HEIGHT; y++)
      for (let x = 0; x < WIDTH; x++)
        for (let k = 0; k < samples; k++) raw[(y * WIDTH + x) * samples + k] = k < 3 ? SAMPLE[k](x, y) : ALPHA(x, y);
    const rawFile = path.join(dir, `${samples}.raw`);
    const tiff = path.join(dir, name);
    fs.writeFileSync(rawFile, raw);
    execFileSync('raw2tiff', ['-w', String(WIDTH), '-l', String(HEIGHT), '-b', String(samples), '-d', 'byte', '-p', photometric, '-c', 'lzw', rawFile, tiff], { stdio: 'ignore' });
    if (samples === 4) execFileSync('tiffset', ['-s', '338', '1', '2', tiff], { stdio: 'ignore' });
    fs.rmSync(rawFile);
    files[name] = tiff;
  }
  return files;
}

/** An 8-bit RGB PNG's pixels (colour type 2, no interlace), filters undone. */
function readRgbPng(file) {
  const b = fs.readFileSync(file);
  const width = b.readUInt32BE(16);
  const height = b.readUInt32BE(20);
  const bitDepth = b[24];
  const colourType = b[25];
  assert(bitDepth === 8 && colourType === 2, `PNG de ${bitDepth} bits, tipo de color ${colourType} (se esperaba RGB)`);
  const chunks = [];
  for (let at = 8; at < b.length; ) {
    const length = b.readUInt32BE(at);
    const type = b.toString('ascii', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(b.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const data = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * 3;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = data[y * (stride + 1)];
    const row = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= 3 ? out[y * stride + i - 3] : 0;
      const up = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= 3 && y > 0 ? out[(y - 1) * stride + i - 3] : 0;
      const p = a + up - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      const predicted = [0, a, up, (a + up) >> 1, paeth][filter];
      out[y * stride + i] = (row[i] + predicted) & 0xff;
    }
  }
  return { width, height, pixels: out };
}

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const files = writeTiffs(sandbox.dir);
  const session = await startDriver(sandbox);
  current = session;
  const shots = path.join(root, 'e2e/.artifacts');
  fs.mkdirSync(shots, { recursive: true });
  let doc = null;
  let projectId = '';
  try {
    await createProfileAndProject(session, { name: 'Canales de 8 bits', description: 'TIFF de tres muestras y con alfa' });
    projectId = await waitForProjectId(projectsDir, 'Canales de 8 bits');

    await check('both files picked in the dialog are stored as RGB pictures with their samples unchanged', async () => {
      await page(session, `click('button', 'Entrenamiento'); return true;`);
      await waitFor(() => page(session, `return !!document.querySelector('.dropzone');`), 10000, 'la zona de importación');
      await answerFileDialog(session, Object.values(files));
      await page(session, `document.querySelector('.dropzone').click(); return true;`);
      doc = await waitFor(
        () => {
          const d = readProject(projectsDir, projectId);
          return d?.trainingImages?.length === 2 ? d : null;
        },
        30000,
        'las imágenes en project.json',
      );
      for (const record of doc.trainingImages) {
        const samples = record.name === 'tres grises.tif' ? 3 : 4;
        assert(record.bitDepth === 8 && record.channels === samples, JSON.stringify(record));
        const png = readRgbPng(path.join(projectsDir, projectId, 'images', `${record.id}.png`));
        assert(png.width === WIDTH && png.height === HEIGHT, `${record.name}: PNG ${png.width}×${png.height}`);
        for (let y = 0; y < HEIGHT; y++)
          for (let x = 0; x < WIDTH; x++)
            for (let k = 0; k < 3; k++) {
              const got = png.pixels[(y * WIDTH + x) * 3 + k];
              assert(got === SAMPLE[k](x, y), `${record.name}: píxel ${x},${y} canal ${k + 1} vale ${got}, se esperaba ${SAMPLE[k](x, y)}`);
            }
      }
    });

    await check('"Ajustes" shows the three channels of each picture, not one grey intensity', async () => {
      for (const record of doc.trainingImages) {
        await page(
          session,
          `const row = [...document.querySelectorAll('.training-images .list-row')].find((r) => r.textContent.includes(arguments[0]));
           row.click();
           return true;`,
          [record.name],
        );
        await waitFor(() => page(session, `return !!document.querySelector('.annotate-canvas .image-canvas[data-shown]');`), 20000, 'la imagen en el lienzo');
        await page(session, `[...document.querySelectorAll('button.disp-button')][0].click(); return true;`);
        const rows = await waitFor(
          async () => {
            const seen = await page(
              session,
              `const pop = document.querySelector('[role="dialog"][aria-label="Ajustes de imagen"]');
               if (!pop || !pop.textContent.includes('CANALES') && !pop.textContent.includes('INTENSIDAD')) return null;
               return { grey: pop.textContent.includes('Escala de grises'), channels: pop.querySelectorAll('.disp-channel').length, section: pop.textContent.includes('CANALES') };`,
            );
            return seen;
          },
          10000,
          'los ajustes con sus canales',
        );
        assert(!rows.grey && rows.section && rows.channels === 3, `${record.name}: ${JSON.stringify(rows)}`);
        await sleep(300);
        await shotsInBothThemes(session, shots, `desktop-tiff-channels-${record.channels}`);
        await page(session, `[...document.querySelectorAll('button.disp-button')][0].click(); return true;`);
        await waitFor(() => page(session, `return !document.querySelector('[role="dialog"][aria-label="Ajustes de imagen"]');`), 5000, 'los ajustes cerrados');
      }
    });
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
  finish();
}

main().catch((err) => {
  console.error(err);
  fail('the run', err);
  finish();
});

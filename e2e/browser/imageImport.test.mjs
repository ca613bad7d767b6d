// Image import in a plain browser (headless Chromium): bundles a test page
// with the real importImages and browser storage; imports a PNG, a JPEG, a
// WebP and a BMP through the web view's decoder, then reads every stored
// image back and checks its pixels (decode → canvas → PNG → storage). TIFF
// and RAW files, which only the desktop app's backend decodes, are refused
// with their Spanish lines, as is a damaged PNG.
// Run: node e2e/browser/imageImport.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

/** A 24-bit bottom-up BMP. */
function bmp(width, height, pixel) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + row * height;
  const b = Buffer.alloc(size);
  b.write('BM', 0, 'ascii');
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, bl] = pixel(x, height - 1 - y);
      const o = 54 + y * row + x * 3;
      b[o] = bl;
      b[o + 1] = g;
      b[o + 2] = r;
    }
  }
  return b;
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

await runPageTest(runner, 'image import page', async (pages) => {
  const errors = [];
  const page = await pages.load(await pages.browser.newPage(), 'imageImport', { errors, fonts: false });
  await page.waitForFunction(() => document.title === 'listo');

  const pngPixels = [];
  for (let i = 0; i < 6 * 5; i++) pngPixels.push((i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 255);
  const png = await page.evaluate(([w, h, px]) => window.quorvelImport.encodedPicture('image/png', w, h, px), [6, 5, pngPixels]);
  const flat = Array.from({ length: 16 * 16 }, () => [200, 40, 90, 255]).flat();
  const jpeg = await page.evaluate(([px]) => window.quorvelImport.encodedPicture('image/jpeg', 16, 16, px), [flat]);
  const webp = await page.evaluate(([px]) => window.quorvelImport.encodedPicture('image/webp', 16, 16, px), [flat]);
  const bmpBytes = bmp(5, 3, (x, y) => [x * 50, y * 100, 7]);
  // A little-endian TIFF header: only the backend would look further.
  const tiff = Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0]);

  const files = [
    { name: 'muestra.png', base64: png },
    { name: 'canales.tif', base64: b64(tiff) },
    { name: 'foto.JPG', base64: jpeg },
    { name: 'dañado.png', base64: b64(Buffer.from('\x89PNG basura')) },
    { name: 'IMG_0001.CR2', base64: b64(Buffer.from('cámara')) },
    { name: 'foto.webp', base64: webp },
    { name: 'escaneo.bmp', base64: b64(bmpBytes) },
  ];
  const result = await page.evaluate(([f]) => window.quorvelImport.importAll('p_prueba', f), [files]);
  fs.writeFileSync(path.join(artifacts, 'image-import-result.json'), JSON.stringify({ ...result, stored: result.stored.map((s) => ({ ...s, rgba: s.rgba.length })) }, null, 2));
  const byName = Object.fromEntries(result.images.map((img, i) => [img.name, { record: img, stored: result.stored[i] }]));

  await check('import answers four images, three error lines in file order and seven progress calls', async () => {
    assert(JSON.stringify(result.images.map((i) => i.name)) === JSON.stringify(['muestra.png', 'foto.JPG', 'foto.webp', 'escaneo.bmp']), `images: ${result.images.map((i) => i.name).join(', ')}`);
    const expected = [
      'canales.tif: Los archivos TIFF solo se pueden abrir en la app de escritorio',
      'dañado.png: No se pudo leer la imagen: el formato no se reconoce o el archivo está dañado',
      'IMG_0001.CR2: Los archivos RAW solo se pueden abrir en la app de escritorio',
    ];
    assert(JSON.stringify(result.errors) === JSON.stringify(expected), `errors: ${JSON.stringify(result.errors)}`);
    assert(JSON.stringify(result.progress) === JSON.stringify([1, 2, 3, 4, 5, 6, 7].map((n) => [n, 7])), `progress: ${JSON.stringify(result.progress)}`);
    for (const s of result.stored) assert(s.type === 'image/png', `stored type ${s.type}`);
  });

  await check('PNG and BMP are stored pixel for pixel; JPEG and WebP closely', async () => {
    const p = byName['muestra.png'];
    assert(p.record.format === 'png' && p.record.bitDepth === 8 && p.record.channels === undefined, JSON.stringify(p.record));
    assert(JSON.stringify(p.stored.rgba) === JSON.stringify(pngPixels), 'PNG pixels differ');
    const b = byName['escaneo.bmp'];
    assert(b.record.format === 'bmp' && b.stored.width === 5 && b.stored.height === 3, JSON.stringify(b.record));
    for (let y = 0; y < 3; y++) {
      for (let x = 0; x < 5; x++) {
        const o = (y * 5 + x) * 4;
        const got = b.stored.rgba.slice(o, o + 3);
        assert(got[0] === x * 50 && got[1] === y * 100 && got[2] === 7, `BMP (${x},${y}) ${got}`);
      }
    }
    for (const name of ['foto.JPG', 'foto.webp']) {
      const { record, stored } = byName[name];
      assert(record.format === (name.endsWith('JPG') ? 'jpg' : 'webp') && stored.width === 16, JSON.stringify(record));
      const [r, g, bl] = stored.rgba.slice(8 * 16 * 4 + 32, 8 * 16 * 4 + 35);
      assert(Math.abs(r - 200) <= 6 && Math.abs(g - 40) <= 6 && Math.abs(bl - 90) <= 6, `${name} centre ${r},${g},${bl}`);
    }
  });

  await check('nothing in the page failed', async () => {
    assert(errors.length === 0, errors.join(' | '));
  });
});

// Image import in headless Chromium: bundles a test page with the real
// importImages, TIFF decoder and browser storage; imports TIFF files (Deflate
// with predictor 2, 16-bit three-channel; the libtiff-written LZW/JPEG
// big-endian fixture; float with NaN), a PNG, a JPEG, a WebP and a BMP, then
// reads every stored image back and checks its pixels: the real decode →
// canvas → PNG → storage path.
// Run: node e2e/browser/imageImport.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { createServer } from 'vite';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

/** Loads the test-fixture writer (TypeScript) through Vite. */
async function loadWriter() {
  const server = await createServer({
    configFile: false,
    root,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true },
  });
  try {
    return await server.ssrLoadModule('/ui/images/fixtures/writeTiff.ts');
  } finally {
    await server.close();
  }
}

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
  const { writeTiff } = await loadWriter();
  const errors = [];
  const page = await pages.load(await pages.browser.newPage(), 'imageImport', { errors, fonts: false });
  await page.waitForFunction(() => document.title === 'listo', null, { timeout: 10000 });

  // 16-bit three-channel Deflate TIFF with predictor 2: a ramp per channel.
  const W = 64;
  const H = 48;
  const values = [];
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) values.push(x * 1000, y * 1300, 60000 - x * 900);
  const rgbTiff = writeTiff([{ width: W, height: H, bits: 16, samples: 3, values, compression: 'deflate', predictor: 2, pageName: 'rgb' }]);
  const floatValues = Array.from({ length: 16 * 4 }, (_, i) => i / 4);
  floatValues[0] = NaN;
  floatValues[1] = Infinity;
  const floatTiff = writeTiff([{ width: 16, height: 4, bits: 32, format: 3, values: floatValues, compression: 'deflate' }], { bigEndian: true });
  const libtiff = fs.readFileSync(path.join(root, 'ui/images/fixtures/libtiff-lzw-jpeg-mm.tif'));

  const pngPixels = [];
  for (let i = 0; i < 6 * 5; i++) pngPixels.push((i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 255);
  const png = await page.evaluate(([w, h, px]) => window.quorvelImport.encodedPicture('image/png', w, h, px), [6, 5, pngPixels]);
  const flat = Array.from({ length: 16 * 16 }, () => [200, 40, 90, 255]).flat();
  const jpeg = await page.evaluate(([px]) => window.quorvelImport.encodedPicture('image/jpeg', 16, 16, px), [flat]);
  const webp = await page.evaluate(([px]) => window.quorvelImport.encodedPicture('image/webp', 16, 16, px), [flat]);
  const bmpBytes = bmp(5, 3, (x, y) => [x * 50, y * 100, 7]);

  const files = [
    { name: 'canales.tif', base64: b64(rgbTiff) },
    { name: 'libtiff.TIF', base64: b64(libtiff) },
    { name: 'flotante.tiff', base64: b64(floatTiff) },
    { name: 'muestra.png', base64: png },
    { name: 'foto.JPG', base64: jpeg },
    { name: 'dañado.tif', base64: b64(Buffer.from('II*\u0000basura')) },
    { name: 'foto.webp', base64: webp },
    { name: 'escaneo.bmp', base64: b64(bmpBytes) },
  ];
  const result = await page.evaluate(([f]) => window.quorvelImport.importAll('p_prueba', f), [files]);
  fs.writeFileSync(path.join(artifacts, 'image-import-result.json'), JSON.stringify({ ...result, stored: result.stored.map((s) => ({ ...s, rgba: s.rgba.length })) }, null, 2));
  const byName = Object.fromEntries(result.images.map((img, i) => [img.name, { record: img, stored: result.stored[i] }]));

  await check('import answers seven images, one error line and eight progress calls', async () => {
    assert(result.images.length === 7, `images: ${result.images.map((i) => i.name).join(', ')}`);
    assert(result.errors.length === 1 && result.errors[0].startsWith('dañado.tif: '), `errors: ${JSON.stringify(result.errors)}`);
    assert(JSON.stringify(result.progress) === JSON.stringify([1, 2, 3, 4, 5, 6, 7, 8].map((n) => [n, 8])), `progress: ${JSON.stringify(result.progress)}`);
    for (const s of result.stored) assert(s.type === 'image/png', `stored type ${s.type}`);
  });

  await check('a 16-bit Deflate TIFF with predictor 2 is stored as the decoder renders it', async () => {
    const { record, stored } = byName['canales.tif'];
    assert(record.format === 'tif' && record.bitDepth === 16 && record.channels === 3, JSON.stringify(record));
    assert(stored.width === W && stored.height === H, `${stored.width}×${stored.height}`);
    const expected = await page.evaluate(([s]) => window.quorvelImport.decodeTiffPixels(s), [b64(rgbTiff)]);
    let differ = 0;
    for (let i = 0; i < expected.rgba.length; i++) if (expected.rgba[i] !== stored.rgba[i]) differ++;
    assert(differ === 0, `${differ} values differ from the decoder's rendering`);
    // One window over the three planes (top near the red ramp's 63,000):
    // blue's 60,000 at x = 0 comes out just below white.
    const px = (x, y) => stored.rgba.slice((y * W + x) * 4, (y * W + x) * 4 + 4);
    const first = px(0, 0);
    assert(first[0] === 0 && first[1] === 0 && first[2] >= 235 && first[2] <= 245 && first[3] === 255, `pixel (0,0) ${first}`);
    const last = px(W - 1, H - 1);
    assert(last[0] >= 250 && last[1] > 240 && last[2] < 20, `pixel (63,47) ${last}`);
  });

  await check('the libtiff file (big-endian LZW with predictor 2) decodes in the bundled page', async () => {
    const { record, stored } = byName['libtiff.TIF'];
    assert(record.format === 'tif' && record.bitDepth === 16 && record.width === 16 && record.height === 8, JSON.stringify(record));
    const row = [];
    for (let x = 0; x < 16; x++) row.push(stored.rgba[x * 4]);
    assert(row[0] === 0 && row[15] >= 240, `first row ${row}`);
    assert(row.every((v, i) => i === 0 || v >= row[i - 1]), `first row not rising: ${row}`);
  });

  await check('a float TIFF shows NaN at the low end and +Infinity at the high end', async () => {
    const { record, stored } = byName['flotante.tiff'];
    assert(record.bitDepth === 32 && record.channels === 1, JSON.stringify(record));
    const reds = [];
    for (let i = 0; i < 16 * 4; i++) reds.push(stored.rgba[i * 4]);
    assert(reds[0] === 0 && reds[1] === 255, `NaN → ${reds[0]}, +Inf → ${reds[1]}`);
    assert(reds[2] === 0 && reds[63] === 255, `ends ${reds[2]}, ${reds[63]}`);
    assert(reds[32] > 100 && reds[32] < 160, `middle ${reds[32]}`);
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

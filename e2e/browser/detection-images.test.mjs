// The images that detection sends to the AI, made in a real web view,
// headless Chromium (whole images, tiles and example crops by the
// request-image workers, the numbered candidate overlay by the page's
// canvas): all are JPEG, at most 1536 px on the longer side,
// cut from the right region, with display adjustments applied when asked.
// The interface modules are served by Vite's dev server on 127.0.0.1 and
// the stored images live in the browser-mode image store.
// Run: node e2e/browser/detection-images.test.mjs
import path from 'node:path';
import { createServer } from 'vite';
import { assert, createRunner, launchChromium, root } from '../harness.mjs';

const runner = createRunner();

// An empty page of the dev server's origin (ahead of its page fallback, so
// the application itself never starts) from which the modules are imported.
const blankPage = {
  name: 'blank-page',
  configureServer(devServer) {
    devServer.middlewares.use('/__blank', (_req, res) => {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end('<!doctype html><html lang="es"><head><meta charset="utf-8"><title>detección</title></head><body></body></html>');
    });
  },
};
const server = await createServer({
  configFile: path.join(root, 'vite.config.ts'),
  logLevel: 'error',
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  optimizeDeps: { noDiscovery: true },
  plugins: [blankPage],
});
await server.listen();
const base = server.resolvedUrls.local[0].replace(/\/$/, '');

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${base}/__blank`);

  // A 3000 x 2000 black photo with a white disc centred at (600, 500) and a
  // grey square at (2400, 1500); stored as project p_1, image img_1, and a
  // 400 x 300 training image img_t.
  await page.evaluate(async () => {
    const { storageService } = await import('/shell/services.ts');
    const make = async (w, h, draw) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, w, h);
      draw(ctx);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      return new Uint8Array(await blob.arrayBuffer());
    };
    const photo = await make(3000, 2000, (ctx) => {
      ctx.fillStyle = '#fff';
      ctx.beginPath();
      ctx.arc(600, 500, 150, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#808080';
      ctx.fillRect(2300, 1400, 200, 200);
    });
    await storageService.writeImage('navegador://Quorvel', 'p_1', 'img_1', photo);
    const small = await make(400, 300, (ctx) => {
      ctx.fillStyle = '#fff';
      ctx.fillRect(100, 100, 10, 10);
    });
    await storageService.writeImage('navegador://Quorvel', 'p_1', 'img_t', small);
  });

  // Decodes a Base64 JPEG in the page: its size and the grey level at points
  // given as fractions of the image.
  const inspect = (base64, points = []) =>
    page.evaluate(
      async ([b64, pts]) => {
        const img = new Image();
        img.src = `data:image/jpeg;base64,${b64}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const levels = pts.map(([fx, fy]) => {
          const d = ctx.getImageData(Math.floor(fx * canvas.width), Math.floor(fy * canvas.height), 1, 1).data;
          return [d[0], d[1], d[2]];
        });
        return { jpeg: b64.startsWith('/9j/'), width: img.naturalWidth, height: img.naturalHeight, levels };
      },
      [base64, points],
    );

  await runner.check('a whole image is sent as 1536 x 1024 JPEG with the disc in place', async () => {
    const sent = await page.evaluate(async () => (await import('/detection/requests.ts')).encodeImageForAI('p_1', 'img_1'));
    assert(sent.mime === 'image/jpeg', `mime ${sent.mime}`);
    const info = await inspect(sent.base64, [
      [0.2, 0.25],
      [0.02, 0.02],
    ]);
    assert(info.jpeg, 'not a JPEG stream');
    assert(info.width === 1536 && info.height === 1024, `size ${info.width} x ${info.height}`);
    assert(info.levels[0][0] > 230, `disc centre ${info.levels[0]}`);
    assert(info.levels[1][0] < 25, `background ${info.levels[1]}`);
  });

  await runner.check('a tile is cut from the full-resolution image', async () => {
    const sent = await page.evaluate(async () =>
      (await import('/detection/requests.ts')).encodeTileForAI('p_1', 'img_1', { x: 1500, y: 0, w: 1500, h: 2000 }),
    );
    // The grey square's centre (2400, 1500) lies at (0.6, 0.75) of the tile.
    const info = await inspect(sent.base64, [
      [0.6, 0.75],
      [0.1, 0.25],
    ]);
    assert(info.jpeg && info.width === 1152 && info.height === 1536, `size ${info.width} x ${info.height}`);
    assert(Math.abs(info.levels[0][0] - 128) < 20, `square ${info.levels[0]}`);
    assert(info.levels[1][0] < 25, `left part ${info.levels[1]}`);
  });

  await runner.check('display adjustments reach the AI image when asked', async () => {
    const sent = await page.evaluate(async () =>
      (await import('/detection/requests.ts')).encodeImageForAI('p_1', 'img_1', 1536, { channels: [], lut: null, invert: true, applyToAI: true }),
    );
    const info = await inspect(sent.base64, [
      [0.2, 0.25],
      [0.02, 0.02],
    ]);
    assert(info.levels[0][0] < 25 && info.levels[1][0] > 230, `inverted levels ${JSON.stringify(info.levels)}`);
  });

  await runner.check('example crops are JPEG of the sizes the margins and scaling give', async () => {
    const sizes = await page.evaluate(async () => {
      const { cropExample, splitDataUrl } = await import('/detection/requests.ts');
      const out = [];
      for (const mark of [
        { x: 100 / 400, y: 100 / 300, w: 10 / 400, h: 10 / 300 },
        { x: 0, y: 0, w: 40 / 400, h: 20 / 300 },
        { x: 0.5, y: 0, w: 0.0001, h: 1 },
      ]) {
        out.push(splitDataUrl(await cropExample('p_1', 'img_t', mark)));
      }
      return out;
    });
    const infos = [];
    for (const crop of sizes) infos.push(await inspect(crop.base64, [[0.5, 0.5]]));
    assert(infos.every((i) => i.jpeg), 'a crop is not JPEG');
    assert(infos[0].width === 60 && infos[0].height === 60, `10 px mark: ${infos[0].width} x ${infos[0].height}`);
    assert(infos[0].levels[0][0] > 200, `10 px mark centre ${infos[0].levels[0]}`);
    // A corner mark loses its outer margin: 50 x 25 px grows to 96 x 48.
    assert(infos[1].width === 96 && infos[1].height === 48, `corner mark: ${infos[1].width} x ${infos[1].height}`);
    assert(infos[2].width >= 1 && infos[2].height === 160, `thin mark: ${infos[2].width} x ${infos[2].height}`);
  });

  await runner.check('the candidate overlay draws cyan numbered boxes on the view', async () => {
    const sent = await page.evaluate(async () =>
      (await import('/detection/hybrid.ts')).drawCandidateOverlay('p_1', 'img_1', [{ id: 1, x: 0.15, y: 0.15, w: 0.1, h: 0.2, area: 100 }], {
        x: 0,
        y: 0,
        w: 0.5,
        h: 0.5,
      }),
    );
    // The box's left edge in the view: x 0.3, from y 0.3 to 0.7.
    const info = await inspect(sent.base64, [
      [0.3, 0.5],
      [0.9, 0.9],
    ]);
    assert(info.jpeg && info.width === 1500 && info.height === 1000, `size ${info.width} x ${info.height}`);
    const [r, g, b] = info.levels[0];
    assert(r < 90 && g > 170 && b > 170, `edge colour ${info.levels[0]}`);
  });

  await runner.check('a detection request carries the examples and the image, all JPEG within 1536 px', async () => {
    const parts = await page.evaluate(async () => {
      const { buildDetectionRequest, collectExampleCrops } = await import('/detection/requests.ts');
      const project = {
        id: 'p_1',
        labels: [{ id: 'l_a', name: 'Célula', description: '', color: '#ef4444' }],
        trainingImages: [
          {
            id: 'img_t',
            name: 't.png',
            width: 400,
            height: 300,
            addedAt: 0,
            marks: [{ id: 'm_1', labelId: 'l_a', shape: 'ellipse', x: 0.25, y: 0.33, w: 0.025, h: 0.033 }],
          },
          { id: 'img_missing', name: 'x.png', width: 10, height: 10, addedAt: 0, marks: [{ id: 'm_2', labelId: 'l_a', shape: 'ellipse', x: 0, y: 0, w: 1, h: 1 }] },
        ],
      };
      const crops = await collectExampleCrops(project);
      return buildDetectionRequest(project, 'img_1', 'Sobre', 'Reglas', project.labels, crops, {
        x: 1464,
        y: 0,
        w: 1536,
        h: 1536,
        number: 2,
        count: 4,
        imageW: 3000,
        imageH: 2000,
      });
    });
    const images = parts.filter((p) => p.kind === 'image');
    assert(images.length === 2, `image parts ${images.length}`);
    for (const image of images) {
      const info = await inspect(image.base64);
      assert(image.mime === 'image/jpeg' && info.jpeg, 'not JPEG');
      assert(Math.max(info.width, info.height) <= 1536, `too large: ${info.width} x ${info.height}`);
    }
    assert(parts.some((p) => p.kind === 'text' && p.text.startsWith('La imagen a analizar es el mosaico 2 de 4')), 'no tile note');
  });

  await runner.check('no page errors', async () => {
    assert(errors.length === 0, errors.join(' | '));
  });
} catch (err) {
  runner.fail('detection images', err);
} finally {
  await browser.close();
  await server.close();
}
runner.finish();

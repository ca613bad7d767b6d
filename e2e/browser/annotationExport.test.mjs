// The figure export in headless Chromium: bundles a test page that stores a
// made-up image in the image URL cache, renders a figure with its outlines
// and legend, and reads the PNG back. Saves the figure to e2e/.artifacts/.
// Run: node e2e/browser/annotationExport.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

const LABELS = [
  { id: 'l_linfo', name: 'Linfocito', description: '', color: '#ef4444' },
  { id: 'l_macro', name: 'Macrófago', description: '', color: '#3b82f6' },
];

const near = (pixel, rgb, tolerance = 12) => pixel.every((v, i) => Math.abs(v - rgb[i]) <= tolerance);

const errors = [];
await runPageTest(runner, 'set-up', async (pages) => {
  const page = await pages.load(await pages.browser.newPage({ viewport: { width: 900, height: 700 } }), 'annotationExport', { errors, ready: 'figuresTest', fonts: false });

  await check('figure at natural size with outlines, halo, white for a deleted label and a legend', async () => {
    // 1400 px longest side: line width 2, font 16 px, legend margin 10 and line 23.
    const image = {
      id: 'img_fig',
      name: 'campo.tif',
      width: 1400,
      height: 700,
      shapes: [
        { shape: 'rect', x: 0.5, y: 0.5, w: 0.2, h: 0.2, labelId: 'l_linfo', source: 'ai' },
        { shape: 'ellipse', x: 0.1, y: 0.6, w: 0.2, h: 0.2, labelId: 'l_gone', source: 'ai' },
        { shape: 'rect', x: 0.3, y: 0.1, w: 0.1, h: 0.1, labelId: 'l_linfo', source: 'manual' },
      ],
    };
    const points = [
      [700, 420], // left side of the rectangle: its label's colour
      [701, 420], // just outside it: the dark halo over the grey
      [840, 420], // inside: the picture untouched
      [419, 490], // right end of the ellipse: white, its label is gone
      [12, 12], // legend box
      [25, 30], // legend swatch of Linfocito
      [12, 60], // below the legend (one entry): the picture
    ];
    const result = await page.evaluate(({ image, labels, points }) => window.figuresTest.render(image, labels, points), { image, labels: LABELS, points });
    fs.writeFileSync(path.join(artifacts, 'annotation-export-figure.png'), Buffer.from(result.base64, 'base64'));
    assert(result.signature.join(',') === '137,80,78,71,13,10,26,10', 'not a PNG');
    assert(result.width === 1400 && result.height === 700, `size ${result.width}×${result.height}`);
    const [edge, halo, inside, ellipse, legend, swatch, below] = result.pixels;
    assert(near(edge, [239, 68, 68]), `edge ${edge}`);
    assert(near(halo, [26, 26, 26]), `halo ${halo}`);
    assert(near(inside, [64, 64, 64], 1), `inside ${inside}`);
    assert(near(ellipse, [255, 255, 255], 30), `ellipse ${ellipse}`);
    assert(near(legend, [22, 22, 22], 3), `legend box ${legend}`);
    assert(near(swatch, [239, 68, 68], 3), `swatch ${swatch}`);
    assert(near(below, [64, 64, 64], 1), `below the legend ${below}`);
  });

  await check('a figure without shapes of listed labels has no legend', async () => {
    const image = { id: 'img_plain', name: 'b.png', width: 300, height: 200, shapes: [{ shape: 'rect', x: 0.5, y: 0.5, w: 0.2, h: 0.2, labelId: 'l_gone', source: 'ai' }] };
    const result = await page.evaluate(({ image, labels }) => window.figuresTest.render(image, labels, [[12, 12]]), { image, labels: LABELS });
    assert(near(result.pixels[0], [64, 64, 64], 1), `corner ${result.pixels[0]}`);
    assert(result.width === 300 && result.height === 200, 'size');
  });

  await check('an image that cannot be read fails the figure', async () => {
    const outcome = await page.evaluate(() => window.figuresTest.missing());
    assert(outcome !== 'rendered' && outcome !== '', `outcome ${outcome}`);
  });

  /** A tab of its own with the export button mounted with `mount`'s arguments. */
  const openTab = async (mount) =>
    pages.load(await pages.browser.newPage({ viewport: { width: 900, height: 420 } }), 'annotationExport', { errors, ready: 'figuresTest', mount });

  for (const theme of ['dark', 'light']) {
    await check(`training export button and its menu (${theme})`, async () => {
      const tab = await openTab([theme, false]);
      const button = tab.getByRole('button', { name: 'Exportar ejemplos' });
      assert(await button.isDisabled(), 'enabled without marks');
      await tab.close();

      const page = await openTab([theme, true]);
      await page.getByRole('button', { name: 'Exportar ejemplos' }).click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      const titles = await page.locator('.export-menu-title').allTextContents();
      assert(titles.join('|').toLowerCase() === 'ejemplos de entrenamiento|figuras', `titles ${titles}`);
      const box = await menu.boundingBox();
      const trigger = await page.getByRole('button', { name: 'Exportar ejemplos' }).boundingBox();
      assert(Math.abs(box.x + box.width - (trigger.x + trigger.width)) < 1.5, 'menu not right-aligned with its trigger');
      await page.screenshot({ path: path.join(artifacts, `annotation-export-menu-${theme}.png`) });
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await page.close();
    });
  }

  await check('no page errors', async () => {
    assert(errors.length === 0, errors.join('; '));
  });
});

// The image canvas in headless Chromium, on its own test page (built from
// e2e/pages/ into e2e/.artifacts/pages/, never into the product): the wheel
// zooms about the pointer, a click selects a mark (drawn on the mark layer,
// ringed on top when selected), the rectangle tool draws a new mark and a
// drag moves it, and zooming in renders pixelated. Once per theme, with a
// screenshot of each in e2e/.artifacts/.
// Run: node e2e/browser/canvas.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const IMG_W = 2400;
const IMG_H = 1800;
const runner = createRunner();
const { check } = runner;

async function view(page) {
  return page.evaluate(() => {
    // The picture's box, and the element that shows its pixels.
    const frame = document.querySelector('.image-canvas-frame, .image-canvas-img');
    const shown = document.querySelector('.image-canvas-picture, .image-canvas-img');
    const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(frame?.style.transform ?? '');
    if (!m) return null;
    return { tx: Number(m[1]), ty: Number(m[2]), s: Number(m[3]), rendering: shown?.style.imageRendering };
  });
}

/** The screen point of a box point, from the view the page shows. */
function screenOf(v, fx, fy) {
  return { x: v.tx + fx * IMG_W * v.s, y: v.ty + fy * IMG_H * v.s };
}

async function host(page) {
  return page.evaluate(() => {
    const h = window.__canvasHost;
    return { shapes: h.shapes, selectedId: h.selectedId, created: h.created, committed: h.committed };
  });
}

async function runTheme(pages, theme) {
  const context = await pages.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  const page = await pages.open(context, 'canvas', {
    query: { theme },
    errors,
    before: (tab) => tab.on('console', (msg) => msg.type() === 'error' && errors.push(msg.text())),
    fonts: false,
  });
  await page.waitForFunction(() => window.__canvasHost?.ready === true);
  await page.waitForFunction(() => !!document.querySelector('.image-canvas[data-shown]'));
  const tag = `[${theme}]`;

  await check(`${tag} fits the image and draws the marks on the mark layer`, async () => {
    const v = await view(page);
    // 1280 × 800: s = min(1248 / 2400, 728 / 1800)
    assert(Math.abs(v.s - 728 / 1800) < 1e-5, `scale ${v.s}`);
    // The left edge of m1's outline (box x 0.2, centre y 0.3) on the layer.
    const edge = screenOf(v, 0.2, 0.3);
    const pixel = await page.evaluate(
      ([x, y]) => {
        const canvas = document.querySelector('.image-canvas-marks');
        const dpr = window.devicePixelRatio || 1;
        const r = canvas.getBoundingClientRect();
        return Array.from(canvas.getContext('2d').getImageData(Math.round((x - 1 - r.left) * dpr), Math.round((y - r.top) * dpr), 1, 1).data);
      },
      [edge.x, edge.y],
    );
    // #4d8df5, opaque
    assert(pixel[3] > 200 && pixel[2] > 200 && pixel[0] < 120, `outline pixel ${pixel}`);
  });

  await check(`${tag} the wheel zooms about the pointer`, async () => {
    const before = await view(page);
    const px = 700;
    const py = 420;
    await page.mouse.move(px, py);
    await page.mouse.wheel(0, -240);
    await page.waitForFunction((s) => {
      const t = document.querySelector('.image-canvas-frame, .image-canvas-img')?.style.transform ?? '';
      return !t.includes(`scale(${s})`);
    }, before.s);
    const after = await view(page);
    assert(after.s > before.s, `scale ${before.s} → ${after.s}`);
    const ix0 = (px - before.tx) / before.s;
    const iy0 = (py - before.ty) / before.s;
    const ix1 = (px - after.tx) / after.s;
    const iy1 = (py - after.ty) / after.s;
    assert(Math.abs(ix0 - ix1) < 0.01 && Math.abs(iy0 - iy1) < 0.01, `image point (${ix0}, ${iy0}) → (${ix1}, ${iy1})`);
    await page.keyboard.press('0');
    await page.waitForFunction((s) => document.querySelector('.image-canvas-frame, .image-canvas-img')?.style.transform.includes(`scale(${s})`), before.s);
  });

  await check(`${tag} a click selects the mark under the pointer`, async () => {
    const v = await view(page);
    const c = screenOf(v, 0.6, 0.56); // centre of m2
    await page.mouse.click(c.x, c.y);
    await page.waitForSelector('.image-canvas-selected[data-mark-id="m2"]');
    const h = await host(page);
    assert(h.selectedId === 'm2', `selected ${h.selectedId}`);
    const r = await page.locator('.image-canvas-selected').boundingBox();
    const tl = screenOf(v, 0.55, 0.5);
    assert(Math.abs(r.x - (tl.x - 2)) < 1.5 && Math.abs(r.width - (0.1 * IMG_W * v.s + 4)) < 1.5, `ring ${JSON.stringify(r)}`);
    await page.screenshot({ path: path.join(artifacts, `canvas-${theme}-selected.png`) });
  });

  await check(`${tag} the rectangle tool draws a mark and a drag moves it`, async () => {
    await page.evaluate(() => window.__canvasHost.setTool('rect'));
    const v = await view(page);
    const a = screenOf(v, 0.3, 0.6);
    const b = screenOf(v, 0.4, 0.75);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
    await page.mouse.move(b.x, b.y, { steps: 4 });
    await page.screenshot({ path: path.join(artifacts, `canvas-${theme}-drawing.png`) });
    await page.mouse.up();
    await page.waitForFunction(() => window.__canvasHost.created.length === 1);
    const h = await host(page);
    const box = h.created[0].box;
    const near = (x, y) => Math.abs(x - y) < 2 / (IMG_W * v.s);
    assert(near(box.x, 0.3) && near(box.y, 0.6) && near(box.x + box.w, 0.4) && near(box.y + box.h, 0.75), `box ${JSON.stringify(box)}`);
    assert(h.created[0].shape === 'rect', `shape ${h.created[0].shape}`);
    await page.waitForSelector('.image-canvas-selected[data-mark-id="m4"]');

    await page.evaluate(() => window.__canvasHost.setTool('select'));
    const c = screenOf(v, 0.35, 0.675);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + 60, c.y - 30, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__canvasHost.committed.length === 1);
    const moved = (await host(page)).committed[0];
    assert(moved.id === 'm4', `moved ${moved.id}`);
    assert(Math.abs(moved.box.x - (box.x + 60 / (IMG_W * v.s))) < 1e-6, `moved box ${JSON.stringify(moved.box)}`);
  });

  await check(`${tag} zooming in past 2.5 renders pixelated`, async () => {
    for (let i = 0; i < 10; i++) await page.keyboard.press('+');
    const v = await view(page);
    assert(v.s > 2.5 && v.rendering === 'pixelated', `scale ${v.s}, rendering ${v.rendering}`);
    await page.waitForTimeout(250); // the mark layer redraws sharp once the view rests
    await page.screenshot({ path: path.join(artifacts, `canvas-${theme}-zoomed.png`) });
    await page.keyboard.press('0');
  });

  await check(`${tag} H hides the marks and F fills the window`, async () => {
    await page.keyboard.press('h');
    await page.getByText('Marcas ocultas ·').waitFor();
    const blank = await page.evaluate(() => {
      const canvas = document.querySelector('.image-canvas-marks');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return false;
      return document.querySelector('.image-canvas-selected') === null;
    });
    assert(blank, 'marks still drawn while hidden');
    await page.screenshot({ path: path.join(artifacts, `canvas-${theme}-hidden.png`) });
    await page.keyboard.press('h');
    await page.getByText('Marcas ocultas ·').waitFor({ state: 'detached' });
    await page.getByTitle('Pantalla completa: solo la imagen (F)').click();
    await page.getByTitle('Salir de pantalla completa (F o Esc)').waitFor();
    const fixed = await page.evaluate(() => getComputedStyle(document.querySelector('.image-canvas')).position);
    assert(fixed === 'fixed', `position ${fixed}`);
    await page.keyboard.press('f');
    await page.getByTitle('Pantalla completa: solo la imagen (F)').waitFor();
  });

  await check(`${tag} no console errors`, async () => {
    assert(errors.length === 0, errors.join(' | '));
  });
  await context.close();
}

await runPageTest(runner, 'canvas page', async (pages) => {
  for (const theme of ['dark', 'light']) await runTheme(pages, theme);
});

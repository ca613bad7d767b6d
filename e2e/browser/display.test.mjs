// The display filter on screen against the pixel loop, in headless Chromium:
// bundles a test page with the real DisplayFilterDefs and
// applyDisplayToPixels, shows a test image through the SVG filter for a table
// of settings, reads the screen back from a screenshot and requires every
// channel of every pixel to agree with the pixel loop within ±2. Also saves screenshots
// of the popover in both themes to e2e/.artifacts/.
// Run: node e2e/browser/display.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;
// Every setting, a colour map over the mean of several channels included:
// the pixel loop keeps full precision; the filter rounds where the browser
// stores bytes (table outputs), and its construction keeps those roundings
// from adding up under a steep map.
const TOLERANCE = 2;

function channel(patch = {}, name = 'C') {
  return { name, visible: true, min: 0, max: 255, gamma: 1, ...patch };
}
function settings({ r, g, b, lut = null, invert = false } = {}) {
  return { channels: [channel(r, 'Rojo'), channel(g, 'Verde'), channel(b, 'Azul')], lut, invert, applyToAI: false };
}

const CASES = [
  ['inversion', settings({ invert: true })],
  ['levels per channel', settings({ r: { min: 50, max: 100 }, g: { min: 20, max: 230 }, b: { min: 128, max: 129 } })],
  ['levels beyond 0..255', settings({ r: { min: -85, max: 170 }, g: { min: 60, max: 400 }, b: { min: -300, max: 600 } })],
  ['gamma', settings({ r: { gamma: 2 }, g: { gamma: 0.5 }, b: { gamma: 1.41 } })],
  ['extreme gamma', settings({ r: { gamma: 4 }, g: { gamma: 0.25 }, b: { gamma: 0.01 } })],
  ['levels and gamma', settings({ r: { min: 30, max: 200, gamma: 2.5 }, g: { min: 10, max: 90, gamma: 0.4 }, b: { min: 0, max: 200, gamma: 4 } })],
  ['hidden channel', settings({ g: { visible: false }, b: { min: 40, max: 220 } })],
  ['fire through one channel', settings({ g: { visible: false }, b: { visible: false }, lut: 'fire' })],
  ['inferno over two channels with levels', settings({ r: { min: 20, max: 230 }, b: { visible: false }, lut: 'inferno' })],
  ['fire over three plain channels', settings({ lut: 'fire' })],
  ['fire over three channels, gamma on each', settings({ r: { gamma: 1.6 }, g: { gamma: 0.6 }, b: { gamma: 2.3 }, lut: 'fire' })],
  ['fire over three channels with levels and gamma', settings({ r: { min: 30, max: 220, gamma: 1.6 }, g: { gamma: 0.6 }, b: { min: 5, max: 250 }, lut: 'fire' })],
  ['inferno over red and blue, inverted', settings({ g: { visible: false }, b: { min: 40, max: 200, gamma: 2.2 }, lut: 'inferno', invert: true })],
  ['grey map inverted', settings({ lut: 'gray', invert: true })],
  ['cyan with levels and gamma', settings({ r: { visible: false }, g: { min: 15, max: 180, gamma: 1.7 }, b: { visible: false }, lut: 'cyan' })],
  ['magenta, yellow, red, green, blue maps', null],
];
const MAPS = ['magenta', 'yellow', 'red', 'green', 'blue'];

const same = (patch) => ({ r: patch, g: patch, b: patch });

// A grey image may take a colour map with all three channels visible: the
// popover's single intensity row sets all three alike.
const GREY_CASES = [
  ['grey image: fire with levels and gamma', settings({ ...same({ min: 23, max: 187, gamma: 1.62 }), lut: 'fire' })],
  ['grey image: inferno with levels', settings({ ...same({ min: 40, max: 200 }), lut: 'inferno' })],
  ['grey image: grey map inverted with gamma', settings({ ...same({ gamma: 0.7 }), lut: 'gray', invert: true })],
];

/** A 256 × 4 grey ramp. */
function greyImage() {
  const rgba = [];
  for (let y = 0; y < 4; y++) for (let x = 0; x < 256; x++) rgba.push(x, x, x, 255);
  return { w: 256, h: 4, rgba };
}

/** A 256 × 24 test image: every value in every channel, in several mixtures. */
function testImage() {
  const w = 256;
  const h = 24;
  const rgba = [];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      rgba.push(x, (x * 7 + y * 31) % 256, (255 - x + y * 13 + (y >> 2) * 5) % 256, 255);
    }
  }
  return { w, h, rgba };
}

/** Shows the test image through the filter of `s`, and reads the screen back. */
async function screenPixels(page, image, s, id) {
  await page.evaluate(
    async ({ s, id }) => {
      const css = window.displayTest.renderFilter(s, id);
      const img = document.getElementById('shot');
      img.style.filter = css;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    },
    { s, id },
  );
  const png = await page.screenshot({ clip: { x: 0, y: 0, width: image.w, height: image.h }, type: 'png' });
  return page.evaluate(async ({ b64, w, h }) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const bmp = await createImageBitmap(blob);
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    return Array.from(ctx.getImageData(0, 0, w, h).data);
  }, { b64: png.toString('base64'), w: image.w, h: image.h });
}

function compare(screen, expected, source) {
  let worst = 0;
  let where = '';
  for (let i = 0; i < expected.length; i++) {
    if (i % 4 === 3) continue;
    const d = Math.abs(screen[i] - expected[i]);
    if (d > worst) {
      worst = d;
      const p = i >> 2;
      where = `pixel ${p} channel ${'RGB'[i % 4]}: in ${source.slice(p * 4, p * 4 + 3)} screen ${screen.slice(p * 4, p * 4 + 3)} loop ${expected.slice(p * 4, p * 4 + 3)}`;
    }
  }
  return { worst, where };
}

await runPageTest(runner, 'display filter page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 400, height: 200 }, deviceScaleFactor: 1 });
  const errors = [];
  const page = await pages.open(context, 'display', { errors, ready: 'displayTest', fonts: false });
  const image = testImage();
  const showImage = (img) =>
    page.evaluate(async ({ w, h, rgba }) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba), w, h), 0, 0);
      const el = document.getElementById('shot');
      el.src = c.toDataURL('image/png');
      await el.decode();
      return el.src;
    }, img);
  const imageUrl = await showImage(image);

  await check('the unfiltered image reads back unchanged', async () => {
    const screen = await screenPixels(page, image, settings(), 'disp-none');
    const { worst, where } = compare(screen, image.rgba, image.rgba);
    assert(worst === 0, `differs by ${worst} (${where})`);
  });

  const rows = CASES.flatMap(([name, s]) => (s ? [[name, s]] : MAPS.map((lut) => [`${lut} map with levels`, settings({ r: { min: 10, max: 240 }, lut })])));
  const agree = async (img, name, s) => {
    await check(`filter and pixel loop agree within ±${TOLERANCE}: ${name}`, async () => {
      const id = `disp-${name.replace(/[^A-Za-z0-9]/g, '')}`;
      const screen = await screenPixels(page, img, s, id);
      const expected = await page.evaluate(({ rgba, s }) => window.displayTest.mapPixels(rgba, s), { rgba: img.rgba, s });
      const { worst, where } = compare(screen, expected, img.rgba);
      console.log(`# ${name}: largest difference ${worst}`);
      assert(worst <= TOLERANCE, `differs by ${worst} (${where})`);
    });
  };
  for (const [name, s] of rows) await agree(image, name, s);
  const grey = greyImage();
  await showImage(grey);
  for (const [name, s] of GREY_CASES) await agree(grey, name, s);

  // The popover over the test image, in both themes, for a look.
  for (const theme of ['dark', 'light']) {
    await check(`popover screenshot (${theme})`, async () => {
      const shotPage = await pages.open(context, 'display', {
        errors,
        before: (tab) => tab.setViewportSize({ width: 520, height: 760 }),
        ready: 'displayTest',
        fonts: false,
      });
      const s = settings({ r: { min: 12, max: 210, gamma: 1.4 }, b: { visible: false } });
      await shotPage.evaluate(({ theme, s, url }) => window.displayTest.mountButton(theme, s, url), { theme, s, url: imageUrl });
      await shotPage.keyboard.press('b');
      await shotPage.getByRole('img', { name: 'Histograma' }).waitFor();
      await shotPage.getByRole('button', { name: 'Niveles del canal' }).first().click();
      await shotPage.evaluate(() => document.fonts.ready);
      const file = path.join(artifacts, `display-popover-${theme}.png`);
      await shotPage.screenshot({ path: file });
      const box = await shotPage.getByRole('dialog', { name: 'Ajustes de imagen' }).boundingBox();
      assert(box && box.width === 312, `popover ${box?.width} px wide`);
      assert(box.y + box.height <= 760 - 8 + 0.5, 'popover runs past the window');
      await shotPage.keyboard.press('Escape');
      assert((await shotPage.getByRole('dialog').count()) === 0, 'Escape left the popover open');
      await shotPage.close();
    });
  }
  if (errors.length) fail('no page errors', errors.join('; '));
});

// The display filter on screen against the pixel loop in WebKitGTK, the
// engine of the desktop window: the display test page (the real
// DisplayFilterDefs and applyDisplayToPixels) opened in WebKitGTK's
// MiniBrowser through WebKitWebDriver shows a test image through the SVG
// filter for a table of settings, one after the other in the same filter
// element as the settings popover changes them; the screen is read back from
// a screenshot and every channel of every pixel must agree with the pixel
// loop within ±2.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/displayFilter.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner } from '../harness.mjs';
import { buildTestPages, serveDir } from '../testPages.mjs';
import { makeSandbox, startDriver, waitFor } from './driver.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const TOLERANCE = 2;
const { check, fail, finish } = createRunner();

function channel(patch = {}) {
  return { name: 'C', visible: true, min: 0, max: 255, gamma: 1, ...patch };
}
function settings({ r, g, b, lut = null, invert = false } = {}) {
  return { channels: [channel(r), channel(g), channel(b)], lut, invert, applyToAI: false };
}

const CASES = [
  ['inversion', settings({ invert: true })],
  ['levels and gamma', settings({ r: { min: 30, max: 200, gamma: 2.5 }, g: { min: 10, max: 90, gamma: 0.4 }, b: { min: 0, max: 200, gamma: 4 } })],
  ['fire through one channel', settings({ g: { visible: false }, b: { visible: false }, lut: 'fire' })],
  ['fire over three plain channels', settings({ lut: 'fire' })],
  ['fire over three channels, gamma on each', settings({ r: { gamma: 1.6 }, g: { gamma: 0.6 }, b: { gamma: 2.3 }, lut: 'fire' })],
  ['fire over three channels with levels and gamma', settings({ r: { min: 30, max: 220, gamma: 1.6 }, g: { gamma: 0.6 }, b: { min: 5, max: 250 }, lut: 'fire' })],
  ['inferno over two channels with levels', settings({ r: { min: 20, max: 230 }, b: { visible: false }, lut: 'inferno' })],
  ['inferno over red and blue, inverted', settings({ g: { visible: false }, b: { min: 40, max: 200, gamma: 2.2 }, lut: 'inferno', invert: true })],
  ['grey map inverted', settings({ lut: 'gray', invert: true })],
  ['red map with levels', settings({ r: { min: 10, max: 240 }, lut: 'red' })],
];

/** A 256 × 24 test image: every value in every channel, in several mixtures. */
function testImage() {
  const rgba = [];
  for (let y = 0; y < 24; y++) {
    for (let x = 0; x < 256; x++) rgba.push(x, (x * 7 + y * 31) % 256, (255 - x + y * 13 + (y >> 2) * 5) % 256, 255);
  }
  return { w: 256, h: 24, rgba };
}

if (!fs.existsSync(MINIBROWSER)) {
  fail('WebKitGTK MiniBrowser', `${MINIBROWSER} is missing`);
  finish();
}

const server = await serveDir(await buildTestPages());
const sandbox = makeSandbox();
sandbox.wrapper = MINIBROWSER;
let session = null;
try {
  session = await startDriver(sandbox);
  const base = `http://127.0.0.1:${server.address().port}/`;
  await session.execute(`window.location.href = arguments[0];`, [`${base}display/`]);
  await waitFor(() => session.execute(`return 'displayTest' in window;`), 20000, 'the display test page');
  const image = testImage();
  await session.executeAsync(
    `const [{ w, h, rgba }, done] = arguments;
     const c = document.createElement('canvas');
     c.width = w;
     c.height = h;
     c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba), w, h), 0, 0);
     const el = document.getElementById('shot');
     el.src = c.toDataURL('image/png');
     el.decode().then(() => done(true));`,
    [image],
  );
  const shotFile = path.join(sandbox.dir, 'screen.png');
  for (const [name, s] of CASES) {
    await check(`filter and pixel loop agree within ±${TOLERANCE} in WebKitGTK: ${name}`, async () => {
      const expected = await session.executeAsync(
        `const [s, rgba, done] = arguments;
         document.getElementById('shot').style.filter = window.displayTest.renderFilter(s, 'disp-webkit');
         requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(window.displayTest.mapPixels(rgba, s)), 100)));`,
        [s, image.rgba],
      );
      await session.screenshot(shotFile);
      const b64 = fs.readFileSync(shotFile).toString('base64');
      const screen = await session.executeAsync(
        `const [b64, w, h, done] = arguments;
         const img = new Image();
         img.onload = () => {
           const c = document.createElement('canvas');
           c.width = w;
           c.height = h;
           const ctx = c.getContext('2d');
           ctx.drawImage(img, 0, 0);
           done(Array.from(ctx.getImageData(0, 0, w, h).data));
         };
         img.src = 'data:image/png;base64,' + b64;`,
        [b64, image.w, image.h],
      );
      let worst = 0;
      let where = '';
      for (let i = 0; i < expected.length; i++) {
        if (i % 4 === 3) continue;
        const d = Math.abs(screen[i] - expected[i]);
        if (d > worst) {
          worst = d;
          const p = i >> 2;
          where = `in ${image.rgba.slice(p * 4, p * 4 + 3)} screen ${screen.slice(p * 4, p * 4 + 3)} loop ${expected.slice(p * 4, p * 4 + 3)}`;
        }
      }
      console.log(`# ${name}: largest difference ${worst}`);
      assert(worst <= TOLERANCE, `differs by ${worst} (${where})`);
    });
  }
} catch (err) {
  fail('WebKitGTK display page', err);
} finally {
  await session?.close();
  server.close();
  fs.rmSync(sandbox.dir, { recursive: true, force: true });
}
finish();

// Frame time of the image canvas with 5,000 marks while panning and zooming,
// in headless Chromium, against the same page without marks measured in the
// same run. Frames are not held to the display's rate, so each frame's time
// is the work it took (events, React, the mark layer, style, paint).
// Target: a median of at most 16 ms (60 frames a second).
// Run: node bench/canvas-marks.mjs [marks] [frames]
import { launchChromium } from '../e2e/harness.mjs';
import { buildPages, servePages } from '../e2e/pages/build.mjs';

const MARKS = Number(process.argv[2] ?? 5000);
const FRAMES = Number(process.argv[3] ?? 400);
const TARGET_MS = 16;

/** Runs in the page: half the frames pan with the middle button, half zoom with the wheel. */
async function drive(frames) {
  const stage = document.querySelector('.image-canvas-stage');
  const r = stage.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pointer = (type, x, y, buttons) =>
    stage.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: type === 'pointermove' ? -1 : 1, buttons, pointerId: 1, pointerType: 'mouse' }));
  // Settle first.
  for (let i = 0; i < 10; i++) await nextFrame();
  const pan = [];
  const zoom = [];
  pointer('pointerdown', cx, cy, 4);
  let last = await nextFrame();
  const half = Math.floor(frames / 2);
  for (let i = 0; i < half; i++) {
    const a = (i / half) * Math.PI * 4;
    pointer('pointermove', cx + Math.sin(a) * 200, cy + Math.sin(a * 0.5) * 120, 4);
    const t = await nextFrame();
    pan.push(t - last);
    last = t;
  }
  pointer('pointerup', cx, cy, 0);
  last = await nextFrame();
  for (let i = 0; i < frames - half; i++) {
    // In and out around the pointer, between about 0.3× and 3× the fit.
    const deltaY = Math.floor(i / 40) % 2 === 0 ? -40 : 40;
    stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: cx + 50, clientY: cy - 30, deltaY }));
    const t = await nextFrame();
    zoom.push(t - last);
    last = t;
  }
  return { pan, zoom };
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
}

async function measure(browser, base, marks) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(`${base}canvas.html?marks=${marks}&tool=view`);
  await page.waitForFunction(() => window.__canvasHost?.ready === true, null, { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('.image-canvas-img')?.complete === true);
  const { pan, zoom } = await page.evaluate(drive, FRAMES);
  await page.close();
  const all = [...pan, ...zoom];
  return { pan: median(pan), zoom: median(zoom), median: median(all), p95: percentile(all, 95) };
}

const fmt = (ms) => `${ms.toFixed(2)} ms`;

async function main() {
  await buildPages();
  const server = await servePages();
  const browser = await launchChromium({
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-gpu-vsync', '--disable-frame-rate-limit'],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  try {
    // Warm up once so both runs meet a compiled page.
    await measure(browser, base, 0);
    const baseline = await measure(browser, base, 0);
    const marked = await measure(browser, base, MARKS);
    console.log(`image canvas, ${FRAMES} frames of panning and zooming, 1440 × 900`);
    console.log(`  baseline (no marks):  median ${fmt(baseline.median)} (pan ${fmt(baseline.pan)}, zoom ${fmt(baseline.zoom)}), p95 ${fmt(baseline.p95)}`);
    console.log(`  ${MARKS} marks:          median ${fmt(marked.median)} (pan ${fmt(marked.pan)}, zoom ${fmt(marked.zoom)}), p95 ${fmt(marked.p95)}`);
    console.log(`  ratio to baseline:    ${(marked.median / baseline.median).toFixed(2)}×`);
    console.log(`  target median ≤ ${TARGET_MS} ms: ${marked.median <= TARGET_MS ? 'met' : 'NOT met'}`);
  } finally {
    await browser.close();
    server.close();
  }
}

await main();

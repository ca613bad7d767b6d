// Frame time of the image canvas with 5,000 marks while panning and zooming,
// against the same page without marks, A/B interleaved: each round loads both
// pages, the order alternating, in WebKitGTK (the engine users have: its
// MiniBrowser driven through WebKitWebDriver) and in headless Chromium.
//
// Two figures per frame:
// - the interval between frames: what the user sees, compositing and
//   painting off the main thread included. WebKitGTK paces frames to a
//   60 Hz display (about 16.7 ms), and headless Chromium often does too
//   despite its frame-rate flags, so it seldom goes below that;
// - the frame's work on the main thread: from its animation-frame callback
//   to the first task after its rendering (events, React, the mark layer, style,
//   layout, paint).
// Target: a median frame of at most 16 ms (60 frames a second): the work's
// median at most 16 ms, and frames keeping the display's pace (an interval
// median within 10 % of 1/60 s).
// Run (WebKitGTK needs a display):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/canvas-marks.mjs [marks] [frames] [rounds] [webkit|chromium|both]
import { buildPages, servePages } from '../e2e/pages/build.mjs';
import { bFirst, enginesFrom, loadavg, median, openEngine, percentile } from './engines.mjs';

const MARKS = Number(process.argv[2] ?? 5000);
const FRAMES = Number(process.argv[3] ?? 400);
const ROUNDS = Number(process.argv[4] ?? 5);
const ENGINES = enginesFrom(process.argv[5]);
const TARGET_MS = 16;
const PACE_MS = (1000 / 60) * 1.1;
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-gpu-vsync', '--disable-frame-rate-limit'];
const READY = `window.__canvasHost?.ready === true && !!document.querySelector('.image-canvas[data-shown]')`;

/** Runs in the page: half the frames pan with the middle button, half zoom with the wheel. */
async function drive(frames) {
  const stage = document.querySelector('.image-canvas-stage');
  const r = stage.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  // The first task after the frame's rendering.
  const afterRendering = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    });
  const pointer = (type, x, y, buttons) =>
    stage.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: type === 'pointermove' ? -1 : 1, buttons, pointerId: 1, pointerType: 'mouse' }));
  const wheel = (deltaY) => stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: cx + 50, clientY: cy - 30, deltaY }));
  // Settle first.
  for (let i = 0; i < 10; i++) await nextFrame();
  const out = { pan: [], zoom: [], panWork: [], zoomWork: [] };
  async function frame(kind, act) {
    const t = await nextFrame();
    const start = performance.now();
    act();
    out[`${kind}Work`].push((await afterRendering()) - start);
    return t;
  }
  pointer('pointerdown', cx, cy, 4);
  let last = await nextFrame();
  const half = Math.floor(frames / 2);
  for (let i = 0; i < half; i++) {
    const a = (i / half) * Math.PI * 4;
    const t = await frame('pan', () => pointer('pointermove', cx + Math.sin(a) * 200, cy + Math.sin(a * 0.5) * 120, 4));
    out.pan.push(t - last);
    last = t;
  }
  pointer('pointerup', cx, cy, 0);
  last = await nextFrame();
  for (let i = 0; i < frames - half; i++) {
    // In and out around the pointer, between about 0.3× and 3× the fit.
    const t = await frame('zoom', () => wheel(Math.floor(i / 40) % 2 === 0 ? -40 : 40));
    out.zoom.push(t - last);
    last = t;
  }
  return out;
}

async function measure(engine, base, marks) {
  await engine.load(`${base}canvas.html?marks=${marks}&tool=view`, READY);
  const f = await engine.call(drive, FRAMES);
  const all = [...f.pan, ...f.zoom];
  const work = [...f.panWork, ...f.zoomWork];
  return { median: median(all), p95: percentile(all, 95), pan: median(f.pan), zoom: median(f.zoom), work: median(work), workP95: percentile(work, 95) };
}

const fmt = (ms) => `${ms.toFixed(2).padStart(6)} ms`;

function report(label, baseline, marked, ratios, workRatios) {
  const row = (name, runs) => {
    const m = (key) => median(runs.map((r) => r[key]));
    return `  ${name.padEnd(20)} interval median ${fmt(m('median'))} (pan ${fmt(m('pan'))}, zoom ${fmt(m('zoom'))}), p95 ${fmt(m('p95'))};  work median ${fmt(m('work'))}, p95 ${fmt(m('workP95'))}`;
  };
  console.log(`\n${label}: image canvas, ${FRAMES} frames of panning and zooming, 1440 × 900, ${ROUNDS} rounds (medians over rounds); load ${loadavg()}`);
  console.log(row('baseline (no marks)', baseline));
  console.log(row(`${MARKS} marks`, marked));
  console.log(`  ratio ${MARKS} marks ÷ baseline: interval ${(median(marked.map((r) => r.median)) / median(baseline.map((r) => r.median))).toFixed(2)}× (per-round median ${median(ratios).toFixed(2)}×), work ${(median(marked.map((r) => r.work)) / median(baseline.map((r) => r.work))).toFixed(2)}× (per-round median ${median(workRatios).toFixed(2)}×)`);
  const work = median(marked.map((r) => r.work));
  const interval = median(marked.map((r) => r.median));
  const met = work <= TARGET_MS && interval <= PACE_MS;
  const misses = [];
  if (work > TARGET_MS) misses.push(`work over by ${(work - TARGET_MS).toFixed(2)} ms`);
  if (interval > PACE_MS) misses.push(`interval ${(interval / (1000 / 60)).toFixed(1)}× the 60 Hz period`);
  console.log(`  target median frame ≤ ${TARGET_MS} ms at ${MARKS} marks: work ${work.toFixed(2)} ms, interval ${interval.toFixed(2)} ms: ${met ? 'met' : `NOT met (${misses.join('; ')})`}`);
}

await buildPages();
const server = await servePages();
const base = `http://127.0.0.1:${server.address().port}/`;
try {
  for (const name of ENGINES) {
    const engine = await openEngine(name, { chromiumArgs: name === 'chromium' ? CHROMIUM_ARGS : undefined });
    try {
      // Warm up once so both sides meet a compiled page.
      await measure(engine, base, 0);
      const baseline = [];
      const marked = [];
      const ratios = [];
      const workRatios = [];
      for (let round = 0; round < ROUNDS; round++) {
        let a;
        let b;
        if (bFirst(round)) {
          b = await measure(engine, base, MARKS);
          a = await measure(engine, base, 0);
        } else {
          a = await measure(engine, base, 0);
          b = await measure(engine, base, MARKS);
        }
        baseline.push(a);
        marked.push(b);
        ratios.push(b.median / a.median);
        workRatios.push(b.work / a.work);
      }
      report(engine.label, baseline, marked, ratios, workRatios);
    } finally {
      await engine.close();
    }
  }
} finally {
  server.close();
}

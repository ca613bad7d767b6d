// Benchmark: PNG figure export of 13 figures (eleven 2048 × 1536 images and
// two 4096 × 4096 mosaics) in the real desktop window (WebKitGTK, driven
// through WebKitWebDriver). The pictures (noise, as a micrograph's grain
// compresses) are made first and kept as PNG files with an object URL each,
// as the image cache holds stored images; then the whole export runs both
// ways, A/B interleaved by rounds with the side that goes first alternating,
// each figure the picture, 300 outlined shapes over their halo and a legend:
//   toBlob  — as figures used to be made: a new image element on the
//             picture's URL, decoded, drawn on a canvas with the outlines and
//             legend, and encoded with canvas.toBlob (its ZIP and the file
//             are left out, to its favour);
//   workers — what the export does now: the app's own figure worker script
//             (from dist/assets) in a pool of workers that decode the stored
//             file, draw the outlines and the page's legend and encode with
//             OffscreenCanvas.convertToBlob, one figure more asked for than
//             there are workers and the largest first; each PNG goes to
//             `stage_figure` in 4 MiB pieces as soon as it is done and
//             `save_figures` writes the stored ZIP.
// A heartbeat timer records the longest gap of the main thread (the longest
// task) on each side, and the step the export was at. Prints per-round times, per-side totals, their ratio
// and the longest tasks.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/figure-export.mjs
// (after `bash scripts/build.sh`; FIG_QUICK=1: one 4096 × 4096 figure;
// FIG_ROUNDS: rounds, 4 unless set; FIG_WORKERS: workers, as the app
// chooses unless set; FIG_GAPS=1: every main-thread gap over 50 ms, as
// [start ms, length ms, step], and the workers' posts and replies.)
import path from 'node:path';
import fs from 'node:fs';
import { unzipSync } from 'fflate';
import { makeSandbox, startDriver } from '../e2e/desktop/driver.mjs';
import { pageEval, useBinary } from '../e2e/desktop/testBuild.mjs';
import { root } from '../e2e/harness.mjs';

const FIGURES = process.env.FIG_QUICK ? [[4096, 4096]] : [...Array(11).fill([2048, 1536]), [4096, 4096], [4096, 4096]];
const ROUNDS = Number(process.env.FIG_ROUNDS ?? 4);
const PIECE_BYTES = 4 * 2 ** 20;
const workerFile = fs.readdirSync(path.join(root, 'dist/assets')).find((f) => /^figure\.worker-.*\.js$/.test(f));
if (!workerFile) throw new Error('dist/assets has no figure worker: run `bash scripts/build.sh` first');

const PICTURES = `(window.__benchResult = null, (async (sizes) => {
  const pause = () => new Promise((r) => setTimeout(r, 0));
  window.__files = {};
  window.__urls = {};
  for (const [w, h] of sizes) {
    const key = w + 'x' + h;
    if (window.__files[key]) continue;
    const noise = new ImageData(w, 256);
    let seed = 12345;
    for (let i = 0; i < noise.data.length; i += 4) { seed = (seed * 1103515245 + 12345) >>> 0; const v = 60 + ((seed >>> 24) & 63); noise.data[i] = v; noise.data[i + 1] = v + 20; noise.data[i + 2] = v + 40; noise.data[i + 3] = 255; }
    const picture = document.createElement('canvas'); picture.width = w; picture.height = h;
    const g = picture.getContext('2d');
    for (let y = 0; y < h; y += 256) { g.putImageData(noise, 0, y); await pause(); }
    window.__files[key] = await new Promise((r) => picture.toBlob(r, 'image/png'));
    window.__urls[key] = URL.createObjectURL(window.__files[key]);
    picture.width = 0; picture.height = 0;
  }
  return true;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

const EXPORT = `(window.__benchResult = null, (async (arg) => {
  const [side, sizes, file, workerUrl, workerCount, pieceBytes] = arg;
  const pause = () => new Promise((r) => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); r(); }; ch.port2.postMessage(null); });
  const t0 = performance.now();
  let longest = 0;
  let phase = 'start';
  let longestPhase = '';
  await pause();
  let last = performance.now();
  const gaps = [];
  window.__ev = [];
  const heart = setInterval(() => {
    const now = performance.now();
    if (now - last > 50) gaps.push([Math.round(last - t0), Math.round(now - last), phase]);
    if (now - last > longest) { longest = now - last; longestPhase = phase; }
    last = now;
  }, 4);
  const shapes = Array.from({ length: 300 }, (_, i) => ({ ellipse: true, x: ((i * 211) % 997) / 997, y: ((i * 137) % 991) / 991, w: 0.02, h: 0.014, color: i % 2 ? '#22c55e' : '#ef4444' }));
  const metrics = (w, h) => { const m = Math.max(w, h); return { lineWidth: Math.max(1.5, Math.round(m / 700)), F: Math.max(10, Math.round(m / 90)) }; };
  const entries = [{ color: '#22c55e', text: 'Viva: 150' }, { color: '#ef4444', text: 'Muerta: 150' }];
  const legend = (g, F) => {
    const p = Math.round(0.6 * F), t = Math.round(1.45 * F);
    g.font = '600 ' + F + 'px "IBM Plex Sans", sans-serif';
    const widest = Math.max(...entries.map((e) => g.measureText(e.text).width));
    g.fillStyle = 'rgba(0,0,0,.65)'; g.fillRect(p, p, widest + 3 * p + F, t * entries.length + 2 * p);
    g.textBaseline = 'top';
    entries.forEach((e, i) => { const y = 2 * p + i * t; g.fillStyle = e.color; g.fillRect(2 * p, y + (t - F) / 2, 0.8 * F, 0.8 * F); g.fillStyle = '#fff'; g.fillText(e.text, 2 * p + 1.2 * F, y + (t - F) / 2 - 0.1 * F); });
    return { w: widest + 3 * p + F + 3 * p, h: t * entries.length + 2 * p + 3 * p };
  };
  const ipc = window.__QUORVEL_INTERNALS__.ipc;
  const call = async (name, body, headers) => {
    const res = await fetch(ipc + name, { method: 'POST', headers, body });
    if (!res.ok) throw new Error(await res.text());
    return res;
  };
  const out = {};
  if (side === 'toBlob') {
    for (const [w, h] of sizes) {
      phase = 'decode';
      const img = new Image();
      img.src = window.__urls[w + 'x' + h];
      await img.decode();
      phase = 'draw';
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const { lineWidth, F } = metrics(w, h);
      for (const s of shapes) {
        g.beginPath(); g.ellipse((s.x + s.w / 2) * w, (s.y + s.h / 2) * h, s.w * w / 2, s.h * h / 2, 0, 0, 2 * Math.PI);
        g.strokeStyle = 'rgba(0,0,0,.6)'; g.lineWidth = lineWidth + 2; g.stroke(); g.strokeStyle = s.color; g.lineWidth = lineWidth; g.stroke();
      }
      legend(g, F);
      phase = 'toBlob';
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      await blob.arrayBuffer();
      c.width = 0; c.height = 0;
      await pause();
    }
  } else {
    const workers = Array.from({ length: workerCount }, () => new Worker(workerUrl, { type: 'module' }));
    const idle = [...workers];
    const waiting = [];
    let job = 0;
    const run = (work) => new Promise((resolve, reject) => { waiting.push({ work, resolve, reject }); pump(); });
    const pump = () => {
      while (waiting.length && idle.length) {
        const worker = idle.pop(); const next = waiting.shift(); const id = ++job;
        worker.onmessage = (e) => { window.__ev.push(['reply', Math.round(performance.now() - t0), e.data.png ? e.data.png.byteLength : 0]); idle.push(worker); if (e.data.png) next.resolve(new Uint8Array(e.data.png)); else next.reject(new Error(e.data.error)); pump(); };
        worker.onerror = (e) => next.reject(new Error(e.message || 'worker'));
        phase = 'post'; window.__ev.push(['post', Math.round(performance.now() - t0)]);
        worker.postMessage({ job: id, ...next.work }, next.work.legend ? [next.work.legend] : []);
      }
    };
    const prepare = async ([w, h]) => {
      phase = 'legend';
      const c = document.createElement('canvas');
      const { F } = metrics(w, h);
      const box = legend(c.getContext('2d', { willReadFrequently: true }), F);
      c.width = Math.ceil(box.w); c.height = Math.ceil(box.h);
      legend(c.getContext('2d', { willReadFrequently: true }), F);
      const bitmap = await createImageBitmap(c);
      c.width = 0; c.height = 0;
      return { picture: window.__files[w + 'x' + h], outlines: shapes, legend: bitmap };
    };
    const order = sizes.map((_, i) => i).sort((a, b) => sizes[b][0] * sizes[b][1] - sizes[a][0] * sizes[a][1] || a - b);
    const underWay = new Map();
    const px = (i) => sizes[i][0] * sizes[i][1];
    let pixelsUnderWay = 0;
    const figures = new Array(sizes.length);
    let bytes = 0;
    let started = 0;
    try {
      for (let done = 0; done < sizes.length; done++) {
        while (underWay.size < workerCount + 1 && started < sizes.length && (underWay.size === 0 || pixelsUnderWay + px(order[started]) <= 2 ** 24 + 2 ** 22)) {
          const index = order[started++];
          pixelsUnderWay += px(index);
          underWay.set(index, prepare(sizes[index]).then(run).then((png) => ({ index, png }), (error) => ({ index, error })));
        }
        phase = 'wait';
        const made = await Promise.race(underWay.values());
        underWay.delete(made.index);
        pixelsUnderWay -= px(made.index);
        if (made.error) throw made.error;
        phase = 'send';
        const png = made.png;
        const id = crypto.randomUUID();
        figures[made.index] = { id, name: 'figura ' + (made.index + 1) + '.png' };
        for (let offset = 0; offset < png.length; offset += pieceBytes) {
          await call('stage_figure', png.subarray(offset, offset + pieceBytes), { 'content-type': 'application/octet-stream', 'x-figure': id, 'x-offset': String(offset), 'x-total': String(png.length) });
        }
        bytes += png.length;
      }
    } finally {
      for (const w of workers) w.terminate();
    }
    out.sentMs = performance.now() - t0;
    out.megabytes = bytes / 2 ** 20;
    phase = 'save';
    await call('save_figures', JSON.stringify({ path: file, figures, zip: true }), { 'content-type': 'application/json' });
  }
  out.ms = performance.now() - t0;
  await pause();
  clearInterval(heart);
  out.longest = longest;
  out.longestPhase = longestPhase;
  out.gaps = gaps; out.ev = window.__ev;
  return out;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

const sandbox = makeSandbox();
if (process.env.QUORVEL_E2E_TEST_BINARY) useBinary(sandbox, path.resolve(process.env.QUORVEL_E2E_TEST_BINARY));
else if (!fs.existsSync(path.join(root, 'build/bin/quorvel'))) throw new Error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
const session = await startDriver(sandbox);
try {
  const page = pageEval(session);
  const run = async (script, arg) => {
    await page(script, [arg]);
    let r = null;
    while (!(r = await page('window.__benchResult'))) await new Promise((done) => setTimeout(done, 200));
    if (r.error) throw new Error(r.error);
    return r;
  };
  const cores = await page('navigator.hardwareConcurrency');
  const workers = Number(process.env.FIG_WORKERS ?? (cores >= 6 ? 3 : 2));
  console.log(`${FIGURES.length} figures, ${workers} workers (${cores} cores seen by the page)`);
  await run(PICTURES, FIGURES);
  const totals = { toBlob: 0, workers: 0 };
  const longest = { toBlob: 0, workers: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const file = path.join(sandbox.dir, `figuras-${round + 1}.zip`);
    const order = round % 2 === 0 ? ['toBlob', 'workers'] : ['workers', 'toBlob'];
    const results = {};
    for (const side of order) {
      // A pause between exports, as a user leaves one: what the last one
      // left to collect is not counted against the next.
      await new Promise((done) => setTimeout(done, 2000));
      results[side] = await run(EXPORT, [side, FIGURES, file, `/assets/${workerFile}`, workers, PIECE_BYTES]);
    }
    const entries = unzipSync(new Uint8Array(fs.readFileSync(file)));
    if (Object.keys(entries).length !== FIGURES.length) throw new Error(`${file}: ${Object.keys(entries).length} figuras`);
    fs.rmSync(file);
    if (process.env.FIG_GAPS) for (const side of order) console.log(side, JSON.stringify(results[side].gaps), JSON.stringify(results[side].ev));
    for (const side of order) {
      totals[side] += results[side].ms;
      longest[side] = Math.max(longest[side], results[side].longest);
    }
    const { toBlob: a, workers: b } = results;
    console.log(
      `round ${round + 1} (${order.join(' first, ')} second): toBlob ${(a.ms / 1000).toFixed(2)} s (longest task ${a.longest.toFixed(0)} ms in ${a.longestPhase})  ` +
        `workers ${(b.ms / 1000).toFixed(2)} s (last piece sent at ${(b.sentMs / 1000).toFixed(2)} s, ${b.megabytes.toFixed(0)} MB of PNG; longest task ${b.longest.toFixed(0)} ms in ${b.longestPhase})`,
    );
  }
  console.log(
    `${FIGURES.length} figures × ${ROUNDS} rounds: toBlob ${(totals.toBlob / 1000).toFixed(2)} s, workers ${(totals.workers / 1000).toFixed(2)} s, ` +
      `ratio workers/toBlob ${(totals.workers / totals.toBlob).toFixed(2)}`,
  );
  console.log(`longest main-thread task: toBlob ${longest.toBlob.toFixed(0)} ms, workers ${longest.workers.toFixed(0)} ms`);
} finally {
  await session.close();
}

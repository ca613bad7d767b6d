// Benchmark: PNG figure export of 13 figures (eleven 2048 × 1536 images and
// two 4096 × 4096 mosaics) in the real desktop window (WebKitGTK, driven
// through WebKitWebDriver). The picture of each figure (noise, as a
// micrograph's grain compresses) is made once; then each side composes the
// figure on its own canvas (the picture plus 300 outlined shapes) and makes
// its PNG, A/B interleaved figure by figure, alternating which side goes
// first:
//   toBlob  — the page encodes with canvas.toBlob, as figures used to be;
//   backend — what the export does now: a canvas kept in memory, read back
//             in bands between turns of the event loop, each band sent to
//             `encode_figure` while the next is read, the backend encoding
//             the figure once whole, and `save_figures` writing the file.
// A heartbeat timer records the longest gap of the main thread (the longest
// task) on each side. Prints per-side totals, their ratio and the gaps.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/figure-export.mjs
// (FIG_QUICK=1: one 4096 × 4096 figure.)
import path from 'node:path';
import fs from 'node:fs';
import { makeSandbox, startDriver } from '../e2e/desktop/driver.mjs';
import { pageEval, useBinary } from '../e2e/desktop/testBuild.mjs';
import { root } from '../e2e/harness.mjs';

const FIGURES = process.env.FIG_QUICK ? [[4096, 4096]] : [...Array(11).fill([2048, 1536]), [4096, 4096], [4096, 4096]];

const ONE_FIGURE = `(window.__benchResult = null, (async (arg) => {
  const [w, h, backendFirst, file] = arg;
  const pause = () => new Promise((r) => setTimeout(r, 0));
  let longest = 0;
  let last = performance.now();
  const heart = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 4);
  const watch = async (fn) => { await pause(); longest = 0; last = performance.now(); const t0 = performance.now(); const extra = await fn(); await pause(); return { ms: performance.now() - t0, longest, ...extra }; };
  // The picture, made once for both sides.
  const noise = new ImageData(w, 256);
  let seed = 12345;
  for (let i = 0; i < noise.data.length; i += 4) { seed = (seed * 1103515245 + 12345) >>> 0; const v = 60 + ((seed >>> 24) & 63); noise.data[i] = v; noise.data[i + 1] = v + 20; noise.data[i + 2] = v + 40; noise.data[i + 3] = 255; }
  // Kept in memory, as a decoded picture is.
  const picture = document.createElement('canvas'); picture.width = w; picture.height = h;
  const pg = picture.getContext('2d', { willReadFrequently: true });
  for (let y = 0; y < h; y += 256) { pg.putImageData(noise, 0, y); await pause(); }
  // The old path drew the picture at once; the export now draws it in bands.
  const compose = async (options, banded) => {
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    const g = c.getContext('2d', options);
    const drawRows = banded ? Math.max(1, Math.floor(2 ** 19 / w)) : h;
    for (let y = 0; y < h; y += drawRows) { const rows = Math.min(drawRows, h - y); g.drawImage(picture, 0, y, w, rows, 0, y, w, rows); await pause(); }
    g.lineWidth = Math.max(1.5, Math.round(Math.max(w, h) / 700));
    for (let i = 0; i < 300; i++) { g.beginPath(); g.ellipse((i * 211) % w, (i * 137) % h, 20, 14, 0, 0, 7); g.strokeStyle = i % 2 ? '#22c55e' : '#ef4444'; g.stroke(); }
    return [c, g];
  };
  const ipc = window.__QUORVEL_INTERNALS__.ipc;
  const call = async (name, body, headers) => {
    const res = await fetch(ipc + name, { method: 'POST', headers, body });
    if (!res.ok) throw new Error(await res.text());
    return res;
  };
  const toBlob = () => watch(async () => {
    const [c] = await compose({ willReadFrequently: false }, false);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    await blob.arrayBuffer();
    c.width = 0; c.height = 0;
    return { bytes: blob.size };
  });
  const backend = () => watch(async () => {
    const t0 = performance.now();
    const [c, g] = await compose({ willReadFrequently: true }, true);
    const composeMs = performance.now() - t0;
    const id = crypto.randomUUID();
    const readRows = Math.max(1, Math.floor(2 ** 19 / w));
    const sendRows = Math.max(readRows, Math.floor(2 ** 20 / w / readRows) * readRows);
    let sending = null;
    let readMs = 0;
    for (let top = 0; top < h; top += sendRows) {
      const rows = Math.min(sendRows, h - top);
      const band = new Uint8Array(rows * w * 4);
      for (let y = 0; y < rows; y += readRows) {
        await pause();
        const t = performance.now();
        band.set(g.getImageData(0, top + y, w, Math.min(readRows, rows - y)).data, y * w * 4);
        readMs += performance.now() - t;
      }
      await sending;
      sending = call('encode_figure', band, { 'content-type': 'application/octet-stream', 'x-figure': id, 'x-top': String(top), 'x-width': String(w), 'x-height': String(h) });
    }
    await sending;
    c.width = 0; c.height = 0;
    const t = performance.now();
    await call('save_figures', JSON.stringify({ path: file, figures: [{ id, name: 'figura.png' }], zip: false }), { 'content-type': 'application/json' });
    return { composeMs, readMs, saveMs: performance.now() - t };
  });
  const out = {};
  if (backendFirst) { out.backend = await backend(); out.toBlob = await toBlob(); }
  else { out.toBlob = await toBlob(); out.backend = await backend(); }
  clearInterval(heart);
  picture.width = 0; picture.height = 0;
  return out;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

const sandbox = makeSandbox();
if (process.env.QUORVEL_E2E_TEST_BINARY) useBinary(sandbox, path.resolve(process.env.QUORVEL_E2E_TEST_BINARY));
else if (!fs.existsSync(path.join(root, 'build/bin/quorvel'))) throw new Error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
const session = await startDriver(sandbox);
try {
  const page = pageEval(session);
  const totals = { toBlob: 0, backend: 0 };
  const longest = { toBlob: 0, backend: 0 };
  for (let i = 0; i < FIGURES.length; i++) {
    const [w, h] = FIGURES[i];
    const file = path.join(sandbox.dir, `figura-${i + 1}.png`);
    await page(ONE_FIGURE, [[w, h, i % 2 === 1, file]]);
    let r = null;
    while (!(r = await page('window.__benchResult'))) await new Promise((done) => setTimeout(done, 200));
    if (r.error) throw new Error(r.error);
    for (const side of ['toBlob', 'backend']) {
      totals[side] += r[side].ms;
      longest[side] = Math.max(longest[side], r[side].longest);
    }
    if (fs.readFileSync(file).subarray(1, 4).toString() !== 'PNG') throw new Error(`${file} no es un PNG`);
    console.log(
      `${String(i + 1).padStart(2)} ${w}×${h}  toBlob ${r.toBlob.ms.toFixed(0)} ms (longest task ${r.toBlob.longest.toFixed(0)} ms)  ` +
        `backend ${r.backend.ms.toFixed(0)} ms (composing ${r.backend.composeMs.toFixed(0)} ms, read-back ${r.backend.readMs.toFixed(0)} ms, waiting for the save ${r.backend.saveMs.toFixed(0)} ms, longest task ${r.backend.longest.toFixed(0)} ms)`,
    );
  }
  console.log(`${FIGURES.length} figures: toBlob ${(totals.toBlob / 1000).toFixed(2)} s, backend ${(totals.backend / 1000).toFixed(2)} s, ratio toBlob/backend ${(totals.toBlob / totals.backend).toFixed(1)}×`);
  console.log(`longest main-thread task: toBlob ${longest.toBlob.toFixed(0)} ms, backend ${longest.backend.toFixed(0)} ms`);
} finally {
  await session.close();
}

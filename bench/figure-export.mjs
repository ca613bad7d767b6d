// Benchmark: PNG figure export of 13 figures (eleven 2048 × 1536 images and
// two 4096 × 4096 mosaics) in the real desktop window (WebKitGTK, driven
// through WebKitWebDriver). The pictures (noise, as a micrograph's grain
// compresses; held in memory as a decoded picture is) are made first; then
// the whole export runs both ways, A/B interleaved by rounds with the side
// that goes first alternating, each figure composed on its own canvas (the
// picture plus 300 outlined shapes):
//   toBlob  — the page encodes each figure with canvas.toBlob, as figures
//             used to be (its ZIP and the file are left out, to its favour);
//   backend — what the export does now: a canvas kept in memory, drawn and
//             read back in bands between turns of the event loop, each band
//             sent to `encode_figure` while the next is read, the backend
//             encoding each figure once whole while the page composes the
//             next, and `save_figures` writing the stored ZIP.
// A heartbeat timer records the longest gap of the main thread (the longest
// task) on each side. Prints per-round times, per-side totals, their ratio
// and the gaps.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/figure-export.mjs
// (FIG_QUICK=1: one 4096 × 4096 figure; FIG_ROUNDS: rounds, 4 unless set.)
import path from 'node:path';
import fs from 'node:fs';
import { unzipSync } from 'fflate';
import { makeSandbox, startDriver } from '../e2e/desktop/driver.mjs';
import { pageEval, useBinary } from '../e2e/desktop/testBuild.mjs';
import { root } from '../e2e/harness.mjs';

const FIGURES = process.env.FIG_QUICK ? [[4096, 4096]] : [...Array(11).fill([2048, 1536]), [4096, 4096], [4096, 4096]];
const ROUNDS = Number(process.env.FIG_ROUNDS ?? 4);
const READ_BAND_PIXELS = 2 ** 19;
const SEND_BAND_PIXELS = 2 ** 20;

const PICTURES = `(window.__benchResult = null, (async (sizes) => {
  const pause = () => new Promise((r) => setTimeout(r, 0));
  window.__pictures = {};
  for (const [w, h] of sizes) {
    if (window.__pictures[w + 'x' + h]) continue;
    const noise = new ImageData(w, 256);
    let seed = 12345;
    for (let i = 0; i < noise.data.length; i += 4) { seed = (seed * 1103515245 + 12345) >>> 0; const v = 60 + ((seed >>> 24) & 63); noise.data[i] = v; noise.data[i + 1] = v + 20; noise.data[i + 2] = v + 40; noise.data[i + 3] = 255; }
    const picture = document.createElement('canvas'); picture.width = w; picture.height = h;
    const g = picture.getContext('2d', { willReadFrequently: true });
    for (let y = 0; y < h; y += 256) { g.putImageData(noise, 0, y); await pause(); }
    window.__pictures[w + 'x' + h] = picture;
  }
  return true;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

const EXPORT = `(window.__benchResult = null, (async (arg) => {
  const [side, sizes, file, readBand, sendBand] = arg;
  // As the export yields: by a message, which chained timers would delay.
  const pause = () => new Promise((r) => { const ch = new MessageChannel(); ch.port1.onmessage = () => { ch.port1.close(); r(); }; ch.port2.postMessage(null); });
  const phase = { compose: 0, read: 0, send: 0 };
  let longest = 0;
  await pause();
  let last = performance.now();
  const heart = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 4);
  // The old path drew the picture at once; the export now draws it in bands.
  const compose = async (w, h, options, banded) => {
    const picture = window.__pictures[w + 'x' + h];
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    const g = c.getContext('2d', options);
    const drawRows = banded ? Math.max(1, Math.floor(readBand / w)) : h;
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
  const t0 = performance.now();
  const out = {};
  if (side === 'toBlob') {
    for (const [w, h] of sizes) {
      const [c] = await compose(w, h, { willReadFrequently: false }, false);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      await blob.arrayBuffer();
      c.width = 0; c.height = 0;
      await pause();
    }
  } else {
    const figures = [];
    for (const [w, h] of sizes) {
      let t = performance.now();
      const [c, g] = await compose(w, h, { willReadFrequently: true }, true);
      phase.compose += performance.now() - t;
      const id = crypto.randomUUID();
      figures.push({ id, name: 'figura ' + (figures.length + 1) + '.png' });
      const readRows = Math.max(1, Math.floor(readBand / w));
      const sendRows = Math.max(readRows, Math.floor(sendBand / w / readRows) * readRows);
      let sending = null;
      for (let top = 0; top < h; top += sendRows) {
        const rows = Math.min(sendRows, h - top);
        const band = new Uint8Array(rows * w * 4);
        for (let y = 0; y < rows; y += readRows) {
          await pause();
          t = performance.now();
          band.set(g.getImageData(0, top + y, w, Math.min(readRows, rows - y)).data, y * w * 4);
          phase.read += performance.now() - t;
        }
        t = performance.now();
        await sending;
        phase.send += performance.now() - t;
        sending = call('encode_figure', band, { 'content-type': 'application/octet-stream', 'x-figure': id, 'x-top': String(top), 'x-width': String(w), 'x-height': String(h) });
      }
      t = performance.now();
      await sending;
      phase.send += performance.now() - t;
      c.width = 0; c.height = 0;
    }
    out.sentMs = performance.now() - t0;
    out.phase = phase;
    await call('save_figures', JSON.stringify({ path: file, figures, zip: true }), { 'content-type': 'application/json' });
  }
  out.ms = performance.now() - t0;
  await pause();
  clearInterval(heart);
  out.longest = longest;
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
  await run(PICTURES, FIGURES);
  const totals = { toBlob: 0, backend: 0 };
  const longest = { toBlob: 0, backend: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const file = path.join(sandbox.dir, `figuras-${round + 1}.zip`);
    const order = round % 2 === 0 ? ['toBlob', 'backend'] : ['backend', 'toBlob'];
    const results = {};
    for (const side of order) results[side] = await run(EXPORT, [side, FIGURES, file, READ_BAND_PIXELS, SEND_BAND_PIXELS]);
    const entries = unzipSync(new Uint8Array(fs.readFileSync(file)));
    if (Object.keys(entries).length !== FIGURES.length) throw new Error(`${file}: ${Object.keys(entries).length} figuras`);
    fs.rmSync(file);
    for (const side of order) {
      totals[side] += results[side].ms;
      longest[side] = Math.max(longest[side], results[side].longest);
    }
    const { toBlob: a, backend: b } = results;
    console.log(
      `round ${round + 1} (${order.join(' first, ')} second): toBlob ${(a.ms / 1000).toFixed(2)} s (longest task ${a.longest.toFixed(0)} ms)  ` +
        `backend ${(b.ms / 1000).toFixed(2)} s (last band sent at ${(b.sentMs / 1000).toFixed(2)} s: composing ${(b.phase.compose / 1000).toFixed(2)} s, ` +
        `read-back ${(b.phase.read / 1000).toFixed(2)} s, waiting for sends ${(b.phase.send / 1000).toFixed(2)} s; longest task ${b.longest.toFixed(0)} ms)`,
    );
  }
  console.log(
    `${FIGURES.length} figures × ${ROUNDS} rounds: toBlob ${(totals.toBlob / 1000).toFixed(2)} s, backend ${(totals.backend / 1000).toFixed(2)} s, ` +
      `ratio backend/toBlob ${(totals.backend / totals.toBlob).toFixed(2)}`,
  );
  console.log(`longest main-thread task: toBlob ${longest.toBlob.toFixed(0)} ms, backend ${longest.backend.toFixed(0)} ms`);
} finally {
  await session.close();
}

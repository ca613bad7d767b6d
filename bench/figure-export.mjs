// Benchmark: PNG figure export of 13 figures (eleven 2048 × 1536 images and
// two 4096 × 4096 mosaics) in the real desktop window (WebKitGTK, driven
// through WebKitWebDriver). Each figure is composed once on a canvas (noisy
// picture plus 300 outlined shapes), then encoded both ways, A/B interleaved
// figure by figure, alternating which side goes first:
//   toBlob — the page encodes with canvas.toBlob, as figures used to be;
//   backend — the pixels are read back in bands between turns of the event
//             loop and encoded by the `encode_figure` command.
// A heartbeat timer records the longest gap of the main thread (the longest
// task) on each side. Prints per-side totals, their ratio and the gaps.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/figure-export.mjs
import path from 'node:path';
import fs from 'node:fs';
import { makeSandbox, startDriver } from '../e2e/desktop/driver.mjs';
import { pageEval, useBinary } from '../e2e/desktop/testBuild.mjs';
import { root } from '../e2e/harness.mjs';

const FIGURES = process.env.FIG_QUICK ? [[4096, 4096]] : [...Array(11).fill([2048, 1536]), [4096, 4096], [4096, 4096]];

const ONE_FIGURE = `(window.__benchResult = null, (async (arg) => {
  const [w, h, backendFirst] = arg;
  const pause = () => new Promise((r) => setTimeout(r, 0));
  let longest = 0;
  let beat = true;
  let last = performance.now();
  const heart = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 4);
  const watch = async (fn) => { longest = 0; last = performance.now(); const t0 = performance.now(); await fn(); await pause(); return { ms: performance.now() - t0, longest }; };
  const c = document.createElement('canvas'); c.width = w; c.height = h;
  const g = c.getContext('2d');
  const noise = g.createImageData(w, 256);
  let seed = 12345;
  for (let i = 0; i < noise.data.length; i += 4) { seed = (seed * 1103515245 + 12345) >>> 0; const v = 60 + ((seed >>> 24) & 63); noise.data[i] = v; noise.data[i + 1] = v + 20; noise.data[i + 2] = v + 40; noise.data[i + 3] = 255; }
  for (let y = 0; y < h; y += 256) { g.putImageData(noise, 0, y); await pause(); }
  g.lineWidth = Math.max(1.5, Math.round(Math.max(w, h) / 700));
  for (let i = 0; i < 300; i++) { g.beginPath(); g.ellipse((i * 211) % w, (i * 137) % h, 20, 14, 0, 0, 7); g.strokeStyle = i % 2 ? '#22c55e' : '#ef4444'; g.stroke(); }
  const toBlob = () => watch(async () => { const blob = await new Promise((r) => c.toBlob(r, 'image/png')); await blob.arrayBuffer(); });
  const backend = () => watch(async () => {
    const pixels = new Uint8Array(w * h * 4);
    const band = Math.max(1, Math.floor(2 ** 21 / w));
    for (let y = 0; y < h; y += band) { await pause(); pixels.set(g.getImageData(0, y, w, Math.min(band, h - y)).data, y * w * 4); }
    window.__readMs = performance.now();
    const ipc = window.__QUORVEL_INTERNALS__.ipc;
    const res = await fetch(ipc + 'encode_figure', { method: 'POST', headers: { 'content-type': 'application/octet-stream', 'x-width': String(w), 'x-height': String(h) }, body: pixels });
    if (!res.ok) throw new Error(await res.text());
    await res.arrayBuffer();
    window.__sendMs = performance.now() - window.__readMs;
  });
  const out = {};
  if (backendFirst) { out.backend = await backend(); out.toBlob = await toBlob(); }
  else { out.toBlob = await toBlob(); out.backend = await backend(); }
  clearInterval(heart);
  out.sendMs = window.__sendMs;
  c.width = 0; c.height = 0;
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
    await page(ONE_FIGURE, [[w, h, i % 2 === 1]]);
    let r = null;
    while (!(r = await page('window.__benchResult'))) await new Promise((done) => setTimeout(done, 200));
    if (r.error) throw new Error(r.error);
    for (const side of ['toBlob', 'backend']) {
      totals[side] += r[side].ms;
      longest[side] = Math.max(longest[side], r[side].longest);
    }
    console.log(`${String(i + 1).padStart(2)} ${w}×${h}  toBlob ${r.toBlob.ms.toFixed(0)} ms (longest task ${r.toBlob.longest.toFixed(0)} ms)  backend ${r.backend.ms.toFixed(0)} ms (send+encode ${r.sendMs.toFixed(0)} ms, longest task ${r.backend.longest.toFixed(0)} ms)`);
  }
  console.log(`13 figures: toBlob ${(totals.toBlob / 1000).toFixed(2)} s, backend ${(totals.backend / 1000).toFixed(2)} s, ratio toBlob/backend ${(totals.toBlob / totals.backend).toFixed(1)}×`);
  console.log(`longest main-thread task: toBlob ${longest.toBlob.toFixed(0)} ms, backend ${longest.backend.toFixed(0)} ms`);
} finally {
  await session.close();
}

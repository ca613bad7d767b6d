// Benchmark: PNG figure export of 13 figures (eleven 2048 × 1536 images and
// two 4096 × 4096 mosaics, 300 outlined detections each) in the real
// desktop window (WebKitGTK, driven through WebKitWebDriver). The pictures
// (noise, as a micrograph's grain compresses) are made by the page and
// stored in a project with a finished analysis; then the whole export runs
// both ways, A/B interleaved by rounds with the side that goes first
// alternating:
//   toBlob  — as figures used to be made: a new image element on the
//             picture's URL, decoded, drawn on a canvas with the outlines and
//             legend, and encoded with canvas.toBlob (its ZIP and the file
//             are left out, to its favour);
//   product — the export itself, from the results tab's "Exportar" menu
//             ("Imágenes con detecciones"): the app's figure pool and
//             workers, its pieces to `stage_figure` and `save_figures`
//             writing the stored ZIP, timed from the click to the
//             "Imágenes exportadas" notice; the ZIP is checked to hold
//             every figure.
// A heartbeat timer records the longest gap of the main thread (the longest
// task) on each side, and on the product's side lists every gap over 50 ms
// with the export button's progress text when it ended. Prints per-round times and ratio, per-side totals, the
// longest tasks and the machine's load.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/figure-export.mjs
// (after `bash scripts/build.sh`; FIG_QUICK=1: one 4096 × 4096 figure;
// FIG_ROUNDS: rounds, 4 unless set; FIG_ENV_B="NAME=value ...": the export
// in a second window with that environment instead of the toBlob side.)
import path from 'node:path';
import fs from 'node:fs';
import { unzipSync } from 'fflate';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { pageEval, signInLocally, useBinary } from '../e2e/desktop/testBuild.mjs';
import { root } from '../e2e/harness.mjs';
import { loadavg } from './engines.mjs';

const FIGURES = process.env.FIG_QUICK ? [[4096, 4096]] : [...Array(11).fill([2048, 1536]), [4096, 4096], [4096, 4096]];
const ROUNDS = Number(process.env.FIG_ROUNDS ?? 4);
const PROJECT_ID = 'p_0bancofiguras00';
const PROJECT = 'Banco de figuras';
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

/** The project: a finished analysis of one image per figure, 300 detections each (as the toBlob side draws). */
function projectDocument() {
  const detections = (k) =>
    Array.from({ length: 300 }, (_, i) => ({
      id: `d_${k}_${i}`,
      shape: 'ellipse',
      x: ((i * 211) % 997) / 997,
      y: ((i * 137) % 991) / 991,
      w: 0.02,
      h: 0.014,
      labelId: LABELS[i % 2 ? 0 : 1].id,
      source: 'ai',
      confidence: 0.8,
    }));
  const images = FIGURES.map(([w, h], k) => ({ id: `img_fig${k}`, name: `campo ${k + 1}.tif`, width: w, height: h, status: 'done', detections: detections(k), meta: {} }));
  const at = 1_700_000_000_000;
  return {
    id: PROJECT_ID, name: PROJECT, description: '', provider: 'gemini', model: 'gemini-2.5-flash', createdAt: at, updatedAt: at,
    labels: LABELS, trainingImages: [], prompt: { about: '', rules: '', versions: [] },
    analyses: [{
      id: 'a_0000000000000001', name: 'Lote 1', createdAt: at, status: 'done', provider: 'gemini', model: 'gemini-2.5-flash', mode: 'cloud',
      usage: { calls: 13, inputTokens: 10, outputTokens: 10 }, startedAt: at, durationMs: 1000, finishedAt: at + 1000, images,
    }],
    schemaVersion: 1,
  };
}

/** The pictures made in the page, stored with `write_image` as the project's images. */
const STORE = `(window.__benchResult = null, (async ([root, project, sizes]) => {
  const enc = encodeURIComponent;
  for (let k = 0; k < sizes.length; k++) {
    const [w, h] = sizes[k];
    const res = await fetch(window.__QUORVEL_INTERNALS__.ipc + 'write_image', {
      method: 'POST',
      headers: { 'content-type': 'application/octet-stream', 'x-root': enc(root), 'x-project': enc(project), 'x-image': enc('img_fig' + k) },
      body: new Uint8Array(await window.__files[w + 'x' + h].arrayBuffer()),
    });
    if (!res.ok) throw new Error(await res.text());
  }
  return true;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

/**
 * The product's export from the results tab: "Exportar", then "Imágenes con
 * detecciones", the save dialog answered with the file; timed from the click
 * to the notice, with the same heartbeat as the other side.
 */
const PRODUCT = `(window.__benchResult = null, (async ([file]) => {
  const original = window.__originalFetch ?? window.fetch;
  window.__originalFetch = original;
  window.fetch = (url, init) => decodeURIComponent(String(url)).endsWith('plugin:dialog|save')
    ? Promise.resolve(new Response(JSON.stringify(file), { status: 200, headers: { 'content-type': 'application/json' } }))
    : original(url, init);
  const notices = () => Array.from(document.querySelectorAll('.toast-text')).filter((t) => t.textContent === 'Imágenes exportadas').length;
  const wait = (test) => new Promise((resolve) => { const look = () => (test() ? resolve() : setTimeout(look, 10)); look(); });
  // The last export's notice goes first: the next one is then told by its coming.
  await wait(() => notices() === 0);
  const exportButton = Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === 'Exportar' && !b.disabled);
  if (!exportButton) throw new Error('no está el botón Exportar');
  exportButton.click();
  await wait(() => !!document.querySelector('[role=menu]'));
  const item = Array.from(document.querySelectorAll('[role=menuitem]')).find((b) => b.textContent.startsWith('Imágenes con detecciones'));
  if (!item) throw new Error('no está el formato de figuras');
  let last = performance.now();
  let longest = 0;
  // Each gap over 50 ms, with the export button's text when it ended (the figures done by then).
  const gaps = [];
  const heart = setInterval(() => {
    const now = performance.now();
    if (now - last > 50) gaps.push([Math.round(last - t0), Math.round(now - last), document.querySelector('.export-button')?.textContent.trim() ?? '']);
    longest = Math.max(longest, now - last);
    last = now;
  }, 4);
  const t0 = performance.now();
  item.click();
  await wait(() => notices() > 0);
  const ms = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 0));
  clearInterval(heart);
  return { ms, longest, longestPhase: 'export', gaps };
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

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
  const [side, sizes] = arg;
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
  }
  out.ms = performance.now() - t0;
  await pause();
  clearInterval(heart);
  out.longest = longest;
  out.longestPhase = longestPhase;
  out.gaps = gaps; out.ev = window.__ev;
  return out;
})(arguments[0]).then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e) }; }), true)`;

// FIG_ENV_B="NAME=value ...": the export measured in a second window whose
// program runs with that environment, in place of the toBlob side (a
// painting mode to compare, e.g. WEBKIT_SKIA_ENABLE_CPU_RENDERING=0).
const ENV_B = process.env.FIG_ENV_B ? Object.fromEntries(process.env.FIG_ENV_B.split(/\s+/).filter(Boolean).map((pair) => pair.split('='))) : null;

/** One program window with the project, its pictures stored and the results tab open. */
async function openWindow(env) {
  const sandbox = makeSandbox();
  Object.assign(sandbox.env, env ?? {});
  if (process.env.QUORVEL_E2E_TEST_BINARY) useBinary(sandbox, path.resolve(process.env.QUORVEL_E2E_TEST_BINARY));
  else if (!fs.existsSync(path.join(root, 'build/bin/quorvel'))) throw new Error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  fs.mkdirSync(path.join(projectsDir, PROJECT_ID, 'images'), { recursive: true });
  fs.writeFileSync(path.join(projectsDir, PROJECT_ID, 'project.json'), JSON.stringify(projectDocument()));
  const session = await startDriver(sandbox);
  const page = pageEval(session);
  const run = async (script, arg) => {
    await page(script, [arg]);
    let r = null;
    while (!(r = await page('window.__benchResult'))) await new Promise((done) => setTimeout(done, 200));
    if (r.error) throw new Error(r.error);
    return r;
  };
  const close = async () => {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  };
  try {
    await signInLocally(session);
    const cores = await page('navigator.hardwareConcurrency');
    console.log(`${FIGURES.length} figures, ${cores} cores seen by the page${env ? ` (with ${process.env.FIG_ENV_B})` : ''}; load ${loadavg()}`);
    await run(PICTURES, FIGURES);
    await run(STORE, [projectsDir, PROJECT_ID, FIGURES]);
    await waitFor(() => page(`(Array.from(document.querySelectorAll('*')).find((e) => e.children.length === 0 && e.textContent.trim() === ${JSON.stringify(PROJECT)})?.click(), !!document.querySelector('nav'))`), 10000, 'el proyecto');
    await waitFor(() => page("__t.click('Resultados', 'nav')"), 10000, 'la pestaña Resultados');
    await waitFor(() => page("!!__t.button('Exportar')"), 20000, 'el botón Exportar');
  } catch (err) {
    await close();
    throw err;
  }
  /** The product's export into a new ZIP in the window's folder, checked to hold every figure. */
  const exportFigures = async (round) => {
    const file = path.join(sandbox.dir, `figuras-${round + 1}.zip`);
    const r = await run(PRODUCT, [file]);
    const entries = unzipSync(new Uint8Array(fs.readFileSync(file)));
    if (Object.keys(entries).length !== FIGURES.length) throw new Error(`${file}: ${Object.keys(entries).length} figuras`);
    fs.rmSync(file);
    return r;
  };
  return { run, exportFigures, close };
}

const windows = [await openWindow(null)];
try {
  if (ENV_B) windows.push(await openWindow(ENV_B));
  const [A, B] = [ENV_B ? 'this' : 'toBlob', ENV_B ? 'with FIG_ENV_B' : 'product'];
  const sides = ENV_B
    ? { [A]: (round) => windows[0].exportFigures(round), [B]: (round) => windows[1].exportFigures(round) }
    : { [A]: () => windows[0].run(EXPORT, ['toBlob', FIGURES]), [B]: (round) => windows[0].exportFigures(round) };
  const totals = { [A]: 0, [B]: 0 };
  const longest = { [A]: 0, [B]: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? [A, B] : [B, A];
    const results = {};
    const load = loadavg();
    for (const side of order) {
      // A pause between exports, as a user leaves one: what the last one
      // left to collect is not counted against the next.
      await new Promise((done) => setTimeout(done, 2000));
      results[side] = await sides[side](round);
    }
    for (const side of order) {
      totals[side] += results[side].ms;
      longest[side] = Math.max(longest[side], results[side].longest);
    }
    const { [A]: a, [B]: b } = results;
    console.log(
      `round ${round + 1} (${order.join(' first, ')} second; load ${load}): ${A} ${(a.ms / 1000).toFixed(2)} s (longest task ${a.longest.toFixed(0)} ms in ${a.longestPhase})  ` +
        `${B} ${(b.ms / 1000).toFixed(2)} s (longest task ${b.longest.toFixed(0)} ms); ratio ${B}/${A} ${(b.ms / a.ms).toFixed(2)}`,
    );
    for (const [side, r] of [[A, a], [B, b]]) {
      if (r.gaps?.length && 'gaps' in r && side !== 'toBlob') console.log(`  ${side}: gaps over 50 ms (from the click, ms long, the button then): ${r.gaps.map(([at, ms, text]) => `${at}+${ms} «${text}»`).join(', ')}`);
    }
  }
  console.log(
    `${FIGURES.length} figures × ${ROUNDS} rounds: ${A} ${(totals[A] / 1000).toFixed(2)} s, ${B} ${(totals[B] / 1000).toFixed(2)} s, ` +
      `ratio ${B}/${A} ${(totals[B] / totals[A]).toFixed(2)}; load ${loadavg()}`,
  );
  console.log(`longest main-thread task: ${A} ${longest[A].toFixed(0)} ms, ${B} ${longest[B].toFixed(0)} ms (worst round; target ≤ 100 ms)`);
} finally {
  for (const window of windows) await window.close();
}

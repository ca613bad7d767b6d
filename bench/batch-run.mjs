// Benchmark of the program's batch runner, outside the window: a 20-image
// cloud batch of 4096 × 4096 pictures, tiling "auto" (9 tiles a picture),
// run by the store's own runner slice (ui/project/runnerSlice.ts, with its
// pacing of the run's writes, frames at 60 Hz) over the real detection
// engine (ui/detection/runnerEngine.ts: tiles, request assembly, the
// provider client's Gemini request and reply reading, the seam merge),
// bundled for Node. Only two things stand in: the request images (a fixed
// JPEG of a tile's usual size, 300 kB of Base64, where the program has the
// backend or a Worker make them) and the network (every request for the
// Gemini API goes to a stand-in on 127.0.0.1 that answers after a fixed
// latency; any other address is refused).
//
// Timed: the run, from the start of `runAnalysis` until it resolves. Against:
// the ideal schedule measured against the same stand-in in the same
// process: two loops side by side (the image workers), each sending its
// picture's tiles two at a time (the tile workers) with bodies of the same
// size, no runner in between. Printed: both times, their ratio, the most
// requests in flight, and the load; each round on its own line, the two
// sides taking turns.
//
//   source scripts/env.sh && node bench/batch-run.mjs [rounds] [latency-ms]
//
// Targets: ratio at most 1.05; at most 4 requests in flight.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';
import { createStore } from 'zustand/vanilla';
import { loadavg, median } from './engines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = Math.max(1, Number(process.argv[2] ?? 3));
const LATENCY_MS = Number(process.argv[3] ?? 40);
const IMAGES = 20;
const SIZE = 4096;
const TILING = { mode: 'auto', tileSize: 1536, overlap: 0.15 };
const TILE_WORKERS = 2;
const IMAGE_WORKERS = 2;
const GEMINI = 'https://generativelanguage.googleapis.com';
const KEY = 'AIzaTEST-banco-lote-0123456789';
// A tile's JPEG as Base64 ("/9j/" is the JPEG start marker), about the size of a real one.
const TILE_JPEG = `/9j/${'A'.repeat(300_000)}`;

/** The request images as a stand-in module: every image asked for is the fixed JPEG. */
const REQUEST_IMAGES_STAND_IN = `
const image = () => Promise.resolve({ mime: 'image/jpeg', base64: ${JSON.stringify(TILE_JPEG)} });
export function prepareStoredImages() { return Promise.resolve(); }
export function storedImageForAI() { return image(); }
export function releaseStoredImages() {}
export function setRequestImagePool() { return null; }
`;

/** The runner slice, the real engine, the key service and the tile plan, bundled for Node. */
async function loadProgram() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-'));
  const entry = path.join(dir, 'entry.mjs');
  const ui = (p) => JSON.stringify(path.join(root, 'ui', p));
  fs.writeFileSync(
    entry,
    `export { createRunnerSlice } from ${ui('project/runnerSlice.ts')};
     export { runnerEngine } from ${ui('detection/runnerEngine.ts')};
     export { keyService } from ${ui('shell/services.ts')};
     export { planTiles } from ${ui('project/tiling.ts')};`,
  );
  const standIn = {
    name: 'request-images-stand-in',
    resolveId(source, importer) {
      if (importer?.includes(`${path.sep}ui${path.sep}`) && /(^|\/)requestImages(\.ts)?$/.test(source)) return '\0request-images';
      return null;
    },
    load(id) {
      return id === '\0request-images' ? REQUEST_IMAGES_STAND_IN : null;
    },
  };
  const bundle = await rolldown({
    input: entry,
    platform: 'node',
    logLevel: 'silent',
    plugins: [standIn],
    // What Vite gives the page's scripts.
    transform: { define: { 'import.meta.env': JSON.stringify({ DEV: false, PROD: true, MODE: 'production' }) } },
  });
  const { output } = await bundle.generate({ format: 'esm' });
  await bundle.close();
  const file = path.join(dir, 'program.mjs');
  fs.writeFileSync(file, output[0].code);
  return import(pathToFileURL(file).href);
}

/** A Gemini stand-in: one box a call after the latency; counts requests in flight. */
function startProvider() {
  const stats = { inFlight: 0, maxInFlight: 0, requests: 0 };
  const server = http.createServer((req, res) => {
    stats.inFlight += 1;
    stats.requests += 1;
    stats.maxInFlight = Math.max(stats.maxInFlight, stats.inFlight);
    req.resume();
    req.on('end', () => {
      setTimeout(() => {
        stats.inFlight -= 1;
        const text = JSON.stringify([{ label: 'Neurona', box_2d: [100, 100, 160, 160], confidence: 0.9 }]);
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP' }],
            usageMetadata: { promptTokenCount: 2600, candidatesTokenCount: 60 },
            modelVersion: 'gemini-2.5-flash',
          }),
        );
      }, LATENCY_MS);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, stats })));
}

/** Sends the Gemini API's requests to the stand-in and refuses every other address. */
function routeToStandIn(base) {
  const real = globalThis.fetch;
  globalThis.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.startsWith(base)) return real(input, init);
    if (!url.startsWith(GEMINI)) return Promise.reject(new Error(`no outside address in a benchmark: ${url}`));
    return real(base + url.slice(GEMINI.length), init);
  };
}

function makeProject() {
  const images = Array.from({ length: IMAGES }, (_, k) => ({
    id: `img_${k}`,
    name: `pozo ${k}.tif`,
    width: SIZE,
    height: SIZE,
    status: 'pending',
    detections: [],
  }));
  return {
    id: 'p_bench',
    name: 'Banco',
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: 0,
    updatedAt: 0,
    labels: [{ id: 'l_1', name: 'Neurona', description: 'Soma redondo', color: '#4f8cff' }],
    trainingImages: [],
    prompt: { about: 'Neuronas en cultivo', rules: 'Contá cada soma', versions: [] },
    tiling: TILING,
    detectionMode: 'cloud',
    analyses: [{ id: 'a_1', name: 'Análisis 1', createdAt: 0, status: 'draft', images }],
    schemaVersion: 1,
  };
}

/** A store of the runner slice and the few parts of the rest of the store that a run uses. */
function makeStore(program) {
  return createStore((set, get) => ({
    project: makeProject(),
    settings: { prices: {}, localModel: { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false }, projectsDir: '/banco' },
    user: null,
    updateProject(fn) {
      const project = get().project;
      if (project) set({ project: fn(project) });
    },
    saveNow: async () => undefined,
    toast: (text) => console.error('toast:', text),
    testKey: async () => true,
    ...program.createRunnerSlice(set, get, async () => program.runnerEngine),
  }));
}

async function runBatch(program) {
  const store = makeStore(program);
  const t0 = performance.now();
  await store.getState().runAnalysis('a_1');
  const wall = performance.now() - t0;
  return { wall, analysis: store.getState().project.analyses[0], runner: store.getState().runner };
}

/**
 * The ideal schedule without the runner, against the same stand-in: two
 * loops side by side, each sending a picture's tiles two at a time, with
 * bodies of a request's size.
 */
async function idealRun(base, tiles) {
  const body = JSON.stringify({ contents: [{ parts: [{ inline_data: { mime_type: 'image/jpeg', data: TILE_JPEG } }] }] });
  const send = () =>
    fetch(`${base}/v1beta/models/gemini-2.5-flash:generateContent`, { method: 'POST', headers: { 'content-type': 'application/json' }, body }).then((r) =>
      r.json(),
    );
  const queue = Array.from({ length: IMAGES }, (_, k) => k);
  const imageLoop = async () => {
    while (queue.length > 0) {
      queue.shift();
      for (let sent = 0; sent < tiles; sent += TILE_WORKERS) {
        await Promise.all(Array.from({ length: Math.min(TILE_WORKERS, tiles - sent) }, send));
      }
    }
  };
  const t0 = performance.now();
  await Promise.all(Array.from({ length: IMAGE_WORKERS }, imageLoop));
  return performance.now() - t0;
}

// The page's frames, for the pacing of the run's writes.
globalThis.requestAnimationFrame ??= (fn) => setTimeout(() => fn(performance.now()), 16);

const program = await loadProgram();
const { server, stats } = await startProvider();
const base = `http://127.0.0.1:${server.address().port}`;
routeToStandIn(base);
await program.keyService.set('gemini', KEY);
const tiles = program.planTiles(SIZE, SIZE, TILING).length;
try {
  console.log(`timed: the program's batch runner (store slice, real engine and provider client), ${IMAGES} pictures × ${tiles} tiles, from runAnalysis to its end`);
  console.log(`against: the ideal schedule (${IMAGE_WORKERS} image loops × ${TILE_WORKERS} tile requests at a time, no runner); latency ${LATENCY_MS} ms; load ${loadavg()}`);
  await idealRun(base, 1); // warm-up: connections
  await runBatch(program);
  const ratios = [];
  let failed = false;
  for (let round = 1; round <= ROUNDS; round++) {
    const sides = {};
    const order = round % 2 === 1 ? ['runner', 'ideal'] : ['ideal', 'runner'];
    for (const side of order) {
      if (side === 'ideal') {
        sides.ideal = await idealRun(base, tiles);
        continue;
      }
      stats.maxInFlight = 0;
      stats.requests = 0;
      const { wall, analysis, runner } = await runBatch(program);
      const done = analysis.images.filter((i) => i.status === 'done').length;
      sides.runner = wall;
      sides.detail = `images done ${done} / ${IMAGES}, status "${analysis.status}", requests ${stats.requests}, most in flight ${stats.maxInFlight}`;
      if (done !== IMAGES || stats.maxInFlight > 4 || runner.error) {
        failed = true;
        console.log(`  the run went wrong: ${JSON.stringify(runner.error ?? analysis.images.find((i) => i.error)?.error ?? null)}`);
      }
    }
    const ratio = sides.runner / sides.ideal;
    ratios.push(ratio);
    console.log(
      `round ${round}: runner ${sides.runner.toFixed(0)} ms, ideal ${sides.ideal.toFixed(0)} ms, ratio ${ratio.toFixed(3)}; ${sides.detail}; load ${loadavg()}`,
    );
  }
  console.log(`ratio: median ${median(ratios).toFixed(3)}, worst ${Math.max(...ratios).toFixed(3)} (target ≤ 1.05); most requests in flight must be ≤ 4`);
  if (failed) process.exitCode = 1;
} finally {
  server.close();
}

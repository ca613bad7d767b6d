// Benchmark of the batch runner: a 20-image cloud batch against a fake
// provider on 127.0.0.1 that answers every request after a fixed latency.
// The real runner (ui/project/batchRunner.ts, bundled for Node) drives a
// stand-in for one-image detection that sends each image's tiles through two
// tile workers, one HTTP request per tile, as cloud detection does. Prints
// the run's wall time as a ratio to the ideal schedule, measured against the
// same server in the same run (two loops side by side, each sending its
// image's tile pairs one after the other with no runner in between), and
// the most requests the server ever had in flight.
//
//   source scripts/env.sh && node bench/batch-run.mjs [latency-ms]
//
// Targets: ratio at most 1.05; at most 4 requests in flight.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';
import { loadavg } from './engines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const IMAGES = 20;
const TILES_PER_IMAGE = 4;
const TILE_WORKERS = 2;
const IMAGE_WORKERS = 2;
const LATENCY_MS = Number(process.argv[2] ?? 40);

async function loadRunner() {
  const bundle = await rolldown({ input: path.join(root, 'ui/project/batchRunner.ts'), platform: 'node', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'esm' });
  await bundle.close();
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-')), 'batchRunner.mjs');
  fs.writeFileSync(file, output[0].code);
  return import(pathToFileURL(file).href);
}

/** The fake provider: one box per request after the latency; counts requests in flight. */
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
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ text: '[{"box_2d":[100,100,200,200],"label":"Neurona"}]', usage: { inputTokens: 1000, outputTokens: 50 } }));
      }, LATENCY_MS);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, stats })));
}

async function callModel(base, body) {
  const response = await fetch(`${base}/v1/generate`, { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' } });
  return response.json();
}

/** One image as cloud detection sends it: its tiles through two tile workers. */
function fakeDetectImage(base) {
  return async (ctx, imageId) => {
    const queue = Array.from({ length: TILES_PER_IMAGE }, (_, k) => k);
    const detections = [];
    const usage = { calls: 0, inputTokens: 0, outputTokens: 0 };
    const worker = async () => {
      while (queue.length > 0) {
        const tile = queue.shift();
        const reply = await callModel(base, { imageId, tile });
        const u = { calls: 1, inputTokens: reply.usage.inputTokens, outputTokens: reply.usage.outputTokens };
        ctx.onUsage?.(u, { model: ctx.model });
        usage.calls += 1;
        usage.inputTokens += u.inputTokens;
        usage.outputTokens += u.outputTokens;
        detections.push({ id: `d_${imageId}_${tile}`, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId: 'l_1', source: 'ai' });
      }
    };
    await Promise.all(Array.from({ length: TILE_WORKERS }, worker));
    return { detections, usage, issues: [], tiles: TILES_PER_IMAGE };
  };
}

function makeProject() {
  const images = Array.from({ length: IMAGES }, (_, k) => ({
    id: `img_${k}`,
    name: `foto ${k}.png`,
    width: 3000,
    height: 3000,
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
    labels: [{ id: 'l_1', name: 'Neurona', description: '', color: '#4f8cff' }],
    trainingImages: [],
    prompt: { about: 'Neuronas', rules: 'Contá cada soma', versions: [] },
    analyses: [{ id: 'a_1', name: 'Análisis 1', createdAt: 0, status: 'draft', images }],
    schemaVersion: 1,
  };
}

async function runBatch(runner, base) {
  const state = {
    project: makeProject(),
    runner: { ...runner.initialRunnerState },
  };
  const engine = {
    buildRunContext: async (project, about, rules, mode, options) => ({
      project,
      provider: project.provider,
      model: project.model,
      about,
      rules,
      labels: project.labels,
      crops: [],
      mode,
      local: options.local,
      projectsDir: '/bench',
      tiling: project.tiling,
    }),
    detectImage: fakeDetectImage(base),
    chooseExampleMarkIds: () => [],
    defaultTiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
    priceForModel: () => ({ input: 0.3, output: 2.5 }),
    costFromUsage: (u, p) => (p ? (u.inputTokens * p.input + u.outputTokens * p.output) / 1e6 : undefined),
    formatUsd: (n) => `US$ ${n}`,
  };
  const host = {
    project: () => state.project,
    updateProject(fn) {
      state.project = fn(state.project);
    },
    runner: () => state.runner,
    setRunner(patch) {
      state.runner = { ...state.runner, ...patch };
    },
    settings: () => ({ prices: {}, localModel: { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false }, projectsDir: '/bench' }),
    saveNow: async () => undefined,
    toast: (text) => console.error('toast:', text),
    testKey: () => undefined,
    importInFlight: () => false,
    engine: async () => engine,
    now: () => Date.now(),
  };
  const t0 = performance.now();
  await runner.runAnalysis(host, 'a_1');
  const wall = performance.now() - t0;
  const analysis = state.project.analyses[0];
  return { wall, analysis };
}

/**
 * The ideal schedule without the runner, against the same server: two
 * loops side by side, each sending ROUNDS pairs of requests one pair after
 * the other. Its time per pair is the unit of the ideal schedule.
 */
async function pairTime(base) {
  const ROUNDS = 10;
  const loop = async (w) => {
    for (let k = 0; k < ROUNDS; k++) {
      await Promise.all(Array.from({ length: TILE_WORKERS }, (_, j) => callModel(base, { probe: k, w, j })));
    }
  };
  const t0 = performance.now();
  await Promise.all(Array.from({ length: IMAGE_WORKERS }, (_, w) => loop(w)));
  return (performance.now() - t0) / ROUNDS;
}

const runner = await loadRunner();
const { server, stats } = await startProvider();
const { port } = server.address();
const base = `http://127.0.0.1:${port}`;
try {
  await pairTime(base); // warm-up: connections
  const trip = await pairTime(base);
  stats.maxInFlight = 0;
  stats.requests = 0;
  const { wall, analysis } = await runBatch(runner, base);
  const rounds = Math.ceil(TILES_PER_IMAGE / TILE_WORKERS);
  const ideal = Math.ceil(IMAGES / IMAGE_WORKERS) * rounds * trip;
  const done = analysis.images.filter((i) => i.status === 'done').length;
  console.log(`images done: ${done} / ${IMAGES}, status "${analysis.status}", requests ${stats.requests}`);
  console.log(`latency ${LATENCY_MS} ms, one pair of requests in the ideal schedule ${trip.toFixed(1)} ms`);
  console.log(`wall ${wall.toFixed(0)} ms, ideal ${ideal.toFixed(0)} ms, ratio ${(wall / ideal).toFixed(3)} (target ≤ 1.05)`);
  console.log(`most requests in flight: ${stats.maxInFlight} (must be ≤ 4); load ${loadavg()}`);
  if (done !== IMAGES || stats.maxInFlight > 4) process.exitCode = 1;
} finally {
  server.close();
}

// Benchmark of reading a stored project document (ui/project/readProject.ts)
// on a large project: 200 images of 500 detections each (100,000
// detections), with training marks, journal and literature. The read of the
// parsed document and its baseline, JSON.parse of the same document's text
// (the parse happens on every open anyway), run A/B interleaved: every round
// times both, the order alternating. Prints both medians, the ratio of the
// medians and the median of the per-round ratios, for the sound document and
// for one in which every detection has one value of the wrong type (the slow
// path: every record is copied). Runs in Node, in WebKitGTK (the engine users
// have: its MiniBrowser driven through WebKitWebDriver) and in headless
// Chromium.
//
//   source scripts/env.sh && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/read-project.mjs [all|node|webkit|chromium|both]
//
// Target: the sound document reads in at most 0.25 × its JSON.parse time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';
import { ENGINE_LABELS, enginesFrom, loadavg, median, openEngine, scriptPage, serveFiles } from './engines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const ROUNDS = 15;
const TARGET = 0.25;

async function bundleReader(format) {
  const bundle = await rolldown({ input: path.join(root, 'ui/project/model.ts'), platform: format === 'esm' ? 'node' : 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate(format === 'esm' ? { format } : { format, name: 'ProjectModel' });
  await bundle.close();
  return output[0].code;
}

async function loadReader() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-')), 'model.mjs');
  fs.writeFileSync(file, await bundleReader('esm'));
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

// Runs where the reader is (Node, or a page that loaded its bundle); everything it needs is inside.
function workload({ damaged, rounds }) {
  const { readProject } = globalThis.ProjectModel;
  function bigDocument(damaged) {
    const images = [];
    for (let i = 0; i < 200; i++) {
      const detections = [];
      for (let k = 0; k < 500; k++) {
        detections.push({
          id: `d_${i}_${k}`,
          x: (k % 25) / 25,
          y: Math.floor(k / 25) / 20,
          w: 0.01,
          h: 0.012,
          shape: 'ellipse',
          labelId: k % 3 === 0 ? 'l_muerta' : 'l_viva',
          source: k % 10 === 0 ? 'manual' : 'ai',
          confidence: damaged ? 'alta' : 0.8,
        });
      }
      images.push({ id: `img_${i}`, name: `${i}.png`, width: 2048, height: 1536, status: 'done', detections, meta: { Condición: 'control' } });
    }
    return {
      id: 'p_bench',
      name: 'Grande',
      description: '',
      provider: 'gemini',
      model: 'gemini-3.8-flash',
      createdAt: 1,
      updatedAt: 2,
      schemaVersion: 1,
      labels: [
        { id: 'l_viva', name: 'Viva', description: '', color: '#22d3ee' },
        { id: 'l_muerta', name: 'Muerta', description: '', color: '#e879f9' },
      ],
      trainingImages: [{ id: 'img_t', name: 't.png', width: 1000, height: 1000, addedAt: 1, marks: Array.from({ length: 200 }, (_, k) => ({ id: `m_${k}`, x: 0.1, y: 0.1, w: 0.02, h: 0.02, shape: 'rect', labelId: 'l_viva' })) }],
      prompt: { about: 'a', rules: 'b', versions: [] },
      analyses: [{ id: 'a_1', name: 'Grande', createdAt: 1, status: 'done', images }],
      context: { notes: '', journal: Array.from({ length: 500 }, (_, k) => ({ id: `c_${k}`, at: 1000 + k, text: 'línea' })) },
    };
  }
  const text = JSON.stringify(bigDocument(damaged));
  const parsed = JSON.parse(text);
  const time = (run) => {
    const t0 = performance.now();
    run();
    return performance.now() - t0;
  };
  const parse = () => JSON.parse(text);
  const read = () => readProject(parsed, false, 0);
  // Once each before anything is timed.
  parse();
  read();
  const parseMs = [];
  const readMs = [];
  for (let i = 0; i < rounds; i++) {
    // Every other round reads first, so neither side always follows the other.
    if (i % 2) {
      readMs.push(time(read));
      parseMs.push(time(parse));
    } else {
      parseMs.push(time(parse));
      readMs.push(time(read));
    }
  }
  const { report } = readProject(parsed, false, 0);
  return { bytes: text.length, parseMs, readMs, fixed: report.fixed, dropped: report.dropped };
}

function print(r, damaged) {
  const read = median(r.readMs);
  const parse = median(r.parseMs);
  const perRound = median(r.readMs.map((ms, i) => ms / r.parseMs[i]));
  let verdict = '';
  if (!damaged) verdict = read / parse <= TARGET ? `, target ≤ ${TARGET}: met` : `, target ≤ ${TARGET}: NOT met (over by ${(read / parse - TARGET).toFixed(2)})`;
  console.log(
    `  ${damaged ? 'every detection damaged' : 'sound document'}: ${(r.bytes / 1e6).toFixed(1)} MB, ` +
      `read ${read.toFixed(1)} ms, JSON.parse ${parse.toFixed(1)} ms, ratio ${(read / parse).toFixed(2)} (per-round median ${perRound.toFixed(2)})${verdict} ` +
      `(mended ${r.fixed}, left out ${r.dropped})`,
  );
}

const word = process.argv[2] ?? 'all';
if (word === 'all' || word === 'node') {
  globalThis.ProjectModel = await loadReader();
  console.log(`\nNode ${process.version}: read and JSON.parse interleaved, ${ROUNDS} rounds, medians; load ${loadavg()}`);
  for (const damaged of [false, true]) print(workload({ damaged, rounds: ROUNDS }), damaged);
}
if (word !== 'node') {
  const code = await bundleReader('iife');
  const server = await serveFiles({ '/': scriptPage(['model.js']), '/model.js': { type: 'text/javascript; charset=utf-8', body: code } });
  try {
    for (const name of enginesFrom(word === 'all' ? 'both' : word)) {
      const engine = await openEngine(name);
      try {
        await engine.load(`http://127.0.0.1:${server.address().port}/`, `'ProjectModel' in window`);
        console.log(`\n${ENGINE_LABELS[name]}: read and JSON.parse interleaved, ${ROUNDS} rounds, medians; load ${loadavg()}`);
        for (const damaged of [false, true]) print(await engine.call(workload, { damaged, rounds: ROUNDS }), damaged);
      } finally {
        await engine.close();
      }
    }
  } finally {
    server.close();
  }
}

// Benchmark of reading a stored project document (ui/project/readProject.ts,
// bundled for Node) on a large project: 200 images of 500 detections each
// (100,000 detections), with training marks, journal and literature. Prints
// the median time of reading the parsed document, and that time as a ratio
// to JSON.parse of the same document's text, measured in the same run (the
// parse happens on every open anyway), plus the same for a document in
// which every detection has one value of the wrong type (the slow path:
// every record is copied).
//
//   source scripts/env.sh && node bench/read-project.mjs
//
// Target: the sound document reads in at most 0.25 × its JSON.parse time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

async function loadReader() {
  const bundle = await rolldown({ input: path.join(root, 'ui/project/model.ts'), platform: 'node', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'esm' });
  await bundle.close();
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-')), 'model.mjs');
  fs.writeFileSync(file, output[0].code);
  return import(pathToFileURL(file).href);
}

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

function median(fn, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(runs / 2)];
}

const { readProject } = await loadReader();
for (const damaged of [false, true]) {
  const text = JSON.stringify(bigDocument(damaged));
  const parsed = JSON.parse(text);
  const parse = median(() => JSON.parse(text), 15);
  const read = median(() => readProject(parsed, false, 0), 15);
  const { report } = readProject(parsed, false, 0);
  console.log(
    `${damaged ? 'every detection damaged' : 'sound document'}: ${(text.length / 1e6).toFixed(1)} MB, ` +
      `read ${read.toFixed(1)} ms, JSON.parse ${parse.toFixed(1)} ms, ratio ${(read / parse).toFixed(2)} (mended ${report.fixed}, left out ${report.dropped})`,
  );
}

// Benchmark of reading a wide spreadsheet into the per-image data table:
// 1,000, 5,000 and 20,000 columns, every title new to the project and each
// one written a second time in other case and accents, planned the way the
// import dialog plans it (which column names the file, which titles name
// which fields) and merged into the project's fields the way the import
// button does, in WebKitGTK (the engine users have: its MiniBrowser driven
// through WebKitWebDriver) and in headless Chromium, or in Node. At each size
// the import and its baseline, reading the same two rows of CSV text, run A/B
// interleaved: every repeat times both, the order alternating. Prints every
// repeat's figures and ratio, the medians, the worst repeat, how the import
// grows against the baseline, and the machine's load.
//
//   source scripts/env.sh && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/csv-import.mjs [webkit|chromium|both|node]
//
// Targets: 20,000 columns under 1 s, and under 100 ms (the page's main
// thread runs it) in the worst repeat; growth about 1 against the linear
// baseline (quadratic growth gives 20 from 1k to 20k).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { rolldown } from 'rolldown';
import { median, runInEngines } from './engines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SIZES = [1000, 5000, 20000];

async function bundleImport() {
  const entry = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'csv-import-entry-')), 'entry.ts');
  fs.writeFileSync(
    entry,
    `export { parseDelimitedText, planImport } from ${JSON.stringify(path.join(root, 'ui/results/csvImport.ts'))};\n` +
      `export { mergeFields } from ${JSON.stringify(path.join(root, 'ui/results/dataTable.ts'))};\n`,
  );
  const bundle = await rolldown({ input: entry, logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'CsvImport' });
  await bundle.close();
  fs.rmSync(path.dirname(entry), { recursive: true, force: true });
  return output[0].code;
}

// Runs where the bundle is loaded (page or Node); everything it needs is inside.
function workload(sizes) {
  const { mergeFields, parseDelimitedText, planImport } = globalThis.CsvImport;
  const fields = ['Condición', 'Réplica', 'Tiempo'];
  const images = [{ id: 'img_1', name: 'ctrl_1.tif' }];
  const fileFor = (n) => {
    const half = n / 2;
    const titles = [];
    for (let i = 0; i < half; i++) titles.push(`Medición ${i}`);
    for (let i = 0; i < half; i++) titles.push(`MEDICION ${half - 1 - i}`);
    const header = ['Archivo', ...titles];
    const text = `${header.join(';')}\r\nctrl_1;${titles.map((_, i) => String(i)).join(';')}\r\n`;
    return { text, rows: parseDelimitedText(text) };
  };

  const warm = fileFor(2000);
  for (let i = 0; i < 20; i++) mergeFields(fields, planImport(warm.rows, fields, images).newFields);

  const out = [];
  for (const n of sizes) {
    const { text, rows } = fileFor(n);
    const repeats = n >= 20000 ? 11 : 21;
    const importing = () => {
      const plan = planImport(rows, fields, images);
      return mergeFields(fields, plan.newFields).length;
    };
    const reading = () => parseDelimitedText(text).length;
    // The timer's grain can be a whole millisecond (WebKitGTK), so a sample
    // repeats its job often enough to last about 10 ms and answers the mean.
    const runsFor = (run) => {
      let k = 0;
      const t0 = performance.now();
      do {
        run();
        k++;
      } while (performance.now() - t0 < 10);
      return k;
    };
    const runs = new Map([
      [importing, runsFor(importing)],
      [reading, runsFor(reading)],
    ]);
    const time = (run) => {
      const k = runs.get(run);
      let answer;
      const t0 = performance.now();
      for (let j = 0; j < k; j++) answer = run();
      return [(performance.now() - t0) / k, answer];
    };
    const importMs = [];
    const readMs = [];
    let fieldsAfter = 0;
    for (let i = 0; i < repeats; i++) {
      // Every other repeat reads first, so neither side always follows the other.
      const a = i % 2 ? null : time(importing);
      const b = time(reading);
      const c = a ?? time(importing);
      importMs.push(c[0]);
      readMs.push(b[0]);
      fieldsAfter = c[1];
    }
    out.push({ n, importMs, readMs, fieldsAfter });
  }
  return out;
}

function report(where, raw) {
  const load = fs.readFileSync('/proc/loadavg', 'utf8').trim();
  console.log(`\nCSV import plan and field merge, ${where} (import and CSV reading interleaved); load ${load}`);
  const rows = raw.map((r) => ({
    ...r,
    imp: median(r.importMs),
    read: median(r.readMs),
    worst: Math.max(...r.importMs),
    ratios: r.importMs.map((m, i) => m / r.readMs[i]),
  }));
  for (const r of rows) {
    if (r.fieldsAfter !== 3 + r.n / 2) throw new Error(`${r.n} columns gave ${r.fieldsAfter} fields`);
    console.log(`${r.n} columns, per repeat (import ms / read ms = ratio):`);
    console.log(`  ${r.importMs.map((m, i) => `${m.toFixed(1)}/${r.readMs[i].toFixed(1)}=${r.ratios[i].toFixed(1)}`).join('  ')}`);
  }
  console.log('columns  import ms  read ms  import/read  per-repeat ratio  worst import ms');
  for (const r of rows) {
    console.log(
      `${String(r.n).padEnd(8)} ${r.imp.toFixed(2).padStart(9)} ${r.read.toFixed(2).padStart(8)} ${(r.imp / r.read).toFixed(1).padStart(11)} ${median(r.ratios).toFixed(1).padStart(17)} ${r.worst.toFixed(1).padStart(16)}`,
    );
  }
  const first = rows[0];
  for (const r of rows.slice(1)) {
    const growth = r.imp / first.imp / (r.read / first.read);
    console.log(`growth ${first.n} → ${r.n} against reading the text: ${growth.toFixed(2)} (linear = 1, quadratic would be ${(r.n / first.n).toFixed(0)})`);
  }
  const last = rows.at(-1);
  console.log(
    `${last.n} columns: median ${last.imp.toFixed(1)} ms (target < 1000 ms: ${last.imp < 1000 ? 'met' : 'NOT met'}), worst ${last.worst.toFixed(1)} ms (target < 100 ms: ${last.worst < 100 ? 'met' : 'NOT met'})`,
  );
}

await runInEngines(process.argv[2], { code: await bundleImport(), name: 'CsvImport', workload, arg: SIZES, report });

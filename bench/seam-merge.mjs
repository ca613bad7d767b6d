// Benchmark of the seam merge: 1,000, 5,000 and 20,000 tile detections over
// 25 tiles (5 x 5 of 1024 px, overlap 0.15), merged in headless Chromium
// (and in Node when Chromium is missing). Prints the median time at each
// size, its ratio to a sort of the same boxes measured in the same run, and
// how the time grows against n log n.
//
//   source scripts/env.sh && node bench/seam-merge.mjs [--node]
//
// Targets: under 50 ms at 5,000 boxes; growth ratio about 1 (no worse than
// n log n: well below the 20 that quadratic growth gives from 1k to 20k).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { rolldown } from 'rolldown';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SIZES = [1000, 5000, 20000];

async function bundleTiling() {
  const bundle = await rolldown({ input: path.join(root, 'ui/detection/tiling.ts'), logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'Tiling' });
  await bundle.close();
  return output[0].code;
}

// Runs where the bundle is loaded (page or Node); everything it needs is inside.
function workload(sizes) {
  const { mergeTileDetections, planTiles } = globalThis.Tiling;
  let seed = 12345;
  const rand = () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const W = 4400;
  const H = 4400;
  const tiles = planTiles(W, H, { mode: 'fixed', tileSize: 1024, overlap: 0.15 });
  if (tiles.length !== 25) throw new Error(`expected 25 tiles, got ${tiles.length}`);

  // Cells scattered over the image; every tile reports the cells it shows,
  // cut at its edges, until the tiles hold `n` boxes between them.
  function replies(n) {
    const results = tiles.map((tile) => ({ tile, detections: [] }));
    let boxes = 0;
    let id = 0;
    while (boxes < n) {
      const r = 5 + rand() * 7;
      const cx = r + rand() * (W - 2 * r);
      const cy = r + rand() * (H - 2 * r);
      const confidence = Math.round(rand() * 100) / 100;
      for (const result of results) {
        const { tile } = result;
        const x0 = Math.max(tile.x, cx - r);
        const x1 = Math.min(tile.x + tile.w, cx + r);
        const y0 = Math.max(tile.y, cy - r);
        const y1 = Math.min(tile.y + tile.h, cy + r);
        if (x1 - x0 < 1 || y1 - y0 < 1 || boxes >= n) continue;
        result.detections.push({
          id: `d_${id++}`,
          shape: 'ellipse',
          labelId: 'l_a',
          source: 'ai',
          confidence,
          x: (x0 - tile.x) / tile.w,
          y: (y0 - tile.y) / tile.h,
          w: (x1 - x0) / tile.w,
          h: (y1 - y0) / tile.h,
        });
        boxes++;
      }
    }
    return results;
  }

  function median(run, repeats) {
    const times = [];
    let last;
    for (let i = 0; i < repeats; i++) {
      const t0 = performance.now();
      last = run();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { ms: times[Math.floor(times.length / 2)], last };
  }

  // Let the engine compile the merge before anything is timed.
  const warm = replies(5000);
  for (let i = 0; i < 30; i++) mergeTileDetections(warm, W, H);

  const rows = [];
  for (const n of sizes) {
    const results = replies(n);
    const flat = results.flatMap((r) => r.detections);
    const repeats = n >= 20000 ? 11 : 21;
    const merge = median(() => mergeTileDetections(results, W, H), repeats);
    // Baseline: sorting the same boxes by area and confidence, an n log n job.
    const sort = median(
      () => flat.slice().sort((a, b) => b.w * b.h - a.w * a.h || (b.confidence ?? 0.5) - (a.confidence ?? 0.5)),
      repeats,
    );
    rows.push({ n, mergeMs: merge.ms, sortMs: sort.ms, kept: merge.last.length });
  }
  return rows;
}

function report(where, rows) {
  console.log(`\nSeam merge, 25 tiles, ${where}`);
  console.log('boxes    kept    merge ms   sort ms   merge/sort');
  for (const r of rows) {
    console.log(
      `${String(r.n).padEnd(8)} ${String(r.kept).padEnd(7)} ${r.mergeMs.toFixed(2).padStart(8)}  ${r.sortMs.toFixed(2).padStart(8)}   ${(r.mergeMs / r.sortMs).toFixed(1).padStart(6)}`,
    );
  }
  const first = rows[0];
  const nlogn = (n) => n * Math.log2(n);
  for (const r of rows.slice(1)) {
    const growth = r.mergeMs / first.mergeMs / (nlogn(r.n) / nlogn(first.n));
    const quadratic = (r.n / first.n) ** 2 / (nlogn(r.n) / nlogn(first.n));
    console.log(
      `growth ${first.n} → ${r.n} against n log n: ${growth.toFixed(2)} (n log n = 1, quadratic would be ${quadratic.toFixed(1)})`,
    );
  }
  const at5k = rows.find((r) => r.n === 5000);
  console.log(`5,000 boxes: ${at5k.mergeMs.toFixed(1)} ms (target < 50 ms): ${at5k.mergeMs < 50 ? 'met' : 'NOT met'}`);
}

const code = await bundleTiling();

if (fs.existsSync('/usr/bin/chromium') && !process.argv.includes('--node')) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>bench</title>');
    await page.addScriptTag({ content: code });
    const rows = await page.evaluate(`(${workload.toString()})(${JSON.stringify(SIZES)})`);
    report('headless Chromium', rows);
  } finally {
    await browser.close();
  }
} else {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'seam-merge-')), 'tiling.js');
  fs.writeFileSync(file, `${code}\nglobalThis.Tiling = Tiling;\n`);
  await import(pathToFileURL(file).href);
  report(`Node ${process.version}`, workload(SIZES));
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
}

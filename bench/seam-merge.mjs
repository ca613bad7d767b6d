// Benchmark of the seam merge: 1,000, 5,000 and 20,000 tile detections over
// 25 tiles (5 x 5 of 1024 px, overlap 0.15), merged in WebKitGTK (the engine
// users have: its MiniBrowser driven through WebKitWebDriver) and in headless
// Chromium, or in Node. At each size the merge and its baseline, a sort of the
// same boxes, run A/B interleaved: every repeat times both, the order
// alternating. Prints the medians at each size, the ratio of the medians and
// the median of the per-repeat ratios, and how the merge grows against n log n.
//
//   source scripts/env.sh && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/seam-merge.mjs [webkit|chromium|both|node]
//
// Targets: under 50 ms at 5,000 boxes; growth ratio about 1 (no worse than
// n log n: well below the 20 that quadratic growth gives from 1k to 20k).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { rolldown } from 'rolldown';
import { loadavg, median, runInEngines } from './engines.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SIZES = [1000, 5000, 20000];

async function bundleTiling() {
  const bundle = await rolldown({ input: path.join(root, 'ui/project/tiling.ts'), logLevel: 'silent' });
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

  // Let the engine compile the merge before anything is timed.
  const warm = replies(5000);
  for (let i = 0; i < 30; i++) mergeTileDetections(warm, W, H);

  const rows = [];
  for (const n of sizes) {
    const results = replies(n);
    const flat = results.flatMap((r) => r.detections);
    const repeats = n >= 20000 ? 11 : 21;
    const merge = () => mergeTileDetections(results, W, H);
    // Baseline: sorting the same boxes by area and confidence, an n log n job.
    const sort = () => flat.slice().sort((a, b) => b.w * b.h - a.w * a.h || (b.confidence ?? 0.5) - (a.confidence ?? 0.5));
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
    const mergeRuns = runsFor(merge);
    const sortRuns = runsFor(sort);
    const time = (run) => {
      const k = run === merge ? mergeRuns : sortRuns;
      let out;
      const t0 = performance.now();
      for (let j = 0; j < k; j++) out = run();
      return [(performance.now() - t0) / k, out];
    };
    const mergeMs = [];
    const sortMs = [];
    let kept = 0;
    for (let i = 0; i < repeats; i++) {
      // Every other repeat takes the sort first, so neither side always follows the other.
      const first = i % 2 ? time(sort) : time(merge);
      const second = i % 2 ? time(merge) : time(sort);
      const [m, s] = i % 2 ? [second, first] : [first, second];
      mergeMs.push(m[0]);
      sortMs.push(s[0]);
      kept = m[1].length;
    }
    rows.push({ n, mergeMs, sortMs, kept });
  }
  return rows;
}

function report(where, raw) {
  const rows = raw.map((r) => ({ ...r, merge: median(r.mergeMs), sort: median(r.sortMs), ratio: median(r.mergeMs.map((m, i) => m / r.sortMs[i])) }));
  console.log(`\nSeam merge, 25 tiles, ${where} (merge and sort interleaved, medians); load ${loadavg()}`);
  console.log('boxes    kept    merge ms   sort ms   merge/sort  per-repeat ratio');
  for (const r of rows) {
    console.log(
      `${String(r.n).padEnd(8)} ${String(r.kept).padEnd(7)} ${r.merge.toFixed(2).padStart(8)}  ${r.sort.toFixed(2).padStart(8)}   ${(r.merge / r.sort).toFixed(1).padStart(6)}      ${r.ratio.toFixed(1).padStart(6)}`,
    );
  }
  const first = rows[0];
  const nlogn = (n) => n * Math.log2(n);
  for (const r of rows.slice(1)) {
    const growth = r.merge / first.merge / (nlogn(r.n) / nlogn(first.n));
    const quadratic = (r.n / first.n) ** 2 / (nlogn(r.n) / nlogn(first.n));
    console.log(
      `growth ${first.n} → ${r.n} against n log n: ${growth.toFixed(2)} (n log n = 1, quadratic would be ${quadratic.toFixed(1)})`,
    );
  }
  const at5k = rows.find((r) => r.n === 5000);
  console.log(`5,000 boxes: ${at5k.merge.toFixed(1)} ms (target < 50 ms): ${at5k.merge < 50 ? 'met' : `NOT met (over by ${(at5k.merge - 50).toFixed(1)} ms)`}`);
}

await runInEngines(process.argv[2], { code: await bundleTiling(), name: 'Tiling', workload, arg: SIZES, report });

// Benchmark of the results tab: an analysis of 500 images and 100,000
// detections, time from mounting the tab to its charts painted, in headless
// Chromium on the results test page (measured after the frame that paints
// them), against the time to compute the analysis's statistics alone in the
// same page. Prints the medians, their ratio and, since a loaded machine
// moves both, the median of each run's ratio to the statistics computed just
// before it. Target: at most 2×. The sections under the charts (table,
// sizes, plate) follow a frame later; the time until they are all painted,
// and the size and density summary alone, are printed too, for reference.
//
//   source scripts/env.sh && node bench/results-tab.mjs [images] [detections] [runs]
import { launchChromium } from '../e2e/harness.mjs';
import { buildPages, servePages } from '../e2e/pages/build.mjs';

const IMAGES = Number(process.argv[2] ?? 500);
const DETECTIONS = Number(process.argv[3] ?? 100_000);
const RUNS = Number(process.argv[4] ?? 9);
const TARGET = 2;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  await buildPages();
  const server = await servePages();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/results.html?images=${IMAGES}&detections=${DETECTIONS}`);
    await page.waitForFunction(() => window.__results?.ready === true, null, { timeout: 60000 });
    const { tab, stats, whole, sizes } = await page.evaluate(async (runs) => {
      const r = window.__results;
      // Warm up both paths once so neither meets cold code.
      r.statsOnly();
      r.sizesOnly();
      await r.mount();
      r.unmount();
      const tab = [];
      const stats = [];
      for (let i = 0; i < runs; i++) {
        stats.push(r.statsOnly());
        tab.push(await r.mount());
        r.unmount();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const whole = [];
      for (let i = 0; i < runs; i++) {
        whole.push(await r.mount(true));
        r.unmount();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const sizes = [];
      for (let i = 0; i < runs; i++) sizes.push(r.sizesOnly());
      return { tab, stats, whole, sizes };
    }, RUNS);
    const t = median(tab);
    const s = median(stats);
    console.log(`results tab, ${IMAGES} images, ${DETECTIONS.toLocaleString('en-US')} detections, median of ${RUNS} runs`);
    console.log(`  statistics alone (baseline): ${fmt(s)}`);
    console.log(`  tab opened to charts drawn:  ${fmt(t)}`);
    console.log(`  ratio to baseline:           ${(t / s).toFixed(2)}×`);
    console.log(`  median ratio of each run:    ${median(tab.map((v, i) => v / stats[i])).toFixed(2)}×`);
    console.log(`  target ≤ ${TARGET}×: ${t / s <= TARGET ? 'met' : 'NOT met'}`);
    console.log(`  every section shown (for reference): ${fmt(median(whole))}, ${(median(whole) / s).toFixed(2)}× the baseline`);
    console.log(`  size and density summary alone (for reference): ${fmt(median(sizes))}, ${(median(sizes) / s).toFixed(2)}× the baseline`);
  } finally {
    await browser.close();
    server.close();
  }
}

await main();

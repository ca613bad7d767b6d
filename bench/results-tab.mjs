// Benchmark of the results tab: an analysis of 500 images and 100,000
// detections on the results test page, in WebKitGTK (the engine users have:
// its MiniBrowser driven through WebKitWebDriver) and in headless Chromium.
// For each engine it prints the time from mounting the tab to its charts
// painted and to every section under them painted, the longest main-thread
// task meanwhile (the longest gap between animation frames), and the time to
// compute the analysis's statistics alone in the same page (the baseline).
// Every round measures the three in turn, in an order that alternates from
// round to round, so a loaded machine moves them alike; ratios are medians
// of each round's own ratio.
// Targets: charts within 2× the statistics alone; no task over 100 ms.
//
// Run (WebKitGTK needs a display):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/results-tab.mjs [images] [detections] [rounds] [webkit|chromium|both]
import fs from 'node:fs';
import { launchChromium } from '../e2e/harness.mjs';
import { buildPages, servePages } from '../e2e/pages/build.mjs';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';

const IMAGES = Number(process.argv[2] ?? 500);
const DETECTIONS = Number(process.argv[3] ?? 100_000);
const ROUNDS = Number(process.argv[4] ?? 7);
const ENGINES = (process.argv[5] ?? 'both') === 'both' ? ['webkit', 'chromium'] : [process.argv[5]];
const TARGET_RATIO = 2;
const TARGET_TASK = 100;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const VIEWPORT = { width: 1440, height: 900 };

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** One engine's page: load(url), then call(name, arg) runs window.__results[name](arg) and answers its result. */
async function openEngine(engine) {
  if (engine === 'chromium') {
    const browser = await launchChromium();
    const page = await browser.newPage({ viewport: VIEWPORT });
    return {
      load: async (url) => {
        await page.goto(url);
        await page.waitForFunction(() => window.__results?.ready === true, null, { timeout: 120000 });
      },
      call: (name, arg) => page.evaluate(([n, a]) => window.__results[n](a), [name, arg]),
      close: () => browser.close(),
    };
  }
  if (!fs.existsSync(MINIBROWSER)) throw new Error(`${MINIBROWSER} is missing`);
  const sandbox = makeSandbox();
  sandbox.wrapper = MINIBROWSER;
  const session = await startDriver(sandbox);
  await session.setWindowRect(VIEWPORT).catch(() => {});
  return {
    load: async (url) => {
      await session.execute('window.location.href = arguments[0];', [url]);
      await waitFor(() => session.execute('return location.href === arguments[0] && window.__results?.ready === true;', [url]), 120000, 'the results page');
    },
    call: async (name, arg) => {
      const r = await session.executeAsync(
        'const done = arguments[2]; Promise.resolve(window.__results[arguments[0]](arguments[1])).then((v) => done({ v }), (e) => done({ error: String(e) }));',
        [name, arg ?? null],
      );
      if (r.error) throw new Error(r.error);
      return r.v;
    },
    close: async () => {
      await session.close();
      fs.rmSync(sandbox.dir, { recursive: true, force: true });
    },
  };
}

async function measure(engine, url) {
  const page = await openEngine(engine);
  const runs = { stats: [], charts: [], whole: [] };
  try {
    await page.load(url);
    // Warm up every path once so none meets cold code.
    await page.call('statsOnly');
    await page.call('mount', true);
    await page.call('unmount');
    const steps = {
      stats: () => page.call('statsOnly'),
      charts: () => page.call('mount', false),
      whole: () => page.call('mount', true),
    };
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 ? ['whole', 'charts', 'stats'] : ['stats', 'charts', 'whole'];
      for (const step of order) {
        runs[step].push(await steps[step]());
        await page.call('unmount');
      }
    }
  } finally {
    await page.close();
  }
  return runs;
}

async function main() {
  await buildPages();
  const server = await servePages();
  const url = `http://127.0.0.1:${server.address().port}/results.html?images=${IMAGES}&detections=${DETECTIONS}`;
  try {
    for (const engine of ENGINES) {
      const { stats, charts, whole } = await measure(engine, url);
      const s = median(stats);
      const c = median(charts.map((r) => r.ms));
      const w = median(whole.map((r) => r.ms));
      const chartsRatio = median(charts.map((r, i) => r.ms / stats[i]));
      const longest = Math.max(...charts.map((r) => r.longest), ...whole.map((r) => r.longest));
      const longestMedian = median(whole.map((r) => r.longest));
      console.log(`\n${engine === 'webkit' ? 'WebKitGTK (MiniBrowser)' : 'Chromium (headless)'}: results tab, ${IMAGES} images, ${DETECTIONS.toLocaleString('en-US')} detections, medians of ${ROUNDS} interleaved rounds`);
      console.log(`  statistics alone (baseline):     ${fmt(s)}`);
      console.log(`  tab opened to charts painted:    ${fmt(c)}  (${chartsRatio.toFixed(2)}× the baseline, target ≤ ${TARGET_RATIO}×: ${chartsRatio <= TARGET_RATIO ? 'met' : 'NOT met'})`);
      console.log(`  tab opened to every section:     ${fmt(w)}  (${median(whole.map((r, i) => r.ms / stats[i])).toFixed(2)}× the baseline)`);
      console.log(`  longest main-thread task:        ${fmt(longestMedian)} median, ${fmt(longest)} worst  (target < ${TARGET_TASK} ms: ${longest < TARGET_TASK ? 'met' : longestMedian < TARGET_TASK ? 'met in the median round' : 'NOT met'})`);
    }
  } finally {
    server.close();
  }
}

await main();

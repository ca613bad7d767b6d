// The test-page side of bench/results-tab.mjs (which times the real
// window): the results tab mounted alone over a stand-in store, an analysis
// of 500 images and 100,000 detections on the results test page, in WebKitGTK (the engine users have:
// its MiniBrowser driven through WebKitWebDriver) and in headless Chromium.
// For each engine it prints the time from mounting the tab to its charts
// painted and to every section under them painted, the longest main-thread
// task meanwhile (the longest gap between animation frames), and the time to
// compute the analysis's statistics alone in the same page (the baseline).
// Beside the longest gap between frames it prints the longest wait of a 0 ms
// timer run over and over meanwhile: the longest the main thread itself was
// held, without the compositing of frames that WebKitGTK does on a thread of
// its own (which delays the next frame but holds no script or input).
// Every round measures the three in turn, in an order that alternates from
// round to round, so a loaded machine moves them alike; ratios are medians
// of each round's own ratio.
// Targets: charts within 2× the statistics alone; no task over 100 ms.
// With `profile` it then opens the tab once more with the page's task
// watcher on and lists every gap between frames over 40 ms with the sections
// that came during it, every hold of the main thread over 40 ms (a 0 ms
// timer's wait), and every task over 8 ms with its script and layout
// time (WebKitGTK has no long-task entries to ask instead).
//
// With RESULTS_COMPARE=<folder of another checkout> it measures that
// checkout's page too, in a window of its own, the two in alternating order
// round by round, and prints every round's figures and ratio with the load;
// with RESULTS_CSS_B=<style rules> the second page is this checkout's with
// those rules added, for trying what a change of style would save; with
// RESULTS_ENV_B="NAME=value ..." it is this checkout's in a browser with that
// environment (an empty value takes the variable away). WebKitGTK paints as
// the program's window does: on the processor where OpenGL is drawn in
// software, so RESULTS_ENV_B="WEBKIT_SKIA_ENABLE_CPU_RENDERING=" measures
// OpenGL painting beside it. The two may be given together.
//
// Run (WebKitGTK needs a display):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/results-page.mjs [images] [detections] [rounds] [webkit|chromium|both] [profile]
import fs from 'node:fs';
import path from 'node:path';
import { buildPages, servePages } from '../e2e/pages/build.mjs';
import { enginesFrom, median, openEngine } from './engines.mjs';

const IMAGES = Number(process.argv[2] ?? 500);
const DETECTIONS = Number(process.argv[3] ?? 100_000);
const ROUNDS = Number(process.argv[4] ?? 7);
const ENGINES = enginesFrom(process.argv[5]);
const PROFILE = process.argv[6] === 'profile';
// Another checkout of the program (RESULTS_COMPARE=<folder>) whose results
// page is measured beside this one's, round by round.
const COMPARE_DIR = process.env.RESULTS_COMPARE;
// RESULTS_ENV_B="NAME=value ...": environment of the second page's browser.
const ENV_B = process.env.RESULTS_ENV_B ? Object.fromEntries(process.env.RESULTS_ENV_B.split(/\s+/).filter(Boolean).map((pair) => pair.split('='))) : undefined;
const SIDE_NAMES = ['this checkout', process.env.RESULTS_COMPARE ? 'the other' : `with ${[process.env.RESULTS_CSS_B && 'RESULTS_CSS_B', process.env.RESULTS_ENV_B].filter(Boolean).join(' and ')}`];
const TARGET_RATIO = 2;
const TARGET_TASK = 100;
const VIEWPORT = { width: 1440, height: 900 };

const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** One engine's results page: load(url), then call(name, arg) runs window.__results[name](arg) and answers its result. */
async function openResultsPage(engine, env) {
  const page = await openEngine(engine, { viewport: VIEWPORT, env });
  return {
    load: (url) => page.load(url, 'window.__results?.ready === true'),
    call: (name, arg) => page.call(([n, a]) => window.__results[n](a), [name, arg ?? null]),
    close: () => page.close(),
  };
}

/**
 * Opens the tab round by round on each page of `urls` (this checkout's and,
 * when compared, another's), each in a window of its own, the pages in an
 * order that alternates from round to round.
 */
async function measure(engine, urls) {
  const pages = [];
  const runs = urls.map(() => ({ stats: [], charts: [], whole: [] }));
  try {
    for (const [side, url] of urls.entries()) {
      const page = await openResultsPage(engine, side === 1 ? ENV_B : undefined);
      pages.push(page);
      await page.load(url);
      // Warm up every path once so none meets cold code.
      await page.call('statsOnly');
      await page.call('mount', true);
      await page.call('unmount');
    }
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 ? ['whole', 'charts', 'stats'] : ['stats', 'charts', 'whole'];
      const sides = round % 2 ? [...pages.keys()].reverse() : [...pages.keys()];
      const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
      const line = [];
      for (const side of sides) {
        const page = pages[side];
        const steps = {
          stats: () => page.call('statsOnly'),
          charts: () => page.call('mount', false),
          whole: () => page.call('mount', true),
        };
        for (const step of order) {
          runs[side][step].push(await steps[step]());
          await page.call('unmount');
        }
        const whole = runs[side].whole.at(-1);
        line[side] = `${SIDE_NAMES[side]}: longest gap ${fmt(whole.longest)}, hold ${fmt(whole.held)}, every section ${fmt(whole.ms)}`;
      }
      console.log(`  round ${round + 1}, load ${load}: ${line.join('; ')}`);
    }
  } finally {
    for (const page of pages) await page.close();
  }
  return runs;
}

/** One opening of the tab with the task watcher on: its long gaps and tasks, printed. */
async function profile(engine, url) {
  const page = await openResultsPage(engine);
  try {
    await page.load(`${url}&watch=1`);
    console.log('  number work of the sections (ms):', JSON.stringify(await page.call('pieces')));
    await page.call('profile');
    const { ms, gaps, holds, tasks } = await page.call('profile');
    await page.call('unmount');
    console.log(`  one opening with the task watcher on, every section painted at ${fmt(ms)}:`);
    for (const gap of gaps) console.log(`    ${String(gap.ms).padStart(4)} ms between frames from ${gap.at} ms${gap.added.length ? `, came: ${gap.added.join(', ')}` : ''}`);
    for (const hold of holds) console.log(`    main thread held ${hold.ms} ms from ${hold.at} ms, with ${hold.sections} sections on screen`);
    for (const task of tasks) {
      console.log(`      task (${task.kind}) at ${task.at} ms: script ${task.js} ms, layout ${task.layout} ms, ${task.sections.length} sections (last: ${task.sections.at(-1) ?? '—'})`);
    }
  } finally {
    await page.close();
  }
}

function summary(engine, { stats, charts, whole }) {
  const s = median(stats);
  const c = median(charts.map((r) => r.ms));
  const w = median(whole.map((r) => r.ms));
  const chartsRatio = median(charts.map((r, i) => r.ms / stats[i]));
  const longest = Math.max(...charts.map((r) => r.longest), ...whole.map((r) => r.longest));
  const longestMedian = median(whole.map((r) => r.longest));
  const held = Math.max(...charts.map((r) => r.held), ...whole.map((r) => r.held));
  const heldMedian = median(whole.map((r) => r.held));
  console.log(`  statistics alone (baseline):     ${fmt(s)}`);
  console.log(`  tab opened to charts painted:    ${fmt(c)}  (${chartsRatio.toFixed(2)}× the baseline, target ≤ ${TARGET_RATIO}×: ${chartsRatio <= TARGET_RATIO ? 'met' : 'NOT met'})`);
  console.log(`  tab opened to every section:     ${fmt(w)}  (${median(whole.map((r, i) => r.ms / stats[i])).toFixed(2)}× the baseline)`);
  console.log(`  longest main-thread task:        ${fmt(longestMedian)} median, ${fmt(longest)} worst  (target < ${TARGET_TASK} ms: ${longest < TARGET_TASK ? 'met' : longestMedian < TARGET_TASK ? 'met in the median round' : 'NOT met'})`);
  console.log(`  longest hold of the main thread: ${fmt(heldMedian)} median, ${fmt(held)} worst  (a 0 ms timer's longest wait; without the compositing a frame gap also counts)`);
}

async function main() {
  const query = `?images=${IMAGES}&detections=${DETECTIONS}${process.env.RESULTS_CSS ? `&css=${encodeURIComponent(process.env.RESULTS_CSS)}` : ''}`;
  const servers = [];
  try {
    await buildPages();
    servers.push(await servePages());
    if (COMPARE_DIR) {
      // The other checkout's own page build, served beside this one's.
      const other = await import(path.resolve(COMPARE_DIR, 'e2e/pages/build.mjs'));
      await other.buildPages();
      servers.push(await other.servePages());
    }
    const urls = servers.map((server) => `http://127.0.0.1:${server.address().port}/results.html${query}`);
    // Or this checkout's page with extra style rules to try (RESULTS_CSS_B),
    // or in a browser with extra environment (RESULTS_ENV_B).
    if (!COMPARE_DIR && process.env.RESULTS_CSS_B) urls.push(`${urls[0]}&css=${encodeURIComponent(process.env.RESULTS_CSS_B)}`);
    else if (!COMPARE_DIR && ENV_B) urls.push(urls[0]);
    for (const engine of ENGINES) {
      console.log(`\n${engine === 'webkit' ? 'WebKitGTK (MiniBrowser)' : 'Chromium (headless)'}: results tab, ${IMAGES} images, ${DETECTIONS.toLocaleString('en-US')} detections, ${ROUNDS} interleaved rounds (load now ${fs.readFileSync('/proc/loadavg', 'utf8').trim()})`);
      const runs = await measure(engine, urls);
      runs.forEach((r, side) => {
        if (runs.length > 1) console.log(` ${SIDE_NAMES[side]}:`);
        summary(engine, r);
      });
      if (runs.length > 1) {
        const ratios = runs[0].whole.map((r, i) => r.longest / runs[1].whole[i].longest);
        console.log(`  longest gap, this checkout ÷ the other, by round: ${ratios.map((x) => x.toFixed(2)).join(' ')} (median ${median(ratios).toFixed(2)})`);
      }
      if (PROFILE) await profile(engine, urls[0]);
    }
  } finally {
    for (const server of servers) server.close();
  }
}

await main();

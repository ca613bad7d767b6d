// The test-page side of bench/editor-marks.mjs (which times the real
// window): the analysis image editor mounted alone over a stand-in store,
// over one image with 5,000 detections: opening
// it, deleting the selected detection and undoing, in WebKitGTK (the
// engine users have: its MiniBrowser driven through WebKitWebDriver) and
// in headless Chromium. Each time is from the action to the frame painted
// after it; "longest" is the longest gap between frames meanwhile (the
// longest main-thread task it saw). The same page at 500 detections is the
// baseline, run alternately with the product size in the same session.
// In WebKitGTK it also prints the processor time the web process spent on
// each phase, on its main thread and on the software GL rasteriser's
// threads (llvmpipe): unlike the times, these hardly move on a loaded
// machine.
// Then, each round, it selects, deletes and undoes 20 times over
// (EDITOR_BENCH_CYCLES) and prints each deletion's time and longest gap and
// the processor time per select+delete+undo, beside that of as many frames
// with nothing changing: a figure that a loaded machine hardly moves. Every
// round's figures are printed with the machine's load.
// The browser takes extra environment from the bench's own, e.g.
// WEBKIT_DISABLE_COMPOSITING_MODE=1 for the window's painted mode (what the
// program uses without a graphics processor).
// Targets at 5,000: open < 300 ms, deletion < 50 ms, longest task < 100 ms.
// Run (WebKitGTK needs a display):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor-page.mjs [rounds] [webkit|chromium|both]
import fs from 'node:fs';
import { launchChromium } from '../e2e/harness.mjs';
import { buildPages, servePages } from '../e2e/pages/build.mjs';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { MINIBROWSER, paintAsTheProgram, webProcessCpu } from './engines.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const ENGINES = (process.argv[3] ?? 'both') === 'both' ? ['webkit', 'chromium'] : [process.argv[3]];
const SIZES = [500, 5000];
// Select, delete and undo this many times in a row after each round's single pass (WebKitGTK).
const CYCLES = Number(process.env.EDITOR_BENCH_CYCLES ?? 20);
const TARGETS = { open: 300, delete: 50, longest: 100 };
const VIEWPORT = { width: 1440, height: 900 };

await buildPages();
const server = await servePages();
const base = `http://127.0.0.1:${server.address().port}/editorBench/`;

/** One engine's page: load(url) and run() answering the page's figures. */
async function openEngine(engine) {
  if (engine === 'chromium') {
    const browser = await launchChromium();
    const page = await browser.newPage({ viewport: VIEWPORT });
    return {
      load: async (url) => {
        await page.goto(url);
        await page.waitForFunction(() => 'editorBench' in window, null, { timeout: 60000 });
      },
      run: () => page.evaluate(() => window.editorBench.run()),
      close: () => browser.close(),
    };
  }
  if (!fs.existsSync(MINIBROWSER)) throw new Error(`${MINIBROWSER} is missing`);
  const sandbox = makeSandbox();
  sandbox.wrapper = MINIBROWSER;
  paintAsTheProgram(sandbox.env);
  const session = await startDriver(sandbox);
  await session.setWindowRect(VIEWPORT).catch(() => {});
  const cpu = () => webProcessCpu(sandbox.home);
  return {
    load: async (url) => {
      await session.execute('window.location.href = arguments[0];', [url]);
      await waitFor(() => session.execute(`return location.href === arguments[0] && 'editorBench' in window;`, [url]), 60000, 'the editor bench page');
    },
    // Phase by phase, with the processor time each took.
    run: async () => {
      const used = {};
      let result = null;
      for (const phase of ['open', 'select', 'delete', 'undo']) {
        const before = cpu();
        result = await session.executeAsync(
          'const done = arguments[1]; window.editorBench.steps[arguments[0]]().then((r) => done(r ?? {}), (e) => done({ error: String(e) }));',
          [phase],
        );
        if (result.error) return result;
        const after = cpu();
        used[phase] = { main: after.main - before.main, gl: after.gl - before.gl };
      }
      for (const [phase, c] of Object.entries(used)) Object.assign(result.phases[phase], { cpuMain: c.main, cpuGl: c.gl });
      // Many deletions in a row: their processor time per deletion (select,
      // delete and undo each), and each one's longest gap between frames.
      const before = cpu();
      const cycles = await session.executeAsync(
        'const done = arguments[1]; window.editorBench.steps.cycles(arguments[0]).then((r) => done(r), (e) => done({ error: String(e) }));',
        [CYCLES],
      );
      if (cycles.error) return cycles;
      const after = cpu();
      // The same number of frames as the deletions took, with nothing changing.
      const frames = CYCLES * 6;
      const idleBefore = cpu();
      await session.executeAsync('const done = arguments[1]; window.editorBench.steps.idle(arguments[0]).then(() => done(true));', [frames]);
      const idleAfter = cpu();
      await session.executeAsync('const done = arguments[0]; window.editorBench.steps.close().then(() => done(true));', []);
      result.cycles = {
        main: (after.main - before.main) / CYCLES,
        gl: (after.gl - before.gl) / CYCLES,
        idleMain: (idleAfter.main - idleBefore.main) / CYCLES,
        idleGl: (idleAfter.gl - idleBefore.gl) / CYCLES,
        runs: cycles.runs,
      };
      return result;
    },
    close: async () => {
      await session.close();
      fs.rmSync(sandbox.dir, { recursive: true, force: true });
    },
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(1).padStart(7);

try {
  for (const engine of ENGINES) {
    const page = await openEngine(engine);
    const results = Object.fromEntries(SIZES.map((n) => [n, []]));
    try {
      for (let round = 0; round < ROUNDS; round++) {
        // Alternate which size goes first, so neither always follows the other.
        const order = round % 2 ? [...SIZES].reverse() : SIZES;
        for (const n of order) {
          await page.load(`${base}?n=${n}&round=${round}${process.env.EDITOR_BENCH_QUERY ?? ''}`);
          const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
          const r = await page.run();
          if (r.error) throw new Error(`${engine} at ${n}: ${r.error}`);
          results[n].push({ ...r.phases, cycles: r.cycles });
          let line = `round ${round + 1}, ${String(n).padStart(4)} detections, load ${load}: open ${r.phases.open.ms.toFixed(0)} ms, deletion ${r.phases.delete.ms.toFixed(0)} ms (longest gap ${r.phases.delete.longest.toFixed(0)} ms)`;
          if (r.cycles) {
            const gaps = r.cycles.runs.map((c) => c.longest);
            line += `; ${CYCLES} deletions: median ${median(r.cycles.runs.map((c) => c.ms)).toFixed(0)} ms, longest gap ${median(gaps).toFixed(0)} median / ${Math.max(...gaps).toFixed(0)} worst, cpu per select+delete+undo ${r.cycles.main.toFixed(1)} main + ${r.cycles.gl.toFixed(1)} GL ms (6 frames at rest: ${r.cycles.idleMain.toFixed(1)} + ${r.cycles.idleGl.toFixed(1)})`;
          }
          console.log(line);
        }
      }
    } finally {
      await page.close();
    }
    console.log(`\n${engine === 'webkit' ? 'WebKitGTK (MiniBrowser)' : 'Chromium (headless)'} (load now ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}): ${ROUNDS} rounds, medians in ms (longest: the worst round)`);
    const withCpu = engine === 'webkit';
    console.log(`detections   phase       time  longest gap  script (sync)${withCpu ? '  cpu main   cpu GL' : ''}`);
    for (const n of SIZES) {
      for (const phase of ['open', 'select', 'delete', 'undo']) {
        const ms = median(results[n].map((p) => p[phase].ms));
        const longest = Math.max(...results[n].map((p) => p[phase].longest));
        const sync = median(results[n].map((p) => p[phase].sync));
        const cpuText = withCpu ? `  ${fmt(median(results[n].map((p) => p[phase].cpuMain)))}  ${fmt(median(results[n].map((p) => p[phase].cpuGl)))}` : '';
        let verdict = cpuText;
        if (n === 5000 && TARGETS[phase] !== undefined) verdict += ms < TARGETS[phase] ? `  (< ${TARGETS[phase]}: ok)` : `  (target < ${TARGETS[phase]}: OVER)`;
        if (n === 5000) verdict += longest < TARGETS.longest ? '  [longest ok]' : '  [longest OVER 100]';
        console.log(`${String(n).padStart(10)}   ${phase.padEnd(7)} ${fmt(ms)}  ${fmt(longest)}      ${fmt(sync)}${verdict}`);
      }
    }
    if (withCpu) {
      for (const n of SIZES) {
        const runs = results[n].flatMap((p) => p.cycles.runs);
        const worst = Math.max(...runs.map((c) => c.longest));
        console.log(
          `${String(n).padStart(10)}   ${runs.length} deletions: median ${fmt(median(runs.map((c) => c.ms)))} ms, longest gap median ${fmt(median(runs.map((c) => c.longest)))} / worst ${fmt(worst)} ms; cpu per select+delete+undo ${fmt(median(results[n].map((p) => p.cycles.main)))} main ${fmt(median(results[n].map((p) => p.cycles.gl)))} GL, 6 frames at rest ${fmt(median(results[n].map((p) => p.cycles.idleMain)))} main ${fmt(median(results[n].map((p) => p.cycles.idleGl)))} GL${n === 5000 ? (worst < TARGETS.longest ? '  [longest ok]' : '  [longest OVER 100]') : ''}`,
        );
      }
    }
    const ratios = results[5000].map((p, i) => p.open.ms / results[500][i].open.ms);
    console.log(`open at 5,000 ÷ open at 500 by round: ${ratios.map((r) => r.toFixed(2)).join(' ')}`);
    const ratio = median(results[5000].map((p) => p.open.ms)) / median(results[500].map((p) => p.open.ms));
    console.log(`open at 5,000 ÷ open at 500: ${ratio.toFixed(2)}×`);
  }
} finally {
  server.close();
}

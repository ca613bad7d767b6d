// The analysis image editor over one image with 5,000 detections: opening
// it, deleting the selected detection and undoing, in WebKitGTK (the
// engine users have: its MiniBrowser driven through WebKitWebDriver) and
// in headless Chromium. Each time is from the action to the frame painted
// after it; "longest" is the longest gap between frames meanwhile (the
// longest main-thread task it saw). The same page at 500 detections is the
// baseline, run alternately with the product size in the same session.
// Targets at 5,000: open < 300 ms, deletion < 50 ms, longest task < 100 ms.
// Run (WebKitGTK needs a display):
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor-marks.mjs [rounds] [webkit|chromium|both]
import fs from 'node:fs';
import { launchChromium } from '../e2e/harness.mjs';
import { buildPages, servePages } from '../e2e/pages/build.mjs';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';

const ROUNDS = Number(process.argv[2] ?? 5);
const ENGINES = (process.argv[3] ?? 'both') === 'both' ? ['webkit', 'chromium'] : [process.argv[3]];
const SIZES = [500, 5000];
const TARGETS = { open: 300, delete: 50, longest: 100 };
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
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
  const session = await startDriver(sandbox);
  await session.setWindowRect(VIEWPORT).catch(() => {});
  return {
    load: async (url) => {
      await session.execute('window.location.href = arguments[0];', [url]);
      await waitFor(() => session.execute(`return location.href === arguments[0] && 'editorBench' in window;`, [url]), 60000, 'the editor bench page');
    },
    run: () => session.executeAsync('const done = arguments[0]; window.editorBench.run().then(done, (e) => done({ error: String(e) }));'),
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
          const r = await page.run();
          if (r.error) throw new Error(`${engine} at ${n}: ${r.error}`);
          results[n].push(r.phases);
        }
      }
    } finally {
      await page.close();
    }
    console.log(`\n${engine === 'webkit' ? 'WebKitGTK (MiniBrowser)' : 'Chromium (headless)'}: ${ROUNDS} rounds, medians in ms (longest: the worst round)`);
    console.log('detections   phase       time  longest gap  script (sync)');
    for (const n of SIZES) {
      for (const phase of ['open', 'select', 'delete', 'undo']) {
        const ms = median(results[n].map((p) => p[phase].ms));
        const longest = Math.max(...results[n].map((p) => p[phase].longest));
        const sync = median(results[n].map((p) => p[phase].sync));
        let verdict = '';
        if (n === 5000 && TARGETS[phase] !== undefined) verdict += ms < TARGETS[phase] ? `  (< ${TARGETS[phase]}: ok)` : `  (target < ${TARGETS[phase]}: OVER)`;
        if (n === 5000) verdict += longest < TARGETS.longest ? '  [longest ok]' : '  [longest OVER 100]';
        console.log(`${String(n).padStart(10)}   ${phase.padEnd(7)} ${fmt(ms)}  ${fmt(longest)}      ${fmt(sync)}${verdict}`);
      }
    }
    const ratio = median(results[5000].map((p) => p.open.ms)) / median(results[500].map((p) => p.open.ms));
    console.log(`open at 5,000 ÷ open at 500: ${ratio.toFixed(2)}×`);
  }
} finally {
  server.close();
}

// Benchmark: what the page's main thread goes through during and after an
// import of many images, in the real window (WebKitGTK, the release build
// driven through WebKitWebDriver). A fresh project's training tab gets N
// small TIFF files (picked in the open dialog, whose call answers their
// paths; the backend decodes and stores each); a task loop records how long
// the main thread was held at a time: at rest for a few seconds first (what
// the machine's load alone does), from the click in the import zone while
// the images are imported one by one with the progress shown, and from the last `import_image` answer on, while
// the training view shows the new images, the autosave writes project.json
// and CONTEXTO.md, and the thumbnails load. Prints the longest hold during
// and after the import as a ratio of the 100 ms a task may take, with the
// holds over 50 ms and the commands around them, and the machine's load.
// Needs libtiff-tools (raw2tiff) and build/bin/quorvel.
// It also prints the processor time the web process spent during the
// import, on its main thread and on the software GL rasteriser's threads.
// With rounds > 1 it imports again into a fresh project each round; with
// IMPORT_BENCH_OTHER=<another build's quorvel> it imports with that build
// too, the two in alternating order, printing every round's ratio.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import-many.mjs [images] [rounds]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createProfileAndProject, makeSandbox, requireBinary, SCRIPT_HELPERS, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { WATCH_MAIN_THREAD } from '../e2e/desktop/testBuild.mjs';
import { webProcessCpu } from './engines.mjs';

const COUNT = Math.max(1, Number(process.argv[2] ?? 200));
const ROUNDS = Math.max(1, Number(process.argv[3] ?? 1));
// Another build of the program (IMPORT_BENCH_OTHER=<its quorvel>), imported with round by round beside this one.
const OTHER = process.env.IMPORT_BENCH_OTHER;
const WIDTH = 640;
const HEIGHT = 480;
const BUDGET_MS = 100;
// How long the page is watched after the last image is stored.
const SETTLE_MS = 6000;
// How long the page is watched at rest before the import, for the holds the machine's load alone makes.
const IDLE_MS = 3000;

/** N different 8-bit RGB TIFFs: a gradient shifted per file, written by raw2tiff. */
function makeTiffs(dir) {
  const raw = path.join(dir, 'muestra.raw');
  const files = [];
  const bytes = Buffer.alloc(WIDTH * HEIGHT * 3);
  for (let i = 0; i < COUNT; i++) {
    for (let y = 0; y < HEIGHT; y++) {
      for (let x = 0; x < WIDTH; x++) {
        const o = (y * WIDTH + x) * 3;
        bytes[o] = (x + i * 7) & 255;
        bytes[o + 1] = (y + i * 3) & 255;
        bytes[o + 2] = ((x >> 5) + (y >> 5) + i) % 2 ? 220 : 40;
      }
    }
    fs.writeFileSync(raw, bytes);
    const file = path.join(dir, `pozo ${String(i + 1).padStart(3, '0')}.tif`);
    execFileSync('raw2tiff', ['-w', String(WIDTH), '-l', String(HEIGHT), '-b', '3', '-d', 'byte', '-p', 'rgb', '-c', 'none', raw, file]);
    files.push(file);
  }
  fs.rmSync(raw);
  return files;
}

function readProject(projectsDir, id) {
  const file = path.join(projectsDir, id, 'project.json');
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

/** One import of the files into a fresh project with `binary`: the holds before, during and after it, and the web process's processor time. */
async function importOnce(files, binary) {
  const sandbox = makeSandbox();
  if (binary) {
    // Another build of the program, started by the same wrapper.
    fs.writeFileSync(sandbox.wrapper, fs.readFileSync(sandbox.wrapper, 'utf8').replace(/"[^"]*\/quorvel"/, `"${binary}"`));
  }
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const session = await startDriver(sandbox);
  const page = (body, args) => session.execute(`${SCRIPT_HELPERS}\n${body}`, args);
  try {
    await createProfileAndProject(session, { name: 'Muchas imágenes', description: `${COUNT} campos` });
    const projectId = await waitFor(
      () => fs.readdirSync(projectsDir).find((id) => readProject(projectsDir, id)?.name === 'Muchas imágenes'),
      5000,
      'project.json',
    );
    await page(`click('button', 'Entrenamiento'); return true;`);
    await waitFor(() => page(`return !!document.querySelector('.dropzone');`), 10000, 'la zona de importación');
    await page(WATCH_MAIN_THREAD, [files]);
    // When each frame began, to tell the web view's rendering from script.
    await page(`const w = window.__watch;
      w.frameTimes = [];
      const frame = () => {
        w.frameTimes.push(Math.round(performance.now() - w.t0));
        if (!w.stop) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      return true;`);
    // The page at rest first: how often the machine's load alone holds it.
    await new Promise((r) => setTimeout(r, IDLE_MS));
    const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    const cpuBefore = webProcessCpu(sandbox.home);
    const started = Date.now();
    // The click, timed on the watcher's clock: every hold from it on counts (its own task too).
    await page(`window.__watch.clickAt = Math.round(performance.now() - window.__watch.t0); document.querySelector('.dropzone').click(); return true;`);
    await waitFor(
      () => (readProject(projectsDir, projectId)?.trainingImages?.length === COUNT ? true : null),
      600000,
      'las imágenes en project.json',
    );
    const stored = Date.now() - started;
    const cpuImport = webProcessCpu(sandbox.home);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const watch = await page(`window.__watch.stop = true; return window.__watch;`);
    const imports = watch.calls.filter((c) => c.name === 'import_image');
    const lastImport = Math.max(...imports.map((c) => c.answered ?? 0));
    // A hold still going on at the click is the click's own.
    const idle = watch.gaps.filter(([at, ms]) => at + ms <= watch.clickAt);
    const during = watch.gaps.filter(([at, ms]) => at + ms > watch.clickAt && at < lastImport);
    const after = watch.gaps.filter(([at]) => at >= lastImport);
    const frames = [lastImport, ...watch.frameTimes.filter((t) => t >= lastImport)];
    return {
      load,
      stored,
      imports,
      lastImport,
      watch,
      idle,
      during,
      after,
      framesAfter: frames.length - 1,
      frameGap: Math.max(0, ...frames.slice(1).map((t, i) => t - frames[i])),
      cpu: { main: cpuImport.main - cpuBefore.main, gl: cpuImport.gl - cpuBefore.gl },
    };
  } finally {
    // The program is gone before the next round (or the other build) starts.
    const ended = await session.close();
    if (ended !== 'closed') console.log(`(the program did not end with its window: ${ended})`);
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

const longestOf = (gaps) => Math.max(0, ...gaps.map(([, ms]) => ms));

/** The holds over 50 ms of one import, with the commands around them. */
function printHolds(r) {
  const { watch } = r;
  const near = (at, ms) =>
    watch.calls
      .filter((c) => c.at >= at - 200 && c.at <= at + ms + 200 && c.name !== 'import_image')
      .map((c) => `${c.name}@${c.at}`)
      .join(' ');
  const frameIn = (at, ms) => (watch.frameTimes.some((t) => t >= at && t <= at + ms) ? 'frame' : '');
  console.log(`${COUNT} images of ${WIDTH} × ${HEIGHT}: ${r.imports.length} import_image calls, the last answered at ${r.lastImport} ms; all in project.json after ${r.stored} ms`);
  for (const [title, gaps] of [['during', r.during], ['after', r.after]]) {
    console.log(`holds of the main thread over 50 ms ${title} the import [at ms, held ms, a frame began in it, commands near]:`);
    for (const [at, ms] of gaps) console.log(`  ${at}\t${ms}\t${frameIn(at, ms)}\t${near(at, ms)}`);
  }
  console.log(`frames after the import: ${r.framesAfter}; the longest wait for a frame: ${r.frameGap} ms`);
  const byName = new Map();
  for (const c of watch.calls.filter((c) => c.at >= r.lastImport - 2000 && c.name !== 'import_image')) {
    const e = byName.get(c.name) ?? { count: 0, first: c.at, last: c.at };
    e.count += 1;
    e.last = c.at;
    byName.set(c.name, e);
  }
  console.log(`commands from 2 s before the last import on: ${[...byName].map(([n, e]) => `${n} ×${e.count} (${e.first}–${e.last} ms)`).join(', ')}`);
}

/** One line of an import's figures. */
function summaryLine(r) {
  return (
    `at rest ${longestOf(r.idle)} ms (${r.idle.length} over 50); during ${longestOf(r.during)} ms (${r.during.length} over 50); ` +
    `after ${longestOf(r.after)} ms (${r.after.length} over 50); import ${(r.stored / 1000).toFixed(1)} s; ` +
    `web process during it: ${r.cpu.main} ms main thread + ${r.cpu.gl} ms software GL`
  );
}

async function main() {
  requireBinary();
  console.log(
    `The longest holds of the page's main thread in the real window, from the click in the import zone until the last of ${COUNT} images is stored ("during"), ` +
      `and for ${SETTLE_MS / 1000} s after it ("after"); against the ${BUDGET_MS} ms a task may take${OTHER ? ', and round by round against the other build' : ''}.`,
  );
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-import-many-'));
  const files = makeTiffs(dir);
  const sides = OTHER ? [{ name: 'this build', binary: null }, { name: `the other (${OTHER})`, binary: OTHER }] : [{ name: 'this build', binary: null }];
  const results = sides.map(() => []);
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 ? [...sides.keys()].reverse() : [...sides.keys()];
      for (const side of order) {
        const r = await importOnce(files, sides[side].binary);
        results[side].push(r);
        if (ROUNDS === 1 && sides.length === 1) printHolds(r);
        console.log(`round ${round + 1}, ${sides[side].name}, load ${r.load}: ${summaryLine(r)}`);
      }
      if (sides.length > 1) {
        const [a, b] = results.map((rs) => rs[round]);
        console.log(`round ${round + 1}: longest hold during the import, this build ÷ the other: ${(longestOf(a.during) / Math.max(1, longestOf(b.during))).toFixed(2)}; web process processor time ${((a.cpu.main + a.cpu.gl) / Math.max(1, b.cpu.main + b.cpu.gl)).toFixed(2)}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  for (const [side, rs] of results.entries()) {
    const during = Math.max(...rs.map((r) => longestOf(r.during)));
    const after = Math.max(...rs.map((r) => longestOf(r.after)));
    console.log(
      `${sides[side].name}, worst of ${rs.length} rounds: longest hold during the import ${during} ms = ${(during / BUDGET_MS).toFixed(2)} × the ${BUDGET_MS} ms budget; after it ${after} ms = ${(after / BUDGET_MS).toFixed(2)} ×`,
    );
  }
  console.log(`load now: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

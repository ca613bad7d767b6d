// Benchmark: what the page's main thread goes through during and after an
// import of many images, in the real window (WebKitGTK, the release build
// driven through WebKitWebDriver). A fresh project's training tab gets N
// small TIFF files (picked in the open dialog, whose call answers their
// paths; the backend decodes and stores each); a task loop records how long
// the main thread was held at a time: at rest for a few seconds first (what
// the machine's load alone does), while the images are imported one by one
// with the progress shown, and from the last `import_image` answer on, while
// the training view shows the new images, the autosave writes project.json
// and CONTEXTO.md, and the thumbnails load. Prints the longest hold during
// and after the import as a ratio of the 100 ms a task may take, with the
// holds over 50 ms and the commands around them, and the machine's load.
// Needs libtiff-tools (raw2tiff) and build/bin/quorvel.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/import-many.mjs [images]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createProfileAndProject, makeSandbox, requireBinary, SCRIPT_HELPERS, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { WATCH_MAIN_THREAD } from '../e2e/desktop/testBuild.mjs';

const COUNT = Math.max(1, Number(process.argv[2] ?? 200));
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

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const files = makeTiffs(sandbox.dir);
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
    const loadBefore = fs.readFileSync('/proc/loadavg', 'utf8').trim();
    const started = Date.now();
    await page(`document.querySelector('.dropzone').click(); return true;`);
    await waitFor(
      () => (readProject(projectsDir, projectId)?.trainingImages?.length === COUNT ? true : null),
      600000,
      'las imágenes en project.json',
    );
    const stored = Date.now() - started;
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const watch = await page(`window.__watch.stop = true; return window.__watch;`);
    const imports = watch.calls.filter((c) => c.name === 'import_image');
    const lastImport = Math.max(...imports.map((c) => c.answered ?? 0));
    const firstImport = Math.min(...imports.map((c) => c.at));
    const idle = watch.gaps.filter(([at]) => at < firstImport - 500);
    const during = watch.gaps.filter(([at]) => at >= firstImport && at < lastImport);
    const after = watch.gaps.filter(([at]) => at >= lastImport);
    const longestDuring = Math.max(0, ...during.map(([, ms]) => ms));
    const longest = Math.max(0, ...after.map(([, ms]) => ms));
    const near = (at, ms) =>
      watch.calls
        .filter((c) => c.at >= at - 200 && c.at <= at + ms + 200 && c.name !== 'import_image')
        .map((c) => `${c.name}@${c.at}`)
        .join(' ');
    console.log(`${COUNT} images of ${WIDTH} × ${HEIGHT}: ${imports.length} import_image calls, the last answered at ${lastImport} ms; all in project.json after ${stored} ms`);
    const frameIn = (at, ms) => (watch.frameTimes.some((t) => t >= at && t <= at + ms) ? 'frame' : '');
    console.log(`holds of the main thread over 50 ms during the import [at ms, held ms, a frame began in it, commands near]:`);
    for (const [at, ms] of during) console.log(`  ${at}\t${ms}\t${frameIn(at, ms)}\t${near(at, ms)}`);
    console.log(`holds of the main thread over 50 ms after the import [at ms, held ms, a frame began in it, commands near]:`);
    for (const [at, ms] of after) console.log(`  ${at}\t${ms}\t${frameIn(at, ms)}\t${near(at, ms)}`);
    const frames = [lastImport, ...watch.frameTimes.filter((t) => t >= lastImport)];
    const frameGap = Math.max(0, ...frames.slice(1).map((t, i) => t - frames[i]));
    console.log(`frames after the import: ${frames.length - 1}; the longest wait for a frame: ${frameGap} ms`);
    const later = watch.calls.filter((c) => c.at >= lastImport - 2000 && c.name !== 'import_image');
    const byName = new Map();
    for (const c of later) {
      const e = byName.get(c.name) ?? { count: 0, first: c.at, last: c.at };
      e.count += 1;
      e.last = c.at;
      byName.set(c.name, e);
    }
    console.log(`commands from 2 s before the last import on: ${[...byName].map(([n, e]) => `${n} ×${e.count} (${e.first}–${e.last} ms)`).join(', ')}`);
    console.log(`at rest for ${IDLE_MS / 1000} s before the import (the machine's share): longest hold ${Math.max(0, ...idle.map(([, ms]) => ms))} ms, ${idle.length} holds over 50 ms`);
    console.log(`longest hold during the import: ${longestDuring} ms = ${(longestDuring / BUDGET_MS).toFixed(2)} × the ${BUDGET_MS} ms budget (${during.length} holds over 50 ms)`);
    console.log(`longest hold after the import: ${longest} ms = ${(longest / BUDGET_MS).toFixed(2)} × the ${BUDGET_MS} ms budget (${after.length} holds over 50 ms)`);
    console.log(`load: ${loadBefore} before, ${fs.readFileSync('/proc/loadavg', 'utf8').trim()} after`);
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

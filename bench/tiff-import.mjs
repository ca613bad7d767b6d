// Benchmark: import of a 4096 × 4096, three-channel, 16-bit Deflate TIFF in
// the real window (WebKitGTK, the release build driven through
// WebKitWebDriver): the page calls `import_image` with the file's path, as a
// file picked in the open dialog, and the time runs from the call to the
// answer, which comes once the PNG is stored in the project. Against Debian's
// tiffcp of the same file, twice: decoding it to an uncompressed TIFF
// (-c none) and copying it as it is (decoded and compressed again with
// Deflate). The sides run interleaved (the order turning each round), all in
// this run; prints the medians and the ratios (target ≤ 2 × tiffcp).
// Needs libtiff-tools (raw2tiff, tiffcp) and build/bin/quorvel.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/tiff-import.mjs [rounds]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createProfileAndProject, makeSandbox, requireBinary, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { importInWindow, interleave, median, printSides } from './windowImport.mjs';

const SIZE = 4096;
const RUNS = Math.max(1, Number(process.argv[2] ?? 7));
const TARGET = 2;

/** A microscopy-like picture: smooth blobs per channel plus sensor noise, 12 bits used. */
function makeTiff(dir) {
  const raw = new Uint16Array(SIZE * SIZE * 3);
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const o = (y * SIZE + x) * 3;
      const base = 200 + 150 * Math.sin(x / 97) * Math.cos(y / 131);
      raw[o] = Math.max(0, Math.round(base + 1500 * Math.max(0, Math.sin(x / 40) * Math.sin(y / 40)) + rand() * 60));
      raw[o + 1] = Math.max(0, Math.round(base * 0.8 + 900 * Math.max(0, Math.cos(x / 55) * Math.sin(y / 33)) + rand() * 60));
      raw[o + 2] = Math.max(0, Math.round(base * 1.2 + 3000 * (((x >> 7) + (y >> 7)) % 7 === 0 ? 1 : 0) + rand() * 60));
    }
  }
  const rawPath = path.join(dir, 'in.raw');
  fs.writeFileSync(rawPath, Buffer.from(raw.buffer));
  const plain = path.join(dir, 'plain.tif');
  const deflated = path.join(dir, 'bench.tif');
  execFileSync('raw2tiff', ['-w', String(SIZE), '-l', String(SIZE), '-b', '3', '-d', 'short', '-L', '-p', 'rgb', '-c', 'none', rawPath, plain]);
  execFileSync('tiffcp', ['-f', 'msb2lsb', '-c', 'zip', plain, deflated]);
  fs.rmSync(rawPath);
  fs.rmSync(plain);
  return deflated;
}

/** tiffcp of the file (with `args`, e.g. -c none), in ms. */
function timeTiffcp(tiff, dir, args) {
  const out = path.join(dir, 'copia.tif');
  const t0 = performance.now();
  execFileSync('tiffcp', [...args, tiff, out]);
  const ms = performance.now() - t0;
  fs.rmSync(out);
  return ms;
}

/** import_image of the TIFF from the page; checks the description and answers the time in ms. */
async function timeImport(session, projectsDir, projectId, tiff, image) {
  const { ms, info } = await importInWindow(session, { projectsDir, projectId, image, file: tiff, name: 'bench.tif' });
  if (info.width !== SIZE || info.height !== SIZE || info.channels !== 3) throw new Error(`import_image answered ${JSON.stringify(info)}`);
  return ms;
}

async function main() {
  requireBinary();
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const session = await startDriver(sandbox);
  try {
    const tiff = makeTiff(sandbox.dir);
    console.log(`file: ${SIZE} × ${SIZE}, 3 × 16-bit, Deflate, ${(fs.statSync(tiff).size / 1048576).toFixed(1)} MiB; ${RUNS} rounds`);
    await createProfileAndProject(session, { name: 'Banco TIFF', description: '' });
    const projectId = await waitFor(
      () => fs.readdirSync(projectsDir).find((id) => fs.existsSync(path.join(projectsDir, id, 'project.json'))),
      5000,
      'project.json',
    );
    const sides = [
      { name: 'tiffcp -c none (decode only)', run: async () => timeTiffcp(tiff, sandbox.dir, ['-c', 'none']) },
      { name: 'tiffcp (Deflate kept)', run: async () => timeTiffcp(tiff, sandbox.dir, []) },
      { name: 'import_image, call → stored PNG', run: (round) => timeImport(session, projectsDir, projectId, tiff, `img_banco${round}`) },
    ];
    await interleave(sides, RUNS);
    const imp = median(sides[2].times);
    printSides(sides);
    for (const base of sides.slice(0, 2)) {
      const ratio = imp / median(base.times);
      console.log(`import / ${base.name}: ${ratio.toFixed(2)}× (target ≤ ${TARGET}×: ${ratio <= TARGET ? 'met' : 'missed'})`);
    }
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

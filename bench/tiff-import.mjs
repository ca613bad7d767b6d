// Benchmark: import of a 4096 × 4096, three-channel, 16-bit Deflate TIFF in
// the real window (WebKitGTK, the release build driven through
// WebKitWebDriver): the page calls `import_image` with the file's path, as a
// file picked in the open dialog, and the time runs from the call to the
// answer, which comes once the PNG is stored in the project. Against Debian's
// tiffcp decoding the same file to an uncompressed TIFF. The two sides run
// A/B interleaved (the order alternating each round), all in this run; prints
// the medians and their ratio (target ≤ 2 × tiffcp).
// Needs libtiff-tools (raw2tiff, tiffcp) and build/bin/quorvel.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/tiff-import.mjs [rounds]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createProfileAndProject, makeSandbox, requireBinary, startDriver, waitFor } from '../e2e/desktop/driver.mjs';

const SIZE = 4096;
const RUNS = Math.max(1, Number(process.argv[2] ?? 7));
const TARGET = 2;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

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

/** tiffcp of the file to an uncompressed TIFF, in ms. */
function timeTiffcp(tiff, dir) {
  const out = path.join(dir, 'copia.tif');
  const t0 = performance.now();
  execFileSync('tiffcp', ['-c', 'none', tiff, out]);
  const ms = performance.now() - t0;
  fs.rmSync(out);
  return ms;
}

/** The page calls import_image as the import does for a picked file; answers the command's time in ms. */
async function timeImport(session, projectsDir, projectId, tiff, image) {
  const answer = await session.executeAsync(
    `const [root, project, image, file, done] = arguments;
     const enc = encodeURIComponent;
     const t0 = performance.now();
     fetch(window.__QUORVEL_INTERNALS__.ipc + 'import_image', {
       method: 'POST',
       headers: { 'content-type': 'application/octet-stream', 'x-root': enc(root), 'x-project': enc(project), 'x-image': enc(image), 'x-path': enc(file), 'x-name': enc('bench.tif') },
       body: new Uint8Array(0),
     })
       .then(async (r) => ({ ok: r.ok, body: await r.text(), ms: performance.now() - t0 }))
       .then(done, (err) => done({ ok: false, body: String(err), ms: 0 }));`,
    [projectsDir, projectId, image, tiff],
  );
  if (!answer.ok) throw new Error(`import_image: ${answer.body}`);
  const info = JSON.parse(answer.body);
  if (info.width !== SIZE || info.height !== SIZE || info.channels !== 3) throw new Error(`import_image answered ${answer.body}`);
  const stored = path.join(projectsDir, projectId, 'images', `${image}.png`);
  if (!fs.existsSync(stored)) throw new Error(`falta ${stored}`);
  fs.rmSync(stored);
  return answer.ms;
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
    // One round of each first, not counted: caches and the thread pool warm up.
    timeTiffcp(tiff, sandbox.dir);
    await timeImport(session, projectsDir, projectId, tiff, 'img_calentamiento');
    const baseline = [];
    const imports = [];
    for (let i = 0; i < RUNS; i++) {
      const image = `img_banco${i}`;
      if (i % 2 === 0) {
        baseline.push(timeTiffcp(tiff, sandbox.dir));
        imports.push(await timeImport(session, projectsDir, projectId, tiff, image));
      } else {
        imports.push(await timeImport(session, projectsDir, projectId, tiff, image));
        baseline.push(timeTiffcp(tiff, sandbox.dir));
      }
    }
    const base = median(baseline);
    const imp = median(imports);
    console.log(`tiffcp -c none (baseline):       ${base.toFixed(0)} ms  (${baseline.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`import_image, call → stored PNG: ${imp.toFixed(0)} ms  (${imports.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`ratio ${(imp / base).toFixed(2)}× (target ≤ ${TARGET}×: ${imp / base <= TARGET ? 'met' : 'missed'})`);
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

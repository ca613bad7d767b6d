// Benchmark: import of a 4096 × 4096, three-channel, 16-bit Deflate TIFF in
// headless Chromium (the bundled importImages page: TIFF decode, percentile
// window, canvas; then PNG encoding), against Debian's tiffcp decoding the
// same file to an uncompressed TIFF, both measured in this run. Prints the
// medians and their ratios; the target is decode ≤ 3 × tiffcp.
// Needs libtiff-tools (raw2tiff, tiffcp) and /usr/bin/chromium.
// Run: node bench/tiff-import.mjs [runs]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { build } from 'vite';
import { launchChromium, root } from '../e2e/harness.mjs';

const SIZE = 4096;
const RUNS = Math.max(1, Number(process.argv[2] ?? 3));
const TARGET = 3;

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

function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const file = path.normalize(path.join(dir, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname)));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const type = file.endsWith('.html') ? 'text/html' : file.endsWith('.js') ? 'text/javascript' : 'application/octet-stream';
    res.writeHead(200, { 'content-type': type });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-tiff-bench-'));
  const pageDir = path.join(work, 'page');
  try {
    const tiff = makeTiff(work);
    console.log(`file: ${SIZE} × ${SIZE}, 3 × 16-bit, Deflate, ${(fs.statSync(tiff).size / 1048576).toFixed(1)} MiB`);

    const baseline = [];
    for (let i = 0; i < RUNS; i++) {
      const out = path.join(work, `out${i}.tif`);
      const t0 = performance.now();
      execFileSync('tiffcp', ['-c', 'none', tiff, out]);
      baseline.push(performance.now() - t0);
      fs.rmSync(out);
    }

    await build({
      configFile: false,
      logLevel: 'error',
      root: path.join(root, 'e2e/pages/imageImport'),
      base: './',
      build: { outDir: pageDir, emptyOutDir: true, target: 'es2022' },
    });
    fs.renameSync(tiff, path.join(pageDir, 'bench.tif'));
    const server = await serve(pageDir);
    const browser = await launchChromium();
    const decode = [];
    const encode = [];
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
      await page.waitForFunction(() => document.title === 'listo', null, { timeout: 10000 });
      for (let i = 0; i < RUNS; i++) {
        const r = await page.evaluate(() => window.quorvelImport.timeImport('bench.tif', './bench.tif'));
        if (r.width !== SIZE || r.height !== SIZE) throw new Error(`decoded ${r.width} × ${r.height}`);
        decode.push(r.decodeMs);
        encode.push(r.encodeMs);
      }
    } finally {
      await browser.close();
      server.close();
    }

    const base = median(baseline);
    const d = median(decode);
    const e = median(encode);
    console.log(`tiffcp -c none (baseline): ${base.toFixed(0)} ms`);
    console.log(`decode to canvas:          ${d.toFixed(0)} ms  ratio ${(d / base).toFixed(2)}× (target ≤ ${TARGET}×: ${d / base <= TARGET ? 'met' : 'missed'})`);
    console.log(`PNG encoding:              ${e.toFixed(0)} ms`);
    console.log(`decode + PNG encoding:     ${(d + e).toFixed(0)} ms  ratio ${((d + e) / base).toFixed(2)}×`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

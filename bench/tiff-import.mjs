// Benchmark: what the user waits for when opening a large microscopy picture
// in the real window (WebKitGTK, the release build driven through
// WebKitWebDriver). The span timed runs from the click that picks the file
// in the training tab (the open dialog's call answers its path; the import
// after it is real) until the picture is drawn on the canvas and a frame
// has gone out; it is set against Debian's tiffcp of the same file, timed
// in the same run: decoding it to an uncompressed TIFF (-c none, the
// target's measure) and copying it as it is (decoded and compressed again
// with Deflate). The files are three-channel, 16-bit Deflate TIFFs with
// sensor noise (σ ≈ 25 on 12-bit data): planar (one plane per channel, as a
// microscope writes them) at 2048², 4096² and 8192², and interleaved at
// 4096². The sides run interleaved, the order turning each round; every
// window round starts a fresh program, so each round's memory is that of
// one picture imported and shown.
//
// Per window round it prints: the time, its ratio to the tiffcp rounds next
// to it, the longest main-thread task from the click until a second after the
// picture was drawn (a task loop in the page measures the gaps), the peak
// memory of the backend, web and network processes together (sampled every
// 20 ms; the sum of each process's own peak beside it, and what each held
// before the click), and the machine's load. On a loaded machine a gap can also be the web process waiting for a
// core: beside each gap's length stands the CPU time the web process's main
// thread used in it (from /proc, 10 ms ticks), and the longest gap in which
// that thread was busy at least 80 % of the time is printed as the longest
// busy task. After every file it prints the medians, and at the end how the
// wait grows with the pixels against how tiffcp's does.
// Targets: ≤ 1.5 × tiffcp -c none at 4096² planar; no main-thread task over
// 100 ms in the worst round; peak ≤ 700 MB at 4096²; the wait growing per
// pixel from 2048² to 8192² no faster than tiffcp's.
// Needs libtiff-tools (raw2tiff, tiffcp) and build/bin/quorvel.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/tiff-import.mjs [rounds] [files]
// (files: a comma-separated choice of planar-2048, planar-4096, planar-8192,
// interleaved-4096; all of them by default).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { performance } from 'node:perf_hooks';
import { createProfileAndProject, makeSandbox, requireBinary, SCRIPT_HELPERS, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { WATCH_MAIN_THREAD } from '../e2e/desktop/testBuild.mjs';
import { startInspectorSession } from '../e2e/desktop/inspectorSession.mjs';
import { median, threadCpu } from './windowImport.mjs';

const FILES = [
  { name: 'planar-2048', size: 2048, planar: true },
  { name: 'planar-4096', size: 4096, planar: true },
  { name: 'planar-8192', size: 8192, planar: true },
  { name: 'interleaved-4096', size: 4096, planar: false },
];
const RUNS = Math.max(1, Number(process.argv[2] ?? 3));
const CHOSEN = process.argv[3] ? process.argv[3].split(',') : FILES.map((f) => f.name);
/** The file the ratio and memory targets are judged on. */
const TARGET_FILE = 'planar-4096';
const TARGET_RATIO = 1.5;
const TARGET_TASK_MS = 100;
const TARGET_PEAK_MB = 700;
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// With TIFF_PROFILE=<port>, each window is driven through its remote
// inspector (on that port, the next one for the next window) instead of
// WebDriver, and the web process's memory by kind (scripts, decoded
// images, layers, the rest of its heap), as WebKit counts it, is printed
// before the click and at its highest after it. The inspector's own
// tracking costs: the figures of such a run are not the benchmark's. Run
// with node --experimental-websocket.
const PROFILE_PORT = Number(process.env.TIFF_PROFILE ?? 0);
let windows = 0;
const VERBOSE = !!process.env.QUORVEL_BENCH_VERBOSE;
// With QUORVEL_BENCH_VERBOSE, each round also prints the commands and the
// page's workers (when each is started, each message to and from it), when
// each frame began (a frame that does not come is the compositor busy, as
// when it compiles the shaders of a new kind of layer), and between each
// two of those moments the CPU time of every thread of the three processes.
const TRACE_FRAMES = `const watch = window.__watch;
  watch.frameTimes = [];
  const frame = () => {
    watch.frameTimes.push(Math.round(performance.now() - watch.t0));
    if (!watch.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;`;
const TRACE_WORKERS = `const watch = window.__watch;
  const at = () => Math.round(performance.now() - watch.t0);
  const Original = window.__originalWorker ?? (window.__originalWorker = window.Worker);
  window.Worker = class extends Original {
    constructor(url, options) {
      super(url, options);
      const name = options?.name ?? 'worker';
      watch.calls.push({ name: name + ' started', at: at() });
      this.addEventListener('message', (e) => watch.calls.push({ name: name + ' → ' + (e.data?.kind ?? '?'), at: at() }));
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        watch.calls.push({ name: name + ' ← ' + (message?.kind ?? '?'), at: at() });
        post(message, transfer);
      };
    }
  };
  return true;`;

/**
 * A microscopy-like picture `size` pixels square: smooth blobs per channel
 * plus Gaussian sensor noise (σ 25), 12 bits used; stored planar (a plane
 * per channel) or interleaved, Deflate-compressed.
 */
function makeTiff(dir, size, planar) {
  const raw = new Uint16Array(size * size * 3);
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) + 0.5) / 4294967296;
  let spare = null;
  const gauss = () => {
    if (spare !== null) {
      const g = spare;
      spare = null;
      return g;
    }
    const r = Math.sqrt(-2 * Math.log(rand()));
    const a = 2 * Math.PI * rand();
    spare = r * Math.sin(a);
    return r * Math.cos(a);
  };
  const clamp = (v) => Math.min(4095, Math.max(0, Math.round(v)));
  const table = (n, f) => Float64Array.from({ length: n }, (_, i) => f(i));
  const sin97 = table(size, (x) => Math.sin(x / 97));
  const cos131 = table(size, (y) => Math.cos(y / 131));
  const sin40 = table(size, (i) => Math.sin(i / 40));
  const cos55 = table(size, (x) => Math.cos(x / 55));
  const sin33 = table(size, (y) => Math.sin(y / 33));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const o = (y * size + x) * 3;
      const base = 300 + 150 * sin97[x] * cos131[y];
      raw[o] = clamp(base + 1500 * Math.max(0, sin40[x] * sin40[y]) + 25 * gauss());
      raw[o + 1] = clamp(base * 0.8 + 900 * Math.max(0, cos55[x] * sin33[y]) + 25 * gauss());
      raw[o + 2] = clamp(base * 1.2 + 3000 * (((x >> 7) + (y >> 7)) % 7 === 0 ? 1 : 0) + 25 * gauss());
    }
  }
  const deflated = path.join(dir, `campo-${size}-${planar ? 'planar' : 'interleaved'}.tif`);
  if (planar) {
    // tiffcp turns only 8-bit pictures planar: written here, as a microscope's software does.
    writePlanarTiff(deflated, raw, size);
    return deflated;
  }
  const rawPath = path.join(dir, 'in.raw');
  fs.writeFileSync(rawPath, Buffer.from(raw.buffer));
  const plain = path.join(dir, 'plain.tif');
  execFileSync('raw2tiff', ['-w', String(size), '-l', String(size), '-b', '3', '-d', 'short', '-L', '-p', 'rgb', '-c', 'none', rawPath, plain]);
  execFileSync('tiffcp', ['-f', 'msb2lsb', '-c', 'zip', plain, deflated]);
  fs.rmSync(rawPath);
  fs.rmSync(plain);
  return deflated;
}

/**
 * A little-endian RGB TIFF of the interleaved 16-bit samples `raw`, `size`
 * pixels square, stored planar (PlanarConfiguration 2: every red strip,
 * then every green, then every blue) in Deflate strips of 16 rows, at
 * zlib's default level as libtiff writes them.
 */
function writePlanarTiff(file, raw, size) {
  const ROWS = 16;
  const perPlane = Math.ceil(size / ROWS);
  const offsets = [];
  const counts = [];
  const fd = fs.openSync(file, 'w');
  try {
    let at = 8;
    const plane = new Uint16Array(ROWS * size);
    for (let c = 0; c < 3; c++) {
      for (let s = 0; s < perPlane; s++) {
        const rows = Math.min(ROWS, size - s * ROWS);
        for (let i = 0, o = s * ROWS * size * 3 + c; i < rows * size; i++, o += 3) plane[i] = raw[o];
        const strip = zlib.deflateSync(Buffer.from(plane.buffer, 0, rows * size * 2));
        fs.writeSync(fd, strip, 0, strip.length, at);
        offsets.push(at);
        counts.push(strip.length);
        at += strip.length;
      }
    }
    // The IFD after the strips, its arrays after it.
    if (at % 2) at += 1;
    const entries = [
      [256, 4, 1, size],
      [257, 4, 1, size],
      [258, 3, 3, 'bits'],
      [259, 3, 1, 8],
      [262, 3, 1, 2],
      [273, 4, offsets.length, 'offsets'],
      [277, 3, 1, 3],
      [278, 4, 1, ROWS],
      [279, 4, counts.length, 'counts'],
      [284, 3, 1, 2],
    ];
    const ifdBytes = 2 + entries.length * 12 + 4;
    const arrays = { bits: at + ifdBytes, offsets: at + ifdBytes + 8 };
    arrays.counts = arrays.offsets + offsets.length * 4;
    const out = Buffer.alloc(ifdBytes + 8 + offsets.length * 8);
    out.writeUInt16LE(entries.length, 0);
    entries.forEach(([tag, type, count, value], k) => {
      const e = 2 + k * 12;
      out.writeUInt16LE(tag, e);
      out.writeUInt16LE(type, e + 2);
      out.writeUInt32LE(count, e + 4);
      if (typeof value === 'string') out.writeUInt32LE(arrays[value], e + 8);
      else if (type === 3) out.writeUInt16LE(value, e + 8);
      else out.writeUInt32LE(value, e + 8);
    });
    for (let k = 0; k < 3; k++) out.writeUInt16LE(16, ifdBytes + k * 2);
    offsets.forEach((o, k) => out.writeUInt32LE(o, ifdBytes + 8 + k * 4));
    counts.forEach((n, k) => out.writeUInt32LE(n, ifdBytes + 8 + offsets.length * 4 + k * 4));
    fs.writeSync(fd, out, 0, out.length, at);
    const head = Buffer.alloc(8);
    head.write('II', 0, 'latin1');
    head.writeUInt16LE(42, 2);
    head.writeUInt32LE(at, 4);
    fs.writeSync(fd, head, 0, 8, 0);
  } finally {
    fs.closeSync(fd);
  }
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

/** The program's process and every process below it (the web view's web and network processes). */
function processTree(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/** VmRSS and VmHWM (peak) of a process, in kB; zeros once it is gone. */
function memoryOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    const name = status.match(/^Name:\s+(.*)$/m)?.[1] ?? '?';
    return { name, rss: kb('VmRSS'), hwm: kb('VmHWM') };
  } catch {
    return { name: '?', rss: 0, hwm: 0 };
  }
}

/** CPU ms of every thread of `pids`, by "process/thread name". */
function allThreadsCpuMs(pids) {
  const out = {};
  for (const pid of pids) {
    let tids = [];
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const process = memoryOf(pid).name;
    for (const tid of tids) {
      const thread = threadCpu(pid, tid);
      if (!thread) continue;
      const key = `${process}/${thread.name}`;
      out[key] = (out[key] ?? 0) + thread.ms;
    }
  }
  return out;
}

/** CPU ms a thread used between page times `from` and `to`, from samples [page ms, cpu ms]. */
function cpuBetween(samples, from, to) {
  const at = (t) => {
    let best = samples[0];
    for (const s of samples) if (s[0] <= t) best = s;
    return best?.[1] ?? 0;
  };
  return at(to + 10) - at(from - 10);
}

/** The processes that hold memory for the window (the backend and WebKit's helpers; the shell wrappers left out). */
function windowProcesses(rootPid) {
  return processTree(rootPid).filter((p) => /quorvel|WebKit/i.test(memoryOf(p).name));
}

/** The web process's memory by kind before the click, and each kind's highest after it. */
function printKinds(before, after) {
  const mb = (bytes) => ((bytes ?? 0) / 1048576).toFixed(0);
  const kinds = Object.keys(before ?? after[0] ?? {});
  const highest = (kind) => Math.max(0, ...after.map((k) => k[kind] ?? 0));
  console.log(`  web process by kind, MB (before the click → highest after): ${kinds.map((k) => `${k} ${mb(before?.[k])} → ${mb(highest(k))}`).join(', ')}`);
}

/** One import in a fresh window: answers { ms, longest, peakMb, hwmMb, shown }. */
async function windowRound(tiff) {
  const sandbox = makeSandbox();
  // Each window its own port: the last one's may still be closing.
  const session = PROFILE_PORT ? await startInspectorSession(sandbox, PROFILE_PORT + windows++) : await startDriver(sandbox);
  const page = (body, args) => session.execute(`${SCRIPT_HELPERS}\n${body}`, args);
  const kinds = [];
  if (session.inspector) {
    session.inspector.on('Memory.trackingUpdate', ({ event }) => kinds.push(Object.fromEntries(event.categories.map((c) => [c.type, c.size]))));
    await session.inspector.send('Memory.startTracking');
  }
  try {
    await createProfileAndProject(session, { name: 'Banco TIFF', description: '' });
    await page(`click('button', 'Entrenamiento'); return true;`);
    await waitFor(() => page(`return !!document.querySelector('.dropzone');`), 10000, 'la zona de importación');
    // Let the tab settle, so the span holds only the import and the showing.
    await sleep(1000);
    const rootPid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
    const pids = windowProcesses(rootPid);
    const web = pids.find((p) => /WebKitWebProces/.test(memoryOf(p).name));
    // What the window holds before the click: the part of the peak no picture brings.
    const idle = pids.map(memoryOf);
    const idleMb = idle.reduce((sum, m) => sum + m.rss, 0) / 1024;
    const idleByProcess = idle.map((m) => `${m.name} ${(m.rss / 1024).toFixed(0)}`).join(', ');
    const kindsBefore = kinds.length;
    await page(WATCH_MAIN_THREAD, [[tiff]]);
    if (VERBOSE) {
      await page(TRACE_WORKERS);
      await page(TRACE_FRAMES);
    }
    // The page's clock starts about now: samples are kept on it.
    const pageT0 = performance.now();
    const cpu = [];
    const threads = [];
    let peak = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, pids.reduce((sum, p) => sum + memoryOf(p).rss, 0));
        if (web) cpu.push([performance.now() - pageT0, threadCpu(web)?.ms ?? 0]);
        if (VERBOSE) threads.push([performance.now() - pageT0, allThreadsCpuMs(pids)]);
        await sleep(20);
      }
    })();
    // Drawn: the canvas says it shows the picture, and the frame after that
    // has begun; timed on the page's clock from the click.
    await page(
      `const watch = window.__watch;
       const seen = new MutationObserver(() => {
         const shown = document.querySelector('.annotate-canvas .image-canvas')?.dataset.shown;
         if (!shown || watch.drawnAt !== undefined) return;
         seen.disconnect();
         watch.shown = shown;
         watch.calls.push({ name: 'shown', at: Math.round(performance.now() - watch.t0) });
         requestAnimationFrame(() => requestAnimationFrame(() => { watch.drawnAt = performance.now(); watch.calls.push({ name: 'drawn', at: Math.round(watch.drawnAt - watch.t0) }); }));
       });
       seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-shown'] });
       watch.clickAt = performance.now();
       watch.calls.push({ name: 'click', at: Math.round(watch.clickAt - watch.t0) });
       document.querySelector('.dropzone').click();
       return true;`,
    );
    const drawn = await waitFor(
      () => page(`const w = window.__watch; return w.drawnAt === undefined ? null : { ms: w.drawnAt - w.clickAt, shown: w.shown };`),
      120000,
      'la imagen en el lienzo',
    );
    const { ms, shown } = drawn;
    await sleep(1000);
    const watch = await page(`window.__watch.stop = true; return window.__watch;`);
    sampling = false;
    await sampler;
    if (session.inspector) printKinds(kinds.slice(0, kindsBefore).at(-1), kinds.slice(kindsBefore));
    if (watch.frameTimes) console.log(`  frames began at (ms): ${watch.frameTimes.filter((t) => t <= (watch.drawnAt - watch.t0) + 200).join(' ')}`);
    if (threads.length) {
      // Each thread's CPU between the traced moments, the busy ones only.
      const marks = watch.calls.flatMap((c) => (c.answered ? [[c.name + ' asked', c.at], [c.name + ' answered', c.answered]] : [[c.name, c.at]]));
      marks.sort((a, b) => a[1] - b[1]);
      const cpuAt = (t) => (threads.find(([at]) => at >= t) ?? threads.at(-1))[1];
      for (let k = 0; k + 1 < marks.length; k++) {
        const [from, to] = [cpuAt(marks[k][1]), cpuAt(marks[k + 1][1])];
        const used = Object.entries(to).map(([name, ms]) => [name, ms - (from[name] ?? 0)]).filter(([, ms]) => ms >= 20).sort((a, b) => b[1] - a[1]);
        console.log(`  ${marks[k][1]}–${marks[k + 1][1]} ms (${marks[k][0]} → ${marks[k + 1][0]}): ${used.map(([n, ms]) => `${n} ${ms}`).join(', ')}`);
      }
    }
    const longest = Math.max(0, ...watch.gaps.map(([, gap]) => gap));
    // Each gap with the main thread's CPU time in it.
    const gaps = watch.gaps.map(([at, gap]) => [at, gap, cpuBetween(cpu, at, at + gap)]);
    const busy = Math.max(0, ...gaps.filter(([, gap, used]) => used >= 0.8 * gap).map(([, gap]) => gap));
    const each = windowProcesses(rootPid).map(memoryOf).filter((m) => m.hwm > 0);
    const hwm = each.reduce((sum, m) => sum + m.hwm, 0);
    const byProcess = each.map((m) => `${m.name} ${(m.hwm / 1024).toFixed(0)}`).join(', ');
    return { ms, longest, busy, peakMb: peak / 1024, hwmMb: hwm / 1024, byProcess, idleMb, idleByProcess, shown, gaps, calls: watch.calls };
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** Every round of one file, printed as it goes; answers its medians. */
async function benchFile(file, dir) {
  const tiff = makeTiff(dir, file.size, file.planar);
  console.log(`file ${file.name}: ${file.size} × ${file.size}, 3 × 16-bit, ${file.planar ? 'planar' : 'interleaved'}, Deflate, noise σ 25, ${(fs.statSync(tiff).size / 1048576).toFixed(1)} MiB; ${RUNS} rounds; load ${load()}`);
  const none = [];
  const deflate = [];
  const rounds = [];
  // Warm-up: the file in the page cache, the program's first start.
  timeTiffcp(tiff, dir, ['-c', 'none']);
  await windowRound(tiff);
  for (let i = 0; i < RUNS; i++) {
    const sides = [
      async () => none.push(timeTiffcp(tiff, dir, ['-c', 'none'])),
      async () => deflate.push(timeTiffcp(tiff, dir, [])),
      async () => rounds.push({ ...(await windowRound(tiff)), load: load() }),
    ];
    for (let k = 0; k < sides.length; k++) await sides[(i + k) % sides.length]();
    const r = rounds[i];
    console.log(
      `  ${file.name} round ${i + 1}: click → drawn ${r.ms.toFixed(0)} ms (${r.shown}); tiffcp -c none ${none[i].toFixed(0)} ms, tiffcp ${deflate[i].toFixed(0)} ms; ` +
        `ratio ${(r.ms / none[i]).toFixed(2)}× / ${(r.ms / deflate[i]).toFixed(2)}×; longest gap ${r.longest} ms, longest busy task ${r.busy} ms; ` +
        `peak ${r.peakMb.toFixed(0)} MB (sum of peaks ${r.hwmMb.toFixed(0)} MB: ${r.byProcess}; before the click ${r.idleMb.toFixed(0)} MB: ${r.idleByProcess}); load ${r.load}`,
    );
    console.log(`    gaps over 50 ms [at, ms, main-thread CPU ms]: ${JSON.stringify(r.gaps)}`);
    if (VERBOSE) console.log(`    commands ${JSON.stringify(r.calls)}`);
  }
  fs.rmSync(tiff);
  const result = {
    ...file,
    ms: median(rounds.map((r) => r.ms)),
    none: median(none),
    deflate: median(deflate),
    worstTask: Math.max(...rounds.map((r) => r.longest)),
    worstBusy: Math.max(...rounds.map((r) => r.busy)),
    worstPeak: Math.max(...rounds.map((r) => Math.max(r.peakMb, r.hwmMb))),
  };
  console.log(
    `  ${file.name} medians: click → drawn ${result.ms.toFixed(0)} ms; tiffcp -c none ${result.none.toFixed(0)} ms; tiffcp ${result.deflate.toFixed(0)} ms; ` +
      `ratio ${(result.ms / result.none).toFixed(2)}× / ${(result.ms / result.deflate).toFixed(2)}×; longest gap ${result.worstTask} ms; peak ${result.worstPeak.toFixed(0)} MB`,
  );
  return result;
}

const met = (ok) => (ok ? 'met' : 'missed');

/** How the wait grows with the pixels, against tiffcp's, over the planar files measured. */
function printGrowth(results) {
  const planar = results.filter((r) => r.planar).sort((a, b) => a.size - b.size);
  if (planar.length < 2) return;
  const mp = (r) => (r.size * r.size) / 1e6;
  for (let k = 1; k < planar.length; k++) {
    const [a, b] = [planar[k - 1], planar[k]];
    const extra = mp(b) - mp(a);
    console.log(
      `growth ${a.size}² → ${b.size}²: click → drawn +${(b.ms - a.ms).toFixed(0)} ms (${((b.ms - a.ms) / extra).toFixed(1)} ms per extra megapixel), ` +
        `tiffcp -c none +${(b.none - a.none).toFixed(0)} ms (${((b.none - a.none) / extra).toFixed(1)} ms per extra megapixel)`,
    );
  }
  const [first, last] = [planar[0], planar.at(-1)];
  const extra = mp(last) - mp(first);
  const ours = (last.ms - first.ms) / extra;
  const theirs = (last.none - first.none) / extra;
  console.log(`growth ${first.size}² → ${last.size}², ms per extra megapixel: click → drawn ${ours.toFixed(1)}, tiffcp -c none ${theirs.toFixed(1)} (target no steeper: ${met(ours <= theirs)})`);
}

async function main() {
  requireBinary();
  console.log('span timed: from the click that picks the file until the picture is drawn on the canvas and a frame has gone out (release build, real window)');
  console.log('against: tiffcp -c none of the same file (decoded to an uncompressed TIFF), timed in the same run, round by round; tiffcp (Deflate again) beside it');
  const work = makeSandbox();
  try {
    const results = [];
    for (const file of FILES.filter((f) => CHOSEN.includes(f.name))) results.push(await benchFile(file, work.dir));
    printGrowth(results);
    const target = results.find((r) => r.name === TARGET_FILE);
    if (target) {
      const ratio = target.ms / target.none;
      console.log(`${TARGET_FILE}: click → drawn / tiffcp -c none: ${ratio.toFixed(2)}× (target ≤ ${TARGET_RATIO}×: ${met(ratio <= TARGET_RATIO)})`);
      console.log(`${TARGET_FILE}: peak memory, worst round: ${target.worstPeak.toFixed(0)} MB (target ≤ ${TARGET_PEAK_MB} MB: ${met(target.worstPeak <= TARGET_PEAK_MB)})`);
    }
    const worstTask = Math.max(...results.map((r) => r.worstTask));
    const worstBusy = Math.max(...results.map((r) => r.worstBusy));
    console.log(`longest main-thread gap, worst round of every file: ${worstTask} ms (target ≤ ${TARGET_TASK_MS} ms: ${met(worstTask <= TARGET_TASK_MS)})`);
    console.log(`longest busy main-thread task, worst round of every file: ${worstBusy} ms (target ≤ ${TARGET_TASK_MS} ms: ${met(worstBusy <= TARGET_TASK_MS)})`);
    console.log(`load at the end: ${load()}`);
  } finally {
    fs.rmSync(work.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

// Benchmark of a tiled batch in the real window (WebKitGTK, the test build
// driven through WebKitWebDriver): 20 pictures of 4096 × 4096, three 16-bit
// channels with sensor noise (σ 25 on 12-bit data), imported through
// `import_image` as a picked TIFF is; tiling "auto" (9 tiles a picture, 180
// calls), example crops of two labels (6 hand marks on two training
// pictures), and a Gemini stand-in on 127.0.0.1 that answers every call
// after a fixed latency and checks that each image it gets is a real JPEG.
//
// The span timed is the program's: from the real click on "Analizar 20" (its
// dialog's opening included) until the batch's status reads "Listo". During
// the run the batch panel's views are switched with real clicks ("Placa",
// "Datos", "Cuadrícula"), each timed from the click to the frame that shows
// the view. Printed per round for the program's side: the longest hold of
// the page's main thread, how many holds over 100 ms, the view switches,
// the processor time the web process's main thread spent per provider call
// (read from /proc/<pid>/task/<tid>/stat, which the machine's load does not
// inflate as it does the holds), the run's time as the runner records it
// (`durationMs`) and the 1-minute load.
//
// The comparison side (named so in every line) is the same run with its
// request images made beforehand: before the click, every tile of every
// picture is made through the runner's own preparation
// (`runnerEngine.prepareImage`, imported from the page's own script), so
// the run only sends. The sides alternate, the order turning each round;
// every round's ratio of run times is printed. Both sides make the example
// crops at the start of their run. BATCH_COMPARE=0 runs the program's side
// alone.
//
// Targets (the program's side): under 10 ms of main-thread processor per
// provider call; no main-thread hold over 100 ms (worst run, quiet); view
// switch under 150 ms; run time ≤ 1.0 × the comparison side.
// Needs the test build (e2e/desktop/testBuild.mjs; QUORVEL_E2E_TEST_BINARY
// names another, and BATCH_DIST the dist/ it embeds), libtiff-tools.
// BATCH_PICTURES=<folder> keeps the made TIFFs there for the next runs
// (with the argument "pictures", only makes them).
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/batch-window.mjs [rounds] [latency-ms]
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { root } from '../e2e/harness.mjs';
import { clickAt, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import {
  WATCH_MAIN_THREAD,
  backToProject,
  openProject,
  pageEval,
  saveGeminiKey,
  signInLocally,
  startKeyring,
  testSandbox,
  writeProject,
} from '../e2e/desktop/testBuild.mjs';
import { printHotFrames, printTimeline, sampleScripts, sourceMapper } from './inspector.mjs';
import { recordTimeline, startInspectorSession } from '../e2e/desktop/inspectorSession.mjs';
import { loadavg } from './engines.mjs';
import { median, threadCpu } from './windowImport.mjs';

const run = promisify(execFile);
// With BATCH_PROFILE=<port>, the window is driven through its remote
// inspector on that port instead of WebDriver (clicks as DOM events), its
// scripts sampled from the moment the batch is shown to the run's end (the
// batch's first moments, its dialog and the run's first second apart), and
// the hottest functions printed, named through the source maps of a build
// made with them (npx vite build --sourcemap, then the test build).
// Sampling slows the page: the figures of such a run are not the
// benchmark's. Run with node --experimental-websocket. With BATCH_TIMELINE
// as well, WebKit's timeline is recorded instead (no source maps needed):
// how many of each kind of work (script, style, layout, paint) the run
// made, and the area it painted.
const PROFILE_PORT = Number(process.env.BATCH_PROFILE ?? 0);
const TIMELINE = !!process.env.BATCH_TIMELINE;
// With BATCH_SCHED=<prefix>, every run's first 2.7 s from its watch are
// recorded with `perf sched record -a -g` into <prefix>.<run>, the web
// process's main thread named, to tell a hold spent waiting for a core from one spent
// blocked (perf sched timehist -i <file> -t <tid>).
const SCHED_PREFIX = process.env.BATCH_SCHED ?? '';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ROUNDS = Math.max(1, Number(process.argv[2] ?? 2));
const LATENCY_MS = Number(process.argv[3] ?? 300);
const IMAGES = 20;
const SIZE = 4096;
const DIST = path.resolve(process.env.BATCH_DIST ?? path.join(root, 'dist'));
const PICTURES = process.env.BATCH_PICTURES ? path.resolve(process.env.BATCH_PICTURES) : '';
const COMPARE = process.env.BATCH_COMPARE !== '0';
const KEY = 'AIzaTEST-banco-lote-0123456789';
const PROJECT_ID = 'p_bancolote';
const PROJECT = 'Banco de lote';
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: 'Núcleo redondo, claro', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: 'Núcleo condensado', color: '#ef4444' },
];
const TILING = { mode: 'auto', tileSize: 1536, overlap: 0.15 };
const VIEWS = [
  { title: 'Placa multipocillo', shows: '.plate-map' },
  { title: 'Datos de cada imagen: condición, réplica, tiempo…', shows: '.meta-table' },
  { title: 'Miniaturas', shows: '.batch-grid' },
];

// ------------------------------------------------------------ the pictures

/** Normal deviates, shared by all pictures; each picture reads them with its own stride and offset. */
function noiseTable(bits = 22) {
  const n = 1 << bits;
  const table = new Float32Array(n);
  let seed = 987654321;
  const rand = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) + 0.5) / 4294967296;
  for (let i = 0; i < n; i += 2) {
    const r = Math.sqrt(-2 * Math.log(rand()));
    const t = 2 * Math.PI * rand();
    table[i] = r * Math.cos(t);
    table[i + 1] = r * Math.sin(t);
  }
  return table;
}

/** A 12-bit microscopy-like picture: smooth background, bright cells per channel, sensor noise σ 25. */
async function makeTiff(k, dir, noise) {
  const kept = PICTURES ? path.join(PICTURES, `foto${k}-${SIZE}.tif`) : '';
  if (kept && fs.existsSync(kept)) return kept;
  const raw = new Uint16Array(SIZE * SIZE * 3);
  const mask = noise.length - 1;
  const stride = 2 * (1000 + 37 * k) + 1;
  let at = (k * 7919) & mask;
  const cx = 45 + 4 * k;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const o = (y * SIZE + x) * 3;
      const base = 300 + 120 * Math.sin(x / 311) * Math.cos(y / 277);
      const cell = Math.max(0, Math.sin(x / cx) * Math.sin(y / (cx + 7)));
      for (let c = 0; c < 3; c++) {
        at = (at + stride) & mask;
        const v = base * (0.8 + 0.2 * c) + [1500, 900, 2400][c] * cell ** (2 + c) + 25 * noise[at];
        raw[o + c] = Math.min(4095, Math.max(0, Math.round(v)));
      }
    }
  }
  const rawPath = path.join(dir, `in${k}.raw`);
  fs.writeFileSync(rawPath, Buffer.from(raw.buffer));
  const plain = path.join(dir, `plain${k}.tif`);
  const tiff = path.join(dir, `foto${k}.tif`);
  await run('raw2tiff', ['-w', String(SIZE), '-l', String(SIZE), '-b', '3', '-d', 'short', '-L', '-p', 'rgb', '-c', 'none', rawPath, plain]);
  fs.rmSync(rawPath);
  await run('tiffcp', ['-f', 'msb2lsb', '-c', 'zip', plain, tiff]);
  fs.rmSync(plain);
  if (!kept) return tiff;
  fs.mkdirSync(PICTURES, { recursive: true });
  fs.renameSync(tiff, kept);
  return kept;
}

/** import_image of a TIFF from the page, as a picked file; answers the stored picture's path. */
async function importPicture(session, projectsDir, imageId, file) {
  const answer = await session.executeAsync(
    `const [root, project, image, file, done] = arguments;
     const enc = encodeURIComponent;
     fetch(window.__QUORVEL_INTERNALS__.ipc + 'import_image', {
       method: 'POST',
       headers: { 'content-type': 'application/octet-stream', 'x-root': enc(root), 'x-project': enc(project), 'x-image': enc(image), 'x-path': enc(file), 'x-name': enc('foto.tif') },
       body: new Uint8Array(0),
     }).then(async (r) => done({ ok: r.ok, body: await r.text() }), (err) => done({ ok: false, body: String(err) }));`,
    [projectsDir, PROJECT_ID, imageId, file],
  );
  if (!answer.ok) throw new Error(`import_image: ${answer.body}`);
  const info = JSON.parse(answer.body);
  if (info.width !== SIZE || info.height !== SIZE) throw new Error(`import_image: ${answer.body}`);
  return path.join(projectsDir, PROJECT_ID, 'images', `${imageId}.png`);
}

// ---------------------------------------------------------- the provider

/** Every inline image of a Gemini request body: its MIME type and Base64 data. */
function inlineImages(node, out = []) {
  if (Array.isArray(node)) for (const item of node) inlineImages(item, out);
  else if (node && typeof node === 'object') {
    const inline = node.inlineData ?? node.inline_data;
    if (inline && typeof inline.data === 'string') out.push({ mime: inline.mimeType ?? inline.mime_type, data: inline.data });
    else for (const value of Object.values(node)) inlineImages(value, out);
  }
  return out;
}

/** A Gemini stand-in: lists a model for the key; answers each call after the latency, checking its images. */
function startProvider() {
  const state = { calls: 0, bad: [], inFlight: 0, maxInFlight: 0 };
  const reply = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.headers['x-goog-api-key'] !== KEY) return reply(res, 400, { error: { code: 400, message: 'API key not valid.', status: 'INVALID_ARGUMENT' } });
      if (req.method === 'GET') {
        return reply(res, 200, { models: [{ name: 'models/gemini-2.5-flash', supportedGenerationMethods: ['generateContent'] }] });
      }
      state.calls += 1;
      state.inFlight += 1;
      state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
      try {
        const images = inlineImages(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        const last = images[images.length - 1];
        const bytes = last ? Buffer.from(last.data.slice(0, 16), 'base64') : Buffer.alloc(0);
        if (images.length !== 7 || last.mime !== 'image/jpeg' || bytes[0] !== 0xff || bytes[1] !== 0xd8 || last.data.length < 10000) {
          state.bad.push(`imágenes ${images.length}, ${last?.mime}, ${last?.data.length ?? 0} caracteres`);
        }
      } catch (err) {
        state.bad.push(String(err));
      }
      setTimeout(() => {
        state.inFlight -= 1;
        const text = JSON.stringify([
          { label: 'Viva', box_2d: [100, 100, 160, 160], confidence: 0.9 },
          { label: 'Muerta', box_2d: [500, 520, 560, 580], confidence: 0.8 },
        ]);
        reply(res, 200, {
          candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP' }],
          usageMetadata: { promptTokenCount: 2600, candidatesTokenCount: 60 },
          modelVersion: 'gemini-2.5-flash',
        });
      }, LATENCY_MS);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

// ----------------------------------------------------------- the project

const WELLS = Array.from({ length: IMAGES }, (_, k) => `${'ABCDEFGH'[Math.floor(k / 12)]}${String((k % 12) + 1).padStart(2, '0')}`);

/** Three marks of each label on the training pictures, in fractions. */
function trainingMarks(t) {
  return [0, 1, 2].map((j) => ({
    id: `m_${t}_${j}`,
    labelId: LABELS[(t + j) % 2].id,
    shape: 'ellipse',
    x: 0.1 + 0.25 * j,
    y: 0.2 + 0.1 * t,
    w: 0.012,
    h: 0.012,
  }));
}

/** The project with one draft analysis of the run's 20 pictures (hard links of the imported ones). */
function writeRunProject(projectsDir, pictures, runId) {
  const images = pictures.map((file, k) => {
    const id = `img_${runId}_${k}`;
    const linked = path.join(projectsDir, PROJECT_ID, 'images', `${id}.png`);
    if (!fs.existsSync(linked)) fs.linkSync(file, linked);
    return { id, name: `pozo ${WELLS[k]}.tif`, width: SIZE, height: SIZE, status: 'pending', detections: [] };
  });
  pictures.slice(0, 2).forEach((file, t) => {
    const linked = path.join(projectsDir, PROJECT_ID, 'images', `img_entrenamiento${t}.png`);
    if (!fs.existsSync(linked)) fs.linkSync(file, linked);
  });
  const now = Date.now();
  const doc = {
    id: PROJECT_ID,
    name: PROJECT,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: LABELS,
    trainingImages: pictures.slice(0, 2).map((file, t) => ({
      id: `img_entrenamiento${t}`,
      name: `entrenamiento ${t + 1}.tif`,
      width: SIZE,
      height: SIZE,
      addedAt: now,
      marks: trainingMarks(t),
    })),
    prompt: { about: 'Viabilidad de células en cultivo, tinción fluorescente', rules: 'Contá cada célula entera', versions: [] },
    tiling: TILING,
    detectionMode: 'cloud',
    analyses: [{ id: `a_${runId}`, name: `Lote ${runId}`, createdAt: now, status: 'draft', plate: { format: 96 }, images }],
    schemaVersion: 1,
  };
  writeProject(projectsDir, doc);
  return doc;
}

// --------------------------------------------------------------- the run

/** The window's web process (its pid). */
function webProcess(sandbox) {
  const ui = fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8').trim();
  return execFileSync('pgrep', ['-P', ui, '-f', 'WebKitWebProcess']).toString().trim().split('\n').pop();
}

/**
 * CPU time (ms) the web process's main thread has used: what the run costs
 * the page's main thread, whatever the machine's load makes of its holds.
 */
function mainThreadCpu(sandbox) {
  return threadCpu(webProcess(sandbox))?.ms ?? 0;
}

/**
 * The web process's main-thread CPU time read every 10 ms from the moment
 * the page's watch started (its clock's zero, within a few milliseconds):
 * a hold the thread spent mostly not running is the machine's load, not
 * the page's work.
 */
function traceMainThreadCpu(sandbox) {
  const t0 = performance.now();
  const web = webProcess(sandbox);
  const used = () => threadCpu(web)?.ms ?? 0;
  const points = [[0, used()]];
  const timer = setInterval(() => points.push([performance.now() - t0, used()]), 10);
  return {
    stop: () => clearInterval(timer),
    usedBetween(from, to) {
      const at = (t) => (points.findLast(([when]) => when <= t) ?? points[0])[1];
      return Math.round(at(to) - at(from));
    },
  };
}

/** Center of the first control matching `selector` whose title is `title`, in the viewport. */
function centerOf(page, selector, title) {
  return page(
    `(() => { const b = [...document.querySelectorAll(${JSON.stringify(selector)})].find((x) => (x.title || x.textContent.trim()) === ${JSON.stringify(title)} && !x.disabled);
       if (!b) return null; const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
  );
}

/**
 * One view switch by a real click: the page notes the click's time and
 * answers once the view is on screen and a frame has been painted.
 */
async function switchView(session, page, view) {
  await session.execute(
    `const [title, shows] = arguments;
     window.__switch = null;
     window.__switchMiss = null;
     const onClick = (event) => {
       const b = event.target.closest('button');
       if (!b || b.title !== title) {
         window.__switchMiss = { x: event.clientX, y: event.clientY, target: event.target.outerHTML.slice(0, 160) };
         return;
       }
       document.removeEventListener('click', onClick, true);
       const t0 = event.timeStamp;
       const look = () => {
         if (b.getAttribute('aria-pressed') === 'true' && document.querySelector(shows)) {
           requestAnimationFrame(() => setTimeout(() => (window.__switch = performance.now() - t0), 0));
         } else requestAnimationFrame(look);
       };
       look();
     };
     if (window.__switchListener) document.removeEventListener('click', window.__switchListener, true);
     window.__switchListener = onClick;
     document.addEventListener('click', onClick, true);
     return true;`,
    [view.title, view.shows],
  );
  const at = await centerOf(page, '.batch-toolbar button', view.title);
  if (!at) return undefined;
  await clickAt(session, at);
  try {
    return await waitFor(() => page('window.__switch'), 5000, `la vista ${view.title}`);
  } catch {
    // The run's end banner came in between and moved the button away from the click.
    if (await page("document.querySelector('.batch-status')?.innerText.trim() === 'Listo'")) return undefined;
    console.log(`  the click on ${view.title} at ${JSON.stringify(at)} showed nothing in 5 s; it reached ${JSON.stringify(await page('window.__switchMiss'))}`);
    return undefined;
  }
}

/** Back to the projects list, the project rewritten with a new analysis, reopened on its batch. */
async function freshRun(session, page, projectsDir, pictures, runId) {
  await page("__t.click('Cambiar de proyecto')");
  await waitFor(() => page("!!__t.button('Todos los proyectos') || !![...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === 'Todos los proyectos')"), 5000, 'el menú');
  await page("([...document.querySelectorAll('[role=menuitem], button')].find((e) => e.textContent.trim() === 'Todos los proyectos').click(), true)");
  await waitFor(() => page("document.querySelector('h1')?.textContent === 'Proyectos'"), 20000, 'la lista de proyectos');
  const doc = writeRunProject(projectsDir, pictures, runId);
  // A fresh page: nothing made or cached by the last run is left.
  await session.execute('location.reload(); return true;');
  await sleep(500);
  await waitFor(() => page("document.querySelector('h1')?.textContent === 'Proyectos'"), 30000, 'la lista de proyectos');
  await openProject(page, PROJECT);
  await page("__t.click('Análisis', 'nav')");
  await waitFor(() => page(`document.querySelectorAll('.batch-card').length === ${IMAGES} || !!document.querySelector('.plate-map')`), 20000, 'el lote');
  return doc;
}

/** Every tile of every picture made through the runner's own preparation, in the page. */
async function makeBeforehand(session, doc) {
  const chunk = fs.readdirSync(path.join(DIST, 'assets')).find((f) => /^runnerEngine-.*\.js$/.test(f));
  if (!chunk) throw new Error(`${DIST}/assets no tiene el módulo del motor de lotes`);
  // Started by one script and collected by others: it takes longer than a script may run.
  await session.execute(
    `const [url, project] = arguments;
     window.__made = null;
     import(url).then(async ({ runnerEngine }) => {
       const t0 = performance.now();
       const ctx = { mode: 'cloud', project, tiling: project.tiling };
       await Promise.all(project.analyses[0].images.map((image) => runnerEngine.prepareImage(ctx, image.id)));
       window.__made = { ms: performance.now() - t0 };
     }, (err) => (window.__made = { error: String(err) }));
     return true;`,
    [`/assets/${chunk}`, doc],
  );
  const answer = await waitFor(() => session.execute('return window.__made;'), 600000, 'las imágenes hechas de antemano');
  if (answer.error) throw new Error(answer.error);
  return answer.ms;
}

async function oneRun(sandbox, session, page, provider, projectsDir, pictures, runId, beforehand, profiler) {
  const doc = await freshRun(session, page, projectsDir, pictures, runId);
  const before = beforehand ? await makeBeforehand(session, doc) : undefined;
  const calls0 = provider.state.calls;
  const bad0 = provider.state.bad.length;
  const load = loadavg();
  // With BATCH_TIMELINE the page's own timeline is recorded instead of its scripts sampled.
  const timeline = profiler && TIMELINE ? await recordTimeline(profiler.inspector) : undefined;
  let sampling = profiler && !TIMELINE ? await sampleScripts(profiler.inspector) : undefined;
  if (SCHED_PREFIX) {
    // Started before the watch: perf's own start holds every process for a moment.
    const file = `${SCHED_PREFIX}.${runId}`;
    execFile('perf', ['sched', 'record', '-a', '-g', '-k', 'CLOCK_MONOTONIC', '-o', file, '--', 'sleep', '3.5'], () => {});
    await sleep(800);
    console.log(`  perf sched of the run's start: ${file}; web process main thread ${webProcess(sandbox)}`);
  }
  // Watched from the click that opens the run's dialog: its opening is part of the wait.
  await session.execute(WATCH_MAIN_THREAD, [[]]);
  if (SCHED_PREFIX) console.log(`  watch started at ${(Number(process.hrtime.bigint()) / 1e9).toFixed(3)} s`);
  const cpuTrace = traceMainThreadCpu(sandbox);
  const cpu0 = mainThreadCpu(sandbox);
  const open = await waitFor(() => centerOf(page, 'button', `Analizar ${IMAGES}`), 10000, `el botón Analizar ${IMAGES}`);
  const sinceWatch = () => page('Math.round(performance.now() - window.__watch.t0)');
  const clicks = [`dialog opened at ${await sinceWatch()} ms`];
  await clickAt(session, open);
  await waitFor(() => page("!!document.querySelector('[role=dialog]')"), 5000, 'el diálogo de análisis');
  const confirm = await centerOf(page, '[role=dialog] button', 'Analizar');
  clicks.push(`run confirmed at ${await sinceWatch()} ms`);
  await clickAt(session, confirm);
  if (sampling) {
    await sleep(1000);
    console.log("  scripts from the batch shown to the run's first second:");
    printHotFrames(await sampling.stop(), profiler.name);
    sampling = await sampleScripts(profiler.inspector);
  }
  const switches = [];
  const switchTimes = [];
  let k = 0;
  const finished = () => page("document.querySelector('.batch-status')?.innerText.trim() === 'Listo'");
  await sleep(1000);
  while (!(await finished())) {
    const at = await sinceWatch();
    const ms = await switchView(session, page, VIEWS[k++ % VIEWS.length]);
    if (ms !== undefined) switches.push(ms);
    if (ms !== undefined) switchTimes.push([at, Math.round(ms)]);
    await sleep(700);
  }
  const cpu = mainThreadCpu(sandbox) - cpu0;
  cpuTrace.stop();
  if (timeline) printTimeline(await timeline.stop());
  if (sampling) {
    console.log('  scripts in the rest of the run:');
    printHotFrames(await sampling.stop(), profiler.name);
  }
  const watch = await session.execute(
    'window.__watch.stop = true; return { gaps: window.__watch.gaps, frames: window.__watch.frames, ms: performance.now() - window.__watch.t0, calls: window.__watch.calls };',
  );
  if (process.env.BATCH_HOLDS) {
    console.log(`  ${clicks.join(', ')}`);
    printHolds(watch, switchTimes, cpuTrace);
  }
  const projectFile = path.join(projectsDir, PROJECT_ID, 'project.json');
  const analysis = await waitFor(() => {
    try {
      const a = JSON.parse(fs.readFileSync(projectFile, 'utf8')).analyses[0];
      return a.id === `a_${runId}` && a.status === 'done' && a.durationMs ? a : false;
    } catch {
      return false;
    }
  }, 30000, 'el análisis guardado');
  const done = analysis.images.filter((i) => i.status === 'done').length;
  if (done !== IMAGES) throw new Error(`imágenes listas ${done} de ${IMAGES}: ${JSON.stringify(analysis.images.map((i) => i.error).filter(Boolean).slice(0, 3))}`);
  const holds = watch.gaps.map(([, ms]) => ms);
  return {
    runMs: analysis.durationMs,
    beforeMs: before,
    calls: provider.state.calls - calls0,
    bad: provider.state.bad.slice(bad0),
    longest: Math.max(0, ...holds),
    over100: holds.filter((ms) => ms > 100).length,
    blocked: holds.filter((ms) => ms > 100).reduce((a, b) => a + b, 0),
    fps: (watch.frames / watch.ms) * 1000,
    switches,
    load,
    cpu,
    watchMs: watch.ms,
  };
}

/**
 * With BATCH_HOLDS set: every hold over 100 ms, with the commands answered
 * during it and the view switches around it, to tell what held the page.
 */
function printHolds(watch, switchTimes, cpuTrace) {
  for (const [at, ms] of watch.gaps.filter(([, g]) => g > 100)) {
    const used = cpuTrace.usedBetween(at, at + ms);
    const answered = watch.calls.filter((c) => c.answered >= at - 20 && c.answered <= at + ms + 20);
    const names = Object.entries(answered.reduce((n, c) => ({ ...n, [c.name]: (n[c.name] ?? 0) + 1 }), {})).map(([n, k]) => `${n}×${k}`);
    const views = switchTimes.filter(([t, d]) => t <= at + ms && t + d >= at).map(([t, d]) => `switch at ${t} (${d} ms)`);
    console.log(`  hold at ${at} ms: ${ms} ms (the main thread ran ${used} ms of it); answered ${names.join(', ') || 'nothing'}${views.length ? `; ${views.join(', ')}` : ''}`);
  }
}

/** Main-thread processor time per provider call (ms). */
const cpuPerCall = (r) => (r.calls > 0 ? r.cpu / r.calls : NaN);

function describe(name, r) {
  const sw = r.switches.length ? `view switch median ${median(r.switches).toFixed(0)} ms, worst ${Math.max(...r.switches).toFixed(0)} ms (${r.switches.length})` : 'no view switch';
  const made = r.beforeMs === undefined ? '' : `, made beforehand in ${(r.beforeMs / 1000).toFixed(1)} s`;
  return (
    `${name}: main thread ${cpuPerCall(r).toFixed(1)} ms of processor per provider call (${(r.cpu / 1000).toFixed(1)} s for ${r.calls} calls); ` +
    `longest hold ${r.longest} ms, ${r.over100} holds over 100 ms (${r.blocked} ms); ${sw}; ` +
    `run ${(r.runMs / 1000).toFixed(1)} s${made}, watched ${(r.watchMs / 1000).toFixed(1)} s, ${r.fps.toFixed(0)} frames/s; load ${r.load}`
  );
}

async function main() {
  const sandbox = testSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const keyring = await startKeyring(sandbox.home);
  const provider = await startProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  let session;
  try {
    console.log(`making ${IMAGES} pictures of ${SIZE} × ${SIZE}, 3 × 16 bit (σ 25 noise); load ${loadavg()}`);
    const noise = noiseTable();
    const tiffs = [];
    for (let k = 0; k < IMAGES; k++) tiffs.push(await makeTiff(k, sandbox.dir, noise));
    if (process.argv[2] === 'pictures') {
      console.log(`pictures made${PICTURES ? ` in ${PICTURES}` : ''}; nothing run`);
      return;
    }
    writeRunProject(projectsDir, [], 'vacio');
    // Profiled, the window is driven through its inspector: WebDriver and
    // the inspector cannot share it.
    session = PROFILE_PORT ? await startInspectorSession(sandbox, PROFILE_PORT) : await startDriver(sandbox);
    const page = pageEval(session);
    const profiler = PROFILE_PORT ? { inspector: session.inspector, name: await sourceMapper(DIST) } : undefined;
    await signInLocally(session);
    const pictures = [];
    for (let k = 0; k < IMAGES; k++) {
      pictures.push(await importPicture(session, projectsDir, `img_foto${k}`, tiffs[k]));
      if (!PICTURES) fs.rmSync(tiffs[k]);
    }
    const stored = fs.statSync(pictures[0]).size / 1048576;
    console.log(`stored PNG ${stored.toFixed(1)} MiB each; latency ${LATENCY_MS} ms; ${ROUNDS} rounds; load ${loadavg()}`);
    writeRunProject(projectsDir, pictures, 'clave');
    await openProject(page, PROJECT);
    await saveGeminiKey(page, KEY);
    await backToProject(page, PROJECT);

    const PROGRAM = "the program's side (images made in the run)";
    const COMPARISON = 'comparison side (images made beforehand)';
    const sides = [{ name: PROGRAM, beforehand: false, runs: [] }];
    if (COMPARE) sides.push({ name: COMPARISON, beforehand: true, runs: [] });
    console.log(`timed: from the click on «Analizar ${IMAGES}» to «Listo», ${IMAGES * 9} provider calls a run; main-thread processor from /proc (web process main thread)`);
    console.log(COMPARE ? `against: the ${COMPARISON}, interleaved round by round` : 'against: nothing (BATCH_COMPARE=0): the program\'s side alone');
    let runNo = 0;
    for (const side of sides) {
      const r = await oneRun(sandbox, session, page, provider, projectsDir, pictures, `r${runNo++}`, side.beforehand, profiler);
      console.log(`warm-up, ${describe(side.name, r)}`);
    }
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? sides : [...sides].reverse();
      const results = {};
      for (const side of order) {
        const r = await oneRun(sandbox, session, page, provider, projectsDir, pictures, `r${runNo++}`, side.beforehand, profiler);
        side.runs.push(r);
        results[side.name] = r;
        console.log(`round ${round + 1}, ${describe(side.name, r)}`);
        if (r.bad.length) console.log(`  provider got a wrong image: ${r.bad.slice(0, 3).join(' | ')}`);
      }
      if (COMPARE) {
        const ratio = results[PROGRAM].runMs / results[COMPARISON].runMs;
        console.log(`round ${round + 1}, run time of the program's side / comparison side: ${ratio.toFixed(3)} (target ≤ 1.0)`);
      }
    }
    const mine = sides[0].runs;
    const worst = Math.max(...mine.map((r) => r.longest));
    const switches = mine.flatMap((r) => r.switches);
    const perCall = mine.map(cpuPerCall);
    const worstSwitch = Math.max(...switches);
    console.log(`--- the program's side, ${mine.length} rounds`);
    console.log(`main-thread processor per provider call: median ${median(perCall).toFixed(1)} ms, worst ${Math.max(...perCall).toFixed(1)} ms (target < 10 ms: ${Math.max(...perCall) < 10 ? 'met' : 'missed'})`);
    console.log(`longest main-thread hold, worst run: ${worst} ms, ${mine.map((r) => r.over100).join(' / ')} holds over 100 ms by round (target ≤ 100 ms quiet: ${worst <= 100 ? 'met' : 'missed'})`);
    console.log(`view switch: median ${median(switches).toFixed(0)} ms, worst ${worstSwitch.toFixed(0)} ms (target < 150 ms: ${worstSwitch < 150 ? 'met' : 'missed'})`);
    if (COMPARE) {
      const ratios = mine.map((r, i) => r.runMs / sides[1].runs[i].runMs);
      console.log(`run time / comparison side: median ${median(ratios).toFixed(3)}, rounds ${ratios.map((x) => x.toFixed(3)).join(', ')} (target ≤ 1.0)`);
    }
    console.log(`loads by round: ${mine.map((r) => r.load).join(' / ')}; most calls in flight: ${provider.state.maxInFlight}; wrong images at the provider: ${provider.state.bad.length}; load now ${loadavg()}`);
  } finally {
    if (session) await session.close();
    provider.server.close();
    if (keyring.exitCode === null) keyring.kill('SIGTERM');
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

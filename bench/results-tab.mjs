// Benchmark: the "Resultados" tab in the program's real window (the release
// build, WebKitGTK, driven through WebKitWebDriver), as the user waits for
// it. A project is seeded with one finished analysis of 500 images and
// 100,000 detections (wells of a 96-well plate, calibration, data fields,
// counting-chamber grids, corrections); each round starts the program
// afresh, opens the project, and clicks "Resultados" in the side bar:
//   first    — the tab's first opening after the project was opened, from
//              the click (the page's pointerdown) until its charts, and
//              then every section under them, are painted;
//   reopened — back to "Entrenamiento" and "Resultados" again, the same.
// Every hold of the page's main thread (a 5 ms timer's late turns) from the
// click until 1 s after the last section is painted counts, the click's own
// task too; every round's figures are printed with the machine's load, the
// longest hold judged against the 100 ms a task may take. With
// RESULTS_BENCH_OTHER=<another build's quorvel> that build runs each round
// too, the order turning, and each round prints this build's figures as a
// ratio of the other's. (bench/results-page.mjs times the tab alone on a
// test page over a stand-in store.)
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/results-tab.mjs [rounds] [images] [detections]
import { clickAt, requireBinary, waitFor } from '../e2e/desktop/driver.mjs';
import { median } from './engines.mjs';
import { holdsIn, holdsText, lastInput, loadavg, longest, micrographPng, openSeededProject, sleep, stopWatch, untilPainted, watchPage } from './windowWatch.mjs';

const ROUNDS = Math.max(1, Number(process.argv[2] ?? 3));
const IMAGES = Math.max(4, Number(process.argv[3] ?? 500));
const DETECTIONS = Math.max(IMAGES, Number(process.argv[4] ?? 100_000));
const OTHER = process.env.RESULTS_BENCH_OTHER;
const TARGET_HOLD = 100;
const AFTER_MS = 1000;
const PROJECT_ID = 'p_0bancoresultado';

/** Deterministic pseudo-random numbers, so every run seeds the same project. */
function rng(seed) {
  let t = seed;
  return () => {
    t = (t + 0x6d2b79f5) | 0;
    let r = Math.imul(t ^ (t >>> 15), 1 | t);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

const LABELS = [
  { id: 'l_viva', name: 'Viva', description: 'Célula redonda y refringente', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: 'Teñida de azul', color: '#ef4444' },
  { id: 'l_apop', name: 'Apoptótica', description: 'Membrana con vesículas', color: '#f59e0b' },
];

/** The analysis the results test page shows, as a stored document. */
function analysis() {
  const rand = rng(11);
  const conditions = ['Control', 'IL6 10 ng', 'IL6 50 ng'];
  const perImage = Math.floor(DETECTIONS / IMAGES);
  let extra = DETECTIONS - perImage * IMAGES;
  const images = [];
  const audit = [];
  let seq = 0;
  for (let i = 0; i < IMAGES; i++) {
    const row = Math.floor(i / 12) % 8;
    const col = (i % 12) + 1;
    const well = `${'ABCDEFGH'[row]}${String(col).padStart(2, '0')}`;
    const condition = conditions[col % 3];
    const n = perImage + (extra-- > 0 ? 1 : 0);
    const deadShare = condition === 'Control' ? 0.1 : condition === 'IL6 10 ng' ? 0.25 : 0.4;
    const detections = [];
    for (let k = 0; k < n; k++) {
      const r = rand();
      const labelId = r < deadShare ? 'l_muerta' : r < deadShare + 0.08 ? 'l_apop' : 'l_viva';
      const w = 0.012 + rand() * 0.012;
      const d = { id: `d_${seq++}`, shape: 'ellipse', x: rand() * (1 - w), y: rand() * (1 - w), w, h: w * (0.85 + rand() * 0.3), labelId, source: 'ai', confidence: 0.5 + rand() * 0.5 };
      const fate = rand();
      if (fate < 0.03) d.deleted = true;
      else if (fate < 0.05) {
        d.aiLabelId = labelId;
        d.labelId = labelId === 'l_viva' ? 'l_muerta' : 'l_viva';
      } else if (fate < 0.06) d.source = 'manual';
      if (fate > 0.9) d.reviewed = true;
      detections.push(d);
    }
    const error = i === IMAGES - 1;
    images.push({
      id: `img_${i}`,
      name: `placa1_${well}_campo${String(1 + (i % 3)).padStart(2, '0')}.tif`,
      width: 1600,
      height: 1200,
      status: error ? 'error' : 'done',
      ...(error ? { error: 'El proveedor no respondió a tiempo (se reintentó 3 veces)' } : {}),
      detections: error ? [] : detections,
      well,
      ...(i % 7 === 6 ? {} : { pixelSizeUm: 0.65 }),
      meta: { Condición: condition, Réplica: `R${1 + (row % 3)}` },
      ...(i < 2 ? { hemocytometer: { box: { x: 0.05, y: 0.05, w: 0.9, h: 0.9 }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: ['l_viva'] } } : {}),
    });
    if (i % 4 === 0 && detections.length > 0) {
      audit.push({ action: 'relabel', imageId: `img_${i}`, detectionId: detections[0].id, from: 'Viva', to: 'Muerta', at: Date.UTC(2025, 2, 5, 18, i % 60), user: 'ana@lab.ar' });
    }
  }
  return {
    id: 'a_0bancoresultado',
    name: 'IL6 · placa 1',
    createdAt: Date.UTC(2025, 2, 5, 16, 0),
    startedAt: Date.UTC(2025, 2, 5, 16, 10),
    finishedAt: Date.UTC(2025, 2, 5, 16, 32),
    durationMs: 22 * 60 * 1000 + 14000,
    status: 'done',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    mode: 'cloud',
    usage: { calls: IMAGES * 2, inputTokens: IMAGES * 5200, outputTokens: IMAGES * 2100 },
    labelsSnapshot: LABELS,
    plate: { format: 96 },
    images,
    audit,
  };
}

function projectDocument() {
  const at = Date.UTC(2025, 2, 5, 19, 0);
  return {
    id: PROJECT_ID,
    name: 'Viabilidad IL6',
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: at,
    updatedAt: at,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [analysis()],
    schemaVersion: 1,
  };
}

// The tab's parts on the display, as the results test page waits for them.
const CHARTS = `!!document.querySelector('svg[aria-label="Células por etiqueta"]') && !!document.querySelector('svg[aria-label^="Distribución del conteo"], svg[aria-label="Conteo por imagen"]')`;
const SHOWN = {
  charts: CHARTS,
  whole: `${CHARTS} && !!document.querySelector('.results-body[aria-busy="false"]') && !document.querySelector('.results-body [aria-busy="true"]')`,
};

/** Where the side bar's item `caption` is. */
function navItem(page, caption) {
  return page(
    `(() => { const b = Array.from(document.querySelectorAll('nav button')).find((x) => x.textContent.trim() === ${JSON.stringify(caption)} || x.getAttribute('aria-label') === ${JSON.stringify(caption)}); const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
  );
}

/** One opening of the tab from the click on its side-bar item. */
async function openTab(session, page) {
  const item = await navItem(page, 'Resultados');
  const watch = await untilPainted(session, SHOWN, () => clickAt(session, item));
  const click = lastInput(watch, 'pointerdown');
  await sleep(AFTER_MS);
  const gaps = await session.execute('return window.__watch.gaps;');
  return { charts: watch.painted.charts - click, whole: watch.painted.whole - click, holds: holdsIn({ gaps }, click, watch.painted.whole + AFTER_MS), click };
}

/** One round on one build: the program started afresh, the project opened, the tab opened twice. */
async function roundOn(doc, images, binary) {
  const w = await openSeededProject(doc, images, binary);
  const { session, page } = w;
  try {
    // The project's first screen at rest before the click.
    await sleep(2000);
    const load = loadavg().split(' ')[0];
    await watchPage(session);
    await sleep(300);
    const first = await openTab(session, page);
    const training = await navItem(page, 'Entrenamiento');
    await clickAt(session, training);
    await waitFor(() => page("!document.querySelector('.results-body')"), 10000, 'otra pestaña');
    await sleep(1000);
    const reopened = await openTab(session, page);
    await stopWatch(session);
    return { load, first, reopened };
  } finally {
    const ended = await w.close();
    if (ended !== 'closed') console.log(`  (the program did not end with its window: ${ended})`);
  }
}

const line = (o) => `charts ${Math.round(o.charts)} ms, every section ${Math.round(o.whole)} ms, longest hold ${longest(o.holds)} ms [${holdsText(o.holds, o.click)}]`;

async function main() {
  requireBinary();
  console.log(
    `The results tab of an analysis of ${IMAGES} images and ${DETECTIONS.toLocaleString('en-US')} detections, in the real window: from the click on "Resultados" until its charts, ` +
      `and every section under them, are painted, the first time after the project opened and again; every hold of the main thread from the click until ${AFTER_MS / 1000} s after, ` +
      `against the ${TARGET_HOLD} ms a task may take${OTHER ? `; each round against the other build (${OTHER}), the order turning` : ''}.`,
  );
  const doc = projectDocument();
  const thumb = micrographPng(160, 120);
  const images = Object.fromEntries(doc.analyses[0].images.map((i) => [i.id, thumb]));
  const sides = [{ name: 'this build', binary: null, runs: [] }];
  if (OTHER) sides.push({ name: 'the other', binary: OTHER, runs: [] });
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...sides].reverse() : sides;
    for (const side of order) {
      const r = await roundOn(doc, images, side.binary);
      side.runs.push(r);
      console.log(`round ${round + 1}, ${side.name}, load ${r.load}: first open: ${line(r.first)}; reopened: ${line(r.reopened)}`);
    }
    if (sides.length > 1) {
      const [a, b] = sides.map((s) => s.runs[round]);
      const ratio = (x, y) => (x / Math.max(1, y)).toFixed(2);
      console.log(
        `round ${round + 1}, this build ÷ the other: first open's longest hold ${ratio(longest(a.first.holds), longest(b.first.holds))}, every section ${ratio(a.first.whole, b.first.whole)}; ` +
          `reopened's longest hold ${ratio(longest(a.reopened.holds), longest(b.reopened.holds))}; load ${loadavg()}`,
      );
    }
  }
  for (const side of sides) {
    const rs = side.runs;
    for (const kind of ['first', 'reopened']) {
      const holds = rs.map((r) => longest(r[kind].holds));
      const worst = Math.max(...holds);
      console.log(
        `${side.name}, ${kind === 'first' ? 'first open' : 'reopened'}, ${rs.length} rounds: longest hold ${Math.min(...holds)} / ${median(holds)} / ${worst} ms (min / median / worst; ` +
          `${worst < TARGET_HOLD ? 'under' : 'OVER'} ${TARGET_HOLD} ms), charts ${Math.round(median(rs.map((r) => r[kind].charts)))} ms and every section ${Math.round(median(rs.map((r) => r[kind].whole)))} ms (medians)`,
      );
    }
  }
  console.log(`load now: ${loadavg()}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

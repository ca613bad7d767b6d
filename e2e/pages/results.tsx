// Test page for the results tab (browser screenshots and the results-tab
// benchmark; never part of the product bundle). Query: images=<count>,
// detections=<total count>, theme=dark|light, watch=1 (time every task, see
// taskWatch.ts), css=<style rules to try>. The page builds one project
// with one finished analysis (wells on a 96-well plate, calibration, data
// fields, counting-chamber grids, corrections and an audit trail) and
// mounts the tab on window.__results.mount(), answering the milliseconds
// from mounting to the charts (or every section) drawn on screen and the
// longest main-thread task meanwhile; profile() lists the long gaps, holds
// and tasks of one opening, pieces() times each section's number work.
import { recordTasks, watchedTasks } from './taskWatch';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import '../../ui/assets/fonts.css';
import '../../ui/assets/styles.css';
import { setRecordsHost } from '../../ui/detection/analysisRecords';
import { appStore } from '../../ui/project/appStore';
import { newProject } from '../../ui/project/model';
import type { Analysis, AnalysisImage, AuditEntry, Detection, Label, Project } from '../../ui/project/types';
import { sizeDensityStats } from '../../ui/images/calibration';
import { computeAnalysisStats, NO_LABEL_ID } from '../../ui/project/metrics';
import { diameterBins } from '../../ui/results/charts';
import { aggregateWells, aggregateWellsOfRows } from '../../ui/results/plate';
import { packSizeInput } from '../../ui/results/sizeSummary';
import { INITIAL_GROUP_CHOICE, resolveGroupView } from '../../ui/results/comparison';
import { computeReferenceAccuracy, defaultMatchOptions } from '../../ui/project/referenceMatching';
import { afterPaint, frameGapProbe } from './testPage';
import { ResultsTab } from '../../ui/results/ResultsTab';

const params = new URLSearchParams(location.search);
const IMAGES = Number(params.get('images') ?? '24');
const DETECTIONS = Number(params.get('detections') ?? String(IMAGES * 45));
const THEME = params.get('theme') === 'light' ? 'light' : 'dark';

document.documentElement.setAttribute('data-theme', THEME);
// Extra style rules from the query, for trying what a change of style costs.
if (params.get('css')) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: params.get('css') }));
document.body.style.margin = '0';
document.body.style.background = 'var(--bg)';
document.body.style.color = 'var(--text)';

/** Deterministic pseudo-random numbers, so every run builds the same project. */
function rng(seed: number) {
  let t = seed;
  return () => {
    t = (t + 0x6d2b79f5) | 0;
    let r = Math.imul(t ^ (t >>> 15), 1 | t);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: 'Célula redonda y refringente', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: 'Teñida de azul', color: '#ef4444' },
  { id: 'l_apop', name: 'Apoptótica', description: 'Membrana con vesículas', color: '#f59e0b' },
];

function buildAnalysis(): Analysis {
  const rand = rng(11);
  const conditions = ['Control', 'IL6 10 ng', 'IL6 50 ng'];
  const perImage = Math.floor(DETECTIONS / IMAGES);
  let extra = DETECTIONS - perImage * IMAGES;
  const images: AnalysisImage[] = [];
  const audit: AuditEntry[] = [];
  let seq = 0;
  for (let i = 0; i < IMAGES; i++) {
    const row = Math.floor(i / 12) % 8;
    const col = (i % 12) + 1;
    const well = `${'ABCDEFGH'[row]}${String(col).padStart(2, '0')}`;
    const condition = conditions[col % 3];
    const n = perImage + (extra-- > 0 ? 1 : 0);
    const deadShare = condition === 'Control' ? 0.1 : condition === 'IL6 10 ng' ? 0.25 : 0.4;
    const detections: Detection[] = [];
    for (let k = 0; k < n; k++) {
      const r = rand();
      const labelId = r < deadShare ? 'l_muerta' : r < deadShare + 0.08 ? 'l_apop' : 'l_viva';
      const w = 0.012 + rand() * 0.012;
      const d: Detection = {
        id: `d_${seq++}`,
        shape: 'ellipse',
        x: rand() * (1 - w),
        y: rand() * (1 - w),
        w,
        h: w * (0.85 + rand() * 0.3),
        labelId,
        source: 'ai',
        confidence: 0.5 + rand() * 0.5,
      };
      const fate = rand();
      if (fate < 0.03) d.deleted = true;
      else if (fate < 0.05) {
        d.aiLabelId = labelId;
        d.labelId = labelId === 'l_viva' ? 'l_muerta' : 'l_viva';
      } else if (fate < 0.06) d.source = 'manual';
      if (fate > 0.9) d.reviewed = true;
      detections.push(d);
    }
    const error = i === IMAGES - 1 && IMAGES > 3;
    images.push({
      id: `img_${i}`,
      name: `placa1_${well}_campo${String(1 + (i % 3)).padStart(2, '0')}.tif`,
      width: 1600,
      height: 1200,
      status: error ? 'error' : 'done',
      error: error ? 'El proveedor no respondió a tiempo (se reintentó 3 veces)' : undefined,
      detections: error ? [] : detections,
      well,
      pixelSizeUm: i % 7 === 6 ? undefined : 0.65,
      meta: { Condición: condition, Réplica: `R${1 + (row % 3)}` },
      hemocytometer:
        i < 2
          ? { box: { x: 0.05, y: 0.05, w: 0.9, h: 0.9 }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: ['l_viva'] }
          : undefined,
    });
    if (i % 4 === 0 && detections.length > 0) {
      audit.push({ action: 'relabel', imageId: `img_${i}`, detectionId: detections[0].id, from: 'Viva', to: 'Muerta', at: Date.UTC(2025, 2, 5, 18, i % 60), user: 'ana@lab.ar' });
    }
  }
  audit.push({ action: 'well', imageId: 'img_0', from: '—', to: 'A01', at: Date.UTC(2025, 2, 5, 19, 5), user: 'ana@lab.ar' });
  return {
    id: 'a_1',
    name: 'IL6 · placa 1',
    createdAt: Date.UTC(2025, 2, 5, 16, 0),
    startedAt: Date.UTC(2025, 2, 5, 16, 10),
    finishedAt: Date.UTC(2025, 2, 5, 16, 32),
    durationMs: 22 * 60 * 1000 + 14000,
    status: 'done',
    provider: 'gemini',
    model: 'gemini-3.8-flash',
    promptVersionName: 'v3 · criterios de azul tripán',
    exampleCount: 18,
    mode: 'cloud',
    price: { input: 0.3, output: 2.5 },
    usage: { calls: IMAGES * 2, inputTokens: IMAGES * 5200, outputTokens: IMAGES * 2100 },
    costCapUsd: 5,
    labelsSnapshot: labels,
    plate: { format: 96 },
    runConfig: { tiling: { mode: 'auto', tileSize: 1024, overlap: 0.15 } },
    images,
    audit,
  };
}

const project: Project = {
  ...newProject({ name: 'Viabilidad IL6', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
  labels,
  analyses: [buildAnalysis()],
};

appStore.setState({ project, view: { kind: 'project', tab: 'results' } });
setRecordsHost({
  project: () => appStore.getState().project,
  updateProject: (fn) => appStore.setState((s) => ({ project: s.project ? fn(s.project) : s.project })),
  saveNow: async () => {},
  toast: (text, kind) => appStore.getState().toast(text, kind),
  userEmail: () => 'ana@lab.ar',
  projectsDir: () => '/r',
  runningAnalysisId: () => null,
  copyImage: async () => {},
  deleteImage: async () => {},
  now: () => Date.now(),
});

const chartsShown = () =>
  !!document.querySelector('svg[aria-label="Células por etiqueta"]') &&
  !!document.querySelector('svg[aria-label^="Distribución del conteo"], svg[aria-label="Conteo por imagen"]');
/** Every section under the charts is there too. */
const wholeShown = () =>
  chartsShown() && !!document.querySelector('.results-body[aria-busy="false"]') && !document.querySelector('.results-body [aria-busy="true"]');
let root: Root | null = null;

/**
 * Runs a 0 ms timer over and over and keeps the longest wait between two
 * runs: how long the main thread itself was held by one task (scripts, or
 * the style, layout and paint of a frame), whereas a gap between frames also
 * counts the frame's compositing, which WebKitGTK does on a thread of its
 * own and which holds no script or input. The timer's own clamp (4 ms) is
 * taken off.
 */
function taskProbe() {
  let last = performance.now();
  let longest = 0;
  let timer = 0;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    timer = window.setTimeout(tick, 0);
  };
  timer = window.setTimeout(tick, 0);
  return () => {
    clearTimeout(timer);
    return Math.max(0, Math.max(longest, performance.now() - last) - 4);
  };
}

/**
 * Mounts the tab and answers the milliseconds until its charts are painted,
 * or with `whole` until every section under them is painted too, with the
 * longest gap between frames meanwhile. Each check runs after a frame's
 * paint, so whatever it finds was on screen in that frame, including charts
 * drawn by the frame's own resize observations.
 */
async function mount(whole = false): Promise<{ ms: number; longest: number; held: number }> {
  unmount();
  freshAnalysis();
  await afterPaint();
  const gaps = frameGapProbe();
  const stopTasks = taskProbe();
  const t0 = performance.now();
  root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(<ResultsTab />));
  do await afterPaint();
  while (!(whole ? wholeShown() : chartsShown()));
  const ms = performance.now() - t0;
  gaps.stop();
  return { ms, longest: gaps.longest(), held: stopTasks() };
}

/**
 * Hands the store the analysis anew (a copy of its image list), as a changed
 * analysis would come: what the tab keeps per analysis data is worked out
 * again at each mount, never taken from the mount before.
 */
function freshAnalysis(): void {
  appStore.setState((s) => ({
    project: s.project && { ...s.project, analyses: s.project.analyses.map((a) => ({ ...a, images: [...a.images] })) },
  }));
}

function unmount(): void {
  root?.unmount();
  root = null;
}

/** The titles of the sections on screen now, in page order. */
const sectionTitles = () => [...document.querySelectorAll('.results-body > section, .results-body > details')].map((s) => s.querySelector('h3')?.textContent ?? s.tagName);

/**
 * Mounts the whole tab and answers every gap between frames over `over`
 * milliseconds, each with the sections that came on screen during it, so a
 * long task can be put down to the section that caused it.
 */
async function profile(longer?: number | null) {
  const over = longer ?? 40;
  unmount();
  freshAnalysis();
  await afterPaint();
  const gaps: { ms: number; at: number; added: string[] }[] = [];
  let seen: string[] = [];
  let on = true;
  let last = performance.now();
  const t0 = last;
  const tick = (t: number) => {
    const now = sectionTitles();
    if (t - last > over) gaps.push({ ms: Math.round(t - last), at: Math.round(last - t0), added: now.filter((x) => !seen.includes(x)) });
    seen = now;
    last = t;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // And every wait of a 0 ms timer over `over`: the main thread held.
  const holds: { ms: number; at: number; sections: number }[] = [];
  let lastTimer = performance.now();
  const timerTick = () => {
    const now = performance.now();
    if (now - lastTimer > over) holds.push({ ms: Math.round(now - lastTimer), at: Math.round(lastTimer - t0), sections: sectionTitles().length });
    lastTimer = now;
    if (on) setTimeout(timerTick, 0);
  };
  setTimeout(timerTick, 0);
  recordTasks(true);
  root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(<ResultsTab />));
  do await afterPaint();
  while (!wholeShown());
  const ms = performance.now() - t0;
  await afterPaint();
  on = false;
  recordTasks(false);
  const tasks = watchedTasks.map((t) => ({ ...t, at: Math.round(t.at - t0), js: Math.round(t.js), layout: Math.round(t.layout) }));
  return { ms, gaps, holds, tasks };
}

/** Milliseconds of each section's own number work, on this analysis. */
function pieces(): Record<string, number> {
  const analysis = project.analyses[0];
  const out: Record<string, number> = {};
  const time = <T,>(name: string, fn: () => T): T => {
    const t0 = performance.now();
    const value = fn();
    out[name] = Math.round((performance.now() - t0) * 10) / 10;
    return value;
  };
  const stats = time('stats', () => computeAnalysisStats(analysis, project.labels));
  const size = time('sizes (in the worker)', () => sizeDensityStats(analysis.images, project.labels, project));
  time('bins (in the worker)', () => diameterBins(size.byLabel.map((l) => ({ id: l.label.id, name: l.label.name, color: l.label.color, diameters: l.diameters }))));
  time('packing for the worker', () => packSizeInput(analysis.images, project.labels, project.pixelSizeUm));
  time('wells over every cell', () => aggregateWells(analysis.images));
  time('wells from the rows', () => aggregateWellsOfRows(analysis.images, stats.rows));
  time('groups', () => resolveGroupView(stats, project, INITIAL_GROUP_CHOICE));
  time('accuracy', () => computeReferenceAccuracy(analysis, stats.labels, defaultMatchOptions));
  return out;
}

/** Milliseconds to compute the statistics of the analysis alone. */
function statsOnly(): number {
  const t0 = performance.now();
  computeAnalysisStats(project.analyses[0], project.labels);
  return performance.now() - t0;
}

/** The number of cells measured for sizes, counted directly in the page. */
function sizeCount(): number {
  return sizeDensityStats(project.analyses[0].images, project.labels.filter((l) => l.id !== NO_LABEL_ID), project).diameter.n;
}

/** Milliseconds to compute the size and density summary alone (for reference). */
function sizesOnly(): number {
  const t0 = performance.now();
  sizeDensityStats(project.analyses[0].images, project.labels, project);
  return performance.now() - t0;
}

Object.assign(window, { __results: { mount, unmount, profile, pieces, sizeCount, statsOnly, sizesOnly, ready: true } });

// Benchmark page of the analysis image editor over one image with many
// detections (query n=5000), for bench/editor-marks.mjs in Chromium and in
// WebKitGTK. `editorBench.run()` opens the editor, selects a detection,
// deletes it and undoes, answering the milliseconds from each action to the
// frame painted after it, and the longest main-thread stall seen: the
// longest gap between animation frames while a probe keeps asking for one.
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, Detection, Project } from '../../../ui/project/types';
import { AnalysisImageEditor } from '../../../ui/review/ImageEditor';
import { imageCacheKey, primeImageUrl } from '../../../ui/images/imageCache';
import { afterPaint, expose, frameGapProbe, paintFluorescence, query, sampleImage, sampleProject, standInStore, themeFromQuery } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();
// Style rules to try (css=...), for finding what a frame spends its time on.
if (query.get('css')) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: query.get('css') }));
const N = Number(query.get('n') ?? 5000);
const W = 1600;
const H = 1200;

function detections(): Detection[] {
  const side = Math.ceil(Math.sqrt(N));
  return Array.from({ length: N }, (_, i) => {
    const d: Detection = {
      id: `d_${i + 1}`,
      shape: i % 4 === 0 ? 'rect' : 'ellipse',
      x: ((i % side) + 0.1) / side,
      y: (Math.floor(i / side) + 0.1) / side,
      w: 0.8 / side,
      h: 0.8 / side,
      labelId: i % 3 === 0 ? 'l_muerta' : 'l_viva',
      source: 'ai',
      confidence: 0.3 + ((i * 37) % 70) / 100,
    };
    if (i % 13 === 0) d.aiLabelId = d.labelId === 'l_viva' ? 'l_muerta' : 'l_viva';
    return d;
  });
}

const labels = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

const analysis: Analysis = {
  id: 'a_bench',
  name: 'Banco',
  createdAt: Date.UTC(2026, 2, 3),
  status: 'done',
  images: [sampleImage('img_1', 'done', W, H, { detections: detections() })],
  labelsSnapshot: labels,
};
const project: Project = sampleProject('Banco del editor', { id: 'p_bench', labels, analyses: [analysis] });

function Page() {
  const current = appStore((s) => s.project!.analyses[0]);
  const [imageId] = useState('img_1');
  return <AnalysisImageEditor analysis={current} image={current.images.find((i) => i.id === imageId)!} onBack={() => {}} onNavigate={() => {}} />;
}

const detectionsNow = () => appStore.getState().project!.analyses[0].images[0].detections;
const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

let root: Root | null = null;

let probe: ReturnType<typeof frameGapProbe> | null = null;
const phases: Record<string, { ms: number; longest: number; sync: number }> = {};

async function timed(name: string, act: () => void, done: () => boolean) {
  probe!.reset();
  const t0 = performance.now();
  act();
  const sync = performance.now() - t0;
  while (!done()) await afterPaint();
  await afterPaint();
  phases[name] = { ms: performance.now() - t0, longest: probe!.longest(), sync };
}

let before: Detection[] = [];
let deleted: Detection[] = [];

/** The steps one by one (a profiler can wrap each); `run` takes them in order. */
const steps = {
  async open() {
    probe = frameGapProbe();
    await afterPaint();
    await afterPaint();
    await timed(
      'open',
      () => {
        root = createRoot(document.getElementById('host')!);
        flushSync(() => root!.render(<Page />));
      },
      () => document.querySelector('.editor-det-row') !== null,
    );
    // Let the image arrive and settle before editing.
    for (let i = 0; i < 10; i++) await afterPaint();
  },
  async select() {
    const target = document.querySelectorAll<HTMLButtonElement>('.editor-det-row')[2];
    await timed('select', () => target.click(), () => target.getAttribute('aria-selected') === 'true');
  },
  async delete() {
    before = detectionsNow();
    await timed('delete', () => key({ key: 'Delete' }), () => detectionsNow() !== before);
  },
  async undo() {
    deleted = detectionsNow();
    await timed('undo', () => key({ key: 'z', ctrlKey: true }), () => detectionsNow() !== deleted);
    if (detectionsNow() !== before) throw new Error('undo did not bring the list back');
    return { n: N, phases };
  },
  /**
   * Selects, deletes and undoes `count` times over, each step waited to its
   * painted frame, for the processor time of many deletions (a steadier
   * figure than one deletion's time on a loaded machine): answers each
   * deletion's time and longest gap between frames.
   */
  async cycles(count: number) {
    const runs: { ms: number; longest: number }[] = [];
    for (let i = 0; i < count; i++) {
      const rows = document.querySelectorAll<HTMLButtonElement>('.editor-det-row');
      const target = rows[2 + (i % 5)];
      await timed('select', () => target.click(), () => target.getAttribute('aria-selected') === 'true');
      const was = detectionsNow();
      await timed('delete', () => key({ key: 'Delete' }), () => detectionsNow() !== was);
      runs.push({ ms: phases.delete.ms, longest: phases.delete.longest });
      const gone = detectionsNow();
      await timed('undo', () => key({ key: 'z', ctrlKey: true }), () => detectionsNow() !== gone);
      if (detectionsNow() !== was) throw new Error('undo did not bring the list back');
    }
    return { runs };
  },
  /** Waits `count` painted frames with nothing changing: the baseline of the processor time a frame costs. */
  async idle(count: number) {
    for (let i = 0; i < count; i++) await afterPaint();
    return {};
  },
  async close() {
    probe?.stop();
    root?.unmount();
    root = null;
    return {};
  },
};

async function run() {
  await steps.open();
  await steps.select();
  await steps.delete();
  const result = await steps.undo();
  await steps.close();
  return result;
}

/**
 * In the program the editor opens from a screen that already shows the
 * interface's text: its fonts are loaded before the editor is timed.
 */
async function warmFonts() {
  const sample = document.createElement('div');
  sample.setAttribute('aria-hidden', 'true');
  sample.style.cssText = 'position: absolute; left: 0; top: 0; opacity: 0; pointer-events: none';
  sample.innerHTML = ['400', '500', '600', '700'].map((w) => `<span style="font-weight: ${w}">Conteo de detecciones 0123456789 %</span>`).join('');
  document.body.appendChild(sample);
  await document.fonts?.ready;
  await afterPaint();
  await afterPaint();
  sample.remove();
}

async function start() {
  const stage = (name: string) => expose('editorBenchStage', { name });
  stage('paint');
  const png = await paintFluorescence(W, H, [[400, 300, 60, 0], [1100, 800, 80, 1]]);
  stage('store');
  // WebKitGTK's automation session keeps no blobs in IndexedDB: the
  // picture's URL goes straight into the image cache, as an import does.
  const blob = new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' });
  if (query.get('image') !== '0') primeImageUrl(imageCacheKey(project.id, 'img_1'), async () => ({ url: URL.createObjectURL(blob), bytes: blob.size }));
  standInStore(project, { runAnalysis: async () => {} });
  await warmFonts();
  expose('editorBench', { run, steps });
}

start().catch((e: unknown) => expose('editorBenchStage', { name: 'error', error: String(e) }));

// Test page of the group comparison, the AI accuracy and the A/B comparison
// over made-up analyses, bundled for headless Chromium by comparison.test.mjs.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, AnalysisImage, Detection, Label, ReferenceMark } from '../../../ui/project/types';
import { AnalysisComparison } from '../../../ui/results/components/AbComparison';
import { AIAccuracyPanel } from '../../../ui/results/components/AiAccuracyPanel';
import { GroupComparison } from '../../../ui/results/components/GroupComparison';
import { computeAnalysisStats } from '../../../ui/project/metrics';
import { applyTheme, expose, sampleProject, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
  { id: 'l_mitosis', name: 'Mitosis', description: '', color: '#3b82f6' },
];

/** A repeatable pseudo-random sequence, so the screenshots do not change between runs. */
function sequence(seed: number): () => number {
  let s = seed;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

function cellsAt(n: number, random: () => number, share: (i: number) => string, prefix: string): Detection[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `${prefix}_${i}`,
    shape: 'ellipse' as const,
    x: 0.05 + 0.85 * random(),
    y: 0.05 + 0.85 * random(),
    w: 0.04,
    h: 0.04,
    labelId: share(i),
    source: 'ai' as const,
  }));
}

function groupImages(): AnalysisImage[] {
  const random = sequence(7);
  const conditions: [string, number][] = [
    ['Control', 40],
    ['IL6 10 ng', 55],
    ['IL6 50 ng', 72],
  ];
  const out: AnalysisImage[] = [];
  for (const [condition, level] of conditions) {
    for (let r = 1; r <= 3; r++) {
      for (let f = 1; f <= 2; f++) {
        const n = Math.round(level + (random() - 0.5) * 24);
        const dead = Math.round(n * (0.1 + 0.2 * random()));
        out.push({
          id: `img_${condition}_${r}_${f}`,
          name: `${condition.replace(/ /g, '')}_R${r}_f${f}.tif`,
          width: 1000,
          height: 1000,
          status: 'done',
          pixelSizeUm: 0.65,
          detections: cellsAt(n, random, (i) => (i < dead ? 'l_muerta' : i % 17 === 0 ? 'l_mitosis' : 'l_viva'), `d_${r}_${f}`),
          meta: { Condición: condition, Réplica: `R${r}`, Tiempo: f === 1 ? '24 h' : '48 h' },
        });
      }
    }
  }
  out.push({ id: 'img_extra', name: 'sin_datos.tif', width: 1000, height: 1000, status: 'done', detections: cellsAt(30, random, () => 'l_viva', 'x') });
  return out;
}

function accuracyImages(): AnalysisImage[] {
  const random = sequence(11);
  const out: AnalysisImage[] = [];
  for (let k = 0; k < 8; k++) {
    const n = 12 + Math.round(random() * 30);
    const marks: ReferenceMark[] = [];
    const detections: Detection[] = [];
    for (let i = 0; i < n; i++) {
      const x = 0.05 + 0.85 * random();
      const y = 0.05 + 0.85 * random();
      const labelId = i % 5 === 0 ? 'l_muerta' : 'l_viva';
      marks.push({ id: `ref_${k}_${i}`, shape: 'ellipse', x, y, w: 0.04, h: 0.04, labelId });
      if (random() < 0.88) {
        const aiLabel = labelId === 'l_muerta' && random() < 0.3 ? 'l_viva' : labelId;
        detections.push({ id: `d_${k}_${i}`, shape: 'ellipse', x: x + 0.004, y, w: 0.04, h: 0.042, labelId: aiLabel, source: 'ai' });
      }
    }
    for (let i = 0; i < Math.round(random() * 4); i++) {
      detections.push({ id: `d_${k}_fp${i}`, shape: 'ellipse', x: 0.9 * random(), y: 0.9 * random(), w: 0.03, h: 0.03, labelId: 'l_viva', source: 'ai' });
    }
    out.push({
      id: `img_acc_${k}`,
      name: `campo_${k + 1}.tif`,
      width: 1000,
      height: 1000,
      status: 'done',
      detections,
      reference: k < 5 ? { marks, complete: true, by: 'ana@lab.ar', at: 1 } : k === 5 ? { marks: marks.slice(0, 4), complete: false } : undefined,
    });
  }
  return out;
}

function analysis(id: string, name: string, images: AnalysisImage[], extra: Partial<Analysis> = {}): Analysis {
  return { id, name, createdAt: 1, status: 'done', images, ...extra };
}

type View = 'groups' | 'groups-empty' | 'accuracy' | 'accuracy-empty' | 'ab';

function mount(theme: Theme, view: View): void {
  applyTheme(theme, { paintBody: true });
  const groups = analysis('a_g', 'Lote IL6', groupImages());
  const accuracy = analysis('a_acc', 'Lote validado', accuracyImages());
  const bImages = accuracyImages().map((image, k) => ({
    ...image,
    id: `${image.id}_b`,
    detections: image.detections.filter((_, i) => (i + k) % 6 !== 0),
  }));
  const a = analysis('a_a', 'Prompt v1 · Gemini', accuracyImages(), {
    provider: 'gemini',
    model: 'gemini-2.5-flash-lite',
    promptVersionName: 'v1',
    exampleCount: 6,
    startedAt: Date.UTC(2026, 2, 5, 14, 30),
    durationMs: 184_000,
    usage: { calls: 8, inputTokens: 182_400, outputTokens: 12_300 },
    price: { input: 0.1, output: 0.4 },
  });
  const b = analysis('a_b', 'Prompt v2 · GPT', bImages, {
    provider: 'openai',
    model: 'gpt-5-mini',
    mode: 'hybrid',
    promptVersionName: 'v2',
    exampleCount: 9,
    startedAt: Date.UTC(2026, 2, 6, 9, 10),
    durationMs: 241_000,
    usage: { calls: 8, inputTokens: 210_000, outputTokens: 30_100 },
    price: { input: 0.25, output: 2 },
  });
  const empty = analysis('a_e', 'Lote sin datos', accuracyImages().map((image) => ({ ...image, reference: undefined })));
  const project = sampleProject('IL6', { labels, analyses: [groups, accuracy, a, b, empty] });
  appStore.setState({ project });
  const stats = (x: Analysis) => computeAnalysisStats(x, labels);
  const node =
    view === 'groups' ? (
      <GroupComparison stats={stats(groups)} />
    ) : view === 'groups-empty' ? (
      <GroupComparison stats={stats(empty)} />
    ) : view === 'accuracy' ? (
      <AIAccuracyPanel stats={stats(accuracy)} />
    ) : view === 'accuracy-empty' ? (
      <AIAccuracyPanel stats={stats(empty)} />
    ) : (
      <AnalysisComparison a={stats(a)} b={stats(b)} />
    );
  flushSync(() => createRoot(document.getElementById('root')!).render(node));
}

expose('comparisonTest', { mount, state: () => appStore.getState() });

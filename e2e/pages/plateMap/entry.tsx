// Test page of the plate map and the per-image data table over one made-up
// analysis, bundled for headless Chromium by results.test.mjs.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { setRecordsHost } from '../../../ui/detection/analysisRecords';
import { appStore } from '../../../ui/project/appStore';
import type { AnalysisImage, Detection, Label } from '../../../ui/project/types';
import { MetadataTable } from '../../../ui/results/components/DataTable';
import { PlateMap } from '../../../ui/results/components/PlateMap';
import { applyTheme, expose, sampleProject, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

function detections(n: number, dead: number): Detection[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `d_${i}`,
    shape: 'ellipse' as const,
    x: 0.1,
    y: 0.1,
    w: 0.05,
    h: 0.05,
    labelId: i < dead ? 'l_muerta' : 'l_viva',
    source: 'ai' as const,
  }));
}

function images(): AnalysisImage[] {
  const out: AnalysisImage[] = [];
  const conditions = ['Control', 'IL6 10 ng', 'IL6 50 ng'];
  for (let r = 0; r < 4; r++) {
    for (let c = 1; c <= 6; c++) {
      const well = `${'ABCD'[r]}${String(c).padStart(2, '0')}`;
      const n = 20 + ((r * 7 + c * 13) % 60);
      out.push({
        id: `img_${well}`,
        name: `placa1_${well}_f1.tif`,
        width: 100,
        height: 100,
        status: r === 3 && c === 6 ? 'error' : r === 3 && c === 5 ? 'pending' : 'done',
        error: r === 3 && c === 6 ? 'El modelo no respondió' : undefined,
        detections: detections(n, Math.round(n * (0.1 + 0.12 * (c % 4)))),
        well,
        meta: c <= 5 ? { Condición: conditions[(c - 1) % 3], Réplica: `R${r + 1}` } : undefined,
      });
    }
  }
  out.push({ id: 'img_x1', name: 'sin_pocillo.tif', width: 100, height: 100, status: 'done', detections: detections(12, 2) });
  out.push({ id: 'img_x2', name: 'fuera_I03.tif', width: 100, height: 100, status: 'done', detections: [], well: 'I03' });
  return out;
}

function mount(theme: Theme, view: 'plate' | 'table'): void {
  applyTheme(theme, { paintBody: true });
  const project = sampleProject('IL6', {
    labels,
    analyses: [{ id: 'a_1', name: 'Lote 1', createdAt: 1, status: 'done' as const, images: images(), plate: { format: 96 as const } }],
  });
  appStore.setState({ project });
  setRecordsHost({
    project: () => appStore.getState().project,
    updateProject: (fn) => appStore.setState((s) => ({ project: s.project ? fn(s.project) : s.project })),
    saveNow: async () => {},
    toast: () => {},
    userEmail: () => 'ana@lab.ar',
    projectsDir: () => '/r',
    runningAnalysisId: () => null,
    copyImage: async () => {},
    deleteImage: async () => {},
    now: () => Date.now(),
  });
  function View() {
    const analysis = appStore((s) => s.project!.analyses[0]);
    return view === 'plate' ? <PlateMap analysis={analysis} onOpenImage={() => {}} /> : <MetadataTable analysis={analysis} onOpenImage={() => {}} />;
  }
  flushSync(() => createRoot(document.getElementById('root')!).render(<View />));
}

expose('resultsTest', { mount, project: () => appStore.getState().project });

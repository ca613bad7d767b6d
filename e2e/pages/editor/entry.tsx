// Test page of the analysis image editor over a sample analysis, bundled for
// headless Chromium by editor.test.mjs. The image is painted here and
// stored through the browser storage, as an import would. Query:
// theme=dark|light, locked=1.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, AnalysisImage, Detection, Project } from '../../../ui/project/types';
import { AnalysisImageEditor } from '../../../ui/review/ImageEditor';
import { expose, paintFluorescence, query, sampleImage, sampleProject, standInStore, storeSampleImages, themeFromQuery, type SampleCell } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();
const locked = query.get('locked') === '1';

const W = 1200;
const H = 900;

const CELLS: SampleCell[] = [
  [180, 160, 42, 0], [420, 130, 38, 0], [650, 210, 46, 1], [900, 150, 40, 0], [1050, 330, 36, 0],
  [240, 420, 44, 1], [520, 460, 40, 0], [760, 520, 48, 0], [980, 610, 38, 1], [160, 700, 40, 0],
  [420, 760, 42, 0], [700, 770, 36, 0],
];

function detections(): Detection[] {
  return CELLS.map(([x, y, r, kind], i) => {
    const d: Detection = {
      id: `d_${i + 1}`,
      shape: i % 3 === 0 ? 'rect' : 'ellipse',
      x: (x - r * 1.2) / W,
      y: (y - r * 1.2) / H,
      w: (r * 2.4) / W,
      h: (r * 2.4) / H,
      labelId: kind === 0 ? 'l_viva' : 'l_muerta',
      source: 'ai',
      confidence: 0.55 + ((i * 7) % 45) / 100,
    };
    if (i === 2) d.reviewed = true;
    if (i === 5) d.aiLabelId = 'l_viva';
    if (i === 9) d.deleted = true;
    if (i === 11) {
      d.source = 'manual';
      delete d.confidence;
    }
    return d;
  });
}

const image = (id: string, status: AnalysisImage['status'], extra: Partial<AnalysisImage> = {}) => sampleImage(id, status, W, H, extra);

const analysis: Analysis = {
  id: 'a_demo',
  name: 'HeLa viabilidad',
  createdAt: Date.UTC(2026, 2, 3, 14, 5),
  status: 'done',
  images: [
    image('img_pozo_A1', 'done', { detections: detections(), pixelSizeUm: 0.65 }),
    image('img_pozo_A2', 'pending'),
    image('img_pozo_A3', 'error', { error: 'El modelo respondió sin cajas válidas' }),
    image('img_pozo_A4', 'done'),
  ],
  labelsSnapshot: [
    { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
    { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
  ],
  ...(locked ? { locked: { at: Date.UTC(2026, 2, 4, 12, 30), by: 'ana@lab.example' } } : {}),
};

const project: Project = sampleProject('Conteo HeLa', {
  id: 'p_demo',
  labels: [
    { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
    { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    { id: 'l_apop', name: 'Apoptosis', description: '', color: '#fbbf24' },
  ],
  analyses: [analysis],
});

function Page() {
  const [imageId, setImageId] = useState('img_pozo_A1');
  const current = appStore((s) => s.project!.analyses[0]);
  const shown = current.images.find((i) => i.id === imageId)!;
  return <AnalysisImageEditor analysis={current} image={shown} onBack={() => {}} onNavigate={setImageId} />;
}

async function start() {
  await storeSampleImages(project.id, { img_pozo_A1: await paintFluorescence(W, H, CELLS) });
  standInStore(project, { runAnalysis: async () => {} });
  createRoot(document.getElementById('host')!).render(<Page />);
  expose('editorTest', { project: () => appStore.getState().project });
}

void start();

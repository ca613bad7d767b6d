// Test page of the analysis image editor over a sample analysis, bundled for
// headless Chromium by editor.test.mjs. The image is painted here and
// stored through the browser storage, as an import would. Query:
// theme=dark|light, locked=1.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import { newProject } from '../../../ui/project/model';
import type { Analysis, AnalysisImage, Detection, Project } from '../../../ui/project/types';
import { setImageCacheRoot } from '../../../ui/images/imageCache';
import { storageService } from '../../../ui/shell/services';
import { AnalysisImageEditor } from '../../../ui/review/ImageEditor';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

const params = new URLSearchParams(location.search);
document.documentElement.setAttribute('data-theme', params.get('theme') === 'light' ? 'light' : 'dark');
const locked = params.get('locked') === '1';

const W = 1200;
const H = 900;

/** Cells as (x, y, r, kind) in pixels: 0 live, 1 dead. */
const CELLS: [number, number, number, number][] = [
  [180, 160, 42, 0], [420, 130, 38, 0], [650, 210, 46, 1], [900, 150, 40, 0], [1050, 330, 36, 0],
  [240, 420, 44, 1], [520, 460, 40, 0], [760, 520, 48, 0], [980, 610, 38, 1], [160, 700, 40, 0],
  [420, 760, 42, 0], [700, 770, 36, 0],
];

async function paintImage(): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = '#05070a';
  ctx.fillRect(0, 0, W, H);
  ctx.globalCompositeOperation = 'lighter';
  for (const [x, y, r, kind] of CELLS) {
    const colour = kind === 0 ? '120,220,80' : '220,40,90';
    const g = ctx.createRadialGradient(x, y, r * 0.2, x, y, r * 1.15);
    g.addColorStop(0, `rgba(${colour},0.95)`);
    g.addColorStop(0.75, `rgba(${colour},0.7)`);
    g.addColorStop(1, `rgba(${colour},0)`);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.ellipse(x, y, r * 1.1, r, 0.4, 0, Math.PI * 2);
    ctx.fill();
  }
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
  return new Uint8Array(await blob.arrayBuffer());
}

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

const image = (id: string, status: AnalysisImage['status'], extra: Partial<AnalysisImage> = {}): AnalysisImage => ({
  id,
  name: `${id}.png`,
  width: W,
  height: H,
  status,
  detections: [],
  ...extra,
});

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

const project: Project = {
  ...newProject({ name: 'Conteo HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
  id: 'p_demo',
  labels: [
    { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
    { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    { id: 'l_apop', name: 'Apoptosis', description: '', color: '#fbbf24' },
  ],
  analyses: [analysis],
};

function Page() {
  const [imageId, setImageId] = useState('img_pozo_A1');
  const current = appStore((s) => s.project!.analyses[0]);
  const shown = current.images.find((i) => i.id === imageId)!;
  return <AnalysisImageEditor analysis={current} image={shown} onBack={() => {}} onNavigate={setImageId} />;
}

async function start() {
  const root = appStore.getState().settings.projectsDir;
  setImageCacheRoot(root);
  await storageService.writeImage(root, project.id, 'img_pozo_A1', await paintImage());
  appStore.setState({
    ready: true,
    project,
    user: { email: 'ana@lab.example', name: 'Ana', method: 'password' },
    saveNow: async () => {},
    runAnalysis: async () => {},
  });
  createRoot(document.getElementById('host')!).render(<Page />);
  Object.assign(window, { editorTest: { project: () => appStore.getState().project } });
}

void start();

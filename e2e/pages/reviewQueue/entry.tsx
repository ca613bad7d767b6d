// Test page of the confidence review queue and the quick counter's pieces
// over a sample analysis, bundled for headless Chromium by
// reviewQueue.test.mjs. The image is painted here and stored through the
// browser storage, as an import would. Query: theme=dark|light, view=
// queue|locked|button|dialog|hud.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, AnalysisImage, Detection, Label, Project } from '../../../ui/project/types';
import { ConfidenceReviewQueue } from '../../../ui/review/ReviewQueue';
import { ReviewQueueButton } from '../../../ui/review/components/ReviewQueueButton';
import { QuickCounterDialog } from '../../../ui/review/components/QuickCounterDialog';
import { QuickCounterHud } from '../../../ui/review/components/QuickCounterHud';
import type { QuickCountConfig } from '../../../ui/review/quickCount';
import { expose, paintFluorescence, query, sampleImage, sampleProject, standInStore, storeSampleImages, themeFromQuery, type SampleCell } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery({ paintBody: true });
const view = query.get('view') ?? 'queue';

const W = 1200;
const H = 900;

const CELLS: SampleCell[] = [
  [180, 160, 42, 0], [420, 130, 38, 0], [650, 210, 46, 1], [900, 150, 40, 0], [1050, 330, 36, 0],
  [240, 420, 44, 1], [520, 460, 40, 0], [760, 520, 48, 0], [980, 610, 38, 1], [160, 700, 40, 0],
  [420, 760, 42, 0], [700, 770, 36, 0], [1100, 800, 30, 1], [330, 280, 12, 0],
];

// Confidences from none (every fifth) to 0.9, so the queue holds most of them.
function detections(): Detection[] {
  return CELLS.map(([x, y, r, kind], i) => {
    const d: Detection = {
      id: `d_${i + 1}`,
      shape: i % 4 === 0 ? 'rect' : 'ellipse',
      x: (x - r * 1.2) / W,
      y: (y - r * 1.2) / H,
      w: (r * 2.4) / W,
      h: (r * 2.4) / H,
      labelId: kind === 0 ? 'l_viva' : 'l_muerta',
      source: 'ai',
    };
    if (i % 5 !== 4) d.confidence = 0.1 + ((i * 37) % 88) / 100;
    return d;
  });
}

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
  { id: 'l_apop', name: 'Apoptosis', description: '', color: '#fbbf24' },
];

const image = (id: string, status: AnalysisImage['status'], extra: Partial<AnalysisImage> = {}) => sampleImage(id, status, W, H, extra);

const analysis: Analysis = {
  id: 'a_demo',
  name: 'HeLa viabilidad',
  createdAt: Date.UTC(2026, 2, 3, 14, 5),
  status: 'done',
  images: [image('img_pozo_A1', 'done', { detections: detections() }), image('img_pozo_A2', 'pending')],
  labelsSnapshot: labels.slice(0, 2),
  ...(view === 'locked' ? { locked: { at: Date.UTC(2026, 2, 4, 12, 30), by: 'ana@lab.example' } } : {}),
};

const project: Project = sampleProject('Conteo HeLa', { id: 'p_demo', labels, analyses: [analysis] });

const opened: string[] = [];

function Queue() {
  const current = appStore((s) => s.project!.analyses[0]);
  return <ConfidenceReviewQueue analysis={current} onBack={() => opened.push('back')} onOpenImage={(i, d) => opened.push(`${i}/${d}`)} />;
}

function Hud() {
  const [config, setConfig] = useState<QuickCountConfig>({ labelIds: ['l_viva', 'l_muerta', 'l_apop'], size: 3 });
  const [active, setActive] = useState('l_viva');
  const [ended, setEnded] = useState(false);
  Object.assign(window, { hudState: () => ({ config, active, ended }) });
  return (
    <div style={{ position: 'relative', width: 640, height: 420, margin: 16, background: 'var(--canvas)', borderRadius: 8 }}>
      <QuickCounterHud
        labels={labels}
        config={config}
        counts={{ l_viva: 1234, l_muerta: 87 }}
        activeLabelId={active}
        onActiveLabel={setActive}
        onSize={(size) => setConfig((c) => ({ ...c, size }))}
        onExit={() => setEnded(true)}
        onEdit={() => {}}
      />
    </div>
  );
}

function Page() {
  switch (view) {
    case 'button':
      return (
        <div style={{ padding: 16, display: 'flex', gap: 12 }}>
          <ReviewQueueButton analysis={analysis} onOpen={() => {}} />
          <ReviewQueueButton analysis={{ images: [] }} onOpen={() => {}} />
        </div>
      );
    case 'dialog':
      return (
        <QuickCounterDialog
          labels={labels}
          initial={{ labelIds: ['l_muerta', 'l_viva', 'l_muerta'], size: 24 }}
          onStart={() => {}}
          onClose={() => {}}
          onCreateLabel={() => null}
        />
      );
    case 'hud':
      return <Hud />;
    default:
      return <Queue />;
  }
}

async function start() {
  await storeSampleImages(project.id, { img_pozo_A1: await paintFluorescence(W, H, CELLS) });
  standInStore(project);
  createRoot(document.getElementById('host')!).render(<Page />);
  expose('queueTest', { project: () => appStore.getState().project, opened });
}

void start();

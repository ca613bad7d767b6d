// Test page of the counting chamber and the reference count over a painted
// sample image, bundled for headless Chromium by chamber.test.mjs: the real
// image canvas with the grid overlay beside the chamber panel, or the
// reference banner, canvas marks and side panel. Query: theme=dark|light,
// view=chamber|locked|reference.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, AnalysisImage, Detection, Label, Project, ReferenceMark } from '../../../ui/project/types';
import { ImageCanvas } from '../../../ui/images/components/ImageCanvas';
import { changeHemocytometer, computeHemocytometer, defaultHemocytometer, fitGridToCalibration } from '../../../ui/review/chamber';
import { HemocytometerOverlay } from '../../../ui/review/components/ChamberOverlay';
import { HemocytometerPanel } from '../../../ui/review/components/ChamberPanel';
import { ReferenceBanner } from '../../../ui/review/components/ReferenceBanner';
import { ReferenceCountPanel } from '../../../ui/review/components/ReferenceCountPanel';
import { useReferenceEditing } from '../../../ui/review/useReferenceEditing';
import { expose, query, sampleProject, standInStore, themeFromQuery } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';
import '../../../ui/review/components/Editor.css';

themeFromQuery({ paintBody: true });
const view = query.get('view') ?? 'chamber';

const W = 1200;
const H = 900;

/** Cells on a jittered lattice; every fourth one dead. */
function cells(): [number, number, number, number][] {
  const out: [number, number, number, number][] = [];
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (let y = 70; y < H - 40; y += 62) {
    for (let x = 60; x < W - 40; x += 66) {
      if (rnd() < 0.35) continue;
      out.push([x + (rnd() - 0.5) * 30, y + (rnd() - 0.5) * 30, 13 + rnd() * 8, rnd() < 0.25 ? 1 : 0]);
    }
  }
  return out;
}
const CELLS = cells();

function paintImage(): string {
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = '#c9cdd2';
  ctx.fillRect(0, 0, W, H);
  // Engraved chamber lines, faint, as a real picture shows them.
  ctx.strokeStyle = 'rgba(40,40,40,0.35)';
  ctx.lineWidth = 2;
  for (let i = 0; i <= 3; i++) {
    ctx.beginPath();
    ctx.moveTo(240 + i * 240, 90);
    ctx.lineTo(240 + i * 240, 810);
    ctx.moveTo(240, 90 + i * 240);
    ctx.lineTo(960, 90 + i * 240);
    ctx.stroke();
  }
  for (const [x, y, r, kind] of CELLS) {
    ctx.fillStyle = kind === 0 ? 'rgba(245,245,240,0.95)' : 'rgba(40,70,160,0.9)';
    ctx.strokeStyle = 'rgba(20,20,20,0.55)';
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
  }
  return canvas.toDataURL('image/png');
}

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
  { id: 'l_noviable', name: 'No viable', description: '', color: '#a855f7' },
];

function detections(): Detection[] {
  return CELLS.map(([x, y, r, kind], i) => ({
    id: `d_${i + 1}`,
    shape: 'ellipse',
    x: (x - r) / W,
    y: (y - r) / H,
    w: (2 * r) / W,
    h: (2 * r) / H,
    labelId: kind === 0 ? 'l_viva' : 'l_muerta',
    source: 'ai',
  }));
}

/** Reference marks over most cells (a few missed), one relabelled. */
function marks(): ReferenceMark[] {
  return CELLS.slice(0, 14)
    .filter((_, i) => i !== 3)
    .map(([x, y, r, kind], i) => ({
      id: `ref_${i + 1}`,
      shape: 'ellipse',
      x: (x - r - 2) / W,
      y: (y - r - 1) / H,
      w: (2 * r + 3) / W,
      h: (2 * r + 2) / H,
      labelId: i === 5 ? 'l_muerta' : kind === 0 ? 'l_viva' : 'l_muerta',
    }));
}

const base: AnalysisImage = { id: 'img_camara', name: 'camara_A1.png', width: W, height: H, status: 'done', detections: detections() };
const grid = { ...defaultHemocytometer(base, labels), box: { x: 0.2, y: 0.1, w: 0.6, h: 0.8 } };
const images: AnalysisImage[] = [
  view === 'reference' ? { ...base, reference: { marks: marks(), complete: true, by: 'ana@lab.example', at: 1 } } : { ...base, hemocytometer: grid },
  { ...base, id: 'img_b', name: 'camara_A2.png' },
];

const analysis: Analysis = {
  id: 'a_demo',
  name: 'Conteo en cámara',
  createdAt: Date.UTC(2026, 2, 3, 14, 5),
  status: 'done',
  images,
  ...(view === 'locked' ? { locked: { at: Date.UTC(2026, 2, 4, 12, 30), by: 'ana@lab.example' } } : {}),
};

const project: Project = sampleProject('Cámara', { id: 'p_demo', labels, analyses: [analysis] });

const src = paintImage();

function Layout({ canvas, side, banner }: { canvas: React.ReactNode; side: React.ReactNode; banner?: React.ReactNode }) {
  return (
    <div className="editor" style={{ padding: 12, boxSizing: 'border-box' }}>
      <div className="panel editor-canvas-panel">
        {banner}
        <div className="editor-canvas">{canvas}</div>
      </div>
      <div style={{ overflow: 'auto', minHeight: 0 }}>{side}</div>
    </div>
  );
}

function Chamber() {
  const a = appStore((s) => s.project!.analyses[0]);
  const image = a.images[0];
  const g = image.hemocytometer!;
  const result = computeHemocytometer(g, image.detections);
  const locked = !!a.locked;
  const change = (next: typeof g) => changeHemocytometer(a.id, image.id, next);
  return (
    <Layout
      canvas={
        <ImageCanvas
          src={src}
          imgW={W}
          imgH={H}
          shapes={image.detections.map((d) => ({ ...d, color: d.labelId === 'l_viva' ? '#22c55e' : '#ef4444' }))}
          showTags={false}
          tool={locked ? 'view' : 'select'}
          fitKey={image.id}
          renderOverlay={(ctx) => <HemocytometerOverlay ctx={ctx} grid={g} result={result} interactive={!locked} onChange={change} />}
        />
      }
      side={
        <HemocytometerPanel
          grid={g}
          result={result}
          labels={labels}
          readOnly={locked}
          onChange={change}
          onClose={() => {}}
          onRemove={() => {}}
          onFit={locked ? undefined : () => {
            const fitted = fitGridToCalibration(g, image, 3000 / 630);
            if (fitted) change(fitted);
          }}
        />
      }
    />
  );
}

function Reference() {
  const a = appStore((s) => s.project!.analyses[0]);
  const image = a.images[0];
  const editing = useReferenceEditing(a, image, labels);
  const [selected, setSelected] = useState<string | null>(null);
  const [active, setActive] = useState<string | null>('l_viva');
  return (
    <Layout
      banner={<ReferenceBanner locked />}
      canvas={
        <ImageCanvas
          src={src}
          imgW={W}
          imgH={H}
          shapes={editing.shapes}
          selectedId={selected}
          onSelect={setSelected}
          tool="ellipse"
          fitKey={image.id}
          onCreate={(box, shape) => active && editing.add(box, shape, active)}
          onCommit={(id, box) => editing.commit(id, box)}
        />
      }
      side={
        <ReferenceCountPanel
          analysis={a}
          image={image}
          labels={labels}
          editing={editing}
          selectedId={selected}
          onSelect={setSelected}
          activeLabelId={active}
          onActiveLabel={setActive}
          onNavigate={() => {}}
          onExit={() => {}}
        />
      }
    />
  );
}

function Page() {
  useEffect(() => expose('chamberTest', { project: () => appStore.getState().project }), []);
  return view === 'reference' ? <Reference /> : <Chamber />;
}

standInStore(project);
createRoot(document.getElementById('host')!).render(<Page />);

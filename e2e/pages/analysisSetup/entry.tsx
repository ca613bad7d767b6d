// Test page of the analysis set-up pieces (the mode and tiling panels, the
// atoms, the drop zone, the history list, the analyze and raise-cap
// dialogs) over a sample project, bundled for headless Chromium by
// analysisSetup.test.mjs. Query: theme=dark|light, view=panels|analyze|raise.
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Analysis, AnalysisImage, Project } from '../../../ui/project/types';
import type { ImageSource } from '../../../ui/images/importImages';
import { DetectionModePanel } from '../../../ui/prompt/components/DetectionModePanel';
import { AnalysisHistoryPanel } from '../../../ui/detection/components/AnalysisHistoryPanel';
import { AnalyzeDialog } from '../../../ui/detection/components/AnalyzeDialog';
import { RaiseCapDialog } from '../../../ui/detection/components/RaiseCapDialog';
import { ImageDropZone } from '../../../ui/detection/components/ImageDropZone';
import { ImageStatusBadge } from '../../../ui/detection/components/ImageStatusBadge';
import { LabelChip } from '../../../ui/detection/components/LabelChip';
import { StatCard } from '../../../ui/detection/components/StatCard';
import { ColorDot } from '../../../ui/detection/components/ColorDot';
import { Icon } from '../../../ui/shell/components';
import { query, sampleProject, themeFromQuery } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();
const view = query.get('view') ?? 'panels';

declare global {
  interface Window {
    __dropped: string[][];
  }
}
window.__dropped = [];

const labels = [
  { id: 'l1', name: 'Núcleo', description: '', color: '#4d8df5' },
  { id: 'l2', name: 'Mitosis', description: '', color: '#f87171' },
  { id: 'l3', name: 'Apoptosis', description: '', color: '#4ade80' },
];
const img = (id: string, status: AnalysisImage['status'], w = 1600, h = 1200): AnalysisImage => ({ id, name: `${id}.tif`, width: w, height: h, status, detections: [] });
const analyses: Analysis[] = [
  { id: 'a1', name: 'HeLa control', createdAt: Date.UTC(2026, 2, 3, 14, 5), status: 'done', images: [img('i1', 'done'), img('i2', 'error')], locked: { at: Date.UTC(2026, 2, 4, 9, 0), by: 'ana@lab.ar' } },
  { id: 'a2', name: 'Tratamiento IL-6 con un nombre bastante largo', createdAt: Date.UTC(2026, 2, 5, 10, 30), status: 'paused', images: [img('i3', 'done'), img('i4', 'pending'), img('i5', 'pending')] },
  { id: 'a3', name: 'Lote nuevo', createdAt: Date.UTC(2026, 2, 6, 11, 0), status: 'draft', images: [img('i6', 'pending'), img('i7', 'pending', 4608, 3456), img('i8', 'pending')], costCapUsd: 0.5 },
];
const project: Project = sampleProject('Conteo HeLa', {
  labels,
  detectionMode: view === 'panels' ? 'hybrid' : 'cloud',
  prompt: { about: 'Células HeLa teñidas con DAPI.', rules: '', versions: [] },
  trainingImages: [{ id: 't1', name: 't1.png', width: 2400, height: 1800, addedAt: 0, marks: Array.from({ length: 6 }, (_, i) => ({ id: `m${i}`, shape: 'ellipse' as const, labelId: 'l1', x: 0.1, y: 0.1, w: 0.05, h: 0.05 })) }],
  analyses,
});
appStore.setState({ project, online: true, keyStatus: { gemini: 'valid', openai: 'missing', anthropic: 'missing' }, saveNow: async () => {} });
appStore.setState({ runAnalysis: async () => {} });

function Panels() {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: '260px 420px 300px', gap: 16, padding: 16, alignItems: 'start', height: '100vh' }}>
      <div style={{ height: 520 }}>
        <AnalysisHistoryPanel selectedId="a2" onSelect={() => {}} onCreate={() => {}} />
      </div>
      <div className="panel" style={{ padding: 14 }}>
        <DetectionModePanel />
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <ImageDropZone onSources={(s: ImageSource[]) => window.__dropped.push(s.map((x) => x.name))} style={{ height: 120 }}>
          <Icon name="upload" size={20} />
        </ImageDropZone>
        <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
          <LabelChip label={labels[0]} shortcut="1" active onClick={() => {}} />
          <LabelChip label={labels[1]} shortcut="2" onClick={() => {}} />
          <LabelChip label={labels[2]} size="sm" />
        </div>
        <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap' }}>
          <ImageStatusBadge status="pending" />
          <ImageStatusBadge status="running" />
          <ImageStatusBadge status="done" />
          <ImageStatusBadge status="error" />
          <ColorDot color="#fbbf24" />
          <ColorDot color="#c084fc" round />
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
          <StatCard label="Células" value="1.284" detail="en 12 imágenes" />
          <StatCard label="Núcleo" value="842" color="#4d8df5" detail="65,6 %" />
        </div>
      </div>
    </div>
  );
}

function App() {
  if (view === 'analyze') return <AnalyzeDialog analysis={analyses[2]} onConfirm={() => {}} onClose={() => {}} />;
  if (view === 'raise') return <RaiseCapDialog analysis={{ ...analyses[1], costCapUsd: 0.75 }} spent={0.8} onClose={() => {}} />;
  return <Panels />;
}

createRoot(document.getElementById('root')!).render(<App />);

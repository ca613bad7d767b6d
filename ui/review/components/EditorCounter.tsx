// The quick counter in the image editor (scope "analysis"): starting with
// the stored configuration or through the set-up dialog, what a click, a
// click on a mark and a right click do to the image's detections, the
// head-up panel while counting and the full-screen tally otherwise.
import { useEffect, useState, type ReactNode } from 'react';
import type { AnalysisImage, Box, Detection, Label, Project } from '../../project/types';
import { defaultMarkSize, loadQuickCount, markDiameters, quickCountStart, saveQuickCount, type QuickCountConfig } from '../quickCount';
import { QuickCounterDialog } from './QuickCounterDialog';
import { QuickCounterHud } from './QuickCounterHud';
import { QuickCounterTally, type TallyRow } from './QuickCounterTally';

export interface EditorCounterOptions {
  project: Project | null;
  image: AnalysisImage;
  labels: readonly Label[];
  /** The image's live detections: they size the first mark. */
  live: readonly Detection[];
  /** What the counts show: the live detections, or the reference marks in reference mode. */
  counted: readonly Pick<Detection, 'labelId'>[];
  tallyTitle: string;
  umPerPixel: number | undefined;
  editingAllowed: boolean;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  /** Counting starts: the host drops its waiting shape and selection and goes full screen. */
  onStart: () => void;
  /** Counting ends: the host leaves full screen. */
  onEnd: () => void;
  onAdd: (box: Box, labelId: string) => void;
  onRelabel: (detectionId: string, labelId: string) => void;
  onRemove: (detectionId: string) => void;
  /** The full-screen tally's row: relabel the selection, else make the label active. */
  onTallyPick: (label: Label) => void;
  /** The highlighted tally row: the selection's label, else the active label. */
  highlightedLabelId: string | null;
}

/** The starting mark size: the image's live detections, else every training mark of the project. */
function startingSize(options: EditorCounterOptions): number {
  const { image, live, project, umPerPixel } = options;
  let sizes = markDiameters(live, image.width, image.height);
  if (sizes.length === 0 && project) {
    sizes = project.trainingImages.flatMap((t) => markDiameters(t.marks, t.width, t.height));
  }
  return defaultMarkSize(sizes, image, umPerPixel);
}

function countsByLabel(items: readonly Pick<Detection, 'labelId'>[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const d of items) counts[d.labelId] = (counts[d.labelId] ?? 0) + 1;
  return counts;
}

export function useEditorCounter(options: EditorCounterOptions) {
  const { project, labels, counted, editingAllowed, activeLabelId } = options;
  const [config, setConfig] = useState<QuickCountConfig | null>(null);
  const [dialog, setDialog] = useState<QuickCountConfig | null>(null);
  const counting = config !== null;
  const projectId = project?.id;

  const begin = (next: QuickCountConfig) => {
    if (projectId) saveQuickCount(projectId, 'analysis', next);
    setDialog(null);
    setConfig(next);
    options.onStart();
    options.onActiveLabel(next.labelIds[0]);
  };

  const start = () => {
    if (!projectId || counting || !editingAllowed) return;
    const decision = quickCountStart(loadQuickCount(projectId, 'analysis'), labels, startingSize(options));
    if (decision.kind === 'start') begin(decision.config);
    else setDialog(decision.initial);
  };

  const stop = () => {
    if (!counting) return;
    setConfig(null);
    options.onEnd();
  };

  // Counting ends by itself as soon as editing stops being allowed.
  const { onEnd } = options;
  useEffect(() => {
    if (!editingAllowed && counting) {
      setConfig(null);
      onEnd();
    }
  }, [editingAllowed, counting, onEnd]);

  const counts = countsByLabel(counted);
  const hud: ReactNode = config && (
    <QuickCounterHud
      labels={labels}
      config={config}
      counts={counts}
      activeLabelId={activeLabelId}
      onActiveLabel={options.onActiveLabel}
      onSize={(size) => {
        const next = { ...config, size };
        setConfig(next);
        if (projectId) saveQuickCount(projectId, 'analysis', next);
      }}
      onExit={stop}
    />
  );

  const rows: TallyRow[] = labels.map((l, i) => ({ id: l.id, name: l.name, color: l.color, count: counts[l.id] ?? 0, key: i < 9 ? String(i + 1) : undefined }));
  const tally: ReactNode = (
    <QuickCounterTally
      title={options.tallyTitle}
      rows={rows}
      activeId={options.highlightedLabelId}
      onPick={(id) => {
        const label = labels.find((l) => l.id === id);
        if (label && editingAllowed) options.onTallyPick(label);
      }}
    />
  );

  const dialogNode: ReactNode = dialog && <QuickCounterDialog labels={labels} initial={dialog} onStart={begin} onClose={() => setDialog(null)} />;

  return {
    counting,
    start,
    stop,
    toggle: () => (counting ? stop() : start()),
    pointSize: config?.size,
    onPoint: (box: Box) => {
      if (activeLabelId) options.onAdd(box, activeLabelId);
    },
    onPointHit: (id: string) => {
      if (activeLabelId) options.onRelabel(id, activeLabelId);
    },
    onPointRemove: (id: string) => options.onRemove(id),
    hud,
    tally,
    dialog: dialogNode,
  };
}

// The quick counter as its two hosts run it, the image editor (scope
// "analysis") and the training workspace (scope "training"): starting with
// the stored configuration or through the set-up dialog, the size steps
// stored at once, what a click, a click on a mark and a right click ask the
// host to do, the head-up panel while counting and the full-screen tally
// otherwise. The host owns what a click changes.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import type { Box, Label } from '../../project/types';
import { loadQuickCount, quickCountStart, saveQuickCount, type QuickCountConfig, type QuickCountScope } from '../quickCount';
import { QuickCounterDialog } from './QuickCounterDialog';
import { QuickCounterHud } from './QuickCounterHud';
import { QuickCounterTally, type TallyRow } from './QuickCounterTally';

export interface QuickCounterHostOptions {
  scope: QuickCountScope;
  projectId: string | undefined;
  /** The labels the host marks with, in its order (digits 1 to 9). */
  labels: readonly Label[];
  /** What the counts show: the marks of the shown image. */
  counted: readonly { labelId: string }[];
  /** Title of the full-screen tally when not counting. */
  tallyTitle: string;
  /** Counting is possible (an editable image is shown); when this turns false, counting ends by itself. */
  enabled: boolean;
  /** The diameter the dialog proposes when nothing is stored. */
  defaultSize: () => number;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  /** Counting starts: the host drops its waiting shape and selection and goes full screen. */
  onStart: () => void;
  /** Counting ends: the host leaves full screen. */
  onEnd: () => void;
  /** A click: a new mark of `labelId` with the click's box. */
  onAdd: (box: Box, labelId: string) => void;
  /** A click on a mark: it takes `labelId` (the host leaves a mark that has it already). */
  onRelabel: (markId: string, labelId: string) => void;
  /** A right click (or Alt-click) on a mark. */
  onRemove: (markId: string) => void;
  /** A row of the full-screen tally was clicked. */
  onTallyPick: (label: Label) => void;
  /** The tally row shown highlighted. */
  highlightedLabelId: string | null;
  /** Lets the dialog create a project label by name (training only). */
  onCreateLabel?: (name: string) => string | null | undefined;
  /** Offers "Cambiar…" in the head-up panel, reopening the dialog. */
  changeable?: boolean;
}

export interface QuickCounterSession {
  counting: boolean;
  start: () => void;
  stop: () => void;
  toggle: () => void;
  /** The mark diameter in image pixels while counting. */
  pointSize: number | undefined;
  onPoint: (box: Box) => void;
  onPointHit: (markId: string) => void;
  onPointRemove: (markId: string) => void;
  /** The head-up panel while counting, else null. */
  hud: ReactNode;
  /** The full-screen tally for when not counting. */
  tally: ReactNode;
  /** The set-up dialog while open, else null. */
  dialog: ReactNode;
}

export function countsByLabel(items: readonly { labelId: string }[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const d of items) counts[d.labelId] = (counts[d.labelId] ?? 0) + 1;
  return counts;
}

/** One tally row per label, with its count and its digit among the first nine. */
export function tallyRows(labels: readonly Label[], counts: Readonly<Record<string, number>>): TallyRow[] {
  return labels.map((l, i) => ({ id: l.id, name: l.name, color: l.color, count: counts[l.id] ?? 0, key: i < 9 ? String(i + 1) : undefined }));
}

export function useQuickCounterHost(options: QuickCounterHostOptions): QuickCounterSession {
  const { scope, projectId, labels, counted, enabled, activeLabelId } = options;
  const [config, setConfig] = useState<QuickCountConfig | null>(null);
  const [dialog, setDialog] = useState<QuickCountConfig | null>(null);
  const counting = config !== null;

  const store = (next: QuickCountConfig) => {
    if (projectId) saveQuickCount(projectId, scope, next);
  };

  const begin = (next: QuickCountConfig) => {
    store(next);
    setDialog(null);
    setConfig(next);
    options.onStart();
    options.onActiveLabel(next.labelIds[0]);
  };

  const start = () => {
    if (!projectId || counting || !enabled) return;
    const decision = quickCountStart(loadQuickCount(projectId, scope), labels, options.defaultSize());
    if (decision.kind === 'start') begin(decision.config);
    else setDialog(decision.initial);
  };

  const stop = () => {
    if (!counting) return;
    setConfig(null);
    options.onEnd();
  };

  // Counting ends by itself as soon as the host no longer allows it.
  const { onEnd } = options;
  useEffect(() => {
    if (!enabled && counting) {
      setConfig(null);
      setDialog(null);
      onEnd();
    }
  }, [enabled, counting, onEnd]);

  const counts = useMemo(() => countsByLabel(counted), [counted]);
  const activeExists = activeLabelId !== null && labels.some((l) => l.id === activeLabelId);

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
        store(next);
      }}
      onExit={stop}
      onEdit={options.changeable ? () => setDialog(config) : undefined}
    />
  );

  const tally: ReactNode = (
    <QuickCounterTally
      title={options.tallyTitle}
      rows={tallyRows(labels, counts)}
      activeId={options.highlightedLabelId}
      onPick={(id) => {
        const label = labels.find((l) => l.id === id);
        if (label && enabled) options.onTallyPick(label);
      }}
    />
  );

  const dialogNode: ReactNode = dialog && (
    <QuickCounterDialog labels={labels} initial={dialog} onStart={begin} onClose={() => setDialog(null)} onCreateLabel={options.onCreateLabel} />
  );

  return {
    counting,
    start,
    stop,
    toggle: () => (counting ? stop() : start()),
    pointSize: config?.size,
    onPoint: (box) => {
      if (activeExists && activeLabelId) options.onAdd(box, activeLabelId);
    },
    onPointHit: (markId) => {
      if (activeExists && activeLabelId) options.onRelabel(markId, activeLabelId);
    },
    onPointRemove: (markId) => options.onRemove(markId),
    hud,
    tally,
    dialog: dialogNode,
  };
}

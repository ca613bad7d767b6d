// The quick counter of the training workspace (scope "training"): a click
// adds an ellipse mark with the active label, a click on a mark gives it the
// active label, a right click removes it, each one step of the training-mark
// history; the dialog can create a project label; and in full screen without
// counting the tally "Ejemplos en esta imagen" lists the image's marks.
import { makeId } from '../../project/model';
import type { Box, Mark, Project, TrainingImage } from '../../project/types';
import { effectivePixelSize } from '../../images/calibration';
import { defaultMarkSize, markDiameters } from '../quickCount';
import { applyMarksEdit, ensureLabel } from '../training';
import { useQuickCounterHost, type QuickCounterSession } from './QuickCounterHost';

export const TRAINING_TALLY_TITLE = 'Ejemplos en esta imagen';

/** The side assumed when no image is shown. */
const NO_IMAGE_SIDE = 1000;

export interface TrainingCounterOptions {
  project: Project | null;
  /** The shown training image; counting needs one. */
  image: TrainingImage | null;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  /** Counting starts: the host drops its waiting shape and selection and goes full screen. */
  onStart: () => void;
  /** Counting ends: the host leaves full screen. */
  onEnd: () => void;
}

/**
 * The diameter the dialog proposes: the median of every training mark of
 * the project, else a 15 µm cell at the shown image's calibration, else 3 %
 * of the shown image's shorter side.
 */
export function trainingMarkSize(project: Project | null, image: TrainingImage | null): number {
  const sizes = (project?.trainingImages ?? []).flatMap((t) => markDiameters(t.marks, t.width, t.height));
  const frame = image ?? { width: NO_IMAGE_SIDE, height: NO_IMAGE_SIDE };
  return defaultMarkSize(sizes, frame, image ? effectivePixelSize(image, project) : undefined);
}

function clickMark(box: Box, labelId: string): Mark {
  return { id: makeId('m_'), shape: 'ellipse', x: box.x, y: box.y, w: box.w, h: box.h, labelId };
}

export function useTrainingCounter(options: TrainingCounterOptions): QuickCounterSession {
  const { project, image, activeLabelId, onActiveLabel } = options;
  const imageId = image?.id;
  return useQuickCounterHost({
    scope: 'training',
    projectId: project?.id,
    labels: project?.labels ?? [],
    counted: image?.marks ?? [],
    tallyTitle: TRAINING_TALLY_TITLE,
    enabled: image !== null,
    defaultSize: () => trainingMarkSize(project, image),
    activeLabelId,
    onActiveLabel,
    onStart: options.onStart,
    onEnd: options.onEnd,
    onAdd: (box, labelId) => {
      if (imageId) applyMarksEdit(imageId, (marks) => [...marks, clickMark(box, labelId)]);
    },
    onRelabel: (markId, labelId) => {
      if (!imageId) return;
      applyMarksEdit(imageId, (marks) =>
        marks.some((m) => m.id === markId && m.labelId !== labelId) ? marks.map((m) => (m.id === markId ? { ...m, labelId } : m)) : marks,
      );
    },
    onRemove: (markId) => {
      if (!imageId) return;
      applyMarksEdit(imageId, (marks) => (marks.some((m) => m.id === markId) ? marks.filter((m) => m.id !== markId) : marks));
    },
    onTallyPick: (label) => onActiveLabel(label.id),
    highlightedLabelId: activeLabelId,
    onCreateLabel: (name) => ensureLabel(name) || null,
    changeable: true,
  });
}

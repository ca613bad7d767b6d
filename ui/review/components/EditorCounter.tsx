// The quick counter in the image editor (scope "analysis"): the editor's
// labels, the detections (or reference marks) a click changes, the first
// mark size from the image's detections, and counting only while editing
// is allowed.
import type { AnalysisImage, Box, Detection, Label, Project } from '../../project/types';
import { defaultMarkSize, markDiameters } from '../quickCount';
import { useQuickCounterHost, type QuickCounterSession } from './QuickCounterHost';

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

export function useEditorCounter(options: EditorCounterOptions): QuickCounterSession {
  return useQuickCounterHost({
    scope: 'analysis',
    projectId: options.project?.id,
    labels: options.labels,
    counted: options.counted,
    tallyTitle: options.tallyTitle,
    enabled: options.editingAllowed,
    defaultSize: () => startingSize(options),
    activeLabelId: options.activeLabelId,
    onActiveLabel: options.onActiveLabel,
    onStart: options.onStart,
    onEnd: options.onEnd,
    onAdd: options.onAdd,
    onRelabel: options.onRelabel,
    onRemove: options.onRemove,
    onTallyPick: options.onTallyPick,
    highlightedLabelId: options.highlightedLabelId,
  });
}

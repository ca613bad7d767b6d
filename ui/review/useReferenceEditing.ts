// The editor's reference mode: the image's hand marks as canvas shapes and
// the edits on them, each one step of the image's reference history. No
// audit entry is written and a locked analysis takes these edits too.

import { useMemo, useReducer } from 'react';
import type { CanvasShape } from '../images/canvasView';
import { makeId } from '../project/model';
import type { Analysis, AnalysisImage, Box, Label, ReferenceMark, Shape } from '../project/types';
import {
  addReferenceMark,
  applyReferenceEdit,
  canRedoReference,
  canUndoReference,
  commitReferenceMark,
  redoReferenceEdit,
  referenceShapes,
  relabelReferenceMark,
  removeReferenceMark,
  undoReferenceEdit,
} from './referenceMarks';

export interface ReferenceEditing {
  marks: ReferenceMark[];
  shapes: CanvasShape[];
  add: (box: Box, shape: Shape, labelId: string) => void;
  commit: (markId: string, changes: Partial<Box>) => void;
  remove: (markId: string) => void;
  relabel: (markId: string, labelId: string) => void;
  undo: () => boolean;
  redo: () => boolean;
  canUndo: boolean;
  canRedo: boolean;
}

const NO_MARKS: ReferenceMark[] = [];

export function useReferenceEditing(
  analysis: Pick<Analysis, 'id'>,
  image: Pick<AnalysisImage, 'id' | 'reference'>,
  labels: readonly Label[],
): ReferenceEditing {
  // Undo and redo change the history, which lives outside React.
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const marks = image.reference?.marks ?? NO_MARKS;
  const shapes = useMemo(() => referenceShapes(marks, labels), [marks, labels]);
  const analysisId = analysis.id;
  const imageId = image.id;

  const edit = (fn: (list: ReferenceMark[]) => ReferenceMark[]) => {
    if (applyReferenceEdit(analysisId, imageId, fn)) bump();
  };
  const stepped = (took: boolean) => {
    if (took) bump();
    return took;
  };

  return {
    marks,
    shapes,
    add: (box, shape, labelId) => edit((list) => addReferenceMark(list, makeId('ref_'), box, shape, labelId)),
    commit: (markId, changes) => edit((list) => commitReferenceMark(list, markId, changes)),
    remove: (markId) => edit((list) => removeReferenceMark(list, markId)),
    relabel: (markId, labelId) => edit((list) => relabelReferenceMark(list, markId, labelId)),
    undo: () => stepped(undoReferenceEdit(analysisId, imageId)),
    redo: () => stepped(redoReferenceEdit(analysisId, imageId)),
    canUndo: canUndoReference(analysisId, imageId),
    canRedo: canRedoReference(analysisId, imageId),
  };
}

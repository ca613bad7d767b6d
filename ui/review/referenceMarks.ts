// The hand marks of a blind reference count and their own undo history:
// 200 steps per image, in memory only, no audit entries, and no lock (a
// reference never changes an analysis's results, so it can be made on a
// locked one). Steps are kept per project as well as per analysis image: a
// duplicated project keeps its analyses' ids, and its undo steps must not
// reach the original's marks.

import type { CanvasShape } from '../images/canvasView';
import type { Box, Label, Project, ReferenceCount, ReferenceMark, Shape } from '../project/types';
import { currentUserEmail, mapAnalysis, mapImage, recordsHost } from '../detection/analysisRecords';

/** The most undo steps kept per image. */
export const maxReferenceSteps = 200;

interface Stacks {
  past: ReferenceMark[][];
  future: ReferenceMark[][];
}

export class ReferenceHistory {
  private readonly stacks = new Map<string, Stacks>();

  static key(projectId: string, analysisId: string, imageId: string): string {
    return `${projectId}/${analysisId}/${imageId}`;
  }

  stacksOf(key: string, create: true): Stacks;
  stacksOf(key: string, create?: false): Stacks | undefined;
  stacksOf(key: string, create = false): Stacks | undefined {
    let stacks = this.stacks.get(key);
    if (!stacks && create) {
      stacks = { past: [], future: [] };
      this.stacks.set(key, stacks);
    }
    return stacks;
  }

  /** Keeps the list before an edit; the oldest step goes beyond the limit, and redo is gone. */
  record(key: string, before: ReferenceMark[]): void {
    const stacks = this.stacksOf(key, true);
    stacks.past.push(before);
    if (stacks.past.length > maxReferenceSteps) stacks.past.splice(0, stacks.past.length - maxReferenceSteps);
    stacks.future = [];
  }

  clearAll(): void {
    this.stacks.clear();
  }
}

/** The reference histories of this program run. */
export const referenceHistories = new ReferenceHistory();

interface Target {
  key: string;
  projectId: string;
  marks: ReferenceMark[];
}

/** The image's current marks in the open project; none when the image is gone. */
function target(analysisId: string, imageId: string): Target | null {
  const project = recordsHost().project();
  const image = project?.analyses.find((a) => a.id === analysisId)?.images.find((i) => i.id === imageId);
  if (!project || !image) return null;
  return {
    key: ReferenceHistory.key(project.id, analysisId, imageId),
    projectId: project.id,
    marks: image.reference?.marks ?? [],
  };
}

/**
 * Stores a mark list as the image's reference, keeping `complete`, `by`
 * and `at` as they are (a new reference starts incomplete).
 */
export function writeReferenceMarks(projectId: string, analysisId: string, imageId: string, marks: ReferenceMark[]): void {
  recordsHost().updateProject((p: Project) =>
    p.id !== projectId
      ? p
      : mapAnalysis(p, analysisId, (a) =>
          mapImage(a, imageId, (i) => ({ ...i, reference: { ...(i.reference ?? { complete: false }), marks } })),
        ),
  );
}

/**
 * One step of the reference history: `fn` gets the current marks and
 * answers the new list (the very same list means no change and no step).
 * Answers whether a step was taken.
 */
export function applyReferenceEdit(analysisId: string, imageId: string, fn: (marks: ReferenceMark[]) => ReferenceMark[]): boolean {
  const t = target(analysisId, imageId);
  if (!t) return false;
  const next = fn(t.marks);
  if (next === t.marks) return false;
  referenceHistories.record(t.key, t.marks);
  writeReferenceMarks(t.projectId, analysisId, imageId, next);
  return true;
}

function step(analysisId: string, imageId: string, from: 'past' | 'future'): boolean {
  const t = target(analysisId, imageId);
  const stacks = t && referenceHistories.stacksOf(t.key);
  if (!t || !stacks || stacks[from].length === 0) return false;
  const to = from === 'past' ? 'future' : 'past';
  stacks[to].push(t.marks);
  const list = stacks[from].pop() as ReferenceMark[];
  writeReferenceMarks(t.projectId, analysisId, imageId, list);
  return true;
}

export function undoReferenceEdit(analysisId: string, imageId: string): boolean {
  return step(analysisId, imageId, 'past');
}

export function redoReferenceEdit(analysisId: string, imageId: string): boolean {
  return step(analysisId, imageId, 'future');
}

function stacksFor(analysisId: string, imageId: string): Stacks | undefined {
  const projectId = recordsHost().project()?.id;
  return projectId === undefined ? undefined : referenceHistories.stacksOf(ReferenceHistory.key(projectId, analysisId, imageId));
}

export function canUndoReference(analysisId: string, imageId: string): boolean {
  return (stacksFor(analysisId, imageId)?.past.length ?? 0) > 0;
}

export function canRedoReference(analysisId: string, imageId: string): boolean {
  return (stacksFor(analysisId, imageId)?.future.length ?? 0) > 0;
}

/**
 * Declares the image's reference complete (with who and when) or not,
 * with its marks as they are at this moment. No history step.
 */
export function setReferenceComplete(analysisId: string, imageId: string, complete: boolean): void {
  const h = recordsHost();
  const projectId = h.project()?.id;
  if (projectId === undefined) return;
  const stamp = complete ? { by: currentUserEmail(), at: h.now() } : {};
  h.updateProject((p) =>
    p.id !== projectId
      ? p
      : mapAnalysis(p, analysisId, (a) =>
          mapImage(a, imageId, (i) => {
            const reference: ReferenceCount = { marks: i.reference?.marks ?? [], complete, ...stamp };
            return { ...i, reference };
          }),
        ),
  );
}

// List edits: each answers the same list when nothing changes.

export function addReferenceMark(marks: ReferenceMark[], id: string, box: Box, shape: Shape, labelId: string): ReferenceMark[] {
  return [...marks, { id, shape, x: box.x, y: box.y, w: box.w, h: box.h, labelId }];
}

export function commitReferenceMark(marks: ReferenceMark[], id: string, changes: Partial<Box>): ReferenceMark[] {
  const index = marks.findIndex((m) => m.id === id);
  if (index < 0) return marks;
  const old = marks[index];
  const next = { ...old, ...changes };
  if (next.x === old.x && next.y === old.y && next.w === old.w && next.h === old.h) return marks;
  const list = marks.slice();
  list[index] = next;
  return list;
}

export function removeReferenceMark(marks: ReferenceMark[], id: string): ReferenceMark[] {
  return marks.some((m) => m.id === id) ? marks.filter((m) => m.id !== id) : marks;
}

export function relabelReferenceMark(marks: ReferenceMark[], id: string, labelId: string): ReferenceMark[] {
  const index = marks.findIndex((m) => m.id === id);
  if (index < 0 || marks[index].labelId === labelId) return marks;
  const list = marks.slice();
  list[index] = { ...marks[index], labelId };
  return list;
}

/** One canvas shape per mark, in the label's colour, tagged with its position. */
export function referenceShapes(marks: readonly ReferenceMark[], labels: readonly Label[]): CanvasShape[] {
  const colors = new Map(labels.map((l) => [l.id, l.color]));
  return marks.map((m, i) => ({
    id: m.id,
    shape: m.shape,
    x: m.x,
    y: m.y,
    w: m.w,
    h: m.h,
    color: colors.get(m.labelId) ?? '#fff',
    tag: String(i + 1),
  }));
}

/** Marks per label id. */
export function referenceCounts(marks: readonly ReferenceMark[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const m of marks) counts.set(m.labelId, (counts.get(m.labelId) ?? 0) + 1);
  return counts;
}

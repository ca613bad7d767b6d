// Undo and redo of detection corrections, per analysis image, in memory
// only: each step keeps the whole detection list before (or after) one
// edit. `applyDetectionEdit` is the one path every correction takes; it
// writes the list and its audit entries in one project update.

import type { Detection, Project } from '../project/types';
import { currentUserEmail, mapAnalysis, mapImage, recordsHost, stampAudit, withAudit, type AuditDraft } from '../project/recordsCore';

/** The most undo steps kept per analysis image. */
export const maxUndoSteps = 200;

interface Stacks {
  past: Detection[][];
  future: Detection[][];
}

/**
 * The undo stacks of every analysis image touched in this program run,
 * keyed by project as well as by analysis and image: an archive imported
 * twice, or a duplicated project, keeps the analysis and image ids of the
 * original, and its steps must never reach the other project's detections.
 */
export class DetectionHistory {
  private readonly stacks = new Map<string, Stacks>();

  private static key(projectId: string, analysisId: string, imageId: string): string {
    return `${projectId}/${analysisId}/${imageId}`;
  }

  /** The stacks of one image, made on first use when `create` is set. */
  stacksOf(projectId: string, analysisId: string, imageId: string, create: true): Stacks;
  stacksOf(projectId: string, analysisId: string, imageId: string, create?: false): Stacks | undefined;
  stacksOf(projectId: string, analysisId: string, imageId: string, create = false): Stacks | undefined {
    const key = DetectionHistory.key(projectId, analysisId, imageId);
    let stacks = this.stacks.get(key);
    if (!stacks && create) {
      stacks = { past: [], future: [] };
      this.stacks.set(key, stacks);
    }
    return stacks;
  }

  /** Records the list before an edit; the oldest step goes beyond the limit, and redo is gone. */
  record(projectId: string, analysisId: string, imageId: string, before: Detection[]): void {
    const stacks = this.stacksOf(projectId, analysisId, imageId, true);
    stacks.past.push(before);
    if (stacks.past.length > maxUndoSteps) stacks.past.splice(0, stacks.past.length - maxUndoSteps);
    stacks.future = [];
  }

  canUndo(projectId: string, analysisId: string, imageId: string): boolean {
    return (this.stacksOf(projectId, analysisId, imageId)?.past.length ?? 0) > 0;
  }

  canRedo(projectId: string, analysisId: string, imageId: string): boolean {
    return (this.stacksOf(projectId, analysisId, imageId)?.future.length ?? 0) > 0;
  }

  /** Drops the stacks of every image of one analysis of one project. */
  clearAnalysis(projectId: string, analysisId: string): void {
    const prefix = `${projectId}/${analysisId}/`;
    for (const key of [...this.stacks.keys()]) if (key.startsWith(prefix)) this.stacks.delete(key);
  }

  clearAll(): void {
    this.stacks.clear();
  }
}

/** The history of this program run. */
export const detectionHistory = new DetectionHistory();

interface Target {
  projectId: string;
  detections: Detection[];
}

/** The current list of an image of the open project; none when it is gone or its analysis is locked. */
function currentList(analysisId: string, imageId: string): Target | undefined {
  const project = recordsHost().project();
  const analysis = project?.analyses.find((a) => a.id === analysisId);
  const image = analysis?.images.find((i) => i.id === imageId);
  if (!project || !analysis || !image || analysis.locked) return undefined;
  return { projectId: project.id, detections: image.detections };
}

function writeDetections(target: Target, analysisId: string, imageId: string, list: Detection[], audit: readonly AuditDraft[]): void {
  const h = recordsHost();
  const stamped = stampAudit(
    audit.map((e) => ({ ...e, imageId: e.imageId ?? imageId })),
    h.now(),
    currentUserEmail(),
  );
  h.updateProject((p: Project) =>
    p.id !== target.projectId
      ? p
      : mapAnalysis(p, analysisId, (a) => withAudit(mapImage(a, imageId, (i) => ({ ...i, detections: list })), stamped)),
  );
}

/**
 * The single path for every correction of an image's detections: `fn`
 * gets the current list and returns the new one (the very same list means
 * no change: no undo step, no audit entry). A locked analysis, or an image
 * that no longer exists, takes no edit. Answers whether the edit was made.
 */
export function applyDetectionEdit(
  analysisId: string,
  imageId: string,
  fn: (detections: Detection[]) => Detection[],
  audit: readonly AuditDraft[] = [],
): boolean {
  const target = currentList(analysisId, imageId);
  if (!target) return false;
  const next = fn(target.detections);
  if (next === target.detections) return false;
  detectionHistory.record(target.projectId, analysisId, imageId, target.detections);
  writeDetections(target, analysisId, imageId, next, audit);
  return true;
}

export function undoDetectionEdit(analysisId: string, imageId: string): boolean {
  const target = currentList(analysisId, imageId);
  const stacks = target && detectionHistory.stacksOf(target.projectId, analysisId, imageId);
  if (!target || !stacks || stacks.past.length === 0) return false;
  stacks.future.push(target.detections);
  const list = stacks.past.pop() as Detection[];
  writeDetections(target, analysisId, imageId, list, [{ action: 'undo' }]);
  return true;
}

export function redoDetectionEdit(analysisId: string, imageId: string): boolean {
  const target = currentList(analysisId, imageId);
  const stacks = target && detectionHistory.stacksOf(target.projectId, analysisId, imageId);
  if (!target || !stacks || stacks.future.length === 0) return false;
  stacks.past.push(target.detections);
  const list = stacks.future.pop() as Detection[];
  writeDetections(target, analysisId, imageId, list, [{ action: 'redo' }]);
  return true;
}

/** The open project's id: the undo steps shown are always that project's. */
function openProjectId(): string | undefined {
  return recordsHost().project()?.id;
}

export function canUndoDetections(analysisId: string, imageId: string): boolean {
  const projectId = openProjectId();
  return projectId !== undefined && detectionHistory.canUndo(projectId, analysisId, imageId);
}

export function canRedoDetections(analysisId: string, imageId: string): boolean {
  const projectId = openProjectId();
  return projectId !== undefined && detectionHistory.canRedo(projectId, analysisId, imageId);
}

/** Drops the undo steps of an analysis of `projectId` (by default the open project). */
export function clearAnalysisHistory(analysisId: string, projectId: string | undefined = openProjectId()): void {
  if (projectId !== undefined) detectionHistory.clearAnalysis(projectId, analysisId);
}

// The training set of a project: labels found or made by name, label edits
// and deletion, the per-image undo history of hand-marked examples, and the
// import and removal of training images. Every change goes through the
// records host (the store's `updateProject`), so it is saved like any edit.

import { LABEL_COLORS, makeId } from '../project/model';
import type { ImportedImage, Label, Mark, Project, TrainingImage } from '../project/types';
import { recordsHost } from '../project/recordsCore';
import { importImages, type ImageSource } from '../images/importImages';
import { importFailureLead } from '../images/importNotice';

/** The most undo steps kept per training image. */
export const maxMarkUndoSteps = 200;

interface MarkStacks {
  past: Mark[][];
  future: Mark[][];
}

/**
 * Undo and redo lists of training marks, one pair per image, in memory for
 * the program's run. Keyed by project and image, so two projects that hold
 * the same image id (an imported archive next to its original) never share
 * steps.
 */
export class MarkHistories {
  private readonly stacks = new Map<string, MarkStacks>();

  private static key(projectId: string, imageId: string): string {
    return `${projectId}/${imageId}`;
  }

  private of(projectId: string, imageId: string): MarkStacks | undefined {
    return this.stacks.get(MarkHistories.key(projectId, imageId));
  }

  /** Records the list before an edit: the oldest step goes beyond the limit, redo is gone. */
  push(projectId: string, imageId: string, before: Mark[]): void {
    const key = MarkHistories.key(projectId, imageId);
    let stacks = this.stacks.get(key);
    if (!stacks) {
      stacks = { past: [], future: [] };
      this.stacks.set(key, stacks);
    }
    stacks.past.push(before);
    if (stacks.past.length > maxMarkUndoSteps) stacks.past.splice(0, stacks.past.length - maxMarkUndoSteps);
    stacks.future = [];
  }

  /** Takes one undo step: answers the list to show, after keeping `current` for redo. */
  undo(projectId: string, imageId: string, current: Mark[]): Mark[] | undefined {
    const stacks = this.of(projectId, imageId);
    const previous = stacks?.past.pop();
    if (!stacks || previous === undefined) return undefined;
    stacks.future.push(current);
    return previous;
  }

  redo(projectId: string, imageId: string, current: Mark[]): Mark[] | undefined {
    const stacks = this.of(projectId, imageId);
    const next = stacks?.future.pop();
    if (!stacks || next === undefined) return undefined;
    stacks.past.push(current);
    return next;
  }

  canUndo(projectId: string, imageId: string): boolean {
    return (this.of(projectId, imageId)?.past.length ?? 0) > 0;
  }

  canRedo(projectId: string, imageId: string): boolean {
    return (this.of(projectId, imageId)?.future.length ?? 0) > 0;
  }

  drop(projectId: string, imageId: string): void {
    this.stacks.delete(MarkHistories.key(projectId, imageId));
  }

  clear(): void {
    this.stacks.clear();
  }
}

/** The training-mark history of this program run. */
export const markHistories = new MarkHistories();

// ---------------------------------------------------------------------------
// Pure pieces

/** The first palette colour no label uses; with all in use, the one at (labels mod 10). */
export function nextLabelColor(labels: readonly Pick<Label, 'color'>[]): string {
  const used = new Set(labels.map((l) => l.color.toLowerCase()));
  return LABEL_COLORS.find((c) => !used.has(c.toLowerCase())) ?? LABEL_COLORS[labels.length % LABEL_COLORS.length];
}

/** The label whose lower-cased name equals the trimmed, lower-cased `name`. */
export function findLabelByName<T extends Pick<Label, 'name'>>(labels: readonly T[], name: string): T | undefined {
  const wanted = name.trim().toLowerCase();
  return labels.find((l) => l.name.toLowerCase() === wanted);
}

/** The project with a label of that name (found, or appended) and the label's id. */
export function withEnsuredLabel(
  project: Project,
  name: string,
  description = '',
  newId: () => string = () => makeId('l_'),
): { project: Project; id: string } {
  const found = findLabelByName(project.labels, name);
  if (found) return { project, id: found.id };
  const label: Label = { id: newId(), name: name.trim(), description, color: nextLabelColor(project.labels) };
  return { project: { ...project, labels: [...project.labels, label] }, id: label.id };
}

/** The project without the label and without every training mark that carries it. */
export function withoutLabel(project: Project, labelId: string): Project {
  if (!project.labels.some((l) => l.id === labelId)) return project;
  return {
    ...project,
    labels: project.labels.filter((l) => l.id !== labelId),
    trainingImages: project.trainingImages.map((image) =>
      image.marks.some((m) => m.labelId === labelId) ? { ...image, marks: image.marks.filter((m) => m.labelId !== labelId) } : image,
    ),
  };
}

/** Label id → number of marks over the given images. */
export function countMarksByLabel(images: readonly Pick<TrainingImage, 'marks'>[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const image of images) for (const m of image.marks ?? []) counts.set(m.labelId, (counts.get(m.labelId) ?? 0) + 1);
  return counts;
}

/** The project with that training image's marks replaced. */
export function withImageMarks(project: Project, imageId: string, marks: Mark[]): Project {
  return {
    ...project,
    trainingImages: project.trainingImages.map((image) => (image.id === imageId ? { ...image, marks } : image)),
  };
}

/** Import records as training images, all added at one time. */
export function toTrainingImages(records: readonly ImportedImage[], addedAt: number): TrainingImage[] {
  return records.map((record) => ({ ...record, addedAt, marks: [] }));
}

/** The toast after an import: the failures (error) or the count added (ok); none when nothing happened. */
export function importToast(added: number, errors: readonly string[]): { text: string; kind: 'ok' | 'error' } | undefined {
  if (errors.length > 0) {
    const n = errors.length;
    const more = n > 2 ? '…' : '';
    return { text: `${importFailureLead(n, 'archivo', 'archivos')}: ${errors.slice(0, 2).join(' · ')}${more}`, kind: 'error' };
  }
  if (added === 0) return undefined;
  return { text: added === 1 ? 'Se agregó 1 imagen' : `Se agregaron ${added} imágenes`, kind: 'ok' };
}

/** A comment as stored: trimmed, and absent when empty. */
export function withNote<T extends { note?: string }>(mark: T, note: string | undefined): T {
  const text = (note ?? '').trim();
  const { note: _old, ...rest } = mark;
  void _old;
  return (text ? { ...rest, note: text } : rest) as T;
}

// ---------------------------------------------------------------------------
// Operations on the open project

/** Finds a label by name (trimmed, case-insensitive) or appends a new one; "" with no open project. */
export function ensureLabel(name: string, description = ''): string {
  const host = recordsHost();
  const project = host.project();
  if (!project) return '';
  const result = withEnsuredLabel(project, name, description);
  if (result.project !== project) {
    // Read again inside the update, so a label added meanwhile is found, not duplicated.
    let id = result.id;
    host.updateProject((p) => {
      const again = withEnsuredLabel(p, name, description, () => result.id);
      id = again.id;
      return again.project;
    });
    return id;
  }
  return result.id;
}

export function updateLabel(id: string, changes: Partial<Omit<Label, 'id'>>): void {
  recordsHost().updateProject((p) =>
    p.labels.some((l) => l.id === id) ? { ...p, labels: p.labels.map((l) => (l.id === id ? { ...l, ...changes } : l)) } : p,
  );
}

/** Deletes a label with its marks on every training image; every training undo history is emptied. */
export function deleteLabel(id: string): void {
  const host = recordsHost();
  if (!host.project()) return;
  markHistories.clear();
  host.updateProject((p) => withoutLabel(p, id));
}

function currentImage(imageId: string): { project: Project; image: TrainingImage } | undefined {
  const project = recordsHost().project();
  const image = project?.trainingImages.find((i) => i.id === imageId);
  return project && image ? { project, image } : undefined;
}

/**
 * The one path of every change of a training image's marks: one call is one
 * undo step. An edit that answers its input list changes nothing.
 */
export function applyMarksEdit(imageId: string, edit: (marks: Mark[]) => Mark[]): boolean {
  const target = currentImage(imageId);
  if (!target) return false;
  const before = target.image.marks;
  const after = edit(before);
  if (after === before) return false;
  markHistories.push(target.project.id, imageId, before);
  recordsHost().updateProject((p) => withImageMarks(p, imageId, after));
  return true;
}

export function undoMarks(imageId: string): boolean {
  const target = currentImage(imageId);
  if (!target) return false;
  const list = markHistories.undo(target.project.id, imageId, target.image.marks);
  if (!list) return false;
  recordsHost().updateProject((p) => withImageMarks(p, imageId, list));
  return true;
}

export function redoMarks(imageId: string): boolean {
  const target = currentImage(imageId);
  if (!target) return false;
  const list = markHistories.redo(target.project.id, imageId, target.image.marks);
  if (!list) return false;
  recordsHost().updateProject((p) => withImageMarks(p, imageId, list));
  return true;
}

export function canUndoMarks(imageId: string): boolean {
  const target = currentImage(imageId);
  return !!target && markHistories.canUndo(target.project.id, imageId);
}

export function canRedoMarks(imageId: string): boolean {
  const target = currentImage(imageId);
  return !!target && markHistories.canRedo(target.project.id, imageId);
}

/**
 * Imports files as training images of the open project: appends them in one
 * update and shows one toast (the failures, else the count). Answers the new
 * images; an empty list with no open project or no sources.
 */
export async function importTrainingImages(
  sources: readonly ImageSource[],
  onProgress?: (done: number, total: number) => void,
): Promise<TrainingImage[]> {
  const host = recordsHost();
  const project = host.project();
  if (!project || sources.length === 0) return [];
  const projectId = project.id;
  const result = await importImages(host.projectsDir(), projectId, sources, onProgress);
  const added = toTrainingImages(result.images, host.now());
  if (added.length > 0) {
    host.updateProject((p) => (p.id === projectId ? { ...p, trainingImages: [...p.trainingImages, ...added] } : p));
  }
  const toast = importToast(added.length, result.errors);
  if (toast) host.toast(toast.text, toast.kind);
  for (const note of result.notes ?? []) host.toast(note, 'info');
  return added;
}

/** Removes a training image (no undo), then its stored file. */
export async function removeTrainingImage(imageId: string): Promise<void> {
  const host = recordsHost();
  const project = host.project();
  if (!project || !project.trainingImages.some((i) => i.id === imageId)) return;
  markHistories.drop(project.id, imageId);
  host.updateProject((p) => ({ ...p, trainingImages: p.trainingImages.filter((i) => i.id !== imageId) }));
  await host.deleteImage(host.projectsDir(), project.id, imageId);
}

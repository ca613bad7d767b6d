// Validation queues: the images picked for a reference-count pass over an
// analysis, kept in the page's session storage until another queue replaces
// them, and a flag that tells the next editor to open in reference mode.
// Storage failures never surface: saving is skipped and loading answers an
// empty queue.

import type { Analysis, AnalysisImage } from '../project/types';

export const referenceQueueKey = 'pelmo.referenceQueue';

export interface ReferenceQueue {
  analysisId: string;
  imageIds: string[];
}

let queueJustStarted = false;

function storage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** Stores the queue (replacing any other) and marks it as just started. */
export function saveReferenceQueue(queue: ReferenceQueue): void {
  queueJustStarted = true;
  try {
    storage()?.setItem(referenceQueueKey, JSON.stringify(queue));
  } catch {
    // A full or blocked session storage only loses the queue's progress line.
  }
}

/** Whether a queue was started and not yet taken up by an editor; clears the flag. */
export function takeQueueJustStarted(): boolean {
  const was = queueJustStarted;
  queueJustStarted = false;
  return was;
}

/** The stored queue's image ids when it belongs to this analysis; else none. */
export function loadReferenceQueue(analysisId: string): string[] {
  try {
    const text = storage()?.getItem(referenceQueueKey);
    if (!text) return [];
    const queue = JSON.parse(text) as Partial<ReferenceQueue> | null;
    if (!queue || typeof queue !== 'object' || queue.analysisId !== analysisId) return [];
    const ids = queue.imageIds;
    if (!Array.isArray(ids) || !ids.every((id) => typeof id === 'string')) return [];
    return ids;
  } catch {
    return [];
  }
}

export interface QueueProgress {
  /** 1-based place of the image among the queue's images that still exist. */
  position: number;
  count: number;
  /** The image "Siguiente" opens; none when every other image is complete. */
  nextId: string | null;
}

const isComplete = (image: AnalysisImage | undefined) => image?.reference?.complete === true;

/**
 * Where an image stands in a validation queue, or none when it is not in
 * it. "Siguiente" is the first incomplete image after this one in queue
 * order, else the first incomplete one before it.
 */
export function queueProgress(queueIds: readonly string[], analysis: Pick<Analysis, 'images'>, imageId: string): QueueProgress | null {
  const byId = new Map(analysis.images.map((i) => [i.id, i]));
  const ids = queueIds.filter((id) => byId.has(id));
  const index = ids.indexOf(imageId);
  if (index < 0) return null;
  const open = (id: string) => id !== imageId && !isComplete(byId.get(id));
  const nextId = ids.slice(index + 1).find(open) ?? ids.slice(0, index).find(open) ?? null;
  return { position: index + 1, count: ids.length, nextId };
}

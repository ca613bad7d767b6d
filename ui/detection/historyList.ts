// The "Historial" list of a project's analyses: its order, each row's menu
// by the analysis's state, its progress, and the rename and delete checks.

import type { Analysis } from '../project/types';
import type { IconName } from '../shell/components/icons';
import { countImageStatuses } from './analysisRecords';
import { allFailedStatus, imageFailures, shownStatus } from './batchPanel';

/** Newest `createdAt` first, whatever the order in the project; equal times keep project order. */
export function newestFirst(analyses: readonly Analysis[]): Analysis[] {
  return analyses
    .map((a, i) => ({ a, i }))
    .sort((x, y) => y.a.createdAt - x.a.createdAt || x.i - y.i)
    .map((x) => x.a);
}

export type HistoryAction = 'rename' | 'lock' | 'duplicate' | 'delete';

export interface HistoryMenuItem {
  action: HistoryAction;
  label: string;
  icon: IconName;
  disabled: boolean;
  danger?: boolean;
}

/**
 * The row's menu: rename (off when locked); lock only for a finished,
 * unlocked analysis; duplicate only for a locked or finished one; delete
 * after a separator. Duplicate and delete are off while this analysis runs.
 */
export function historyMenu(analysis: Pick<Analysis, 'status' | 'locked'>, runningThis: boolean): (HistoryMenuItem | 'sep')[] {
  const locked = analysis.locked !== undefined;
  const done = analysis.status === 'done';
  const items: (HistoryMenuItem | 'sep')[] = [{ action: 'rename', label: 'Renombrar', icon: 'edit', disabled: locked }];
  if (done && !locked) items.push({ action: 'lock', label: 'Bloquear (solo lectura)…', icon: 'lock', disabled: false });
  if (locked || done) items.push({ action: 'duplicate', label: 'Duplicar como borrador', icon: 'copy', disabled: runningThis });
  items.push('sep', { action: 'delete', label: 'Eliminar', icon: 'trash', disabled: runningThis, danger: true });
  return items;
}

/** The progress bar of a running or paused analysis with images: the share of images finished (done or with error). */
export function historyProgress(analysis: Pick<Analysis, 'status' | 'images'>): number | null {
  if ((analysis.status !== 'running' && analysis.status !== 'paused') || analysis.images.length === 0) return null;
  const counts = countImageStatuses(analysis);
  return (counts.done + counts.error) / analysis.images.length;
}

/** Images with errors, shown unless the analysis is a draft. */
export function errorCount(analysis: Pick<Analysis, 'status' | 'images'>): number {
  return analysis.status === 'draft' ? 0 : countImageStatuses(analysis).error;
}

/**
 * The row's note of failed images ("· 3 con error"), or null: none for a
 * draft or without errors, and none when the status itself already reads
 * "Con error" because every image failed.
 */
export function errorNote(analysis: Pick<Analysis, 'status' | 'images'>): string | null {
  const errors = errorCount(analysis);
  if (errors === 0 || shownStatus(analysis) === allFailedStatus) return null;
  return `· ${errors} con error`;
}

/** The reason of the first failed image, shown under the row when there are errors (not for a draft). */
export function firstErrorReason(analysis: Pick<Analysis, 'status' | 'images'>): string | null {
  if (analysis.status === 'draft') return null;
  return imageFailures(analysis).firstReason ?? null;
}

/** The name to store after renaming, or null when the text is blank (nothing changes). */
export function renamedName(text: string): string | null {
  const name = text.trim();
  return name === '' ? null : name;
}

/** A locked analysis is deleted only after its name is typed (blanks around either ignored). */
export function deleteNameMatches(typed: string, name: string): boolean {
  return typed.trim() === name.trim();
}

/** The start of both delete texts: "Se borran sus 3 imágenes", "Se borra su imagen". */
export function deletedImagesText(images: number): string {
  return images === 1 ? 'Se borra su imagen' : `Se borran sus ${images} imágenes`;
}

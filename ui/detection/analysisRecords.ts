// Analysis records: their status and audit texts, the small readers every
// screen uses, and the writers that change an analysis of the open project
// (locking, duplicating, deleting, adding images). Every write is one
// `updateProject` call computed from the store's latest project, so the
// batch runner and the editor never overwrite each other.

import { makeId } from '../project/model';
import type { Analysis, AnalysisImage, AnalysisImageStatus, AnalysisStatus, AuditEntry, Detection, Label, Project } from '../project/types';
import { clearAnalysisHistory } from './detectionHistory';
import { currentUserEmail, mapAnalysis, mapImage, recordsHost, stampAudit, withAudit, type AuditDraft } from '../project/recordsCore';

export {
  currentUserEmail,
  mapAnalysis,
  mapImage,
  recordsHost,
  setRecordsHost,
  stampAudit,
  unknownUser,
  withAudit,
  type AuditDraft,
  type RecordsHost,
} from '../project/recordsCore';
export {
  DetectionHistory,
  applyDetectionEdit,
  canRedoDetections,
  canUndoDetections,
  clearAnalysisHistory,
  detectionHistory,
  maxUndoSteps,
  redoDetectionEdit,
  undoDetectionEdit,
} from './detectionHistory';

export type { Analysis, AnalysisImage, AuditEntry, Detection, RunConfig } from '../project/types';

/** Theme colours of the style sheet that status texts are shown in. */
export type StatusColor = 'faint' | 'accent' | 'warn' | 'ok' | 'muted' | 'danger';

export interface StatusText {
  text: string;
  color: StatusColor;
}

export const analysisStatusTexts: Record<AnalysisStatus, StatusText> = {
  draft: { text: 'Borrador', color: 'faint' },
  running: { text: 'En curso', color: 'accent' },
  paused: { text: 'Pausado', color: 'warn' },
  done: { text: 'Listo', color: 'ok' },
  cancelled: { text: 'Cancelado', color: 'muted' },
};

export const imageStatusTexts: Record<AnalysisImageStatus, StatusText> = {
  pending: { text: 'Pendiente', color: 'faint' },
  running: { text: 'Analizando', color: 'accent' },
  done: { text: 'Listo', color: 'ok' },
  error: { text: 'Con error', color: 'danger' },
};

export const auditActionTexts = {
  add: 'Agregó detección',
  delete: 'Borró detección',
  restore: 'Restauró detección',
  relabel: 'Cambió etiqueta',
  move: 'Movió detección',
  resize: 'Cambió tamaño',
  paste: 'Pegó marcas',
  undo: 'Deshizo',
  redo: 'Rehízo',
  well: 'Asignó pocillo',
  hemocytometer: 'Ajustó cámara de conteo',
  lock: 'Cerró el análisis',
  meta: 'Cambió datos de imagen',
  review: 'Aceptó detección (cola de revisión)',
} as const;

export type AuditAction = keyof typeof auditActionTexts;

/** "from → to", or whichever of the two exists, or an empty text. */
export function auditChangeText(entry: Pick<AuditEntry, 'from' | 'to'>): string {
  if (entry.from && entry.to) return `${entry.from} → ${entry.to}`;
  return entry.from || entry.to || '';
}

export function countImageStatuses(analysis: Pick<Analysis, 'images'>): Record<AnalysisImageStatus, number> {
  const counts = { pending: 0, running: 0, done: 0, error: 0 };
  for (const image of analysis.images) counts[image.status] += 1;
  return counts;
}

export function liveDetections(image: Pick<AnalysisImage, 'detections'>): Detection[] {
  return (image.detections ?? []).filter((d) => d.deleted !== true);
}

/** Live detections over the images that are done; other images count 0. */
export function countLiveDetections(analysis: Pick<Analysis, 'images'>): number {
  let sum = 0;
  for (const image of analysis.images) if (image.status === 'done') sum += liveDetections(image).length;
  return sum;
}

/** The snapshot labels, then the project labels the snapshot lacks, in project order. */
export function analysisLabels(analysis: Pick<Analysis, 'labelsSnapshot'>, project: Pick<Project, 'labels'>): Label[] {
  const snapshot = analysis.labelsSnapshot ?? [];
  const known = new Set(snapshot.map((l) => l.id));
  return [...snapshot, ...project.labels.filter((l) => !known.has(l.id))];
}

export function updateAnalysis(analysisId: string, fn: (analysis: Analysis) => Analysis): void {
  recordsHost().updateProject((p) => mapAnalysis(p, analysisId, fn));
}

export function updateAnalysisImage(analysisId: string, imageId: string, fn: (image: AnalysisImage) => AnalysisImage): void {
  updateAnalysis(analysisId, (a) => mapImage(a, imageId, fn));
}

export function appendAudit(analysisId: string, entries: readonly AuditDraft[]): void {
  if (entries.length === 0) return;
  const h = recordsHost();
  const stamped = stampAudit(entries, h.now(), currentUserEmail());
  updateAnalysis(analysisId, (a) => withAudit(a, stamped));
}

/** Closes the analysis read-only for good and saves at once. */
export async function lockAnalysis(analysisId: string): Promise<void> {
  const h = recordsHost();
  const [entry] = stampAudit([{ action: 'lock' }], h.now(), currentUserEmail());
  updateAnalysis(analysisId, (a) => (a.locked ? a : { ...withAudit(a, [entry]), locked: { at: entry.at, by: entry.user } }));
  await h.saveNow();
}

/**
 * "Duplicar como borrador": copies the analysis with its image files into
 * the same project. The copy lands only in the project it was started
 * from; when that project was closed meanwhile, the copied files are
 * removed again and nothing is answered.
 */
export async function duplicateAnalysis(source: Analysis): Promise<string | undefined> {
  const h = recordsHost();
  const open = h.project();
  if (!open) return undefined;
  const projectId = open.id;
  const root = h.projectsDir();
  const images: AnalysisImage[] = [];
  for (const image of source.images) {
    const id = makeId('img_');
    try {
      await h.copyImage(root, projectId, image.id, projectId, id);
    } catch {
      continue;
    }
    images.push({ ...image, id, sentToTraining: false, detections: image.detections.map((d) => ({ ...d })) });
  }
  const now = h.project();
  if (!now || now.id !== projectId || h.projectsDir() !== root) {
    for (const image of images) await h.deleteImage(root, projectId, image.id);
    return undefined;
  }
  const copy: Analysis = {
    ...source,
    id: makeId('a_'),
    name: `${source.name} (copia)`,
    createdAt: h.now(),
    status: 'done',
    images,
    audit: [],
  };
  delete copy.locked;
  h.updateProject((p) => (p.id === projectId ? { ...p, analyses: [...p.analyses, copy] } : p));
  await h.saveNow();
  h.toast(`Se creó «${copy.name}» para seguir corrigiendo`, 'ok');
  return copy.id;
}

/** Removes the analysis, its undo history and its stored image files. */
export async function deleteAnalysis(analysis: Analysis): Promise<void> {
  const h = recordsHost();
  const open = h.project();
  if (!open) return;
  const projectId = open.id;
  const root = h.projectsDir();
  h.updateProject((p) => (p.id === projectId ? { ...p, analyses: p.analyses.filter((a) => a.id !== analysis.id) } : p));
  clearAnalysisHistory(analysis.id, projectId);
  for (const image of analysis.images) await h.deleteImage(root, projectId, image.id);
}

export const addImagesRefusals = {
  locked: 'El análisis está bloqueado: no se pueden agregar imágenes',
  done: 'Este análisis ya terminó: creá uno nuevo para analizar más fotos',
  running: 'Esperá a que termine o pausá el análisis',
  missing: 'El análisis ya no existe: las imágenes no se agregaron',
} as const;

/** Why images can't be added to this analysis now, or null when they can. */
export function addImagesRefusal(analysis: Analysis | undefined, running: boolean): string | null {
  if (!analysis) return addImagesRefusals.missing;
  if (analysis.locked) return addImagesRefusals.locked;
  if (analysis.status === 'done') return addImagesRefusals.done;
  if (running || analysis.status === 'running') return addImagesRefusals.running;
  return null;
}

/**
 * Appends freshly imported images as "pending" after checking again that
 * the analysis still takes images: an import is long, and meanwhile the
 * analysis may have started running, finished, been locked or deleted, or
 * its project closed. A refused batch has its stored files deleted and the
 * refusal shown; the answer is the refusal text, or null when the images
 * were added. `arrange` may adjust the analysis after the append (wells).
 */
export async function appendAnalysisImages(
  projectId: string,
  analysisId: string,
  imported: readonly Omit<AnalysisImage, 'status' | 'detections'>[],
  arrange: (analysis: Analysis) => Analysis = (a) => a,
): Promise<string | null> {
  const h = recordsHost();
  const project = h.project();
  const analysis = project?.id === projectId ? project.analyses.find((a) => a.id === analysisId) : undefined;
  const refusal = addImagesRefusal(analysis, h.runningAnalysisId() === analysisId);
  if (refusal === null) {
    const fresh: AnalysisImage[] = imported.map((i) => ({ ...i, status: 'pending', detections: [] }));
    h.updateProject((p) =>
      p.id === projectId ? mapAnalysis(p, analysisId, (a) => arrange({ ...a, images: [...a.images, ...fresh] })) : p,
    );
    return null;
  }
  h.toast(refusal, 'error');
  const root = h.projectsDir();
  for (const image of imported) await h.deleteImage(root, projectId, image.id);
  return refusal;
}

// Sending a corrected analysis image to the training set: the stored image
// is copied under a new id, and the training image that names that copy
// gets one mark per live detection whose label the project has. The
// project changes only after the copy has answered, in one update, and
// not at all when the copy fails. Works on locked analyses too: it never
// touches the analysis's detections.

import { liveDetections } from '../detection/analysisRecords';
import type { AnalysisImage, Label, Mark, Project, TrainingImage } from '../project/types';
import { countNoun } from '../shell/format';

export interface SendHost {
  project(): Project | null;
  updateProject(fn: (project: Project) => Project): void;
  projectsDir(): string;
  copyImage(root: string, fromProject: string, fromImage: string, toProject: string, toImage: string): Promise<void>;
  makeId(prefix: string): string;
  now(): number;
}

export type SendOutcome = { ok: true; trainingImageId: string; marks: number } | { ok: false; error: string };

/** The training image made from an analysis image: its live detections of project labels become marks. */
export function trainingImageFrom(
  image: AnalysisImage,
  analysisId: string,
  projectLabels: readonly Pick<Label, 'id'>[],
  id: string,
  addedAt: number,
  makeId: (prefix: string) => string,
): TrainingImage {
  const known = new Set(projectLabels.map((l) => l.id));
  const marks: Mark[] = liveDetections(image)
    .filter((d) => known.has(d.labelId))
    .map((d) => ({ id: makeId('m_'), shape: d.shape, x: d.x, y: d.y, w: d.w, h: d.h, labelId: d.labelId }));
  return { id, name: image.name, width: image.width, height: image.height, addedAt, fromAnalysisId: analysisId, marks };
}

/**
 * Copies the image and appends the training image. The project and the
 * analysis image are read again after the copy, so edits made meanwhile
 * are kept; a project closed or swapped meanwhile gets nothing.
 */
export async function sendImageToTraining(host: SendHost, analysisId: string, imageId: string): Promise<SendOutcome> {
  const project = host.project();
  if (!project) return { ok: false, error: 'No hay un proyecto abierto' };
  const source = project.analyses.find((a) => a.id === analysisId)?.images.find((i) => i.id === imageId);
  if (!source) return { ok: false, error: 'La imagen ya no está en el análisis' };
  const id = host.makeId('img_');
  try {
    await host.copyImage(host.projectsDir(), project.id, imageId, project.id, id);
  } catch (err) {
    return { ok: false, error: String(err) };
  }
  const now = host.project();
  const image = now?.id === project.id ? now.analyses.find((a) => a.id === analysisId)?.images.find((i) => i.id === imageId) : undefined;
  if (!now || !image) return { ok: false, error: 'El proyecto cambió mientras se copiaba la imagen' };
  const training = trainingImageFrom(image, analysisId, now.labels, id, host.now(), host.makeId);
  host.updateProject((p) => {
    if (p.id !== project.id) return p;
    const analyses = p.analyses.map((a) =>
      a.id !== analysisId ? a : { ...a, images: a.images.map((i) => (i.id === imageId ? { ...i, sentToTraining: true } : i)) },
    );
    return { ...p, analyses, trainingImages: [...p.trainingImages, training] };
  });
  return { ok: true, trainingImageId: id, marks: training.marks.length };
}

export function sentText(imageName: string, marks: number): string {
  return `«${imageName}» se agregó a entrenamiento con ${marks} ${countNoun(marks, 'marca', 'marcas')}`;
}

export function sendFailedText(error: string): string {
  return `No se pudo enviar a entrenamiento: ${error}`;
}

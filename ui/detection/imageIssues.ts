// What the detection had to leave out of an image, as the user is told it:
// the texts stored with a done image (`issues`: detections with unknown
// labels, without valid coordinates, too small or outside the image, Cellpose
// fragments, candidates the AI did not classify), whether the image kept none
// of the AI's detections, and the counts and first text a batch shows.

import type { AnalysisImage } from '../project/types';
import { pluralize } from '../shell/format';

/** The texts of an analysed image, trimmed; none for an image that is not done. */
export function imageIssues(image: Pick<AnalysisImage, 'status' | 'issues'>): string[] {
  if (image.status !== 'done' || !image.issues) return [];
  return image.issues.map((text) => text.trim()).filter((text) => text !== '');
}

export function hasIssues(image: Pick<AnalysisImage, 'status' | 'issues'>): boolean {
  return imageIssues(image).length > 0;
}

/** Something was left out and nothing of the AI's came through: the image is no clean success. */
export function lostAllDetections(image: Pick<AnalysisImage, 'status' | 'issues' | 'detections'>): boolean {
  return hasIssues(image) && !image.detections.some((d) => d.source === 'ai');
}

/** The bold start of the banner that lists an image's texts. */
export function issuesLead(lostAll: boolean): string {
  return lostAll ? 'No se contó ninguna detección de la IA en esta imagen.' : 'La IA dejó detecciones sin contar en esta imagen.';
}

/** The status word an image with texts shows in place of "Listo". */
export const ISSUES_STATUS = 'Con avisos';

/** How many images of a batch have texts, and the first text in batch order. */
export interface ImagesWithIssues {
  count: number;
  first: string | undefined;
}

export function imagesWithIssues(images: readonly Pick<AnalysisImage, 'status' | 'issues'>[]): ImagesWithIssues {
  let count = 0;
  let first: string | undefined;
  for (const image of images) {
    const issues = imageIssues(image);
    if (issues.length === 0) continue;
    count += 1;
    first ??= issues[0];
  }
  return { count, first };
}

/** "3 imágenes con avisos". */
export function issuesCountText(count: number): string {
  return pluralize(count, 'imagen con avisos', 'imágenes con avisos');
}

/** The line that names the first text: "Primer aviso: {text}". */
export function firstIssueText(issues: ImagesWithIssues): string | null {
  return issues.first ? `Primer aviso: ${issues.first}` : null;
}

// How a project's images are detected: the mode texts, the tiling options,
// the local label actually in use, whether the local segmentation setup has
// been checked, and the line about the project's largest image.

import { planTiles, defaultTiling } from '../project/tiling';
import type { DetectionMode, LocalModelSettings, Project, TilingSettings } from '../project/types';
import { formatInt } from '../shell/format';

export interface DetectionModeText {
  mode: DetectionMode;
  label: string;
  explanation: string;
}

export const detectionModeTexts: readonly DetectionModeText[] = [
  { mode: 'cloud', label: 'IA en la nube', explanation: 'La IA ubica y clasifica cada célula.' },
  {
    mode: 'hybrid',
    label: 'Híbrido',
    explanation: 'Cellpose ubica las células en este equipo y la IA solo las clasifica. Más preciso para ubicar y más barato.',
  },
  { mode: 'local', label: 'Local', explanation: 'Solo Cellpose: cuenta sin clasificar, sin costo y sin enviar imágenes.' },
];

export function detectionModeText(mode: DetectionMode | undefined): DetectionModeText {
  return detectionModeTexts.find((t) => t.mode === (mode ?? 'cloud')) ?? detectionModeTexts[0];
}

export interface TilingModeOption {
  mode: TilingSettings['mode'];
  label: string;
  tooltip: string;
}

export const tilingModeOptions: readonly TilingModeOption[] = [
  { mode: 'auto', label: 'Automático', tooltip: 'Corta solo las imágenes que superan 1,5 × el tamaño del mosaico' },
  { mode: 'off', label: 'Desactivado', tooltip: 'Manda cada imagen completa, reducida a 1536 px' },
  { mode: 'fixed', label: 'Siempre', tooltip: 'Corta toda imagen más grande que el mosaico' },
];

export const TILE_SIZE_RANGE = { min: 512, max: 2048, step: 128 } as const;
export const OVERLAP_PERCENT_RANGE = { min: 5, max: 30, step: 1 } as const;

export const UNVERIFIED_LOCAL_TEXT = 'Cellpose todavía no está verificado en este equipo. Configuralo y probalo antes de analizar.';
export const DESKTOP_ONLY_LOCAL_TEXT = 'El modelo local solo funciona en la app de escritorio.';
export const TILING_EXPLANATION =
  'Cortar en mosaicos que se superponen evita perder células chicas al achicar la foto. Cada mosaico es una llamada más; las detecciones repetidas en las costuras se descartan.';
export const NO_IMAGES_TEXT = 'Todavía no hay imágenes en el proyecto.';

/**
 * Whether the local segmentation setup passed its last check. A successful
 * check stores the version text it reported ("instalado" when it reported
 * none), so any non-empty text counts, as does a plain `true`.
 */
export function isLocalModelVerified(local: Pick<LocalModelSettings, 'verified'> | undefined): boolean {
  const v = local?.verified;
  return v === true || (typeof v === 'string' && v.trim() !== '');
}

/** The label local mode gives every cell: the stored one while it exists, else the first label. */
export function effectiveLocalLabelId(project: Pick<Project, 'labels' | 'localLabelId'>): string | undefined {
  if (project.localLabelId && project.labels.some((l) => l.id === project.localLabelId)) return project.localLabelId;
  return project.labels[0]?.id;
}

/** The project's tiling with one key replaced (the defaults where none is stored). */
export function withTiling(project: Pick<Project, 'tiling'>, change: Partial<TilingSettings>): TilingSettings {
  return { ...(project.tiling ?? defaultTiling), ...change };
}

/** The overlap slider's position: the stored fraction as a rounded percentage. */
export function overlapPercent(overlap: number): number {
  return Math.round(overlap * 100);
}

export interface LargestImage {
  width: number;
  height: number;
}

/**
 * The image with the greatest area over the training images and then every
 * analysis's images in project order; on a tie the first one met stays.
 */
export function largestImage(project: Pick<Project, 'trainingImages' | 'analyses'>): LargestImage | undefined {
  let best: LargestImage | undefined;
  let bestArea = -1;
  const consider = (image: { width: number; height: number }) => {
    const area = image.width * image.height;
    if (Number.isFinite(area) && area > bestArea) {
      best = { width: image.width, height: image.height };
      bestArea = area;
    }
  };
  project.trainingImages.forEach(consider);
  for (const analysis of project.analyses) analysis.images.forEach(consider);
  return best;
}

/** The line under the tiling controls, and whether it needs more than one tile. */
export function largestImageLine(
  project: Pick<Project, 'trainingImages' | 'analyses'>,
  tiling: TilingSettings,
): { text: string; tiled: boolean } {
  const image = largestImage(project);
  if (!image) return { text: NO_IMAGES_TEXT, tiled: false };
  const n = planTiles(image.width, image.height, tiling).length;
  const size = `${formatInt(image.width)}×${formatInt(image.height)}`;
  if (n > 1) return { text: `La imagen más grande (${size}) se analiza en ${formatInt(n)} mosaicos (${formatInt(n)} llamadas).`, tiled: true };
  return { text: `La imagen más grande (${size}) se manda completa, en 1 llamada.`, tiled: false };
}

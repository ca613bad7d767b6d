// Annotation and figure export: builds every file of the chosen format in
// memory (several images packed into one ZIP) and saves it through the save
// dialog only once all of it is ready, so a failure never leaves half a file.
// In the desktop shell figures ask where to save first, then are composed
// one at a time and encoded by the backend, and can be called off between
// two figures.

import { Zip, ZipPassThrough, zipSync, type Zippable } from 'fflate';
import type { Analysis, Label, Project } from '../../project/types';
import { encodeFigurePng, isDesktop, pickSavePath, saveFileAs, writeChosenFile } from '../../shell/services';
import { buildCoco } from './coco';
import { cutToCodePoints, safeFileName, uniqueImageNames } from './exportNames';
import { analysisExportImages, trainingExportImages, type AnnotationKind, type ExportImage } from './exportShapes';
import { buildGeoJson, type GeoObjectType } from './geojson';
import { buildRoiSet } from './imagejRoi';
import { FIGURE_ENCODE_FAILED, figurePixels, nextTask, renderFigure, type FigurePixels } from './figures';

export const NO_IMAGES_TO_EXPORT = 'No hay imágenes con marcas para exportar';

/** Deflate level of annotation archives; figures are stored as they are. */
export const ZIP_DEFLATE_LEVEL = 6;
export const ZIP_STORE_LEVEL = 0;

export interface AnnotationExportOptions {
  project: Pick<Project, 'id' | 'name'>;
  images: readonly ExportImage[];
  labels: readonly Label[];
  baseName: string;
  objectType: GeoObjectType;
  /** Called after each figure with the figures done and their total. */
  onProgress?: (done: number, total: number) => void;
  /** Calls a figure export off before its next figure. */
  signal?: AbortSignal;
}

/** One file ready to be saved. */
export interface ExportFile {
  name: string;
  bytes: Uint8Array;
  extension: string;
  mime: string;
}

/** What renders a figure; replaceable where no canvas exists. */
export type FigureRenderer = (projectId: string, image: ExportImage, labels: readonly Label[]) => Promise<Uint8Array>;

const utf8 = (text: string) => new TextEncoder().encode(text);

function zipFile(name: string, entries: Zippable, level: 0 | 6): ExportFile {
  return { name, bytes: zipSync(entries, { level }), extension: 'zip', mime: 'application/zip' };
}

/** Builds the file of one export (nothing is saved). */
export async function buildAnnotationFile(kind: AnnotationKind, options: AnnotationExportOptions, render: FigureRenderer = renderFigure): Promise<ExportFile> {
  const { images, labels, project, baseName } = options;
  if (images.length === 0) throw new Error(NO_IMAGES_TO_EXPORT);
  const base = cutToCodePoints(safeFileName(baseName));
  const stems = uniqueImageNames(images);
  const stemOf = (image: ExportImage) => stems.get(image.id) as string;
  const single = images.length === 1;

  switch (kind) {
    case 'coco':
      return {
        name: `${base} - COCO.json`,
        bytes: utf8(buildCoco(images, labels, `${project.name} · ${baseName}`)),
        extension: 'json',
        mime: 'application/json',
      };
    case 'geojson': {
      if (single) {
        const image = images[0];
        return { name: `${stemOf(image)}.geojson`, bytes: utf8(buildGeoJson(image, labels, options.objectType)), extension: 'geojson', mime: 'application/geo+json' };
      }
      const entries: Zippable = {};
      for (const image of images) entries[`${stemOf(image)}.geojson`] = utf8(buildGeoJson(image, labels, options.objectType));
      return zipFile(`${base} - GeoJSON.zip`, entries, ZIP_DEFLATE_LEVEL);
    }
    case 'roi': {
      const entries: Zippable = {};
      for (const image of images) {
        for (const [name, bytes] of buildRoiSet(image, labels, single ? '' : `${stemOf(image)}/`)) entries[name] = bytes;
      }
      return zipFile(single ? `${stemOf(images[0])} - RoiSet.zip` : `${base} - ROI.zip`, entries, ZIP_DEFLATE_LEVEL);
    }
    case 'png': {
      const figures: Zippable = {};
      let first: { name: string; bytes: Uint8Array } | undefined;
      // One at a time: a figure holds the whole image in memory.
      for (let i = 0; i < images.length; i++) {
        const image = images[i];
        const bytes = await render(project.id, image, labels);
        const name = `${stemOf(image)}_detecciones.png`;
        figures[name] = bytes;
        first ??= { name, bytes };
        options.onProgress?.(i + 1, images.length);
      }
      if (single && first) return { name: first.name, bytes: first.bytes, extension: 'png', mime: 'image/png' };
      return zipFile(`${base} - imágenes.zip`, figures, ZIP_STORE_LEVEL);
    }
  }
}

/** What composes a figure's pixels; replaceable where no canvas exists. */
export type FigureComposer = (projectId: string, image: ExportImage, labels: readonly Label[]) => Promise<FigurePixels>;

/** The backend side of a figure export; replaceable in tests. */
export interface FigureBackend {
  pickPath: (defaultName: string, extension: string) => Promise<string | null>;
  /** The PNG of the pixels, or, with a path, null once it is written there. */
  encode: (pixels: Uint8Array, width: number, height: number, path?: string) => Promise<Uint8Array | null>;
  writeFile: (path: string, bytes: Uint8Array) => Promise<void>;
}

const shellFigureBackend: FigureBackend = {
  pickPath: (defaultName, extension) => pickSavePath(defaultName, extension),
  encode: (pixels, width, height, path) => encodeFigurePng(pixels, width, height, path),
  writeFile: (path, bytes) => writeChosenFile(path, bytes),
};

/** Bytes a stored ZIP entry takes in one step of its checksum. */
const ZIP_STEP_BYTES = 4 * 2 ** 20;

/**
 * Figures saved where the user chose before any is composed: one figure is
 * written by the backend straight to its file; several are packed into a
 * stored ZIP as they come and written once all are in. False when the dialog
 * or the export was cancelled; a cancelled export writes nothing.
 */
export async function exportFigures(
  options: AnnotationExportOptions,
  compose: FigureComposer = figurePixels,
  backend: FigureBackend = shellFigureBackend,
  pause: () => Promise<void> = nextTask,
): Promise<boolean> {
  const { images, labels, project, baseName, signal } = options;
  if (images.length === 0) throw new Error(NO_IMAGES_TO_EXPORT);
  const stems = uniqueImageNames(images);
  const figureName = (image: ExportImage) => `${stems.get(image.id) as string}_detecciones.png`;
  const single = images.length === 1;
  const path = single
    ? await backend.pickPath(figureName(images[0]), 'png')
    : await backend.pickPath(`${cutToCodePoints(safeFileName(baseName))} - imágenes.zip`, 'zip');
  if (path === null) return false;
  const total = images.length;
  options.onProgress?.(0, total);
  if (single) {
    if (signal?.aborted) return false;
    const figure = await compose(project.id, images[0], labels);
    if (signal?.aborted) return false;
    await backend.encode(figure.pixels, figure.width, figure.height, path);
    options.onProgress?.(1, total);
    return true;
  }
  const parts: Uint8Array[] = [];
  let zipError: Error | null = null;
  const zip = new Zip((err, chunk) => {
    if (err) zipError = err;
    else parts.push(chunk);
  });
  // One at a time: a figure holds the whole image in memory.
  for (let i = 0; i < total; i++) {
    if (signal?.aborted) return false;
    const image = images[i];
    const figure = await compose(project.id, image, labels);
    if (signal?.aborted) return false;
    const png = await backend.encode(figure.pixels, figure.width, figure.height);
    if (!png) throw new Error(FIGURE_ENCODE_FAILED);
    const entry = new ZipPassThrough(figureName(image));
    zip.add(entry);
    for (let at = 0; at < png.length || at === 0; at += ZIP_STEP_BYTES) {
      const end = Math.min(png.length, at + ZIP_STEP_BYTES);
      entry.push(png.subarray(at, end), end >= png.length);
      if (end < png.length) await pause();
    }
    if (zipError) throw zipError;
    options.onProgress?.(i + 1, total);
    await pause();
  }
  if (signal?.aborted) return false;
  zip.end();
  if (zipError) throw zipError;
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  await backend.writeFile(path, bytes);
  return true;
}

/** Builds the file and saves it where the user chooses; false when the dialog was cancelled. */
export async function exportAnnotations(kind: AnnotationKind, options: AnnotationExportOptions, render: FigureRenderer = renderFigure): Promise<boolean> {
  if (kind === 'png' && isDesktop) return exportFigures(options);
  const file = await buildAnnotationFile(kind, options, render);
  return saveFileAs(file.name, file.bytes, file.extension, file.mime);
}

/** What the results tab exports: the analysis's done images and the statistics' labels. */
export function analysisExportOptions(
  project: Pick<Project, 'id' | 'name'>,
  statistics: { analysis: Pick<Analysis, 'name' | 'images'>; labels: readonly Label[] },
): AnnotationExportOptions {
  return {
    project,
    images: analysisExportImages(statistics.analysis),
    labels: statistics.labels,
    baseName: `${project.name} - ${statistics.analysis.name}`,
    objectType: 'detection',
  };
}

/** What the training tab exports: the marked training images and the project's labels. */
export function examplesExportOptions(project: Pick<Project, 'id' | 'name' | 'labels' | 'trainingImages'>): AnnotationExportOptions {
  return {
    project,
    images: trainingExportImages(project),
    labels: project.labels,
    baseName: `${project.name} - ejemplos`,
    objectType: 'annotation',
  };
}

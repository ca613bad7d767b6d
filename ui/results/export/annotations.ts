// Annotation and figure export: builds every file of the chosen format in
// memory (several images packed into one ZIP) and saves it through the save
// dialog only once all of it is ready, so a failure never leaves half a file.
// In the desktop shell figures ask where to save first, then are drawn and
// encoded by a pool of figure workers; each PNG goes to the backend in
// pieces and the backend writes the file. They can be called off at any
// point: a figure being encoded is dropped with its worker.

import { zipSync, type Zippable } from 'fflate';
import type { Analysis, Label, Project } from '../../project/types';
import { discardFigures, isDesktop, pickSavePath, saveFileAs, saveFigures, sendFigurePiece } from '../../shell/services';
import { buildCoco } from './coco';
import { cutToCodePoints, safeFileName, uniqueImageNames } from './exportNames';
import { analysisExportImages, trainingExportImages, type AnnotationKind, type ExportImage } from './exportShapes';
import { buildGeoJson, type GeoObjectType } from './geojson';
import { buildRoiSet } from './imagejRoi';
import { FigureCancelled, FigurePool, type FigureWork } from './figurePool';
import { figureWorkerCount, startFigureWorker } from './figureWorkers';
import { prepareFigure, renderFigure } from './figures';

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
  /** Calls a figure export off, even in the middle of a figure. */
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

/** Bytes of a figure's PNG sent in one call: one large call is slow to copy. */
export const FIGURE_PIECE_BYTES = 4 * 2 ** 20;

/** Pixels of the figures being made at once (one 4096² mosaic and a field). */
export const FIGURE_PIXELS_AT_ONCE = 2 ** 24 + 2 ** 22;

/** The text of a figure that could not be made, naming its image. */
export function figureFailedText(imageName: string, err: unknown): string {
  const reason = err instanceof Error ? err.message : String(err);
  return `No se pudo generar la figura de «${imageName}»: ${reason}`;
}

/** The backend side of a figure export; replaceable in tests. */
export interface FigureBackend {
  pickPath: (defaultName: string, extension: string, title: string) => Promise<string | null>;
  /** Takes bytes from `offset` of the PNG of figure `id`, which has `total` bytes. */
  sendPiece: (id: string, piece: Uint8Array, offset: number, total: number) => Promise<void>;
  /** Writes the figures sent, one PNG or a ZIP of them, to `path`. */
  save: (path: string, figures: { id: string; name: string }[], zip: boolean) => Promise<void>;
  /** Drops figures sent that will not be saved. */
  discard: (ids: string[]) => Promise<void>;
}

/** What draws and encodes figures (the worker pool); replaceable in tests. */
export interface FigureEncoder {
  readonly size: number;
  encode: (work: FigureWork, signal?: AbortSignal) => Promise<Uint8Array>;
  close: () => void;
}

/** How a figure export gathers and encodes its figures; replaceable in tests. */
export interface FigureMaking {
  prepare: (projectId: string, image: ExportImage, labels: readonly Label[]) => Promise<FigureWork>;
  encoder: () => FigureEncoder;
}

const shellFigureBackend: FigureBackend = {
  pickPath: (defaultName, extension, title) => pickSavePath(defaultName, extension, title),
  sendPiece: (id, piece, offset, total) => sendFigurePiece(id, piece, offset, total),
  save: (path, figures, zip) => saveFigures(path, figures, zip),
  discard: (ids) => discardFigures(ids),
};

const workerFigures: FigureMaking = {
  prepare: prepareFigure,
  encoder: () => new FigurePool(startFigureWorker, figureWorkerCount()),
};

/**
 * Figures saved where the user chose before any is made. The workers draw
 * and encode a few figures at once; each finished PNG goes to the backend
 * in pieces, and at the end the backend writes one figure's PNG, or a
 * stored ZIP of several in the images' order, in one go. False when the
 * dialog or the export was cancelled; a cancelled or failed export writes
 * nothing.
 */
export async function exportFigures(
  options: AnnotationExportOptions,
  backend: FigureBackend = shellFigureBackend,
  making: FigureMaking = workerFigures,
): Promise<boolean> {
  const { images, labels, project, baseName, signal } = options;
  if (images.length === 0) throw new Error(NO_IMAGES_TO_EXPORT);
  const stems = uniqueImageNames(images);
  const figureName = (image: ExportImage) => `${stems.get(image.id) as string}_detecciones.png`;
  const single = images.length === 1;
  const title = exportDialogTitle('png', options.objectType);
  const path = single
    ? await backend.pickPath(figureName(images[0]), 'png', title)
    : await backend.pickPath(`${cutToCodePoints(safeFileName(baseName))} - imágenes.zip`, 'zip', title);
  if (path === null || signal?.aborted) return false;
  const total = images.length;
  options.onProgress?.(0, total);
  const encoder = making.encoder();
  // Figures asked for at once: enough to keep every worker busy, few enough
  // that waiting pictures do not pile up. The largest go first, so a large
  // figure does not end the export alone; each is sent as soon as it is
  // done and the file lists them in the images' order.
  const ahead = encoder.size + 1;
  const pixels = (index: number) => images[index].width * images[index].height;
  let pixelsUnderWay = 0;
  const order = images.map((_, i) => i).sort((a, b) => images[b].width * images[b].height - images[a].width * images[a].height || a - b);
  type Made = { index: number; png: Uint8Array } | { index: number; error: unknown };
  const underWay = new Map<number, Promise<Made>>();
  const sent: { id: string; name: string }[] = [];
  const listed: { id: string; name: string }[] = new Array(total);
  let saved = false;
  try {
    let started = 0;
    for (let done = 0; done < total; ) {
      // The pictures under way also fit a memory budget, so two large
      // mosaics are not held at once beside everything else.
      while (underWay.size < ahead && started < total && (underWay.size === 0 || pixelsUnderWay + pixels(order[started]) <= FIGURE_PIXELS_AT_ONCE)) {
        const index = order[started++];
        pixelsUnderWay += pixels(index);
        const made = making
          .prepare(project.id, images[index], labels)
          .then((work) => encoder.encode(work, signal))
          .then(
            (png): Made => ({ index, png }),
            (error: unknown): Made => ({ index, error }),
          );
        underWay.set(index, made);
      }
      const made = await Promise.race(underWay.values());
      underWay.delete(made.index);
      pixelsUnderWay -= pixels(made.index);
      const image = images[made.index];
      if ('error' in made) {
        if (made.error instanceof FigureCancelled || signal?.aborted) return false;
        throw new Error(figureFailedText(image.name, made.error));
      }
      if (signal?.aborted) return false;
      const { png } = made;
      const figure = { id: crypto.randomUUID(), name: figureName(image) };
      sent.push(figure);
      listed[made.index] = figure;
      for (let offset = 0; offset < png.length; offset += FIGURE_PIECE_BYTES) {
        if (signal?.aborted) return false;
        await backend.sendPiece(figure.id, png.subarray(offset, offset + FIGURE_PIECE_BYTES), offset, png.length);
      }
      done += 1;
      options.onProgress?.(done, total);
    }
    if (signal?.aborted) return false;
    await backend.save(path, listed, !single);
    saved = true;
    return true;
  } finally {
    encoder.close();
    // The backend drops what it saved; whatever else was sent goes too.
    if (!saved && sent.length > 0) await backend.discard(sent.map((figure) => figure.id)).catch(() => undefined);
  }
}

/** Builds the file and saves it where the user chooses; false when the dialog was cancelled. */
export async function exportAnnotations(kind: AnnotationKind, options: AnnotationExportOptions, render: FigureRenderer = renderFigure): Promise<boolean> {
  if (kind === 'png' && isDesktop) return exportFigures(options);
  const file = await buildAnnotationFile(kind, options, render);
  return saveFileAs(file.name, file.bytes, file.extension, file.mime, exportDialogTitle(kind, options.objectType));
}

/** The save dialog's title: the training tab's examples, or an analysis's annotations or figures. */
export function exportDialogTitle(kind: AnnotationKind, objectType: GeoObjectType): string {
  if (objectType === 'annotation') return 'Exportar ejemplos';
  return kind === 'png' ? 'Exportar imágenes con detecciones' : 'Exportar anotaciones';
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

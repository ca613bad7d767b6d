// Image import: files chosen by the user become stored project images. Each
// file is decoded in the page (TIFF here, camera RAW by the backend, the
// common formats by the web view), drawn on a canvas, encoded as PNG,
// written into the project, put into the image URL cache and described by
// an `ImportedImage` record. Sources go one at a time, so memory holds one
// decoded image at a time; a failed file becomes one error line and the
// next one follows. A file whose name is not an image format's (a PDF picked
// by mistake, a name without an extension) is refused with its own line
// before it is read, so no file the user chose goes unmentioned. A
// calibration read from a file that no microscope could give gets a note.

import type { ImportedImage } from '../project/types';
import { makeId } from '../project/model';
import { decodeRaw, readLocalFile, storageService } from '../shell/services';
import { fileCalibrationNote, type CalibrationOrigin } from './calibration';
import { imageFormatName, isImageFileName, isRawFileName, isTiffFileName } from './formats';
import { imageCacheKey, primeImageUrl } from './imageCache';
import { decodeTiff } from './tiff';

/** One file to import: its name (without folders) and its bytes on demand. */
export interface ImageSource {
  name: string;
  read: () => Promise<ArrayBuffer | Uint8Array>;
}

/** A decoded picture on a canvas and what the source says about itself. */
export interface DecodedImage {
  canvas: HTMLCanvasElement;
  bitDepth: number;
  channels?: number;
  channelNames?: string[];
  pixelSizeUm?: number;
  /** Where `pixelSizeUm` was read. */
  pixelSizeFrom?: CalibrationOrigin;
}

export interface ImportResult {
  images: ImportedImage[];
  errors: string[];
  /** Notes about imported files the user should check (a doubtful calibration); absent when none. */
  notes?: string[];
}

export const ENCODE_FAILED_TEXT = 'No se pudo codificar la imagen';
/** The refusal of a file whose extension is not an image format's (the backend's own text). */
export const UNSUPPORTED_TYPE_TEXT = 'Tipo de archivo no admitido';
export const UNREADABLE_IMAGE_TEXT = 'No se pudo leer la imagen: el formato no se reconoce o el archivo está dañado';
const NO_CANVAS_TEXT = 'No se pudo preparar el lienzo de la imagen';

/**
 * The files of a browser file list, in list order. Files of other types are
 * kept: the import refuses each with its own line.
 */
export function sourcesFromFiles(files: FileList | readonly File[]): ImageSource[] {
  return Array.from(files).map((file) => ({ name: file.name, read: () => file.arrayBuffer() }));
}

/** The paths of the native open dialog, each read through the backend (other types are refused by the import). */
export async function sourcesFromPaths(paths: readonly string[]): Promise<ImageSource[]> {
  return paths.map((path) => {
    const name = path.split(/[/\\]/).pop() || path;
    return { name, read: () => readLocalFile(path) };
  });
}


/** A new canvas element of that size. */
export function createCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** The canvas encoded (PNG unless told otherwise); fails with "No se pudo codificar la imagen". */
export function canvasToBlob(canvas: HTMLCanvasElement, type = 'image/png', quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(ENCODE_FAILED_TEXT))), type, quality);
    } catch {
      reject(new Error(ENCODE_FAILED_TEXT));
    }
  });
}

function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(NO_CANVAS_TEXT);
  return ctx;
}

function asBlobPart(bytes: ArrayBuffer | Uint8Array): BlobPart {
  return bytes instanceof Uint8Array ? (bytes as Uint8Array<ArrayBuffer>) : bytes;
}

/** Decodes PNG, JPEG, BMP or WebP bytes with the web view's decoder onto a canvas. */
async function decodeWithBrowser(bytes: ArrayBuffer | Uint8Array | Blob): Promise<HTMLCanvasElement> {
  const blob = bytes instanceof Blob ? bytes : new Blob([asBlobPart(bytes)]);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Error(UNREADABLE_IMAGE_TEXT);
  }
  try {
    const canvas = createCanvas(bitmap.width, bitmap.height);
    context2d(canvas).drawImage(bitmap, 0, 0);
    return canvas;
  } finally {
    // The decoded picture is released at once; the canvas holds the pixels.
    bitmap.close();
  }
}

/** Decodes one file by its extension: TIFF here, RAW by the backend, others by the web view. */
export async function decodeImageFile(name: string, bytes: ArrayBuffer | Uint8Array): Promise<DecodedImage> {
  if (isTiffFileName(name)) {
    const tiff = decodeTiff(bytes);
    const canvas = createCanvas(tiff.width, tiff.height);
    context2d(canvas).putImageData(new ImageData(tiff.rgba as Uint8ClampedArray<ArrayBuffer>, tiff.width, tiff.height), 0, 0);
    const out: DecodedImage = { canvas, bitDepth: tiff.bitDepth, channels: tiff.channels };
    if (tiff.channelNames) out.channelNames = tiff.channelNames;
    if (tiff.pixelSizeUm !== undefined) out.pixelSizeUm = tiff.pixelSizeUm;
    if (tiff.pixelSizeFrom !== undefined) out.pixelSizeFrom = tiff.pixelSizeFrom;
    return out;
  }
  if (isRawFileName(name)) {
    const png = await decodeRaw(name, bytes);
    return { canvas: await decodeWithBrowser(png), bitDepth: 8 };
  }
  return { canvas: await decodeWithBrowser(bytes), bitDepth: 8 };
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

async function importOne(root: string, projectId: string, source: ImageSource): Promise<{ record: ImportedImage; note?: string }> {
  if (!isImageFileName(source.name)) throw new Error(UNSUPPORTED_TYPE_TEXT);
  const decoded = await decodeImageFile(source.name, await source.read());
  const { canvas } = decoded;
  const { width, height } = canvas;
  let png: Blob;
  try {
    png = await canvasToBlob(canvas);
  } finally {
    // Give the canvas's pixel memory back before the next source.
    canvas.width = 0;
    canvas.height = 0;
  }
  const id = makeId('img_');
  await storageService.writeImage(root, projectId, id, new Uint8Array(await png.arrayBuffer()));
  // The first display needs no read: the cache gets the PNG just written.
  primeImageUrl(imageCacheKey(projectId, id), async () => ({ url: URL.createObjectURL(png), bytes: png.size }));
  const record: ImportedImage = { id, name: source.name, width, height, format: imageFormatName(source.name), bitDepth: decoded.bitDepth };
  if (isTiffFileName(source.name)) {
    if (decoded.channels !== undefined) record.channels = decoded.channels;
    if (decoded.channelNames && decoded.channelNames.length > 0) record.channelNames = decoded.channelNames;
    if (decoded.pixelSizeUm !== undefined && decoded.pixelSizeUm > 0) {
      record.pixelSizeUm = decoded.pixelSizeUm;
      const note = fileCalibrationNote(source.name, decoded.pixelSizeUm, record, decoded.pixelSizeFrom);
      if (note !== undefined) return { record, note };
    }
  }
  return { record };
}

/**
 * Imports the sources into a project's image store, one after another.
 * Answers the records in source order and one "name: message" line per
 * failed or refused file; `onProgress` (done, total) follows every source.
 */
export async function importImages(
  root: string,
  projectId: string,
  sources: readonly ImageSource[],
  onProgress?: (done: number, total: number) => void,
): Promise<ImportResult> {
  const images: ImportedImage[] = [];
  const errors: string[] = [];
  const notes: string[] = [];
  for (let i = 0; i < sources.length; i++) {
    const source = sources[i];
    try {
      const { record, note } = await importOne(root, projectId, source);
      images.push(record);
      if (note !== undefined) notes.push(note);
    } catch (err) {
      errors.push(`${source.name}: ${errorText(err)}`);
    }
    onProgress?.(i + 1, sources.length);
  }
  return notes.length > 0 ? { images, errors, notes } : { images, errors };
}

// Image import: files chosen by the user become stored project images,
// described by an `ImportedImage` record. In the desktop shell the backend
// decodes TIFF, camera RAW, PNG and JPEG files and writes the stored PNG
// itself (`import_image`): a picked file goes by its path, a dropped one by
// its bytes, and the page only records the answer. BMP and WebP, and every
// format in a plain browser, are decoded by the web view, drawn on a canvas,
// encoded as PNG and written here. TIFF and RAW need the backend: in a plain
// browser they are refused with a line of their own. Sources go one at a
// time, so memory holds one decoded image at a time; a failed file becomes
// one error line and the next one follows. A file whose name is not an image
// format's (a PDF picked by mistake, a name without an extension) is refused
// with its own line before it is read, so no file the user chose goes
// unmentioned. A calibration read from a file that no microscope could give
// gets a note.

import type { ImportedImage } from '../project/types';
import { makeId } from '../project/model';
import { importImageFile, isDesktop, readLocalFile, storageService, type ImportedPictureInfo } from '../shell/services';
import { fileCalibrationNote } from './calibration';
import { imageFormatName, isImageFileName, isNativeImportFileName, isRawFileName, isTiffFileName } from './formats';
import { imageCacheKey, primeImageUrl } from './imageCache';

/**
 * One file to import: its name (without folders), its bytes on demand and,
 * for a file picked in the native dialog, its path (the backend then reads
 * the file itself).
 */
export interface ImageSource {
  name: string;
  read: () => Promise<ArrayBuffer | Uint8Array>;
  path?: string;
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
export const TIFF_DESKTOP_ONLY_TEXT = 'Los archivos TIFF solo se pueden abrir en la app de escritorio';
export const RAW_DESKTOP_ONLY_TEXT = 'Los archivos RAW solo se pueden abrir en la app de escritorio';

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
    return { name, path, read: () => readLocalFile(path) };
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

/**
 * Decodes a PNG, JPEG, BMP or WebP file with the web view's decoder onto a
 * canvas (the import's path for what the backend does not take, and for
 * every format in a plain browser).
 */
export async function decodeImageFile(name: string, bytes: ArrayBuffer | Uint8Array): Promise<HTMLCanvasElement> {
  if (isTiffFileName(name)) throw new Error(TIFF_DESKTOP_ONLY_TEXT);
  if (isRawFileName(name)) throw new Error(RAW_DESKTOP_ONLY_TEXT);
  return decodeWithBrowser(bytes);
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** An imported file's record and, when its calibration is doubtful, the note that says so. */
interface Imported {
  record: ImportedImage;
  note?: string;
}

/** The backend decodes and stores the file; the page keeps its description. */
async function importInBackend(root: string, projectId: string, id: string, source: ImageSource): Promise<Imported> {
  const info: ImportedPictureInfo = source.path
    ? await importImageFile(root, projectId, id, { path: source.path, name: source.name })
    : await importImageFile(root, projectId, id, { name: source.name, bytes: await source.read() });
  // The stored PNG is not read back here: the URL cache loads it when it is first shown.
  const record: ImportedImage = { id, name: source.name, width: info.width, height: info.height, format: info.format, bitDepth: info.bitDepth };
  if (info.channels !== undefined) record.channels = info.channels;
  if (info.channelNames && info.channelNames.length > 0) record.channelNames = info.channelNames;
  if (info.pixelSizeUm !== undefined && info.pixelSizeUm > 0) {
    record.pixelSizeUm = info.pixelSizeUm;
    const note = fileCalibrationNote(source.name, info.pixelSizeUm, record, info.pixelSizeFrom);
    if (note !== undefined) return { record, note };
  }
  return { record };
}

/** The web view decodes the file, the page encodes the PNG and writes it. */
async function importInPage(root: string, projectId: string, id: string, source: ImageSource): Promise<Imported> {
  const canvas = await decodeImageFile(source.name, await source.read());
  const { width, height } = canvas;
  let png: Blob;
  try {
    png = await canvasToBlob(canvas);
  } finally {
    // Give the canvas's pixel memory back before the next source.
    canvas.width = 0;
    canvas.height = 0;
  }
  await storageService.writeImage(root, projectId, id, new Uint8Array(await png.arrayBuffer()));
  // The first display needs no read: the cache gets the PNG just written.
  primeImageUrl(imageCacheKey(projectId, id), async () => ({ url: URL.createObjectURL(png), bytes: png.size }));
  return { record: { id, name: source.name, width, height, format: imageFormatName(source.name), bitDepth: 8 } };
}

async function importOne(root: string, projectId: string, source: ImageSource): Promise<Imported> {
  if (!isImageFileName(source.name)) throw new Error(UNSUPPORTED_TYPE_TEXT);
  const id = makeId('img_');
  if (isDesktop && isNativeImportFileName(source.name)) return importInBackend(root, projectId, id, source);
  // Refused before the file is read: only the backend decodes these.
  if (isTiffFileName(source.name)) throw new Error(TIFF_DESKTOP_ONLY_TEXT);
  if (isRawFileName(source.name)) throw new Error(RAW_DESKTOP_ONLY_TEXT);
  return importInPage(root, projectId, id, source);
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

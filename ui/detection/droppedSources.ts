// Files dropped on the window from the system's file manager, as image
// sources. Dropped folders are walked, sub-folders included, for the image
// files inside; the rest is left out. The drop's items must be read while
// the drop event is being handled, so `captureDrop` takes them at once and
// the slow walk happens afterwards.

import { isImageFileName } from '../images/formats';
import { sourcesFromFiles, type ImageSource } from '../images/importImages';

/** One dropped item: a folder to walk, or a plain file. */
export type DroppedItem = { kind: 'folder'; entry: FileSystemDirectoryEntry } | { kind: 'file'; file: File };

/** The drag carries files (not text or a link). */
export function dragHasFiles(dt: Pick<DataTransfer, 'types'> | null | undefined): boolean {
  if (!dt) return false;
  return Array.from(dt.types ?? []).includes('Files');
}

/**
 * What was dropped, read during the drop event. Without entry support the
 * drop's file list is taken as it is.
 */
export function captureDrop(dt: Pick<DataTransfer, 'items' | 'files'>): DroppedItem[] {
  const items = Array.from(dt.items ?? []).filter((item) => item.kind === 'file');
  if (items.length === 0) return Array.from(dt.files ?? []).map((file) => ({ kind: 'file', file }));
  const dropped: DroppedItem[] = [];
  for (const item of items) {
    const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
    if (entry?.isDirectory) {
      dropped.push({ kind: 'folder', entry: entry as FileSystemDirectoryEntry });
      continue;
    }
    const file = item.getAsFile();
    if (file) dropped.push({ kind: 'file', file });
  }
  return dropped;
}

const byName = new Intl.Collator('es', { numeric: true, sensitivity: 'base' });

/** Every entry of a folder: the reader answers in batches until an empty one. */
function readAllEntries(folder: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = folder.createReader();
  const all: FileSystemEntry[] = [];
  return new Promise((resolve, reject) => {
    const next = () =>
      reader.readEntries((batch) => {
        if (batch.length === 0) {
          resolve(all);
          return;
        }
        all.push(...batch);
        next();
      }, reject);
    next();
  });
}

function entryFile(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

/**
 * The files of a folder and its sub-folders, each folder in natural name
 * order ("img2" before "img10"). Hidden entries (a leading dot, such as the
 * copies some systems leave beside every file) are skipped; a folder or
 * file that cannot be read is left out and reported on the console.
 */
export async function filesInFolder(folder: FileSystemDirectoryEntry): Promise<File[]> {
  let entries: FileSystemEntry[];
  try {
    entries = await readAllEntries(folder);
  } catch (err) {
    console.error(`No se pudo leer la carpeta ${folder.fullPath}:`, err);
    return [];
  }
  entries = entries.filter((e) => !e.name.startsWith('.')).sort((a, b) => byName.compare(a.name, b.name));
  const files: File[] = [];
  for (const entry of entries) {
    if (entry.isDirectory) {
      files.push(...(await filesInFolder(entry as FileSystemDirectoryEntry)));
    } else if (entry.isFile) {
      try {
        files.push(await entryFile(entry as FileSystemFileEntry));
      } catch (err) {
        console.error(`No se pudo leer el archivo ${entry.fullPath}:`, err);
      }
    }
  }
  return files;
}

/**
 * The image sources of a drop, folders walked, in drop order. Inside a
 * folder only image files count; a file dropped by itself is always a
 * source, so the import can say why it was refused.
 */
export async function sourcesFromDrop(dropped: readonly DroppedItem[]): Promise<ImageSource[]> {
  const files: File[] = [];
  for (const item of dropped) {
    if (item.kind === 'file') files.push(item.file);
    else files.push(...(await filesInFolder(item.entry)).filter((file) => isImageFileName(file.name)));
  }
  return sourcesFromFiles(files);
}

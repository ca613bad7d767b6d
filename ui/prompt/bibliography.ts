// The bibliography's PDF files: picking and checking them, storing them in
// the project through the document service, counting their pages, the
// object URLs of the viewer and the base64 text a model request carries.
// Functions that change the open project take a host, so that they never
// reach the store themselves.

import type { BibliographyDocument, Project } from '../project/types';
import { makeId } from '../project/model';
import { documentService, isDesktop, pickFiles, readLocalFile } from '../shell/services';

/** The open project as the bibliography functions see it. */
export interface ProjectHost {
  /** The project open now, or null. */
  project(): Project | null;
  /** The projects folder. */
  root(): string;
  /** Changes the open project as a whole value. */
  update(change: (project: Project) => Project): void;
}

/** A file to import: its name and a way to read its bytes. */
export interface PdfSource {
  name: string;
  read: () => Promise<ArrayBuffer | Uint8Array>;
}

export const PICK_PDFS_TITLE = 'Agregar documentos (PDF)';
/** The largest PDF the AI providers take: 30 MiB. */
export const MAX_PDF_BYTES = 31_457_280;
export const NOT_A_PDF = 'no es un PDF';
export const PDF_TOO_LARGE = 'supera los 30 MB que admiten los proveedores de IA';

export function isPdfName(name: string): boolean {
  return name.toLowerCase().endsWith('.pdf');
}

/** The message of a failure, whatever was thrown. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** Dropped or chosen browser files that are PDFs, as import sources. */
export function pdfSourcesFromFiles(files: Iterable<File> | ArrayLike<File>): PdfSource[] {
  return Array.from(files as ArrayLike<File>)
    .filter((f) => isPdfName(f.name) || f.type === 'application/pdf')
    .map((f) => ({ name: f.name, read: () => f.arrayBuffer() }));
}

/** The last component of a path, split at slashes and backslashes. */
export function lastPathComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

function pickInBrowser(): Promise<PdfSource[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = '.pdf,application/pdf';
    input.style.display = 'none';
    const finish = (sources: PdfSource[]) => {
      input.remove();
      resolve(sources);
    };
    input.addEventListener('change', () => finish(input.files ? pdfSourcesFromFiles(input.files) : []), { once: true });
    input.addEventListener('cancel', () => finish([]), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

/** Asks the user for PDF files; no source when the user cancels. */
export async function pickPdfFiles(): Promise<PdfSource[]> {
  if (!isDesktop) return pickInBrowser();
  const paths = await pickFiles({ title: PICK_PDFS_TITLE, extensions: ['pdf'], multiple: true });
  return paths.filter(isPdfName).map((path) => ({ name: lastPathComponent(path), read: () => readLocalFile(path) }));
}

function toBytes(data: ArrayBuffer | Uint8Array): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

function startsWithPdfMagic(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x25 && bytes[1] === 0x50 && bytes[2] === 0x44 && bytes[3] === 0x46;
}

/** Applies a change only while that project is still the open one. */
export function updateIfOpen(host: ProjectHost, projectId: string, change: (project: Project) => Project): void {
  if (host.project()?.id !== projectId) return;
  host.update((p) => (p.id === projectId ? change(p) : p));
}

/** Replaces one document of a project (if that project is still open) by the change applied to it. */
export function updateDocument(
  host: ProjectHost,
  projectId: string,
  docId: string,
  change: (doc: BibliographyDocument) => BibliographyDocument,
): void {
  updateIfOpen(host, projectId, (p) => ({ ...p, documents: (p.documents ?? []).map((d) => (d.id === docId ? change(d) : d)) }));
}

export interface ImportResult {
  added: number;
  errors: string[];
}

/**
 * Stores PDF files one after the other into the open project and appends
 * their records at once. A file that fails (read, checks, storing) is
 * reported as "name: message" and the others go on.
 */
export async function importPdfs(host: ProjectHost, sources: readonly PdfSource[], now: () => number = Date.now): Promise<ImportResult> {
  const project = host.project();
  if (!project) return { added: 0, errors: [] };
  const projectId = project.id;
  const root = host.root();
  const records: BibliographyDocument[] = [];
  const errors: string[] = [];
  for (const source of sources) {
    try {
      const bytes = toBytes(await source.read());
      if (!startsWithPdfMagic(bytes)) throw new Error(NOT_A_PDF);
      if (bytes.length > MAX_PDF_BYTES) throw new Error(PDF_TOO_LARGE);
      const id = makeId('doc_');
      await documentService.write(root, projectId, id, bytes);
      const record: BibliographyDocument = { id, name: source.name, sizeBytes: bytes.length, addedAt: now(), status: 'pending' };
      const pages = countPdfPages(bytes);
      if (pages !== undefined) record.pages = pages;
      records.push(record);
    } catch (err) {
      errors.push(`${source.name}: ${failureMessage(err)}`);
    }
  }
  if (records.length > 0) updateIfOpen(host, projectId, (p) => ({ ...p, documents: [...(p.documents ?? []), ...records] }));
  return { added: records.length, errors };
}

/** Removes a document: its stored file (failures ignored), its viewer URL and its record with everything read from it. */
export async function deleteDocument(host: ProjectHost, docId: string): Promise<void> {
  const project = host.project();
  if (!project) return;
  try {
    await documentService.remove(host.root(), project.id, docId);
  } catch {
    // The record goes even when the file could not be removed.
  }
  releasePdfUrl(project.id, docId);
  updateIfOpen(host, project.id, (p) => ({ ...p, documents: (p.documents ?? []).filter((d) => d.id !== docId) }));
}

const PAGE_OBJECT = /\/Type\s*\/Page(?![A-Za-z])/g;
const TREE_THEN_COUNT = /\/Type\s*\/Pages[\s\S]{0,300}?\/Count\s+(\d+)/g;
const COUNT_THEN_TREE = /\/Count\s+(\d+)[\s\S]{0,300}?\/Type\s*\/Pages(?![A-Za-z])/g;

/**
 * The page count of a PDF without parsing it: the larger of the number of
 * page objects and the largest page-tree count; none when both are 0.
 */
export function countPdfPages(bytes: Uint8Array): number | undefined {
  const text = new TextDecoder('latin1').decode(bytes);
  const objects = text.match(PAGE_OBJECT)?.length ?? 0;
  let tree = 0;
  for (const pattern of [TREE_THEN_COUNT, COUNT_THEN_TREE]) {
    for (const m of text.matchAll(pattern)) tree = Math.max(tree, Number(m[1]));
  }
  const count = Math.max(objects, tree);
  return count > 0 ? count : undefined;
}

const BASE64_CHUNK = 32768;

/** The standard base64 text of a blob's bytes. */
export async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const chunks: string[] = [];
  for (let at = 0; at < bytes.length; at += BASE64_CHUNK) {
    chunks.push(String.fromCharCode(...bytes.subarray(at, at + BASE64_CHUNK)));
  }
  return btoa(chunks.join(''));
}

// Object URLs of stored PDFs, pending or settled, by project and document.
const pdfUrlCache = new Map<string, Promise<string>>();

const urlKey = (projectId: string, docId: string) => `${projectId}/${docId}`;

/** The object URL of a stored PDF; callers of the same document share one read. A failed read is not kept. */
export function pdfUrl(root: string, projectId: string, docId: string): Promise<string> {
  const key = urlKey(projectId, docId);
  const cached = pdfUrlCache.get(key);
  if (cached) return cached;
  const pending = documentService.read(root, projectId, docId).then((blob) => URL.createObjectURL(blob));
  pdfUrlCache.set(key, pending);
  pending.catch(() => {
    if (pdfUrlCache.get(key) === pending) pdfUrlCache.delete(key);
  });
  return pending;
}

function release(key: string): void {
  const entry = pdfUrlCache.get(key);
  if (!entry) return;
  pdfUrlCache.delete(key);
  entry.then(
    (url) => URL.revokeObjectURL(url),
    () => undefined,
  );
}

/** Forgets a document's URL and revokes it once its read has settled. */
export function releasePdfUrl(projectId: string, docId: string): void {
  release(urlKey(projectId, docId));
}

/** Releases every URL of a project (when it closes). */
export function releaseProjectPdfUrls(projectId: string): void {
  const prefix = `${projectId}/`;
  for (const key of [...pdfUrlCache.keys()]) if (key.startsWith(prefix)) release(key);
}

/** How many PDF URLs are held (for tests). */
export function pdfUrlCount(): number {
  return pdfUrlCache.size;
}

const MB_FORMAT = new Intl.NumberFormat('es-AR', { maximumFractionDigits: 1 });

/** "900 bytes" → "1 KB"; "1572864 bytes" → "1,5 MB". */
export function formatDocSize(bytes: number): string {
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${MB_FORMAT.format(bytes / 1_048_576)} MB`;
}

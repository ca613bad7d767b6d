// Platform services: every operation calls a backend command inside the
// desktop shell and, in a plain browser, falls back to browser storage (or a
// direct request). The branch is chosen once, when the page loads.

import { createStore, del, get, getMany, keys, set, type UseStore } from 'idb-keyval';
import { dialog, invoke, invokeForBlob, listen, setWindowTheme, shellPresent } from './bridge';

/** True inside the desktop shell; fixed for the life of the page. */
export const isDesktop: boolean = shellPresent();

/** Percent-encoding of every "x-" header value of the byte-form commands. */
export function encodeHeaderValue(value: string): string {
  return encodeURIComponent(value);
}

export const PROJECT_EXTENSION = 'kelpa';
export const BROWSER_PROJECTS_DIR = 'navegador://Quorvel';

const DESKTOP_ONLY_LOCAL_MODEL = 'El modelo local solo funciona en la app de escritorio';

// Browser stores: one database per kind, opened without a version (the
// object store is made when the database is first created), connection
// reused and reopened after it closes.
let projectsDb: UseStore | undefined;
let imagesDb: UseStore | undefined;
let docsDb: UseStore | undefined;
const projectsStore = () => (projectsDb ??= createStore('tallyra-projects', 'projects'));
const imagesStore = () => (imagesDb ??= createStore('tallyra-images', 'images'));
const docsStore = () => (docsDb ??= createStore('tallyra-docs', 'docs'));

function toBytes(data: ArrayBuffer | Uint8Array): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

function headers(values: Record<string, string>): { headers: Record<string, string> } {
  const encoded: Record<string, string> = {};
  for (const [name, value] of Object.entries(values)) encoded[name] = encodeHeaderValue(value);
  return { headers: encoded };
}

/** Deletes every key of a store that begins with the prefix, all at once. */
async function deleteByPrefix(store: UseStore, prefix: string): Promise<void> {
  const all = await keys(store);
  const results = await Promise.allSettled(
    all.filter((k) => typeof k === 'string' && k.startsWith(prefix)).map((k) => del(k, store)),
  );
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) throw failed.reason;
}

export const storageService = {
  async defaultProjectsDir(): Promise<string> {
    if (isDesktop) return invoke<string>('default_projects_dir');
    return BROWSER_PROJECTS_DIR;
  },

  async listProjects(root: string): Promise<Record<string, unknown>[]> {
    if (isDesktop) return invoke<Record<string, unknown>[]>('list_projects', { root });
    const ids = (await keys(projectsStore())).slice().sort((a, b) => (String(a) < String(b) ? -1 : String(a) > String(b) ? 1 : 0));
    const records = await getMany<Record<string, unknown>>(ids, projectsStore());
    return records.filter((r) => r !== undefined);
  },

  async readProject(root: string, id: string): Promise<Record<string, unknown>> {
    if (isDesktop) return invoke<Record<string, unknown>>('read_project', { root, id });
    const record = await get<Record<string, unknown>>(id, projectsStore());
    if (record === undefined) throw 'No se pudo abrir el proyecto';
    return record;
  },

  async writeProject(root: string, id: string, data: unknown): Promise<void> {
    if (isDesktop) {
      await invoke<null>('write_project', { root, id, data });
      return;
    }
    await set(id, data, projectsStore());
  },

  async writeContext(root: string, id: string, text: string): Promise<string | null> {
    if (isDesktop) return invoke<string>('write_context', { root, id, text });
    return null;
  },

  async deleteProject(root: string, id: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('delete_project', { root, id });
      return;
    }
    await del(id, projectsStore());
    // The desktop removes the whole folder; here the project's images and
    // documents go too, so nothing of it stays behind.
    const results = await Promise.allSettled([
      deleteByPrefix(imagesStore(), `${id}/`),
      deleteByPrefix(docsStore(), `${id}/`),
    ]);
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) throw failed.reason;
  },

  async writeImage(root: string, project: string, image: string, bytes: ArrayBuffer | Uint8Array): Promise<void> {
    if (isDesktop) {
      await invoke<null>('write_image', toBytes(bytes), headers({ 'x-root': root, 'x-project': project, 'x-image': image }));
      return;
    }
    await set(`${project}/${image}`, new Blob([toBytes(bytes) as Uint8Array<ArrayBuffer>], { type: 'image/png' }), imagesStore());
  },

  /**
   * A JPEG for the AI made by the backend from a stored picture (`spec`:
   * which part and how large; `display`: the display adjustment's tables,
   * or null), answered once made as a reference that stands for its Base64
   * text: the backend keeps the image and puts it in a provider request
   * that carries the reference where the text goes. `ahead`: nobody waits
   * for it yet (made below the page's priority). Undefined outside the
   * shell, where the page makes the image.
   */
  requestImage(root: string, project: string, image: string, spec: unknown, display: unknown, ahead: boolean): Promise<string> | undefined {
    return isDesktop ? invoke<string>('request_image', { root, project, image, spec, display, hold: true, ahead }) : undefined;
  },

  /** Lets the backend drop the images for the AI still queued and the pictures it keeps decoded (a run has ended). */
  dropRequestImages(): void {
    if (isDesktop) invoke<null>('drop_request_images').catch(() => undefined);
  },

  async readImage(root: string, project: string, image: string): Promise<Blob> {
    if (isDesktop) {
      return invoke<Blob>('read_image', { root, project, image }, { blobType: 'image/png' });
    }
    const blob = await get<Blob>(`${project}/${image}`, imagesStore());
    if (blob === undefined) throw 'No se encontró la imagen';
    return blob;
  },

  /**
   * A small PNG of a stored image for thumbnails, made by the backend; in a
   * plain browser, where nothing makes one, the stored image itself.
   */
  async readThumbnail(root: string, project: string, image: string): Promise<Blob> {
    if (isDesktop) {
      return invoke<Blob>('read_thumbnail', { root, project, image }, { blobType: 'image/png' });
    }
    return this.readImage(root, project, image);
  },

  /**
   * A display version of a stored image, at most `side` pixels on its
   * longer side (the stored PNG itself when it is no larger), made by the
   * backend; in a plain browser the stored image itself.
   */
  async readDisplayImage(root: string, project: string, image: string, side: number): Promise<Blob> {
    if (isDesktop) {
      return invokeForBlob('read_thumbnail', { root, project, image, side }, 'image/png');
    }
    return this.readImage(root, project, image);
  },

  async deleteImage(root: string, project: string, image: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('delete_image', { root, project, image });
      return;
    }
    await del(`${project}/${image}`, imagesStore());
  },

  async copyImage(root: string, fromProject: string, fromImage: string, toProject: string, toImage: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('copy_image', { root, fromProject, fromImage, toProject, toImage });
      return;
    }
    const blob = await get<Blob>(`${fromProject}/${fromImage}`, imagesStore());
    if (blob !== undefined) await set(`${toProject}/${toImage}`, blob, imagesStore());
  },

  /** Desktop only: callers test isDesktop first and refuse themselves. */
  async exportProject(root: string, id: string, dest: string): Promise<void> {
    await invoke<null>('export_project', { root, id, dest });
  },

  /** Desktop only: callers test isDesktop first and refuse themselves. */
  async importProject(root: string, src: string, newId: string): Promise<Record<string, unknown>> {
    return invoke<Record<string, unknown>>('import_project', { root, src, newId });
  },
};

export const documentService = {
  async write(root: string, project: string, doc: string, bytes: ArrayBuffer | Uint8Array): Promise<void> {
    if (isDesktop) {
      await invoke<null>('write_doc', toBytes(bytes), headers({ 'x-root': root, 'x-project': project, 'x-doc': doc }));
      return;
    }
    await set(`${project}/${doc}`, new Blob([toBytes(bytes) as Uint8Array<ArrayBuffer>], { type: 'application/pdf' }), docsStore());
  },

  async read(root: string, project: string, doc: string): Promise<Blob> {
    if (isDesktop) {
      const data = await invoke<ArrayBuffer>('read_doc', { root, project, doc });
      return new Blob([data], { type: 'application/pdf' });
    }
    const blob = await get<Blob>(`${project}/${doc}`, docsStore());
    if (blob === undefined) throw 'No se encontró el documento';
    return blob;
  },

  async remove(root: string, project: string, doc: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('delete_doc', { root, project, doc });
      return;
    }
    await del(`${project}/${doc}`, docsStore());
  },
};

// Browser mode has no credential store: keys live in this map for the life
// of the page and are never written to browser storage.
const browserKeys = new Map<string, string>();

export const keyService = {
  async set(provider: string, key: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('set_api_key', { provider, key });
      return;
    }
    browserKeys.set(provider, key.trim());
  },

  async has(provider: string): Promise<boolean> {
    if (isDesktop) return invoke<boolean>('has_api_key', { provider });
    return (browserKeys.get(provider) ?? '') !== '';
  },

  async remove(provider: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('delete_api_key', { provider });
      return;
    }
    browserKeys.delete(provider);
  },
};

export interface ProviderRequestArgs {
  provider: string;
  method: string;
  path: string;
  body: unknown;
  keyOverride: string | null;
  /** With it, the backend tells each wait before a retry (`listenProviderRetries`). */
  requestId?: string;
}

/** Desktop only: one request through the backend's provider proxy. */
export function providerRequestCommand(args: ProviderRequestArgs): Promise<unknown> {
  return invoke<unknown>('provider_request', { ...args });
}

/** A provider call of the page that waits before trying again. */
export interface ProviderRetryNotice {
  requestId: string;
  /** The retry's number, from 1. */
  retry: number;
  delayMs: number;
  /** The provider's status that caused it (429: rate limit). */
  status: number;
}

/** Desktop only: listens for the waits before retries; resolves with the function that stops listening. */
export function listenProviderRetries(handler: (notice: ProviderRetryNotice) => void): Promise<() => void> {
  return listen<ProviderRetryNotice>('provider-retry', handler);
}

/** Browser mode only: the key held for a direct provider request. */
export function browserKeyFor(provider: string): string | undefined {
  const key = browserKeys.get(provider);
  return key ? key : undefined;
}

export interface ApiResponse {
  status: number;
  body: string;
}

/** A failure of the account transport; `offline` when the server was not reached. */
export class AccountTransportError extends Error {
  readonly offline: boolean;

  constructor(message: string, offline: boolean) {
    super(message);
    this.name = 'AccountTransportError';
    this.offline = offline;
  }
}

const CODE_PREFIX = /^[A-Z_]+: /;
let browserRefreshToken: string | null = null;

export const accountService = {
  async request(base: string, method: string, path: string, body?: unknown, bearer?: string | null): Promise<ApiResponse> {
    if (isDesktop) {
      try {
        return await invoke<ApiResponse>('account_request', {
          base,
          method,
          path,
          body: body === undefined || body === null ? null : JSON.stringify(body),
          bearer: bearer ?? null,
        });
      } catch (err) {
        const text = err instanceof Error ? err.message : String(err);
        const offline = text.startsWith('OFFLINE:') || text.startsWith('TIMEOUT:');
        throw new AccountTransportError(text.replace(CODE_PREFIX, ''), offline);
      }
    }
    const hdrs: Record<string, string> = {};
    if (body !== undefined && body !== null) hdrs['Content-Type'] = 'application/json';
    if (bearer) hdrs.Authorization = `Bearer ${bearer}`;
    try {
      const reply = await fetch(base.replace(/\/+$/, '') + path, {
        method,
        headers: hdrs,
        body: body === undefined || body === null ? undefined : JSON.stringify(body),
      });
      return { status: reply.status, body: await reply.text() };
    } catch {
      throw new AccountTransportError('No se pudo conectar con el servidor de cuentas', true);
    }
  },

  async getToken(): Promise<string | null> {
    if (isDesktop) return invoke<string | null>('account_token_get');
    return browserRefreshToken;
  },

  async setToken(token: string): Promise<void> {
    if (isDesktop) {
      await invoke<null>('account_token_set', { token });
      return;
    }
    browserRefreshToken = token;
  },

  async deleteToken(): Promise<void> {
    if (isDesktop) {
      await invoke<null>('account_token_delete');
      return;
    }
    browserRefreshToken = null;
  },
};

/** The bytes of a file the user picked in the native open dialog (desktop only). */
export async function readLocalFile(path: string): Promise<ArrayBuffer> {
  return invoke<ArrayBuffer>('read_local_file', { path });
}

/** What the backend answers for an imported picture: the stored PNG's size and what the file said. */
export interface ImportedPictureInfo {
  width: number;
  height: number;
  format: 'tif' | 'jpg' | 'png' | 'raw';
  bitDepth: number;
  /** Size of the stored PNG in bytes. */
  bytes: number;
  /** TIFF only. */
  channels?: number;
  /** TIFF only, when the file names several channels. */
  channelNames?: string[];
  /** TIFF only, when the file is calibrated. */
  pixelSizeUm?: number;
  /** Where `pixelSizeUm` was read. */
  pixelSizeFrom?: { kind: 'ome' } | { kind: 'imagej' } | { kind: 'resolution'; unit: 'cm' | 'inch'; perUnit: number };
}

/** Where the picture comes from: a path the backend reads, or the bytes of a file without one. */
export type ImportedPictureSource = { path: string; name?: string } | { name: string; bytes: ArrayBuffer | Uint8Array };

/**
 * Decodes a TIFF, camera-RAW, PNG or JPEG file in the backend and stores it
 * as image `image` of the project (desktop only; the import decides).
 */
export async function importImageFile(root: string, project: string, image: string, source: ImportedPictureSource): Promise<ImportedPictureInfo> {
  const values: Record<string, string> = { 'x-root': root, 'x-project': project, 'x-image': image };
  if (source.name !== undefined) values['x-name'] = source.name;
  if ('path' in source) {
    values['x-path'] = source.path;
    return invoke<ImportedPictureInfo>('import_image', new Uint8Array(0), headers(values));
  }
  return invoke<ImportedPictureInfo>('import_image', toBytes(source.bytes), headers(values));
}

/** The Cellpose version that the interpreter reports (desktop only). */
export async function checkLocalModel(python: string): Promise<string> {
  if (!isDesktop) throw DESKTOP_ONLY_LOCAL_MODEL;
  return invoke<string>('cellpose_check', { python });
}

export interface CellBox {
  x: number;
  y: number;
  w: number;
  h: number;
  area: number;
}

export interface Segmentation {
  width: number;
  height: number;
  cells: CellBox[];
}

export interface SegmentationSettings {
  python: string;
  model: string;
  diameter: number;
  useGpu: boolean;
}

/** Runs Cellpose on one PNG image (desktop only). */
export async function segmentLocally(pngBytes: ArrayBuffer | Uint8Array, settings: SegmentationSettings): Promise<Segmentation> {
  if (!isDesktop) throw DESKTOP_ONLY_LOCAL_MODEL;
  return invoke<Segmentation>(
    'cellpose_segment',
    toBytes(pngBytes),
    headers({
      'x-python': settings.python,
      'x-model': settings.model,
      'x-diameter': String(settings.diameter),
      'x-gpu': settings.useGpu ? '1' : '0',
    }),
  );
}

// Google sign-in: the build's OAuth client (VITE_GOOGLE_CLIENT_ID, with its
// VITE_GOOGLE_CLIENT_SECRET when the client has one). A build without a
// client id offers no Google sign-in.
const GOOGLE_CLIENT_ID: string = import.meta.env.VITE_GOOGLE_CLIENT_ID ?? '';
const GOOGLE_CLIENT_SECRET: string = import.meta.env.VITE_GOOGLE_CLIENT_SECRET ?? '';
/** True only in the desktop shell of a build that sets a Google client id. */
export const googleSignInEnabled: boolean = isDesktop && GOOGLE_CLIENT_ID.trim() !== '';
export const GOOGLE_NOT_CONFIGURED_TEXT =
  'Falta configurar el cliente OAuth de Google: definí VITE_GOOGLE_CLIENT_ID al compilar la interfaz.';
/** The failure of a Google sign-in that the user called off. */
export const GOOGLE_CANCELLED = 'CANCELLED';

export interface GoogleProfile {
  email: string;
  name: string;
  picture?: string | null;
  id_token?: string | null;
}

/**
 * Opens Google's consent page in the system browser and waits for the
 * profile. Fails with "CANCELLED" when the user calls it off; other failures
 * carry their text without its code.
 */
export async function startGoogleSignIn(): Promise<GoogleProfile> {
  if (!isDesktop) throw new Error('El inicio con Google solo funciona en la app de escritorio');
  try {
    return await invoke<GoogleProfile>('google_oauth_start', { clientId: GOOGLE_CLIENT_ID, clientSecret: GOOGLE_CLIENT_SECRET });
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (text.startsWith('CANCELLED')) throw new Error(GOOGLE_CANCELLED);
    if (text.startsWith('NOT_CONFIGURED')) throw new Error(GOOGLE_NOT_CONFIGURED_TEXT);
    throw new Error(text.replace(CODE_PREFIX, ''));
  }
}

/** Ends a pending Google sign-in with "CANCELLED"; nothing outside the desktop shell. */
export async function cancelGoogleSignIn(): Promise<void> {
  if (isDesktop) await invoke<null>('google_oauth_cancel');
}

export interface PickFilesOptions {
  title: string;
  extensions: string[];
  multiple?: boolean;
}

/** Native open dialog; an empty list when cancelled. */
export async function pickFiles({ title, extensions, multiple = false }: PickFilesOptions): Promise<string[]> {
  const chosen = await dialog.open({ title, multiple, filters: [{ name: 'Archivos', extensions }] });
  if (chosen === null || chosen === undefined) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

/** Native folder dialog; null when cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const chosen = await dialog.open({ title, directory: true });
  return typeof chosen === 'string' ? chosen : null;
}

/** The folder last saved into for each kind of file (by extension), kept across runs. */
export const SAVE_FOLDERS_KEY = 'pelmo.saveFolders';

function saveFolders(): Record<string, string> {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(SAVE_FOLDERS_KEY) ?? '{}');
    return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, string>) : {};
  } catch {
    return {};
  }
}

/** The folder of a chosen path, or null for a bare name. */
function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return null;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

/** `name` inside the folder last used for `extension` files; the bare name when none is known (the shell then opens the documents folder). */
export function savePathFor(name: string, extension: string): string {
  const folder = saveFolders()[extension.toLowerCase()];
  if (typeof folder !== 'string' || folder === '') return name;
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith(separator) ? `${folder}${name}` : `${folder}${separator}${name}`;
}

function rememberSaveFolder(extension: string, path: string): void {
  const folder = folderOf(path);
  if (folder === null) return;
  try {
    localStorage.setItem(SAVE_FOLDERS_KEY, JSON.stringify({ ...saveFolders(), [extension.toLowerCase()]: folder }));
  } catch {
    /* storage refused: the next dialog opens in the documents folder */
  }
}

/**
 * The native save dialog titled `title`, in the folder last used for this
 * kind of file, with one filter; the chosen path (the shell adds the
 * extension to a name typed without it), or null when cancelled.
 */
async function askSavePath(title: string, defaultName: string, filterName: string, extension: string): Promise<string | null> {
  const path = await dialog.save({ title, defaultPath: savePathFor(defaultName, extension), filters: [{ name: filterName, extensions: [extension] }] });
  if (typeof path !== 'string' || path === '') return null;
  rememberSaveFolder(extension, path);
  return path;
}

/** Saves bytes under a name the user chooses, in a dialog titled `title`; false when cancelled. */
export async function saveFileAs(defaultName: string, bytes: ArrayBuffer | Uint8Array, extension: string, mime: string, title: string): Promise<boolean> {
  if (isDesktop) {
    const path = await askSavePath(title, defaultName, extension.toUpperCase(), extension);
    if (path === null) return false;
    await invoke<null>('write_file', toBytes(bytes), headers({ 'x-path': path }));
    return true;
  }
  const url = URL.createObjectURL(new Blob([toBytes(bytes) as Uint8Array<ArrayBuffer>], { type: mime }));
  const link = document.createElement('a');
  link.href = url;
  link.download = defaultName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
  return true;
}

/** Native save dialog for an export, titled `title`; the chosen path, or null when cancelled. */
export function pickSavePath(defaultName: string, extension: string, title: string): Promise<string | null> {
  return askSavePath(title, defaultName, extension.toUpperCase(), extension);
}

/**
 * A piece of the PNG of figure `figure` of an export: its bytes from
 * `offset`, of `total`. The backend keeps the figure for saveFigures.
 */
export async function sendFigurePiece(figure: string, piece: Uint8Array, offset: number, total: number): Promise<void> {
  await invoke<null>('stage_figure', piece, headers({ 'x-figure': figure, 'x-offset': String(offset), 'x-total': String(total) }));
}

/** Writes the sent figures to `path`: one PNG, or a ZIP of them named as given. */
export async function saveFigures(path: string, figures: readonly { id: string; name: string }[], zip: boolean): Promise<void> {
  await invoke<null>('save_figures', { path, figures, zip });
}

/** Drops sent figures that will not be saved. */
export async function discardFigures(ids: readonly string[]): Promise<void> {
  await invoke<null>('discard_figures', { ids });
}

/** Native save dialog for a project archive, titled `title`; null when cancelled. */
export function pickProjectArchivePath(defaultName: string, extension: string, title: string): Promise<string | null> {
  return askSavePath(title, defaultName, 'Proyecto Quorvel', extension);
}

/** Tells the desktop window the page's theme (its setting and the theme shown); nothing in a plain browser. */
export async function tellWindowTheme(setting: string, shown: 'dark' | 'light'): Promise<void> {
  if (isDesktop) await setWindowTheme(setting, shown);
}

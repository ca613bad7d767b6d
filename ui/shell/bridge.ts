// The shell's page-side interface: the one typed command-call function, the
// backend events, native dialogs, the URL opener, process restart and the
// application version. Nothing else talks to the shell directly.

import type { CommandFetchReply, CommandFetchRequest } from './commandFetch.worker';

/** The program's backend commands. */
export type CommandName =
  | 'app_exit'
  | 'cellpose_segment'
  | 'cellpose_check'
  | 'decode_raw'
  | 'import_image'
  | 'stage_figure'
  | 'save_figures'
  | 'discard_figures'
  | 'google_oauth_cancel'
  | 'google_oauth_start'
  | 'account_token_delete'
  | 'account_token_set'
  | 'account_token_get'
  | 'account_request'
  | 'provider_request'
  | 'delete_api_key'
  | 'has_api_key'
  | 'set_api_key'
  | 'delete_doc'
  | 'read_doc'
  | 'write_doc'
  | 'read_local_file'
  | 'write_file'
  | 'import_project'
  | 'export_project'
  | 'copy_image'
  | 'delete_image'
  | 'read_image'
  | 'read_thumbnail'
  | 'request_image'
  | 'drop_request_images'
  | 'write_image'
  | 'delete_project'
  | 'write_context'
  | 'write_project'
  | 'read_project'
  | 'list_projects'
  | 'default_projects_dir';

/** The shell's own services, routed by the shell and never by the dispatcher. */
export type ShellServiceName =
  | 'plugin:dialog|open'
  | 'plugin:dialog|save'
  | 'plugin:opener|open_url'
  | 'plugin:opener|reveal_item_in_dir'
  | 'plugin:process|restart'
  | 'plugin:app|version'
  | 'plugin:window|theme'
  | `plugin:updater|${string}`;

interface ShellInternals {
  readonly platform: string;
  readonly ipc: string;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __QUORVEL_INTERNALS__?: ShellInternals;
  }
}

function internals(): ShellInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORVEL_INTERNALS__;
}

/** True inside the desktop shell: its internals object is present. */
export function shellPresent(): boolean {
  return internals() !== undefined;
}

export interface InvokeOptions {
  /** "x-" headers of byte-form commands; values already percent-encoded. */
  headers?: Record<string, string>;
  /**
   * A byte answer comes as a Blob of this type rather than an ArrayBuffer:
   * the web view keeps the bytes where they arrived, so a large picture is
   * not copied again on the page's main thread to make a Blob of it.
   */
  blobType?: string;
}

export type CommandArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** The fetch used for command calls (tests replace it). */
let transport: typeof fetch = (input, init) => fetch(input, init);

export function setTransportForTests(fn: typeof fetch): void {
  transport = fn;
}

async function call<T>(name: string, args: CommandArgs = {}, options: InvokeOptions = {}): Promise<T> {
  const shell = internals();
  if (!shell) throw new Error('La app de escritorio no está disponible');
  const bytes = args instanceof Uint8Array || args instanceof ArrayBuffer;
  const headers: Record<string, string> = {
    'content-type': bytes ? 'application/octet-stream' : 'application/json',
    ...(options.headers ?? {}),
  };
  const body: BodyInit = bytes
    ? (args instanceof Uint8Array ? (args as Uint8Array<ArrayBuffer>) : args)
    : JSON.stringify(args);
  let response: Response;
  try {
    response = await transport(shell.ipc + encodeURIComponent(name), { method: 'POST', headers, body });
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
  if (!response.ok) throw await response.text();
  const type = response.headers.get('content-type') ?? '';
  if (type.startsWith('application/json')) return (await response.json()) as T;
  if (options.blobType !== undefined) {
    const blob = await response.blob();
    // A slice only relabels the bytes.
    return blob.slice(0, blob.size, options.blobType) as T;
  }
  return (await response.arrayBuffer()) as T;
}

/** A command call as another thread (a Worker) makes it itself: where, and what it sends. */
export interface CommandRequest {
  url: string;
  init: { method: 'POST'; headers: Record<string, string>; body: string };
}

/**
 * Describes a call of a command with JSON arguments for a Worker to make,
 * so a large answer (a stored picture) reaches the worker without being
 * turned into a Blob on the page's main thread; undefined outside the shell.
 */
export function commandRequest(name: CommandName, args: Record<string, unknown>): CommandRequest | undefined {
  const shell = internals();
  if (!shell) return undefined;
  return {
    url: new URL(shell.ipc + encodeURIComponent(name), globalThis.location?.href).href,
    init: { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args) },
  };
}

interface FetchWorker {
  worker: Worker;
  next: number;
  waiting: Map<number, { resolve: (blob: Blob) => void; reject: (reason: unknown) => void }>;
}

let fetchWorker: FetchWorker | null | undefined;

/** The worker that makes byte-answer calls, started on first use; null where the web view has none. */
function commandFetchWorker(): FetchWorker | null {
  if (fetchWorker !== undefined) return fetchWorker;
  fetchWorker = null;
  if (typeof Worker === 'undefined') return null;
  try {
    const worker = new Worker(new URL('./commandFetch.worker.ts', import.meta.url), { type: 'module', name: 'lecturas' });
    const made: FetchWorker = { worker, next: 0, waiting: new Map() };
    worker.onmessage = (event: MessageEvent<CommandFetchReply>) => {
      const reply = event.data;
      const waiter = made.waiting.get(reply.id);
      if (!waiter) return;
      made.waiting.delete(reply.id);
      if ('blob' in reply) waiter.resolve(reply.blob);
      else if ('error' in reply) waiter.reject(reply.error);
      else {
        waiter.reject(reply.unreachable);
        stop();
      }
    };
    // A worker that cannot run or reach the shell: its calls and all later ones go the page's way.
    const stop = () => {
      if (fetchWorker === made) fetchWorker = null;
      for (const waiter of made.waiting.values()) waiter.reject('La lectura en segundo plano no está disponible');
      made.waiting.clear();
      worker.terminate();
    };
    worker.onerror = stop;
    fetchWorker = made;
  } catch {
    fetchWorker = null;
  }
  return fetchWorker;
}

/**
 * Starts the worker that fetches large answers ahead of need, as a screen
 * about to read a picture does, so that its start does not fall on the
 * read; nothing outside the shell.
 */
export function warmCommandFetchWorker(): void {
  if (shellPresent()) commandFetchWorker();
}

/**
 * Calls a command with JSON arguments whose answer is bytes (a stored
 * picture) and resolves with them as a Blob of `blobType`. A Worker makes
 * the call, so the bytes become a Blob off the page's main thread; where
 * there is no worker, or it fails, the page makes the call itself.
 */
export function invokeForBlob(name: CommandName, args: Record<string, unknown>, blobType: string): Promise<Blob> {
  const request = commandRequest(name, args);
  const made = request ? commandFetchWorker() : null;
  if (!request || !made) return call<Blob>(name, args, { blobType });
  const id = ++made.next;
  return new Promise<Blob>((resolve, reject) => {
    made.waiting.set(id, { resolve, reject });
    made.worker.postMessage({ id, url: request.url, init: request.init, blobType } satisfies CommandFetchRequest);
  }).catch((err: unknown) => {
    if (fetchWorker === null) return call<Blob>(name, args, { blobType });
    throw err;
  });
}

/**
 * Calls a backend command. Resolves with its JSON answer, null, or an
 * ArrayBuffer for byte answers; rejects with the failure text (a string).
 */
export function invoke<T>(name: CommandName, args: CommandArgs = {}, options: InvokeOptions = {}): Promise<T> {
  return call<T>(name, args, options);
}

/** Listens for a backend event; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const listener = (e: Event) => {
    const detail = (e as CustomEvent<{ event: string; payload: T }>).detail;
    if (detail && detail.event === event) handler(detail.payload);
  };
  window.addEventListener('quorvel:event', listener);
  return () => window.removeEventListener('quorvel:event', listener);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Native dialogs: null (or an empty answer) when cancelled. */
export const dialog = {
  open(options: OpenDialogOptions): Promise<string | string[] | null> {
    return call('plugin:dialog|open', { ...options });
  },
  save(options: SaveDialogOptions): Promise<string | null> {
    return call('plugin:dialog|save', { ...options });
  },
};

/** Opens a mailto:, tel:, http: or https: address with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return call('plugin:opener|open_url', { url });
}

/** Shows a file in the file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return call('plugin:opener|reveal_item_in_dir', { path });
}

/** Restarts the program (without the close prompt). */
export function relaunch(): Promise<void> {
  return call('plugin:process|restart', {});
}

/**
 * The page's theme setting ("dark", "light" or "system") and the theme it
 * shows: the window paints that background behind the page, and from its
 * first frame at the next start.
 */
export function setWindowTheme(theme: string, shown: 'dark' | 'light'): Promise<void> {
  return call('plugin:window|theme', { theme, shown });
}

/** The application's version. */
export function getVersion(): Promise<string> {
  return call('plugin:app|version', {});
}

/** The shell's updater service. */
export function updaterCall<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return call(`plugin:updater|${operation}`, args);
}

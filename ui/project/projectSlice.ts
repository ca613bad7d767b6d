// The store's open project and its autosave: edits mark it dirty and are
// written after a pause (longer while a run is going), writes never overlap,
// a failed write is retried, and a project closed or replaced with unsaved
// edits keeps them (detached) until they are written, or until the project
// is opened again and takes them back. A kept copy is written only over the
// document it was made from, never over a later save. The journal and
// CONTEXTO.md join every save through the seams in storeHooks.ts; the other
// slices reach the autosave through the `Autosave` handle made here.

import type { SessionUser } from './accountTypes';
import { invoke, listen } from '../shell/bridge';
import { pluralize } from '../shell/format';
import { isDesktop, storageService } from '../shell/services';
import { writeContextFile } from './contextFile';
import { addJournalEntry, mergeWrittenJournal, newProject, readProject, summarizeProject } from './model';
import type { ReadReport } from './readProject';
import { saveHooks } from './storeHooks';
import type { ProjectSlice, SaveStatus, StoreGet, StoreSet } from './storeTypes';
import { errorText } from './toastSlice';
import type { Project, ProjectContext } from './types';

export const AUTOSAVE_DELAY_MS = 1200;
export const RUN_SAVE_DELAY_MS = 15000;
export const RESAVE_DELAY_MS = 800;
export const SAVE_RETRY_MS = 5000;
export const CLOSE_SAVE_LIMIT_MS = 6000;

const RUN_ACTIVE_OPEN = 'Hay un análisis en curso: pausalo antes de cambiar de proyecto';
const RUN_ACTIVE_CREATE = 'Hay un análisis en curso: pausalo antes de crear otro proyecto';

export function userName(user: SessionUser | null): string | undefined {
  return user?.name || user?.email || undefined;
}

/** What opening a project tells when its document had to be mended; none when nothing was. */
export function repairNotice(report: ReadReport): string | undefined {
  const parts: string[] = [];
  if (report.fixed > 0) parts.push(`se corrigieron ${pluralize(report.fixed, 'valor', 'valores')} con su valor por defecto`);
  if (report.dropped > 0) {
    parts.push(`se dejaron afuera ${pluralize(report.dropped, 'entrada que no se podía leer', 'entradas que no se podían leer')}`);
  }
  if (parts.length === 0) return undefined;
  return `El archivo del proyecto tenía datos dañados: ${parts.join(' y ')}. Revisá el proyecto antes de seguir.`;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function formatDateTime(ms: number): string {
  return new Date(ms).toLocaleString('es-AR');
}

function withContext(project: Project, context: ProjectContext | undefined): Project {
  if (context === undefined) {
    const { context: _dropped, ...rest } = project;
    void _dropped;
    return rest as Project;
  }
  return { ...project, context };
}

/** A project closed with unsaved edits, still to be written to its folder. */
export interface Detached {
  root: string;
  project: Project;
  /** The last saved copy, the base of its journal comparison. */
  base: Project | null;
  by: string | undefined;
  /** Its failure has already been shown. */
  failed: boolean;
  /** The last failure's text. */
  error?: string;
  /** How many writes of this project this store had seen land when the copy was kept (see `writesOf`). */
  replaces: number;
}

export const slot = (root: string, id: string) => `${root}\u0000${id}`;

/** The autosave as the other slices use it. */
export interface Autosave {
  /**
   * Before the open project is closed or replaced without a save: keeps
   * its unsaved edits so that the next save still writes them.
   */
  detachOpen(): void;
  /** Sets the last saved copy of the open project, the base of its journal comparison. */
  setLastSaved(doc: Project | null): void;
  /** Whether a save is waiting for its timer. */
  saveScheduled(): boolean;
  clearSaveTimer(): void;
  scheduleSave(ms: number): void;
  /** Runs one write after every write already in flight; writes never overlap. */
  serialized<T>(fn: () => Promise<T>): Promise<T>;
  waitForWrites(): Promise<void>;
  /** Writes the detached projects, then the open one; retries on failure. */
  runSave(): Promise<void>;
  /** Saves before the window closes or the page unloads. */
  installCloseListeners(): void;
  /** Closed projects with unsaved edits, by `slot`. */
  readonly detached: Map<string, Detached>;
  /**
   * Takes back the kept copy of a project being opened again: its edits
   * are newer than the disk, and from now on the open project carries them.
   */
  takeDetached(root: string, id: string): Detached | undefined;
  /** Counts a write (or the deletion) of a project's document that landed. */
  noteWritten(root: string, id: string): void;
  /** How many writes of the project's document this store has seen land: what is on disk changed when this did. */
  writesOf(root: string, id: string): number;
  /**
   * After a write of a project that is no longer open has landed: the copy
   * kept of it meanwhile (closed during the write) builds on what was
   * written, changed by `carry` to take in what the write changed.
   */
  rebaseKept(root: string, written: Project, carry: (kept: Project) => Project): void;
  /** Projects being deleted, by `slot`: none of their saves may land. */
  readonly deleting: Set<string>;
}

/** Writes of each project document that landed, by `slot`: a kept copy is written only over the one it replaces. */
interface WriteTally {
  writesOf(root: string, id: string): number;
  noteWritten(root: string, id: string): void;
}

function createWriteTally(): WriteTally {
  const landed = new Map<string, number>();
  const writesOf = (root: string, id: string) => landed.get(slot(root, id)) ?? 0;
  return {
    writesOf,
    noteWritten(root, id) {
      landed.set(slot(root, id), writesOf(root, id) + 1);
    },
  };
}

/** The one timer of the next save. */
interface SaveTimer {
  scheduled(): boolean;
  clear(): void;
  schedule(ms: number): void;
}

function createSaveTimer(get: StoreGet): SaveTimer {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    scheduled: () => timer !== null,
    clear,
    schedule(ms) {
      clear();
      timer = setTimeout(() => {
        timer = null;
        void get().saveNow();
      }, ms);
    },
  };
}

/** Writes one after another: none starts before every write already in flight has ended. */
interface WriteQueue {
  serialized<T>(fn: () => Promise<T>): Promise<T>;
  waitForWrites(): Promise<void>;
}

function createWriteQueue(): WriteQueue {
  let inFlight: Promise<void> | null = null;
  return {
    async serialized<T>(fn: () => Promise<T>): Promise<T> {
      while (inFlight) await inFlight;
      const run = fn();
      const done = run.then(
        () => undefined,
        () => undefined,
      );
      inFlight = done;
      void done.then(() => {
        if (inFlight === done) inFlight = null;
      });
      return run;
    },
    async waitForWrites(): Promise<void> {
      while (inFlight) await inFlight;
    },
  };
}

/** What every step of a save reads and changes, private to the store, outside the observable state. */
interface SaveContext {
  set: StoreSet;
  get: StoreGet;
  tally: WriteTally;
  timer: SaveTimer;
  /** Closed projects with unsaved edits, by `slot`. */
  detached: Map<string, Detached>;
  /** Projects being deleted, by `slot`: none of their saves may land. */
  deleting: Set<string>;
  /** The last saved copy of the open project, the base of its journal comparison. */
  lastSaved: Project | null;
  /** The open project object whose write is in flight. */
  savingObject: Project | null;
}

function keep(cx: SaveContext, root: string, project: Project, base: Project | null, by: string | undefined, failed: boolean, error?: string): void {
  cx.detached.set(slot(root, project.id), { root, project, base, by, failed, error, replaces: cx.tally.writesOf(root, project.id) });
}

/** The last saved copy when it is of `project`, else null. */
function savedBaseOf(cx: SaveContext, project: Project): Project | null {
  return cx.lastSaved && cx.lastSaved.id === project.id ? cx.lastSaved : null;
}

function rebaseKept(cx: SaveContext, root: string, written: Project, carry: (kept: Project) => Project): void {
  const later = cx.detached.get(slot(root, written.id));
  if (!later) return;
  later.base = written;
  later.replaces = cx.tally.writesOf(root, written.id);
  later.project = carry(later.project);
}

function putSummaryFirst(cx: SaveContext, doc: Project): void {
  const summary = summarizeProject(doc);
  cx.set((s) => ({ summaries: [summary, ...s.summaries.filter((x) => x.id !== doc.id)] }));
}

function showSaveFailure(cx: SaveContext, text: string): void {
  cx.get().toast(`No se pudo guardar el proyecto: ${text}. Se reintenta solo cada 5 segundos.`, 'error');
}

function detachOpen(cx: SaveContext): void {
  const s = cx.get();
  const project = s.project;
  if (!project || s.save.status === 'saved') return;
  // The write in flight holds exactly this object; its failure handling
  // keeps it if it does not land.
  if (s.save.status === 'saving' && project === cx.savingObject) return;
  cx.timer.clear();
  const failed = s.save.status === 'error';
  keep(cx, s.settings.projectsDir, project, savedBaseOf(cx, project), userName(s.user), failed, failed ? s.save.error : undefined);
  void Promise.resolve().then(() => cx.get().saveNow());
}

/** Writes a kept copy of a closed project; answers false when the write failed. */
async function writeDetached(cx: SaveContext, key: string, entry: Detached): Promise<boolean> {
  if (cx.tally.writesOf(entry.root, entry.project.id) !== entry.replaces) {
    // The disk holds a later save of this project: the kept copy is older
    // than what it would overwrite.
    if (cx.detached.get(key) === entry) cx.detached.delete(key);
    console.warn(`Se descartó una copia sin guardar de ${entry.project.id}: el disco tiene una versión posterior`);
    return true;
  }
  const time = Date.now();
  const context = entry.base
    ? (saveHooks.journalForSave(entry.base, entry.project, entry.by, time) ?? entry.project.context)
    : entry.project.context;
  const doc = withContext({ ...entry.project, updatedAt: time }, context);
  try {
    await storageService.writeProject(entry.root, doc.id, doc);
  } catch (err) {
    entry.error = errorText(err);
    if (!entry.failed) {
      entry.failed = true;
      showSaveFailure(cx, entry.error);
    }
    return false;
  }
  cx.tally.noteWritten(entry.root, doc.id);
  if (cx.detached.get(key) === entry) cx.detached.delete(key);
  writeContextFile(entry.root, doc);
  if (entry.root === cx.get().settings.projectsDir) putSummaryFirst(cx, doc);
  return true;
}

/** The document a save of the open project writes: stamped now, with the journal lines its changes since the last save yield. */
function documentToWrite(cx: SaveContext, project: Project, by: string | undefined): { doc: Project; addedLines: boolean } {
  const time = Date.now();
  let context = project.context;
  let addedLines = false;
  const base = savedBaseOf(cx, project);
  if (base) {
    const next = saveHooks.journalForSave(base, project, by, time);
    if (next && next !== project.context) {
      context = next;
      addedLines = true;
    }
  }
  return { doc: withContext({ ...project, updatedAt: time }, context), addedLines };
}

/**
 * A write of the open project failed: the open project shows the failure,
 * or, closed meanwhile, its edits are kept for the retry.
 */
function afterFailedWrite(cx: SaveContext, root: string, project: Project, by: string | undefined, previousStatus: SaveStatus, text: string): void {
  const cur = cx.get();
  if (cur.project && cur.project.id === project.id && cur.settings.projectsDir === root) {
    cx.set((st) => ({ save: { status: 'error', at: st.save.at, error: text } }));
    if (previousStatus !== 'error') showSaveFailure(cx, text);
  } else if (!cx.deleting.has(slot(root, project.id))) {
    // Closed while the write was failing: keep the edits for the retry.
    const key = slot(root, project.id);
    if (!cx.detached.has(key)) {
      keep(cx, root, project, savedBaseOf(cx, project), by, true, text);
      if (previousStatus !== 'error') showSaveFailure(cx, text);
    }
  }
}

/**
 * A write of `project` as `doc` landed: the open project becomes the saved
 * copy, or, changed during the write, takes its journal lines and is saved
 * again soon; closed during the write, its kept copy builds on `doc`.
 */
function afterWrite(cx: SaveContext, root: string, project: Project, doc: Project, addedLines: boolean): void {
  const cur = cx.get();
  const stillOpen = cur.project !== null && cur.project.id === project.id && cur.settings.projectsDir === root;
  if (stillOpen) {
    cx.lastSaved = doc;
    if (cur.project === project) {
      cx.set({ project: doc, save: { status: 'saved', at: doc.updatedAt } });
    } else {
      const changed = cur.project as Project;
      const merged = addedLines
        ? { ...changed, context: mergeWrittenJournal(doc.context, changed.context, project.context) }
        : changed;
      cx.set((st) => ({ project: merged, save: { status: 'dirty', at: doc.updatedAt, error: st.save.error } }));
      cx.timer.schedule(RESAVE_DELAY_MS);
    }
  } else {
    // Closed during the write: its detached copy now builds on this one.
    rebaseKept(cx, root, doc, (later) =>
      addedLines ? { ...later, context: mergeWrittenJournal(doc.context, later.context, project.context) } : later,
    );
  }
  if (root === cur.settings.projectsDir) putSummaryFirst(cx, doc);
}

/** Writes the open project when it has unsaved edits; answers false when the write failed. */
async function saveOpenProject(cx: SaveContext): Promise<boolean> {
  const s = cx.get();
  const project = s.project;
  if (!project || s.save.status === 'saved') return true;
  const root = s.settings.projectsDir;
  if (cx.deleting.has(slot(root, project.id))) return true;

  const by = userName(s.user);
  const { doc, addedLines } = documentToWrite(cx, project, by);
  const previousStatus = s.save.status;
  cx.set((st) => ({ save: { status: 'saving', at: st.save.at } }));
  cx.savingObject = project;
  try {
    await storageService.writeProject(root, project.id, doc);
  } catch (err) {
    cx.savingObject = null;
    afterFailedWrite(cx, root, project, by, previousStatus, errorText(err));
    return false;
  }
  cx.savingObject = null;
  cx.tally.noteWritten(root, project.id);
  writeContextFile(root, doc);
  afterWrite(cx, root, project, doc, addedLines);
  return true;
}

/** Writes the detached projects, then the open one; a failure retries the whole later. */
async function runSave(cx: SaveContext): Promise<void> {
  let ok = true;
  for (const [key, entry] of [...cx.detached]) {
    if (cx.deleting.has(key)) {
      cx.detached.delete(key);
      continue;
    }
    if (!(await writeDetached(cx, key, entry))) ok = false;
  }
  if (!(await saveOpenProject(cx))) ok = false;
  if (!ok) cx.timer.schedule(SAVE_RETRY_MS);
}

/** Saves when the window is asked to close, at most for `CLOSE_SAVE_LIMIT_MS`, then lets it close. */
async function saveThenExit(get: StoreGet): Promise<void> {
  let limit: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([
      get().saveNow(),
      new Promise<void>((resolve) => {
        limit = setTimeout(resolve, CLOSE_SAVE_LIMIT_MS);
      }),
    ]);
  } catch (err) {
    console.error(err);
  } finally {
    if (limit !== undefined) clearTimeout(limit);
  }
  try {
    await invoke<null>('app_exit');
  } catch (err) {
    console.error(err);
  }
}

function installCloseListeners(get: StoreGet): void {
  if (isDesktop) {
    void listen<null>('app-close-requested', () => {
      void saveThenExit(get);
    }).catch((err: unknown) => console.error(err));
  }
  window.addEventListener('beforeunload', () => {
    if (get().save.status === 'dirty') void get().saveNow();
  });
}

export function createAutosave(set: StoreSet, get: StoreGet): Autosave {
  const tally = createWriteTally();
  const timer = createSaveTimer(get);
  const queue = createWriteQueue();
  const cx: SaveContext = { set, get, tally, timer, detached: new Map(), deleting: new Set(), lastSaved: null, savingObject: null };
  return {
    detachOpen: () => detachOpen(cx),
    setLastSaved(doc) {
      cx.lastSaved = doc;
    },
    saveScheduled: timer.scheduled,
    clearSaveTimer: timer.clear,
    scheduleSave: timer.schedule,
    serialized: queue.serialized,
    waitForWrites: queue.waitForWrites,
    runSave: () => runSave(cx),
    installCloseListeners: () => installCloseListeners(get),
    detached: cx.detached,
    deleting: cx.deleting,
    takeDetached(root, id) {
      const key = slot(root, id);
      const entry = cx.detached.get(key);
      if (entry) cx.detached.delete(key);
      return entry;
    },
    noteWritten: tally.noteWritten,
    writesOf: tally.writesOf,
    rebaseKept: (root, written, carry) => rebaseKept(cx, root, written, carry),
  };
}

export function createProjectSlice(set: StoreSet, get: StoreGet, autosave: Autosave): ProjectSlice {
  const { clearSaveTimer, detachOpen, noteWritten, runSave, saveScheduled, scheduleSave, serialized, setLastSaved, takeDetached, writesOf } = autosave;
  return {
    project: null,
    save: { status: 'saved' },

    async openProject(id) {
      const s = get();
      if (s.project?.id === id) {
        set({ view: { kind: 'project', tab: s.view.kind === 'project' ? s.view.tab : 'training' } });
        return;
      }
      if (s.runner.active) {
        get().toast(RUN_ACTIVE_OPEN, 'error');
        return;
      }
      await get().saveNow();
      const root = get().settings.projectsDir;
      try {
        // A write of this project that lands while it is being read (a kept
        // copy's retry, a rename) makes it read again.
        let seen: number;
        let raw: unknown;
        let reads = 0;
        do {
          seen = writesOf(root, id);
          raw = await storageService.readProject(root, id);
        } while (writesOf(root, id) !== seen && ++reads < 5);
        const now = get();
        if (now.project?.id === id && now.settings.projectsDir === root) {
          // Opened meanwhile (a second request): the copy in memory is newer than the disk.
          set({ view: { kind: 'project', tab: now.view.kind === 'project' ? now.view.tab : 'training' } });
          return;
        }
        const recovered = isRecord(raw) && raw._recovered === true;
        const { project: read, report } = readProject(raw);
        detachOpen();
        // Edits kept from when it was closed, still unwritten, are newer than
        // the disk: the project opens with them and its saves carry them.
        const kept = takeDetached(root, id);
        const project = kept ? kept.project : read;
        setLastSaved(kept ? kept.base : read);
        set({
          project,
          save: kept
            ? { status: kept.failed ? 'error' : 'dirty', at: read.updatedAt, error: kept.failed ? kept.error : undefined }
            : { status: 'saved', at: project.updatedAt },
          view: { kind: 'project', tab: 'training' },
          focus: {},
        });
        if (kept && !saveScheduled()) scheduleSave(kept.failed ? SAVE_RETRY_MS : AUTOSAVE_DELAY_MS);
        // Replies of its last run that came after it was closed are counted now.
        get().settleLateUsage();
        writeContextFile(root, project);
        const notice = repairNotice(report);
        if (notice) get().toast(notice, 'error');
        if (recovered) {
          get().toast(
            `El archivo del proyecto estaba dañado: se abrió la copia de respaldo del ${formatDateTime(project.updatedAt)}. Revisá los últimos cambios.`,
            'error',
          );
          set((st) => ({ save: { ...st.save, status: 'dirty' } }));
          void get().saveNow();
        }
      } catch (err) {
        get().toast(errorText(err), 'error');
      }
    },

    async createProject(input) {
      // The open project takes the run's results: it may not be replaced while it runs.
      if (get().runner.active) throw RUN_ACTIVE_CREATE;
      // The project being left is written before another takes its place.
      await get().saveNow();
      const by = userName(get().user);
      const description = input.description.trim();
      const fresh = newProject(input);
      const project = addJournalEntry(
        fresh,
        description ? `Se creó el proyecto: ${description}` : 'Se creó el proyecto',
        by,
        fresh.createdAt,
      );
      const root = get().settings.projectsDir;
      await storageService.writeProject(root, project.id, project);
      noteWritten(root, project.id);
      detachOpen();
      setLastSaved(project);
      writeContextFile(root, project);
      set({
        project,
        save: { status: 'saved', at: project.updatedAt },
        view: { kind: 'project', tab: 'training' },
        focus: {},
      });
      void get().loadSummaries();
    },

    updateProject(fn) {
      const s = get();
      if (!s.project) return;
      const next = fn(s.project);
      if (next === s.project) return;
      set({ project: next, save: { ...s.save, status: 'dirty' } });
      if (s.runner.active) {
        if (!saveScheduled()) scheduleSave(RUN_SAVE_DELAY_MS);
      } else {
        scheduleSave(AUTOSAVE_DELAY_MS);
      }
    },

    saveNow() {
      clearSaveTimer();
      return serialized(runSave);
    },
  };
}

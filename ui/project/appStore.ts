// The global application store: who is signed in, the settings, the view,
// the project list and the open project with its autosave, API-key state,
// toasts and the one batch run. Screens read it through selectors and change
// it only through its actions.

import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { checkSession, readSession, signOut } from '../account/accounts';
import type { SessionUser } from '../account/types';
import { PROVIDER_IDS, type ProviderId } from '../providers/catalog';
import { listProviderModels, setModelFallbackListener } from '../providers/client';
import { toProviderError } from '../providers/errors';
import { pickModel } from '../providers/models';
import { invoke, listen } from '../shell/bridge';
import { setRecordsHost } from '../detection/recordsCore';
import {
  PROJECT_EXTENSION,
  documentService,
  isDesktop,
  keyService,
  pickFiles,
  pickProjectArchivePath,
  storageService,
} from '../shell/services';
import { writeContextFile } from './contextFile';
import {
  addJournalEntry,
  makeId,
  mergeWrittenJournal,
  newProject,
  projectContext,
  readProject,
  repairProject,
  summarizeProject,
  type NewProjectInput,
} from './model';
import { SETTINGS_KEY, loadSettings, type Settings } from './settings';
import { analysisRecordsHost, createRunnerSlice, type EngineLoader, type RunnerSlice } from './runnerSlice';
import { imageCacheHooks, saveHooks } from './storeHooks';
import type { ReadReport } from './readProject';
import type { Project, ProjectContext, ProjectSummary } from './types';
import { pluralize } from '../shell/format';

export type ProjectTab = 'training' | 'prompt' | 'analysis' | 'results' | 'documents' | 'context';

export type View = { kind: 'projects' } | { kind: 'project'; tab: ProjectTab } | { kind: 'settings'; from?: 'project' };

/** A one-shot navigation target, consumed by the next view. */
export interface Focus {
  analysisId?: string;
  imageId?: string;
  trainingImageId?: string;
  trainingView?: 'anotar' | 'ejemplos';
  batchView?: string;
  [key: string]: unknown;
}

export type SaveStatus = 'saved' | 'dirty' | 'saving' | 'error';

export interface SaveState {
  status: SaveStatus;
  /** Time of the last save. */
  at?: number;
  error?: string;
}

export type KeyStatus = 'unknown' | 'missing' | 'checking' | 'valid' | 'invalid' | 'offline';
export type ToastKind = 'info' | 'ok' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}

export type { RunnerState } from './runnerSlice';

export interface AppState extends RunnerSlice {
  ready: boolean;
  user: SessionUser | null;
  settings: Settings;
  view: View;
  focus: Focus;
  back?: { view: View; focus: Focus };
  summaries: ProjectSummary[];
  project: Project | null;
  save: SaveState;
  keyStatus: Record<ProviderId, KeyStatus>;
  keyError: Partial<Record<ProviderId, string>>;
  availableModels: Partial<Record<ProviderId, string[]>>;
  online: boolean;
  toasts: Toast[];

  init(): Promise<void>;
  setUser(user: SessionUser | null): void;
  logout(): void;
  setSettings(patch: Partial<Settings>): void;
  go(view: View, focus?: Focus): void;
  clearFocus(): void;
  loadSummaries(): Promise<void>;
  openProject(id: string): Promise<void>;
  createProject(input: NewProjectInput): Promise<void>;
  renameProject(id: string, name: string, description?: string): Promise<void>;
  duplicateProject(id: string): Promise<void>;
  deleteProject(id: string): Promise<void>;
  exportProject(id: string): Promise<void>;
  importProject(): Promise<void>;
  updateProject(fn: (project: Project) => Project): void;
  saveNow(): Promise<void>;
  refreshKeyStatus(provider?: ProviderId): Promise<void>;
  testKey(provider: ProviderId, key?: string): Promise<boolean>;
  toast(text: string, kind?: ToastKind, action?: ToastAction): void;
  dismissToast(id: string): void;
}

export type AppStore = UseBoundStore<StoreApi<AppState>>;

export const AUTOSAVE_DELAY_MS = 1200;
export const RUN_SAVE_DELAY_MS = 15000;
export const RESAVE_DELAY_MS = 800;
export const SAVE_RETRY_MS = 5000;
export const CLOSE_SAVE_LIMIT_MS = 6000;
export const MAX_TOASTS = 4;

const RUN_ACTIVE_LOGOUT = 'Hay un análisis en curso: pausalo antes de cerrar sesión';
const RUN_ACTIVE_OPEN = 'Hay un análisis en curso: pausalo antes de cambiar de proyecto';
const RUN_ACTIVE_DELETE = 'Hay un análisis en curso en este proyecto: pausalo antes de eliminarlo';
const RUN_ACTIVE_CREATE = 'Hay un análisis en curso: pausalo antes de crear otro proyecto';

/** A failure as shown to the user: backend texts unchanged, errors as "Type: message". */
export function errorText(err: unknown): string {
  return String(err);
}

function userName(user: SessionUser | null): string | undefined {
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

function isRecord(value: unknown): value is Record<string, unknown> {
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
interface Detached {
  root: string;
  project: Project;
  /** The last saved copy, the base of its journal comparison. */
  base: Project | null;
  by: string | undefined;
  /** Its failure has already been shown. */
  failed: boolean;
}

const slot = (root: string, id: string) => `${root}\u0000${id}`;

export interface AppStoreOptions {
  /** Where the batch runner gets the detection engine (tests pass stand-ins). */
  runnerEngine?: EngineLoader;
}

export function createAppStore(options: AppStoreOptions = {}): AppStore {
  // Private to the store, outside the observable state.
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let lastSaved: Project | null = null;
  let saveInFlight: Promise<void> | null = null;
  /** The open project object whose write is in flight. */
  let savingObject: Project | null = null;
  const detached = new Map<string, Detached>();
  const deleting = new Set<string>();
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();
  let initStarted = false;

  const store = create<AppState>()((set, get) => {
    function clearSaveTimer(): void {
      if (saveTimer !== null) clearTimeout(saveTimer);
      saveTimer = null;
    }

    function scheduleSave(ms: number): void {
      clearSaveTimer();
      saveTimer = setTimeout(() => {
        saveTimer = null;
        void get().saveNow();
      }, ms);
    }

    /** Runs one write after every write already in flight; writes never overlap. */
    async function serialized<T>(fn: () => Promise<T>): Promise<T> {
      while (saveInFlight) await saveInFlight;
      const run = fn();
      const done = run.then(
        () => undefined,
        () => undefined,
      );
      saveInFlight = done;
      void done.then(() => {
        if (saveInFlight === done) saveInFlight = null;
      });
      return run;
    }

    async function waitForWrites(): Promise<void> {
      while (saveInFlight) await saveInFlight;
    }

    function persistSettings(settings: Settings): void {
      try {
        localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
      } catch (err) {
        console.error('No se pudo guardar la configuración:', err);
      }
    }

    function putSummaryFirst(doc: Project): void {
      const summary = summarizeProject(doc);
      set((s) => ({ summaries: [summary, ...s.summaries.filter((x) => x.id !== doc.id)] }));
    }

    function showSaveFailure(text: string): void {
      get().toast(`No se pudo guardar el proyecto: ${text}. Se reintenta solo cada 5 segundos.`, 'error');
    }

    /**
     * Before the open project is closed or replaced without a save: keeps
     * its unsaved edits so that the next save still writes them.
     */
    function detachOpen(): void {
      const s = get();
      const project = s.project;
      if (!project || s.save.status === 'saved') return;
      // The write in flight holds exactly this object; its failure handling
      // keeps it if it does not land.
      if (s.save.status === 'saving' && project === savingObject) return;
      clearSaveTimer();
      detached.set(slot(s.settings.projectsDir, project.id), {
        root: s.settings.projectsDir,
        project,
        base: lastSaved && lastSaved.id === project.id ? lastSaved : null,
        by: userName(s.user),
        failed: s.save.status === 'error',
      });
      void Promise.resolve().then(() => get().saveNow());
    }

    async function writeDetached(key: string, entry: Detached): Promise<boolean> {
      const time = Date.now();
      const context = entry.base
        ? (saveHooks.journalForSave(entry.base, entry.project, entry.by, time) ?? entry.project.context)
        : entry.project.context;
      const doc = withContext({ ...entry.project, updatedAt: time }, context);
      try {
        await storageService.writeProject(entry.root, doc.id, doc);
      } catch (err) {
        if (!entry.failed) {
          entry.failed = true;
          showSaveFailure(errorText(err));
        }
        return false;
      }
      if (detached.get(key) === entry) detached.delete(key);
      writeContextFile(entry.root, doc);
      if (entry.root === get().settings.projectsDir) putSummaryFirst(doc);
      return true;
    }

    async function saveOpenProject(): Promise<boolean> {
      const s = get();
      const project = s.project;
      if (!project || s.save.status === 'saved') return true;
      const root = s.settings.projectsDir;
      if (deleting.has(slot(root, project.id))) return true;

      const time = Date.now();
      const by = userName(s.user);
      let context = project.context;
      let addedLines = false;
      if (lastSaved && lastSaved.id === project.id) {
        const next = saveHooks.journalForSave(lastSaved, project, by, time);
        if (next && next !== project.context) {
          context = next;
          addedLines = true;
        }
      }
      const doc = withContext({ ...project, updatedAt: time }, context);
      const previousStatus = s.save.status;
      set((st) => ({ save: { status: 'saving', at: st.save.at } }));
      savingObject = project;
      try {
        await storageService.writeProject(root, project.id, doc);
      } catch (err) {
        savingObject = null;
        const text = errorText(err);
        const cur = get();
        if (cur.project && cur.project.id === project.id && cur.settings.projectsDir === root) {
          set((st) => ({ save: { status: 'error', at: st.save.at, error: text } }));
          if (previousStatus !== 'error') showSaveFailure(text);
        } else if (!deleting.has(slot(root, project.id))) {
          // Closed while the write was failing: keep the edits for the retry.
          const key = slot(root, project.id);
          if (!detached.has(key)) {
            detached.set(key, {
              root,
              project,
              base: lastSaved && lastSaved.id === project.id ? lastSaved : null,
              by,
              failed: previousStatus === 'error',
            });
            if (previousStatus !== 'error') showSaveFailure(text);
          }
        }
        return false;
      }
      savingObject = null;
      writeContextFile(root, doc);
      const cur = get();
      const stillOpen = cur.project !== null && cur.project.id === project.id && cur.settings.projectsDir === root;
      if (stillOpen) {
        lastSaved = doc;
        if (cur.project === project) {
          set({ project: doc, save: { status: 'saved', at: doc.updatedAt } });
        } else {
          const changed = cur.project as Project;
          const merged = addedLines
            ? { ...changed, context: mergeWrittenJournal(doc.context, changed.context, project.context) }
            : changed;
          set((st) => ({ project: merged, save: { status: 'dirty', at: doc.updatedAt, error: st.save.error } }));
          scheduleSave(RESAVE_DELAY_MS);
        }
      } else {
        // Closed during the write: its detached copy now builds on this one.
        const later = detached.get(slot(root, project.id));
        if (later) {
          later.base = doc;
          if (addedLines) {
            later.project = {
              ...later.project,
              context: mergeWrittenJournal(doc.context, later.project.context, project.context),
            };
          }
        }
      }
      if (root === cur.settings.projectsDir) putSummaryFirst(doc);
      return true;
    }

    async function runSave(): Promise<void> {
      let ok = true;
      for (const [key, entry] of [...detached]) {
        if (deleting.has(key)) {
          detached.delete(key);
          continue;
        }
        if (!(await writeDetached(key, entry))) ok = false;
      }
      if (!(await saveOpenProject())) ok = false;
      if (!ok) scheduleSave(SAVE_RETRY_MS);
    }

    function setKeyStatus(provider: ProviderId, status: KeyStatus): void {
      set((s) => ({ keyStatus: { ...s.keyStatus, [provider]: status } }));
    }

    function installCloseListeners(): void {
      if (isDesktop) {
        void listen<null>('app-close-requested', () => {
          void (async () => {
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
          })();
        }).catch((err: unknown) => console.error(err));
      }
      window.addEventListener('beforeunload', () => {
        if (get().save.status === 'dirty') void get().saveNow();
      });
    }

    return {
      ready: false,
      user: null,
      settings: loadSettings(),
      view: { kind: 'projects' },
      focus: {},
      back: undefined,
      summaries: [],
      project: null,
      save: { status: 'saved' },
      keyStatus: { gemini: 'unknown', openai: 'unknown', anthropic: 'unknown' },
      keyError: {},
      availableModels: {},
      online: typeof navigator === 'undefined' ? true : navigator.onLine,
      toasts: [],
      ...createRunnerSlice<AppState>(set, get, options.runnerEngine),

      async init() {
        if (initStarted) return;
        initStarted = true;
        let settings = get().settings;
        if (settings.projectsDir === '') {
          try {
            const dir = await storageService.defaultProjectsDir();
            settings = { ...settings, projectsDir: dir };
            persistSettings(settings);
          } catch (err) {
            set({ settings, user: readSession(), ready: true });
            get().toast(
              `No se pudo crear la carpeta de proyectos (${errorText(err)}). Elegí una en Configuración → Almacenamiento.`,
              'error',
            );
            return;
          }
        }
        imageCacheHooks.setRoot(settings.projectsDir);
        window.addEventListener('online', () => set({ online: true }));
        window.addEventListener('offline', () => set({ online: false }));
        installCloseListeners();
        const sessionUser = readSession();
        set({ settings, user: sessionUser, ready: true });

        void checkSession()
          .then((result) => {
            const user = get().user;
            if (result !== 'expired' || !user?.server || !sessionUser) return;
            if (user.email !== sessionUser.email || user.server !== sessionUser.server) return;
            if (user.offline) {
              get().toast('Volvió la conexión: entrá de nuevo una vez para renovar tu cuenta en el servidor.', 'info');
            } else {
              get().toast(
                'Tu sesión en el servidor de cuentas venció o se cerró en otro equipo. Iniciá sesión de nuevo.',
                'error',
              );
            }
            get().logout();
          })
          .catch((err: unknown) => console.error(err));

        setModelFallbackListener((provider, oldModel, newModel) => {
          const models = get().settings.models;
          if (models[provider] === oldModel) get().setSettings({ models: { ...models, [provider]: newModel } });
          const open = get().project;
          if (open && open.provider === provider && open.model === oldModel) {
            get().updateProject((p) => ({ ...p, model: newModel }));
          }
          get().toast(`El modelo ${oldModel} ya no está disponible: se usa ${newModel}`, 'info');
        });

        await Promise.all([get().loadSummaries(), get().refreshKeyStatus()]);
        if (typeof navigator === 'undefined' || navigator.onLine) {
          for (const provider of PROVIDER_IDS) {
            if (get().keyStatus[provider] === 'unknown') void get().testKey(provider);
          }
        }
      },

      setUser(user) {
        set({ user });
        if (user) void get().loadSummaries();
      },

      logout() {
        if (get().runner.active) {
          get().toast(RUN_ACTIVE_LOGOUT, 'error');
          return;
        }
        // The open project's unsaved edits are written in the background,
        // still in the name of the user who made them.
        detachOpen();
        signOut();
        lastSaved = null;
        set({ user: null, project: null, save: { status: 'saved' }, view: { kind: 'projects' } });
      },

      setSettings(patch) {
        const changesFolder = typeof patch.projectsDir === 'string' && patch.projectsDir !== '';
        // Unsaved edits stay bound to the folder they belong to.
        if (changesFolder) detachOpen();
        const settings = { ...get().settings, ...patch } as Settings;
        persistSettings(settings);
        set({ settings });
        if (changesFolder) {
          imageCacheHooks.setRoot(settings.projectsDir);
          lastSaved = null;
          set({ project: null, save: { status: 'saved' } });
          void get().loadSummaries();
        }
      },

      go(view, focus) {
        const s = get();
        if (view.kind !== 'project' && s.save.status === 'dirty') void s.saveNow();
        if (view.kind === 'settings' && s.view.kind === 'project') {
          set({ back: { view: s.view, focus: s.focus } });
        }
        set({ view, focus: focus ?? {} });
      },

      clearFocus() {
        set({ focus: {} });
      },

      async loadSummaries() {
        const root = get().settings.projectsDir;
        try {
          const entries = await storageService.listProjects(root);
          // Folders the backend could not load, and documents that are not a
          // project once read, are both reported as unreadable folders.
          const broken: string[] = [];
          const summaries: ProjectSummary[] = [];
          for (const entry of Array.isArray(entries) ? entries : []) {
            if (!isRecord(entry)) continue;
            if (entry._broken !== undefined && entry._broken !== null) {
              broken.push(String(entry.id));
              continue;
            }
            try {
              summaries.push(summarizeProject(repairProject(entry, true)));
            } catch (err) {
              console.error(`Proyecto ${String(entry.id)}:`, err);
              broken.push(String(entry.id));
            }
          }
          if (broken.length > 0) {
            const count = broken.length === 1 ? 'Un proyecto no se pudo leer' : `${broken.length} proyectos no se pudieron leer`;
            get().toast(`${count} (carpeta ${broken.join(', ')} dentro de la carpeta de proyectos). No se borró nada.`, 'error');
          }
          summaries.sort((a, b) => b.updatedAt - a.updatedAt);
          if (get().settings.projectsDir === root) set({ summaries });
        } catch (err) {
          get().toast(`No se pudieron leer los proyectos: ${errorText(err)}`, 'error');
        }
      },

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
          const raw = await storageService.readProject(root, id);
          const recovered = isRecord(raw) && raw._recovered === true;
          const { project, report } = readProject(raw);
          detachOpen();
          lastSaved = project;
          set({
            project,
            save: { status: 'saved', at: project.updatedAt },
            view: { kind: 'project', tab: 'training' },
            focus: {},
          });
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
        detachOpen();
        lastSaved = project;
        writeContextFile(root, project);
        set({
          project,
          save: { status: 'saved', at: project.updatedAt },
          view: { kind: 'project', tab: 'training' },
          focus: {},
        });
        void get().loadSummaries();
      },

      async renameProject(id, name, description) {
        const root = get().settings.projectsDir;
        const rename = async () => {
          const open = get().project;
          const base = open && open.id === id ? open : repairProject(await storageService.readProject(root, id));
          const time = Date.now();
          let doc: Project = {
            ...base,
            name: name.trim() || base.name,
            description: description ?? base.description,
            updatedAt: time,
          };
          const context = saveHooks.journalForSave(base, doc, userName(get().user), time);
          if (context) doc = { ...doc, context };
          await storageService.writeProject(root, id, doc);
          writeContextFile(root, doc);
          const now = get().project;
          if (now && now.id === id && get().settings.projectsDir === root) {
            lastSaved = doc;
            if (now === base) {
              set({ project: doc });
            } else {
              // Edited during the write: keep those edits on top of the new name.
              set({
                project: {
                  ...now,
                  name: doc.name,
                  description: doc.description,
                  context: mergeWrittenJournal(doc.context, now.context, base.context),
                },
              });
            }
          }
        };
        if (get().project?.id === id) await serialized(rename);
        else await rename();
        await get().loadSummaries();
      },

      async duplicateProject(id) {
        if (get().project?.id === id) await get().saveNow();
        const root = get().settings.projectsDir;
        const source = repairProject(await storageService.readProject(root, id));
        const now = Date.now();
        const copyId = makeId('p_');
        const copy: Project = {
          ...source,
          id: copyId,
          name: `${source.name} (copia)`,
          createdAt: now,
          updatedAt: now,
          analyses: [],
          trainingImages: [],
          context: { notes: projectContext(source).notes, journal: [] },
        };
        for (const image of source.trainingImages) {
          const imageId = makeId('img_');
          try {
            await storageService.copyImage(root, id, image.id, copyId, imageId);
            copy.trainingImages.push({ ...image, id: imageId });
          } catch {
            // A training image whose file can't be copied is left out.
          }
        }
        if (source.documents && source.documents.length > 0) {
          // The bibliography travels with its PDF files; an entry whose file
          // can't be copied is left out rather than pointing at nothing.
          const documents = [];
          for (const doc of source.documents) {
            try {
              const blob = await documentService.read(root, id, doc.id);
              await documentService.write(root, copyId, doc.id, new Uint8Array(await blob.arrayBuffer()));
              documents.push(doc);
            } catch {
              // Left out.
            }
          }
          copy.documents = documents;
        }
        const final = addJournalEntry(
          copy,
          `Se creó como copia de «${source.name}» (etiquetas, prompt y ejemplos)`,
          userName(get().user),
          now,
        );
        await storageService.writeProject(root, copyId, final);
        writeContextFile(root, final);
        await get().loadSummaries();
        get().toast(`Se creó «${final.name}»`, 'ok');
      },

      async deleteProject(id) {
        const s = get();
        const wasOpen = s.project?.id === id;
        if (s.runner.active && wasOpen) {
          get().toast(RUN_ACTIVE_DELETE, 'error');
          return;
        }
        const root = s.settings.projectsDir;
        const key = slot(root, id);
        const pending = detached.get(key);
        deleting.add(key);
        try {
          // No save of this project may land after its folder is gone.
          if (wasOpen) clearSaveTimer();
          detached.delete(key);
          await waitForWrites();
          await storageService.deleteProject(root, id);
        } catch (err) {
          deleting.delete(key);
          // The project is still there: its unsaved edits are still to be written.
          const restored = pending !== undefined && !detached.has(key);
          if (restored) detached.set(key, pending);
          if (restored || (get().project?.id === id && get().save.status !== 'saved')) scheduleSave(AUTOSAVE_DELAY_MS);
          throw err;
        }
        if (get().project?.id === id && get().settings.projectsDir === root) {
          clearSaveTimer();
          lastSaved = null;
          set({ project: null, save: { status: 'saved' } });
        }
        detached.delete(key);
        deleting.delete(key);
        await get().loadSummaries();
      },

      async exportProject(id) {
        if (!isDesktop) {
          get().toast('Exportar a archivo solo está disponible en la app de escritorio', 'error');
          return;
        }
        if (get().project?.id === id) await get().saveNow();
        const name = get().summaries.find((x) => x.id === id)?.name ?? 'proyecto';
        try {
          const dest = await pickProjectArchivePath(`${name.replace(/[\\/:*?"<>|]/g, '_')}.${PROJECT_EXTENSION}`, PROJECT_EXTENSION);
          if (!dest) return;
          await storageService.exportProject(get().settings.projectsDir, id, dest);
          get().toast('Proyecto exportado', 'ok');
        } catch (err) {
          get().toast(`No se pudo exportar: ${errorText(err)}`, 'error');
        }
      },

      async importProject() {
        if (!isDesktop) {
          get().toast('Importar desde archivo solo está disponible en la app de escritorio', 'error');
          return;
        }
        await get().saveNow();
        let src: string | undefined;
        try {
          src = (await pickFiles({ title: 'Importar proyecto', extensions: ['kelpa', 'tallyra', 'zip'] }))[0];
        } catch (err) {
          get().toast(`No se pudo importar: ${errorText(err)}`, 'error');
          return;
        }
        if (!src) return;
        try {
          const root = get().settings.projectsDir;
          const newId = makeId('p_');
          const answer = await storageService.importProject(root, src, newId);
          // The archive's own id means nothing here: the project gets the new one.
          let project: Project = { ...repairProject(isRecord(answer) ? { ...answer, id: newId } : answer), updatedAt: Date.now() };
          if (get().summaries.some((x) => x.name === project.name)) project.name = `${project.name} (importado)`;
          project = addJournalEntry(project, 'Se importó el proyecto desde un archivo', userName(get().user));
          await storageService.writeProject(root, newId, project);
          writeContextFile(root, project);
          await get().loadSummaries();
          get().toast(`Se importó «${project.name}»`, 'ok');
        } catch (err) {
          get().toast(`No se pudo importar: ${errorText(err)}`, 'error');
        }
      },

      updateProject(fn) {
        const s = get();
        if (!s.project) return;
        const next = fn(s.project);
        if (next === s.project) return;
        set({ project: next, save: { ...s.save, status: 'dirty' } });
        if (s.runner.active) {
          if (saveTimer === null) scheduleSave(RUN_SAVE_DELAY_MS);
        } else {
          scheduleSave(AUTOSAVE_DELAY_MS);
        }
      },

      saveNow() {
        clearSaveTimer();
        return serialized(runSave);
      },

      async refreshKeyStatus(provider) {
        for (const p of provider ? [provider] : PROVIDER_IDS) {
          let has = false;
          try {
            has = await keyService.has(p);
          } catch {
            has = false;
          }
          const current = get().keyStatus[p];
          setKeyStatus(p, has ? (current === 'valid' || current === 'invalid' ? current : 'unknown') : 'missing');
        }
      },

      async testKey(provider, key) {
        set((s) => {
          const keyError = { ...s.keyError };
          delete keyError[provider];
          return { keyStatus: { ...s.keyStatus, [provider]: 'checking' }, keyError };
        });
        try {
          const models = await listProviderModels(provider, key);
          set((s) => ({
            keyStatus: { ...s.keyStatus, [provider]: 'valid' },
            availableModels: { ...s.availableModels, [provider]: models },
          }));
          const chosen = get().settings.models[provider];
          if (models.length > 0 && !models.includes(chosen)) {
            const picked = pickModel(provider, models);
            if (picked) get().setSettings({ models: { ...get().settings.models, [provider]: picked } });
          }
          return true;
        } catch (err) {
          const error = toProviderError(err);
          const status: KeyStatus = error.code === 'OFFLINE' ? 'offline' : error.code === 'NO_KEY' ? 'missing' : 'invalid';
          set((s) => ({
            keyStatus: { ...s.keyStatus, [provider]: status },
            keyError: { ...s.keyError, [provider]: error.message },
          }));
          return false;
        }
      },

      toast(text, kind = 'info', action) {
        const id = makeId('t_');
        const toast: Toast = action ? { id, kind, text, action } : { id, kind, text };
        set((s) => ({ toasts: [...s.toasts, toast].slice(-MAX_TOASTS) }));
        const ms = kind === 'error' ? 8000 : action ? 7000 : 3500;
        toastTimers.set(
          id,
          setTimeout(() => get().dismissToast(id), ms),
        );
      },

      dismissToast(id) {
        const timer = toastTimers.get(id);
        if (timer !== undefined) clearTimeout(timer);
        toastTimers.delete(id);
        set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
      },
    };
  });
  return store;
}

/** The one store of the interface: a selector hook with getState and setState. */
export const appStore: AppStore = createAppStore();
export const useAppStore = appStore;
setRecordsHost(analysisRecordsHost(appStore.getState));

/**
 * Deletes stored image files one after another (forgetting their cached
 * URLs first); failures are ignored.
 */
export async function deleteStoredImages(projectId: string, imageIds: string[]): Promise<void> {
  const root = appStore.getState().settings.projectsDir;
  for (const imageId of imageIds) {
    imageCacheHooks.evict(projectId, imageId);
    try {
      await storageService.deleteImage(root, projectId, imageId);
    } catch {
      // Ignored: a file left behind costs only disk space.
    }
  }
}

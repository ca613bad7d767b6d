import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listeners: new Map<string, (payload: unknown) => void>(),
}));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    bridge.listeners.set(event, handler);
    return () => bridge.listeners.delete(event);
  }),
  dialog: { open: vi.fn(async () => '/tmp/a.kelpa'), save: vi.fn(async () => '/tmp/out.kelpa') },
}));

import { callModel, resetModelFallbacksForTests } from '../providers/client';
import { createAppStore, type AppStore } from './appStore';
import { newProject } from './model';
import { resetStoreHooksForTests, setSaveHooks } from './storeHooks';
import type { Project } from './types';

type Handler = (args: Record<string, unknown>) => unknown;

interface Write {
  at: number;
  root: string;
  id: string;
  data: Project;
}

let handlers: Record<string, Handler>;
let writes: Write[];
let calls: string[];

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function stored(name: string, updatedAt = 1000): Project {
  return { ...newProject({ name, description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, 1000), updatedAt };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('pelmo.settings', JSON.stringify({ projectsDir: '/root' }));
  writes = [];
  calls = [];
  handlers = {
    default_projects_dir: () => '/default',
    list_projects: () => [],
    has_api_key: () => false,
    write_context: () => '/root/x/CONTEXTO.md',
    write_project: (args) => {
      writes.push({ at: Date.now(), root: args.root as string, id: args.id as string, data: args.data as Project });
      return null;
    },
    delete_project: () => null,
    app_exit: () => null,
  };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push(name);
    const handler = handlers[name];
    if (!handler) throw `sin respuesta para ${name}`;
    return handler(args);
  });
  bridge.listeners.clear();
  resetStoreHooksForTests();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A store with one project open, saved, as `openProject` leaves it. */
async function withOpenProject(project = stored('Hígado')): Promise<AppStore> {
  handlers.read_project = (args) => {
    if (args.id !== project.id) throw 'No se pudo abrir el proyecto';
    return structuredClone(project);
  };
  const store = createAppStore();
  await store.getState().openProject(project.id);
  expect(store.getState().project?.id).toBe(project.id);
  return store;
}

const edit = (store: AppStore, note = 'x') =>
  store.getState().updateProject((p) => ({ ...p, description: `${p.description}${note}` }));

describe('autosave timing', () => {
  it.each([
    { name: 'one edit', run: false, edits: [0], writeMs: 0, saves: [1200] },
    { name: 'ten edits 100 ms apart', run: false, edits: [0, 100, 200, 300, 400, 500, 600, 700, 800, 900], writeMs: 0, saves: [2100] },
    { name: 'ten edits 100 ms apart during a run', run: true, edits: [0, 100, 200, 300, 400, 500, 600, 700, 800, 900], writeMs: 0, saves: [15000] },
    { name: 'edits 20 s apart during a run', run: true, edits: [0, 20000], writeMs: 0, saves: [15000, 35000] },
    { name: 'an edit during the write saves again 800 ms after it ends', run: false, edits: [0, 1300], writeMs: 300, saves: [1200, 2300] },
  ])('$name', async ({ run, edits, writeMs, saves }) => {
    const store = await withOpenProject();
    writes = [];
    if (writeMs > 0) {
      const plain = handlers.write_project;
      handlers.write_project = (args) => {
        plain(args);
        return new Promise((resolve) => setTimeout(() => resolve(null), writeMs));
      };
    }
    store.getState().setRunner({ active: run });
    const start = Date.now();
    for (const t of edits) {
      await vi.advanceTimersByTimeAsync(start + t - Date.now());
      edit(store);
    }
    await vi.advanceTimersByTimeAsync(start + 60000 - Date.now());
    expect(writes.map((w) => w.at - start)).toEqual(saves);
    expect(store.getState().save.status).toBe('saved');
    expect(writes.at(-1)!.data.description).toBe('x'.repeat(edits.length));
  });

  it('retries a failed save every 5 s with one toast, until it succeeds', async () => {
    const store = await withOpenProject();
    let failures = 2;
    const plain = handlers.write_project;
    handlers.write_project = (args) => {
      plain(args);
      if (failures-- > 0) throw 'No se pudo escribir: disco lleno';
      return null;
    };
    writes = [];
    const start = Date.now();
    edit(store);
    await vi.advanceTimersByTimeAsync(1200);
    expect(store.getState().save).toMatchObject({ status: 'error', error: 'No se pudo escribir: disco lleno' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.getState().save.status).toBe('error');
    const shown = store.getState().toasts.map((t) => t.text);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes.map((w) => w.at - start)).toEqual([1200, 6200, 11200]);
    expect(store.getState().save.status).toBe('saved');
    expect(shown).toEqual([
      'No se pudo guardar el proyecto: No se pudo escribir: disco lleno. Se reintenta solo cada 5 segundos.',
    ]);
    expect(store.getState().toasts).toEqual([]);
  });
});

describe('saving', () => {
  it('adds journal lines from the comparison and keeps a hand note made during the write', async () => {
    setSaveHooks({
      journalForSave: (_old, next, by, at) => ({
        notes: next.context?.notes ?? '',
        journal: [...(next.context?.journal ?? []), { id: 'c_diff', at, by, text: 'Se actualizó la descripción del proyecto' }],
      }),
      contextDocument: (p) => `# ${p.name}\n`,
    });
    const store = await withOpenProject();
    const write = deferred();
    handlers.write_project = (args) => {
      writes.push({ at: Date.now(), root: args.root as string, id: args.id as string, data: args.data as Project });
      return write.promise;
    };
    edit(store);
    const saving = store.getState().saveNow();
    expect(store.getState().save.status).toBe('saving');
    store.getState().updateProject((p) => ({
      ...p,
      context: { notes: 'n', journal: [...(p.context?.journal ?? []), { id: 'c_note', at: 1, text: 'Nota', note: true }] },
    }));
    write.resolve(null);
    await saving;
    const journal = store.getState().project!.context!.journal.map((e) => e.id);
    expect(journal).toEqual(['c_diff', 'c_note']);
    expect(store.getState().project!.context!.notes).toBe('n');
    expect(store.getState().save.status).toBe('dirty');
    expect(calls).toContain('write_context');
  });

  it('writes one save at a time', async () => {
    const store = await withOpenProject();
    const first = deferred();
    let inFlight = 0;
    let most = 0;
    handlers.write_project = async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      await first.promise;
      inFlight--;
      return null;
    };
    edit(store);
    const a = store.getState().saveNow();
    edit(store);
    const b = store.getState().saveNow();
    const c = store.getState().saveNow();
    first.resolve(null);
    await Promise.all([a, b, c]);
    expect(most).toBe(1);
    expect(store.getState().save.status).toBe('saved');
  });
});

describe('races around the open project', () => {
  it('creating a project saves the dirty one first', async () => {
    const store = await withOpenProject();
    const old = store.getState().project!.id;
    edit(store, 'sin guardar');
    await store.getState().createProject({ name: 'Nuevo', description: ' Riñón ', provider: 'openai', model: 'gpt-5' });
    expect(writes.map((w) => w.id)[0]).toBe(old);
    expect(writes[0].data.description).toBe('sin guardar');
    const created = store.getState().project!;
    expect(created.name).toBe('Nuevo');
    expect(created.context!.journal.map((e) => e.text)).toEqual(['Se creó el proyecto: Riñón']);
    expect(store.getState().save.status).toBe('saved');
  });

  it('creating a project while the open one cannot be saved keeps retrying the old one', async () => {
    const store = await withOpenProject();
    const old = store.getState().project!.id;
    let fail = true;
    handlers.write_project = (args) => {
      if (args.id === old && fail) throw 'disco lleno';
      writes.push({ at: Date.now(), root: args.root as string, id: args.id as string, data: args.data as Project });
      return null;
    };
    edit(store, 'valioso');
    await store.getState().createProject({ name: 'Nuevo', description: '', provider: 'gemini', model: 'g' });
    fail = false;
    await vi.advanceTimersByTimeAsync(5000);
    const saved = writes.filter((w) => w.id === old);
    expect(saved.at(-1)?.data.description).toBe('valioso');
  });

  it('a failed deletion keeps the unsaved edits of a closed project', async () => {
    const store = await withOpenProject();
    const old = store.getState().project!.id;
    let fail = true;
    handlers.write_project = (args) => {
      if (args.id === old && fail) throw 'disco lleno';
      writes.push({ at: Date.now(), root: args.root as string, id: args.id as string, data: args.data as Project });
      return null;
    };
    handlers.delete_project = () => {
      throw 'No se pudo eliminar el proyecto: permiso denegado';
    };
    edit(store, 'valioso');
    await store.getState().createProject({ name: 'Nuevo', description: '', provider: 'gemini', model: 'g' });
    await expect(store.getState().deleteProject(old)).rejects.toBe('No se pudo eliminar el proyecto: permiso denegado');
    fail = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes.filter((w) => w.id === old).at(-1)?.data.description).toBe('valioso');
  });

  it('importing a project saves the dirty one first', async () => {
    const store = await withOpenProject();
    const old = store.getState().project!.id;
    handlers.import_project = () => ({ ...stored('Importado'), id: 'p_x' });
    edit(store);
    await store.getState().importProject();
    expect(writes.map((w) => w.id)[0]).toBe(old);
    expect(writes[1].data.name).toBe('Importado');
    expect(writes[1].data.context!.journal.at(-1)!.text).toBe('Se importó el proyecto desde un archivo');
  });

  it('changing the projects folder writes unsaved edits to the old folder', async () => {
    const store = await withOpenProject();
    edit(store, 'cambio');
    store.getState().setSettings({ projectsDir: '/otra' });
    expect(store.getState().project).toBeNull();
    await vi.advanceTimersByTimeAsync(10);
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatchObject({ root: '/root', data: { description: 'cambio' } });
    expect(JSON.parse(localStorage.getItem('pelmo.settings')!).projectsDir).toBe('/otra');
  });

  it('signing out keeps an edit made while a save was being written', async () => {
    localStorage.setItem('pelmo.session', JSON.stringify({ email: 'ana@lab.org', name: 'Ana', method: 'password' }));
    setSaveHooks({
      journalForSave: (old, next, by, at) =>
        old.description === next.description
          ? undefined
          : { notes: '', journal: [...(next.context?.journal ?? []), { id: `c_${at}`, at, by, text: next.description }] },
    });
    const store = await withOpenProject();
    store.setState({ user: { email: 'ana@lab.org', name: 'Ana', method: 'password' } });
    const write = deferred();
    const plain = handlers.write_project;
    let first = true;
    handlers.write_project = (args) => {
      plain(args);
      if (first) {
        first = false;
        return write.promise;
      }
      return null;
    };
    edit(store, 'a');
    const saving = store.getState().saveNow();
    edit(store, 'b');
    store.getState().logout();
    expect(store.getState().user).toBeNull();
    write.resolve(null);
    await saving;
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes.map((w) => w.data.description)).toEqual(['a', 'ab']);
    const journal = writes[1].data.context!.journal;
    expect(journal.map((e) => [e.text, e.by])).toEqual([['a', 'Ana'], ['ab', 'Ana']]);
  });

  it('deleting the open project cancels its pending save', async () => {
    const store = await withOpenProject();
    edit(store);
    await store.getState().deleteProject(store.getState().project?.id ?? '');
    await vi.advanceTimersByTimeAsync(20000);
    expect(writes).toEqual([]);
    expect(store.getState().project).toBeNull();
    expect(calls.filter((c) => c === 'delete_project')).toHaveLength(1);
  });

  it('deleting the open project waits for a write in flight and ignores later edits', async () => {
    const store = await withOpenProject();
    const id = store.getState().project!.id;
    const write = deferred();
    const order: string[] = [];
    handlers.write_project = () => {
      order.push('write');
      return write.promise.then(() => order.push('written'));
    };
    const removal = deferred();
    handlers.delete_project = () => {
      order.push('delete');
      return removal.promise;
    };
    edit(store);
    const saving = store.getState().saveNow();
    const deleting = store.getState().deleteProject(id);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['write']);
    write.resolve(null);
    await saving;
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['write', 'written', 'delete']);
    edit(store, 'tarde');
    await vi.advanceTimersByTimeAsync(2000);
    removal.resolve(null);
    await deleting;
    await vi.advanceTimersByTimeAsync(20000);
    expect(order).toEqual(['write', 'written', 'delete']);
    expect(store.getState().project).toBeNull();
  });
});

describe('opening projects', () => {
  it('opens a backup, warns, and rewrites project.json at once', async () => {
    const project = stored('Dañado', Date.UTC(2025, 0, 2, 15, 4));
    handlers.read_project = () => ({ ...project, _recovered: true });
    const store = createAppStore();
    await store.getState().openProject(project.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().toasts[0].text).toMatch(/^El archivo del proyecto estaba dañado: se abrió la copia de respaldo del .+\. Revisá los últimos cambios\.$/);
    expect(writes).toHaveLength(1);
    expect('_recovered' in writes[0].data).toBe(false);
    expect(store.getState().save.status).toBe('saved');
  });

  it('refuses a newer document with its text', async () => {
    handlers.read_project = () => ({ ...stored('Nuevo'), schemaVersion: 2 });
    const store = createAppStore();
    await store.getState().openProject('p_1');
    expect(store.getState().project).toBeNull();
    expect(store.getState().toasts[0]).toMatchObject({ kind: 'error', text: expect.stringContaining('Actualizá la app para abrirlo') });
  });

  it('opens a document with values of the wrong type repaired, tells what it mended, and writes its context', async () => {
    const project = stored('Dañado');
    handlers.read_project = () => ({
      ...project,
      description: 5,
      updatedAt: 'ayer',
      prompt: { about: 'a', versions: 5 },
      labels: [{ id: 'l_1', name: 'Viva' }, 7],
      trainingImages: { a: 1 },
    });
    const contexts: string[] = [];
    handlers.write_context = (args) => {
      contexts.push(args.text as string);
      return '/root/x/CONTEXTO.md';
    };
    const { buildContextDocument } = await import('./contextDocument');
    setSaveHooks({ contextDocument: buildContextDocument });
    const store = createAppStore();
    await store.getState().openProject(project.id);
    await vi.advanceTimersByTimeAsync(0);
    const open = store.getState().project!;
    expect(open.description).toBe('');
    expect(open.prompt).toEqual({ about: 'a', rules: '', versions: [] });
    expect(open.labels.map((l) => l.id)).toEqual(['l_1']);
    expect(open.trainingImages).toEqual([]);
    expect(store.getState().view).toEqual({ kind: 'project', tab: 'training' });
    expect(contexts).toHaveLength(1);
    expect(contexts[0]).toMatch(/^# Dañado\n/);
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      [
        'error',
        'El archivo del proyecto tenía datos dañados: se corrigieron 4 valores con su valor por defecto y se dejaron afuera 1 entrada que no se podía leer. Revisá el proyecto antes de seguir.',
      ],
    ]);
    // Nothing is written until the user changes something.
    expect(writes).toHaveLength(0);
  });

  it('refuses a document that is not a project with the damaged-file text and keeps the open one', async () => {
    const store = await withOpenProject();
    const open = store.getState().project;
    handlers.read_project = () => ({ id: 'p_roto', name: { es: 'x' } });
    await store.getState().openProject('p_roto');
    expect(store.getState().project).toBe(open);
    expect(store.getState().toasts.at(-1)).toMatchObject({
      kind: 'error',
      text: 'Error: project.json dañado: el nombre del proyecto no es un texto',
    });
  });

  it('switches to the open project even during a run, and refuses another one', async () => {
    const store = await withOpenProject();
    store.getState().go({ kind: 'project', tab: 'results' });
    store.getState().go({ kind: 'projects' });
    store.getState().setRunner({ active: true });
    await store.getState().openProject(store.getState().project!.id);
    expect(store.getState().view).toEqual({ kind: 'project', tab: 'training' });
    await store.getState().openProject('p_otro');
    expect(store.getState().toasts.at(-1)!.text).toBe('Hay un análisis en curso: pausalo antes de cambiar de proyecto');
  });

  it('refuses sign-out and deleting the open project during a run', async () => {
    const store = await withOpenProject();
    store.getState().setRunner({ active: true });
    store.setState({ user: { email: 'a@b.c', name: 'A', method: 'password' } });
    store.getState().logout();
    await store.getState().deleteProject(store.getState().project!.id);
    expect(store.getState().user).not.toBeNull();
    expect(calls).not.toContain('delete_project');
    expect(store.getState().toasts.map((t) => t.text)).toEqual([
      'Hay un análisis en curso: pausalo antes de cerrar sesión',
      'Hay un análisis en curso en este proyecto: pausalo antes de eliminarlo',
    ]);
  });
});

describe('project list', () => {
  it('sorts newest first and reports unreadable folders', async () => {
    handlers.list_projects = () => [
      { ...stored('A', 10), id: 'p_a' },
      { id: 'p_bad', _broken: 'JSON inválido' },
      { ...stored('B', 30), id: 'p_b' },
      { ...stored('C', 10), id: 'p_c', schemaVersion: 2 },
    ];
    const store = createAppStore();
    await store.getState().loadSummaries();
    expect(store.getState().summaries.map((s) => s.id)).toEqual(['p_b', 'p_a', 'p_c']);
    expect(store.getState().toasts[0].text).toBe(
      'Un proyecto no se pudo leer (carpeta p_bad dentro de la carpeta de proyectos). No se borró nada.',
    );
  });

  it('summarises damaged documents and counts the ones that are no project as unreadable', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    handlers.list_projects = () => [
      { ...stored('A', 10), id: 'p_a', trainingImages: 5, analyses: [{ id: 'a_1', status: 'done', images: 'x' }, null] },
      { id: 'p_bad', _broken: 'JSON inválido' },
      { id: 'p_name', name: 42 },
      'texto',
      { ...stored('B', 'ayer' as unknown as number), id: 'p_b', updatedAt: 'ayer' },
    ];
    const store = createAppStore();
    await store.getState().loadSummaries();
    const summaries = store.getState().summaries;
    expect(summaries.map((s) => [s.id, s.exampleCount, s.analysisCount])).toEqual([
      ['p_b', 0, 0],
      ['p_a', 0, 1],
    ]);
    expect(store.getState().toasts.map((t) => t.text)).toEqual([
      '2 proyectos no se pudieron leer (carpeta p_bad, p_name dentro de la carpeta de proyectos). No se borró nada.',
    ]);
  });

  it('duplicates without analyses, skipping a training image whose file is missing', async () => {
    const source: Project = {
      ...stored('Fuente'),
      trainingImages: [
        { id: 'img_1', name: '1.png', width: 1, height: 1, addedAt: 1, marks: [] },
        { id: 'img_2', name: '2.png', width: 1, height: 1, addedAt: 1, marks: [] },
      ],
      analyses: [{ id: 'a_1', name: 'A', createdAt: 1, status: 'done', images: [] }],
      context: { notes: 'notas', journal: [{ id: 'c_1', at: 1, text: 'viejo' }] },
    };
    handlers.read_project = () => structuredClone(source);
    handlers.copy_image = (args) => {
      if (args.fromImage === 'img_1') throw 'No se encontró la imagen';
      return null;
    };
    const store = createAppStore();
    await store.getState().duplicateProject(source.id);
    const copy = writes[0].data;
    expect(copy.name).toBe('Fuente (copia)');
    expect(copy.analyses).toEqual([]);
    expect(copy.trainingImages.map((i) => i.name)).toEqual(['2.png']);
    expect(copy.context!.notes).toBe('notas');
    expect(copy.context!.journal.map((e) => e.text)).toEqual(['Se creó como copia de «Fuente» (etiquetas, prompt y ejemplos)']);
    expect(store.getState().toasts[0]).toMatchObject({ kind: 'ok', text: 'Se creó «Fuente (copia)»' });
  });
});

describe('toasts', () => {
  it('keeps four and dismisses after 8 s, 7 s or 3.5 s', async () => {
    const store = createAppStore();
    const t = store.getState().toast;
    t('uno');
    t('dos', 'error');
    t('tres', 'ok', { label: 'Deshacer', run: () => undefined });
    t('cuatro', 'info');
    t('cinco', 'error');
    expect(store.getState().toasts.map((x) => x.text)).toEqual(['dos', 'tres', 'cuatro', 'cinco']);
    await vi.advanceTimersByTimeAsync(3500);
    expect(store.getState().toasts.map((x) => x.text)).toEqual(['dos', 'tres', 'cinco']);
    await vi.advanceTimersByTimeAsync(3500);
    expect(store.getState().toasts.map((x) => x.text)).toEqual(['dos', 'cinco']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.getState().toasts).toEqual([]);
  });
});

describe('keys', () => {
  it('keeps a tested status while a key is stored, and marks missing keys', async () => {
    handlers.has_api_key = (args) => args.provider !== 'anthropic';
    const store = createAppStore();
    store.setState({ keyStatus: { gemini: 'invalid', openai: 'checking', anthropic: 'valid' } });
    await store.getState().refreshKeyStatus();
    expect(store.getState().keyStatus).toEqual({ gemini: 'invalid', openai: 'unknown', anthropic: 'missing' });
  });

  it.each([
    ['a listing without the chosen model', { data: [{ id: 'gpt-5.1' }, { id: 'gpt-4o' }] }, true, 'valid', 'gpt-5.1'],
    ['a listing with the chosen model', { data: [{ id: 'gpt-5' }, { id: 'gpt-5.1' }] }, true, 'valid', 'gpt-5'],
    ['an offline failure', 'OFFLINE: sin red', false, 'offline', 'gpt-5'],
    ['no key', 'NO_KEY: No hay API key cargada para este proveedor', false, 'missing', 'gpt-5'],
    ['a refused key', 'INVALID_KEY: bad', false, 'invalid', 'gpt-5'],
  ])('testKey with %s', async (_name, answer, ok, status, model) => {
    handlers.provider_request = () => {
      if (typeof answer === 'string') throw answer;
      return answer;
    };
    const store = createAppStore();
    await expect(store.getState().testKey('openai')).resolves.toBe(ok);
    expect(store.getState().keyStatus.openai).toBe(status);
    expect(store.getState().settings.models.openai).toBe(model);
    if (!ok) expect(store.getState().keyError.openai).toBe((answer as string).split(': ')[1]);
  });
});

describe('start-up and close', () => {
  it('shows the interface with a toast when the projects folder cannot be made', async () => {
    localStorage.removeItem('pelmo.settings');
    handlers.default_projects_dir = () => {
      throw 'No se pudo crear la carpeta: permiso denegado';
    };
    const store = createAppStore();
    await store.getState().init();
    expect(store.getState().ready).toBe(true);
    expect(store.getState().summaries).toEqual([]);
    expect(store.getState().toasts[0].text).toBe(
      'No se pudo crear la carpeta de proyectos (No se pudo crear la carpeta: permiso denegado). Elegí una en Configuración → Almacenamiento.',
    );
    expect(bridge.listeners.has('app-close-requested')).toBe(false);
  });

  it('is ready from its creation while nobody is signed in, and waits for start-up when someone is', () => {
    localStorage.removeItem('pelmo.session');
    expect(createAppStore().getState().ready).toBe(true);
    localStorage.setItem('pelmo.session', JSON.stringify({ email: 'ana@lab.org', name: 'Ana', method: 'password' }));
    expect(createAppStore().getState().ready).toBe(false);
    localStorage.removeItem('pelmo.session');
  });

  it('shows the sign-in screen before the projects folder is settled, and whoever signs in meanwhile stays', async () => {
    localStorage.removeItem('pelmo.settings');
    localStorage.removeItem('pelmo.session');
    const folder = deferred<string>();
    handlers.default_projects_dir = () => folder.promise;
    const store = createAppStore();
    const started = store.getState().init();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().ready).toBe(true);
    expect(store.getState().user).toBeNull();
    const user = { email: 'ana@lab.org', name: 'Ana', method: 'password' as const };
    store.getState().setUser(user);
    // Nothing is listed before there is a folder to list.
    expect(calls.filter((c) => c === 'list_projects')).toHaveLength(0);
    folder.resolve('/default');
    await started;
    expect(store.getState().user).toEqual(user);
    expect(store.getState().settings.projectsDir).toBe('/default');
    expect(calls.filter((c) => c === 'list_projects')).toHaveLength(1);
  });

  it('settles the default folder, loads the list and key status, and tests stored keys', async () => {
    localStorage.removeItem('pelmo.settings');
    handlers.has_api_key = (args) => args.provider === 'gemini';
    handlers.provider_request = () => ({ models: [] });
    const store = createAppStore();
    await store.getState().init();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().settings.projectsDir).toBe('/default');
    expect(JSON.parse(localStorage.getItem('pelmo.settings')!).projectsDir).toBe('/default');
    expect(store.getState().keyStatus).toEqual({ gemini: 'valid', openai: 'missing', anthropic: 'missing' });
    expect(calls.filter((c) => c === 'list_projects')).toHaveLength(1);
  });

  it.each([
    { name: 'a quick save', writeMs: 100, exitAt: 100 },
    { name: 'a save slower than 6 s', writeMs: 9000, exitAt: 6000 },
  ])('answers the close request after $name', async ({ writeMs, exitAt }) => {
    const project = stored('Cierre');
    handlers.read_project = () => structuredClone(project);
    const store = createAppStore();
    await store.getState().init();
    await store.getState().openProject(project.id);
    handlers.write_project = () => new Promise((resolve) => setTimeout(() => resolve(null), writeMs));
    let exitedAt = -1;
    const start = Date.now();
    handlers.app_exit = () => {
      exitedAt = Date.now() - start;
      return null;
    };
    edit(store);
    bridge.listeners.get('app-close-requested')!(null);
    await vi.advanceTimersByTimeAsync(10000);
    expect(exitedAt).toBe(exitAt);
  });

  it.each([
    {
      name: 'a server session whose refresh token is gone',
      offline: false,
      kind: 'error',
      text: 'Tu sesión en el servidor de cuentas venció o se cerró en otro equipo. Iniciá sesión de nuevo.',
    },
    {
      name: 'an offline session whose server is back',
      offline: true,
      kind: 'info',
      text: 'Volvió la conexión: entrá de nuevo una vez para renovar tu cuenta en el servidor.',
    },
  ])('signs out $name with its toast', async ({ offline, kind, text }) => {
    const session = { email: 'ana@lab.org', name: 'Ana', method: 'password', server: 'https://cuentas.example', offline };
    localStorage.setItem('pelmo.session', JSON.stringify(session));
    handlers.account_token_get = () => null;
    handlers.account_token_delete = () => null;
    handlers.account_request = (args) => {
      if (args.path === '/health') return { status: 200, body: '{"ok":true}' };
      throw 'OFFLINE: sin red';
    };
    const store = createAppStore();
    await store.getState().init();
    expect(store.getState().ready).toBe(true);
    await vi.waitFor(() => expect(store.getState().user).toBeNull());
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([[kind, text]]);
    expect(localStorage.getItem('pelmo.session')).toBeNull();
  });

  it('follows a model fallback in the settings and the open project, with a toast', async () => {
    resetModelFallbacksForTests();
    const project = stored('Modelo');
    handlers.read_project = () => structuredClone(project);
    handlers.provider_request = (args) => {
      if (args.method === 'GET') {
        return { models: [{ name: 'models/gemini-4.0-flash', supportedGenerationMethods: ['generateContent'] }] };
      }
      if (String(args.path).includes('gemini-3.8-flash')) throw 'MODEL_NOT_FOUND: no existe';
      return { candidates: [{ content: { parts: [{ text: '{}' }] } }] };
    };
    const store = createAppStore();
    await store.getState().init();
    await store.getState().openProject(project.id);
    const reply = await callModel('gemini', 'gemini-3.8-flash', [{ kind: 'text', text: 'hola' }]);
    expect(reply.model).toBe('gemini-4.0-flash');
    expect(store.getState().settings.models.gemini).toBe('gemini-4.0-flash');
    expect(JSON.parse(localStorage.getItem('pelmo.settings')!).models.gemini).toBe('gemini-4.0-flash');
    expect(store.getState().project!.model).toBe('gemini-4.0-flash');
    expect(store.getState().save.status).toBe('dirty');
    expect(store.getState().toasts.at(-1)).toMatchObject({
      kind: 'info',
      text: 'El modelo gemini-3.8-flash ya no está disponible: se usa gemini-4.0-flash',
    });
    await store.getState().saveNow();
    expect(writes.at(-1)!.data.model).toBe('gemini-4.0-flash');
    resetModelFallbacksForTests();
  });

  it('starts a save on beforeunload when there are unsaved edits', async () => {
    const store = await withOpenProject();
    await store.getState().init();
    edit(store);
    window.dispatchEvent(new Event('beforeunload'));
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toHaveLength(1);
  });
});

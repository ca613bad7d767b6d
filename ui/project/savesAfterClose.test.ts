// A project closed while its save keeps failing keeps its edits and writes
// them later; these tests hold that such a late write never lands over a
// newer save of the same project. The real store runs over a stand-in disk
// (one document per project, writes that fail when told) with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(async () => () => undefined),
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import { seededRandom } from '../../tests/ui/testRandom';
import { createAppStore, type AppStore } from './appStore';
import { newProject } from './model';
import { resetStoreHooksForTests, setSaveHooks } from './storeHooks';
import type { Project } from './types';

const ROOT = '/root';

/** The stand-in disk: documents by project id, and what each write call did. */
interface Disk {
  docs: Map<string, Project>;
  /** Writes of each project, in order, with whether they landed. */
  writes: { id: string; description: string; name: string; landed: boolean }[];
  /** Decides whether one write fails; the default lets every write land. */
  fails: (id: string) => boolean;
  /** Milliseconds one write takes. */
  writeMs: () => number;
}

let disk: Disk;

function project(id: string, name: string): Project {
  return { ...newProject({ name, description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, 1000), id, updatedAt: 1000 };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('pelmo.settings', JSON.stringify({ projectsDir: ROOT }));
  disk = { docs: new Map(), writes: [], fails: () => false, writeMs: () => 0 };
  for (const p of [project('p_a', 'Hígado'), project('p_b', 'Riñón'), project('p_c', 'Bazo')]) disk.docs.set(p.id, p);
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    switch (name) {
      case 'read_project': {
        const doc = disk.docs.get(args.id as string);
        if (!doc) throw 'No existe el proyecto';
        return structuredClone(doc);
      }
      case 'write_project': {
        const id = args.id as string;
        const data = structuredClone(args.data as Project);
        const ms = disk.writeMs();
        if (ms > 0) await new Promise((resolve) => setTimeout(resolve, ms));
        const landed = !disk.fails(id);
        disk.writes.push({ id, description: data.description, name: data.name, landed });
        if (!landed) throw 'No se pudo escribir: error de disco';
        disk.docs.set(id, data);
        return null;
      }
      case 'list_projects':
        return [...disk.docs.values()].map((d) => structuredClone(d));
      case 'write_context':
        return `${ROOT}/x/CONTEXTO.md`;
      default:
        return null;
    }
  });
  resetStoreHooksForTests();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const edit = (store: AppStore, note: string) => store.getState().updateProject((p) => ({ ...p, description: `${p.description}${note}` }));

/**
 * A store with p_a open, edited with `note`, whose save has just failed;
 * the disk keeps failing p_a's writes until `heal` is called.
 */
async function failingSave(note: string): Promise<{ store: AppStore; heal: () => void }> {
  const store = createAppStore();
  await store.getState().openProject('p_a');
  let failing = true;
  disk.fails = (id) => id === 'p_a' && failing;
  edit(store, note);
  await vi.advanceTimersByTimeAsync(1200);
  expect(store.getState().save.status).toBe('error');
  return { store, heal: () => (failing = false) };
}

/** Lets fake time pass until `work` ends (writes in flight take time); answers whether it threw. */
async function settle(work: Promise<unknown>): Promise<boolean> {
  let done = false;
  let threw = false;
  work.then(
    () => (done = true),
    () => (done = threw = true),
  );
  for (let k = 0; k < 400 && !done; k++) await vi.advanceTimersByTimeAsync(50);
  expect(done).toBe(true);
  return threw;
}

/** Writes of a project after the first that landed holding `description`. */
function writesAfter(id: string, description: string) {
  const mine = disk.writes.filter((w) => w.id === id);
  const from = mine.findIndex((w) => w.landed && w.description === description);
  return from < 0 ? [] : mine.slice(from + 1).filter((w) => w.landed);
}

describe('a project closed during a failing save', () => {
  it.each([
    ['opening another project', (s: AppStore) => s.getState().openProject('p_b')],
    ['creating a project', (s: AppStore) => s.getState().createProject({ name: 'Nuevo', description: '', provider: 'gemini', model: 'g' })],
    ['signing out', async (s: AppStore) => s.getState().logout()],
  ])('closed by %s, reopened and edited, ends with every edit on disk', async (_name, close) => {
    const { store } = await failingSave('a');
    await close(store);
    await vi.advanceTimersByTimeAsync(100);

    // Reopened while the disk still fails: the unwritten edit is there.
    await store.getState().openProject('p_a');
    expect(store.getState().project?.description).toBe('a');
    expect(store.getState().save).toMatchObject({ status: 'error', error: 'No se pudo escribir: error de disco' });
    edit(store, 'b');
    // The next write fails, the one after lands, then the disk is well:
    // an old copy retried in the gap would land over the newer save.
    const script = [true, false];
    disk.fails = (id) => id === 'p_a' && (script.shift() ?? false);
    await vi.advanceTimersByTimeAsync(60000);
    expect(disk.docs.get('p_a')?.description).toBe('ab');
    expect(writesAfter('p_a', 'ab')).toEqual([]);
    expect(store.getState().save.status).toBe('saved');
  });

  it('renamed while closed, keeps its new name and its edits once the disk is well', async () => {
    setSaveHooks({
      journalForSave: (old, next, by, at) => {
        const lines = [];
        if (old.description !== next.description) lines.push({ id: `c_d${at}`, at, by, text: 'descripción' });
        if (old.name !== next.name) lines.push({ id: `c_n${at}`, at, by, text: 'nombre' });
        return lines.length ? { notes: '', journal: [...(next.context?.journal ?? []), ...lines] } : undefined;
      },
    });
    const { store, heal } = await failingSave('valioso');
    await store.getState().openProject('p_b');
    heal();
    // Renamed from the list before the kept copy's retry comes round.
    await store.getState().renameProject('p_a', 'Hígado graso');
    await vi.advanceTimersByTimeAsync(60000);
    const doc = disk.docs.get('p_a')!;
    expect([doc.name, doc.description]).toEqual(['Hígado graso', 'valioso']);
    expect(doc.context?.journal.map((e) => e.text)).toEqual(['descripción', 'nombre']);
    expect(writesAfter('p_a', 'valioso').map((w) => w.name)).toEqual([]);
  });
});

describe('saves over a disk that fails at random', () => {
  // Seeded runs of edits, project switches, renames and time passing, with
  // writes that take time and fail now and then. Once the disk is well and
  // the retries have had their time, each project on disk holds every edit
  // made to it, in order, and the last name given to it.
  it('lose no edit and never put an older copy over a newer save', async () => {
    const ids = ['p_a', 'p_b', 'p_c'];
    let adopted = 0;
    for (let seed = 1; seed <= 400; seed++) {
      const rand = seededRandom(seed);
      disk.docs = new Map(ids.map((id, k) => [id, project(id, `P${k}`)]));
      disk.writes = [];
      let failRate = 0.5;
      disk.fails = () => rand() < failRate;
      disk.writeMs = () => (rand() < 0.5 ? 0 : Math.floor(rand() * 400));
      const edits = new Map(ids.map((id) => [id, '']));
      const names = new Map(ids.map((id, k) => [id, `P${k}`]));
      const store = createAppStore();
      await store.getState().openProject(ids[0]);
      for (let step = 0; step < 40; step++) {
        const r = rand();
        const open = store.getState().project;
        if (r < 0.45 && open) {
          const token = String.fromCharCode(97 + (step % 26));
          edits.set(open.id, edits.get(open.id) + token);
          edit(store, token);
        } else if (r < 0.65) {
          const id = ids[Math.floor(rand() * ids.length)];
          const before = store.getState().project?.id;
          const opening = store.getState().openProject(id);
          if (rand() < 0.5) await settle(opening);
          if (before !== id && store.getState().project?.id === id && store.getState().save.status !== 'saved') adopted++;
        } else if (r < 0.72) {
          const id = ids[Math.floor(rand() * ids.length)];
          const name = `N${seed}-${step}`;
          // A failed rename changes nothing.
          if (!(await settle(store.getState().renameProject(id, name)))) names.set(id, name);
        } else {
          await vi.advanceTimersByTimeAsync(Math.floor(rand() * 7000));
        }
        if (rand() < 0.1) failRate = rand() < 0.5 ? 0 : 0.7;
      }
      failRate = 0;
      await vi.advanceTimersByTimeAsync(60000);
      for (const id of ids) {
        const doc = disk.docs.get(id)!;
        expect([doc.description, doc.name], `semilla ${seed}, ${id}`).toEqual([edits.get(id), names.get(id)]);
      }
      expect(store.getState().save.status, `semilla ${seed}`).toBe('saved');
    }
    // The runs do reopen projects whose edits were still unwritten.
    expect(adopted).toBeGreaterThan(10);
  }, 60000);
});

// The journal and CONTEXTO.md through the store's own saving: each autosave
// compares with the last saved copy and rewrites the context document.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(async () => () => undefined),
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import { createAppStore } from './appStore';
import './contextDocument';
import { newProject } from './model';
import type { Project, TrainingImage } from './types';

const T0 = Date.UTC(2025, 2, 5, 17, 0);
let projectWrites: Project[];
let contextWrites: { root: string; id: string; text: string }[];

const trainImage = (id: string): TrainingImage => ({ id, name: `${id}.png`, width: 10, height: 10, addedAt: T0, marks: [] });

beforeEach(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
  localStorage.setItem('pelmo.settings', JSON.stringify({ projectsDir: '/root' }));
  projectWrites = [];
  contextWrites = [];
  const stored = { ...newProject({ name: 'Hígado', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, T0), id: 'p_1' };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => {
    if (name === 'read_project') return structuredClone(stored);
    if (name === 'write_project') {
      projectWrites.push(structuredClone(args.data as Project));
      return null;
    }
    if (name === 'write_context') {
      contextWrites.push(args as { root: string; id: string; text: string });
      return '/root/p_1/CONTEXTO.md';
    }
    if (name === 'list_projects') return [];
    throw `sin respuesta para ${name}`;
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('journal and context document on save', () => {
  it('merges three image additions within 30 minutes into one line and rewrites CONTEXTO.md after each save', async () => {
    const store = createAppStore();
    store.setState({ user: { email: 'ana@lab.example', name: 'Ana', method: 'password' } });
    await store.getState().openProject('p_1');
    expect(contextWrites).toHaveLength(1);
    expect(contextWrites[0]).toMatchObject({ root: '/root', id: 'p_1' });
    expect(contextWrites[0].text).toMatch(/^# Hígado\n/);

    for (const id of ['img_1', 'img_2', 'img_3']) {
      store.getState().updateProject((p) => ({ ...p, trainingImages: [...p.trainingImages, trainImage(id)] }));
      await vi.advanceTimersByTimeAsync(10 * 60_000);
    }
    expect(projectWrites).toHaveLength(3);
    const journal = projectWrites.at(-1)!.context!.journal;
    expect(journal.map((e) => [e.text, e.by, e.from, e.to])).toEqual([['Imágenes de entrenamiento: 0 → 3', 'Ana', 0, 3]]);
    expect(store.getState().project!.context!.journal).toEqual(journal);
    expect(contextWrites).toHaveLength(4);
    expect(contextWrites.at(-1)!.text).toContain('\n## Bitácora\n\n- 05/03/2025, 14:20 · Ana · Imágenes de entrenamiento: 0 → 3\n');

    // Taking them all out again within the window leaves no line.
    store.getState().updateProject((p) => ({ ...p, trainingImages: [] }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(projectWrites.at(-1)!.context!.journal).toEqual([]);
    expect(contextWrites.at(-1)!.text).toContain('\n## Bitácora\n\n_Sin entradas todavía._\n');
  });

  it('adds nothing when the save found no change worth a line', async () => {
    const store = createAppStore();
    await store.getState().openProject('p_1');
    store.getState().updateProject((p) => ({ ...p, display: { channels: [], lut: null, invert: true, applyToAI: false } }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(projectWrites).toHaveLength(1);
    expect(projectWrites[0].context).toBeUndefined();
  });
});

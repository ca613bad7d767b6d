import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LABEL_COLORS } from '../project/model';
import type { Analysis } from '../project/types';
import {
  applyMarksEdit,
  canRedoMarks,
  canUndoMarks,
  countMarksByLabel,
  deleteLabel,
  ensureLabel,
  importToast,
  importTrainingImages,
  markHistories,
  maxMarkUndoSteps,
  nextLabelColor,
  redoMarks,
  removeTrainingImage,
  undoMarks,
  updateLabel,
  withNote,
} from './training';
import { installTrainingHost, label, mark, trainingImage, trainingProject } from './trainingTestHost';

const importImagesMock = vi.hoisted(() => vi.fn());
vi.mock('../images/importImages', async (original) => ({
  ...(await original<typeof import('../images/importImages')>()),
  importImages: importImagesMock,
}));

beforeEach(() => {
  markHistories.clear();
  importImagesMock.mockReset();
});

describe('ensureLabel and nextLabelColor', () => {
  it.each([
    { name: '  viva ', labels: [label('l_a', 'Viva')], answer: 'l_a', created: null },
    { name: 'VIVA', labels: [label('l_a', 'viva')], answer: 'l_a', created: null },
    { name: ' viva ', labels: [], answer: 'new', created: { name: 'viva', color: LABEL_COLORS[0] } },
    { name: 'Muerta', labels: [label('l_a', 'Viva', LABEL_COLORS[0])], answer: 'new', created: { name: 'Muerta', color: LABEL_COLORS[1] } },
  ])('"$name" among $labels.length labels', ({ name, labels, answer, created }) => {
    const host = installTrainingHost(trainingProject({ labels }));
    const id = ensureLabel(name);
    if (answer === 'new') {
      expect(id).toMatch(/^l_[0-9a-f]{16}$/);
      const made = host.project!.labels.find((l) => l.id === id);
      expect(made).toEqual({ id, name: created!.name, color: created!.color, description: '' });
      expect(host.project!.labels).toHaveLength(labels.length + 1);
    } else {
      expect(id).toBe(answer);
      expect(host.updates).toBe(0);
    }
  });

  it('answers "" and changes nothing with no open project', () => {
    const host = installTrainingHost(null);
    expect(ensureLabel('Viva')).toBe('');
    expect(host.project).toBeNull();
  });

  it('keeps the given description on a new label', () => {
    const host = installTrainingHost(trainingProject());
    const id = ensureLabel('Viva', 'núcleo íntegro');
    expect(host.project!.labels.find((l) => l.id === id)?.description).toBe('núcleo íntegro');
  });

  it('takes the colour at (count mod 10) when all ten are in use, and a freed colour after a deletion', () => {
    const ten = LABEL_COLORS.map((c, i) => label(`l_${i}`, `E${i}`, c));
    expect(nextLabelColor(ten)).toBe(LABEL_COLORS[0]);
    const eleven = [...ten, label('l_x', 'X', LABEL_COLORS[0])];
    expect(nextLabelColor(eleven)).toBe(LABEL_COLORS[1]);
    expect(nextLabelColor(ten.filter((l) => l.id !== 'l_3'))).toBe(LABEL_COLORS[3]);
  });

  it('renames without refusing a duplicate name', () => {
    const host = installTrainingHost(trainingProject({ labels: [label('l_a', 'Viva'), label('l_b', 'Muerta')] }));
    updateLabel('l_b', { name: 'Viva' });
    expect(host.project!.labels.map((l) => l.name)).toEqual(['Viva', 'Viva']);
  });
});

describe('marks history', () => {
  function setup() {
    return installTrainingHost(
      trainingProject({ labels: [label('l_a', 'Viva')], trainingImages: [trainingImage('img_1'), trainingImage('img_2')] }),
    );
  }
  const addMark = (imageId: string, id: string) => applyMarksEdit(imageId, (marks) => [...marks, mark(id, 'l_a')]);
  const marksOf = (host: ReturnType<typeof setup>, imageId: string) =>
    host.project!.trainingImages.find((i) => i.id === imageId)!.marks.map((m) => m.id);

  it('keeps at most 200 steps: after 201 edits only 200 undo', () => {
    const host = setup();
    for (let i = 0; i < 201; i++) addMark('img_1', `m_${i}`);
    let undone = 0;
    while (undoMarks('img_1')) undone += 1;
    expect(undone).toBe(maxMarkUndoSteps);
    expect(marksOf(host, 'img_1')).toEqual(['m_0']);
  });

  it('undoes and redoes whole lists per image; a new edit after an undo empties redo', () => {
    const host = setup();
    addMark('img_1', 'm_a');
    addMark('img_1', 'm_b');
    addMark('img_2', 'm_z');
    expect(undoMarks('img_1')).toBe(true);
    expect(marksOf(host, 'img_1')).toEqual(['m_a']);
    expect(marksOf(host, 'img_2')).toEqual(['m_z']);
    expect(redoMarks('img_1')).toBe(true);
    expect(marksOf(host, 'img_1')).toEqual(['m_a', 'm_b']);
    undoMarks('img_1');
    expect(canRedoMarks('img_1')).toBe(true);
    addMark('img_1', 'm_c');
    expect(canRedoMarks('img_1')).toBe(false);
    expect(redoMarks('img_1')).toBe(false);
    expect(marksOf(host, 'img_1')).toEqual(['m_a', 'm_c']);
  });

  it('takes no step when the edit answers its own list, or the image is gone', () => {
    const host = setup();
    expect(applyMarksEdit('img_1', (marks) => marks)).toBe(false);
    expect(applyMarksEdit('img_missing', (marks) => [...marks, mark('m_x', 'l_a')])).toBe(false);
    expect(canUndoMarks('img_1')).toBe(false);
    expect(host.updates).toBe(0);
  });

  it('deleting a label drops its marks everywhere, leaves analyses alone and empties every history', () => {
    const analysis = { id: 'a_1', name: 'A', createdAt: 1, status: 'done', images: [] } as unknown as Analysis;
    const host = installTrainingHost(
      trainingProject({
        labels: [label('l_a', 'Viva'), label('l_b', 'Muerta')],
        trainingImages: [trainingImage('img_1', [mark('m_1', 'l_a'), mark('m_2', 'l_b')]), trainingImage('img_2', [mark('m_3', 'l_b')])],
        analyses: [analysis],
      }),
    );
    addMark('img_1', 'm_4');
    applyMarksEdit('img_2', (marks) => marks.slice(0, 0));
    deleteLabel('l_b');
    expect(host.project!.labels.map((l) => l.id)).toEqual(['l_a']);
    expect(marksOf(host, 'img_1')).toEqual(['m_1', 'm_4']);
    expect(marksOf(host, 'img_2')).toEqual([]);
    expect(host.project!.analyses[0]).toBe(analysis);
    expect(canUndoMarks('img_1')).toBe(false);
    expect(canUndoMarks('img_2')).toBe(false);
  });

  it('keeps the steps of two projects that share an image id apart', () => {
    const first = setup();
    addMark('img_1', 'm_a');
    installTrainingHost({ ...first.project!, id: 'p_2' });
    expect(canUndoMarks('img_1')).toBe(false);
  });

  it('stores comments trimmed and drops empty ones', () => {
    expect(withNote(mark('m', 'l'), '  ojo  ').note).toBe('ojo');
    expect('note' in withNote(mark('m', 'l', { note: 'x' }), '   ')).toBe(false);
  });

  it('counts marks by label over the given images', () => {
    const counts = countMarksByLabel([trainingImage('a', [mark('1', 'x'), mark('2', 'y')]), trainingImage('b', [mark('3', 'x')])]);
    expect(Object.fromEntries(counts)).toEqual({ x: 2, y: 1 });
  });
});

describe('import and removal of training images', () => {
  it.each([
    { added: 3, errors: [], toast: { text: 'Se agregaron 3 imágenes', kind: 'ok' } },
    { added: 1, errors: [], toast: { text: 'Se agregó 1 imagen', kind: 'ok' } },
    { added: 0, errors: [], toast: undefined },
    { added: 0, errors: ['a.png: x'], toast: { text: 'No se pudo importar 1 archivo: a.png: x', kind: 'error' } },
    {
      added: 1,
      errors: ['a: 1', 'b: 2', 'c: 3'],
      toast: { text: 'No se pudieron importar 3 archivos: a: 1 · b: 2…', kind: 'error' },
    },
  ])('$added added, $errors.length failed', ({ added, errors, toast }) => {
    expect(importToast(added, errors)).toEqual(toast);
  });

  it('appends the good images with empty marks and one time, and shows only the error toast', async () => {
    const host = installTrainingHost(trainingProject({ trainingImages: [trainingImage('img_0')] }));
    importImagesMock.mockImplementation(async (root: string, projectId: string, sources: unknown[], onProgress: (d: number, t: number) => void) => {
      expect([root, projectId, sources.length]).toEqual(['/r', 'p_1', 4]);
      onProgress(4, 4);
      return {
        images: [{ id: 'img_9', name: 'ok.png', width: 10, height: 10, bitDepth: 8 }],
        errors: ['a.tif: roto', 'b.tif: roto', 'c.tif: roto'],
      };
    });
    const progress: number[][] = [];
    const source = { name: 'x.png', read: async () => new Uint8Array() };
    const added = await importTrainingImages([source, source, source, source], (d, t) => progress.push([d, t]));
    expect(added).toEqual([{ id: 'img_9', name: 'ok.png', width: 10, height: 10, bitDepth: 8, addedAt: 5000, marks: [] }]);
    expect(host.project!.trainingImages.map((i) => i.id)).toEqual(['img_0', 'img_9']);
    expect(host.toasts).toEqual([{ text: 'No se pudieron importar 3 archivos: a.tif: roto · b.tif: roto…', kind: 'error' }]);
    expect(progress).toEqual([[4, 4]]);
  });

  it('does nothing without sources or without a project', async () => {
    installTrainingHost(null);
    expect(await importTrainingImages([{ name: 'a.png', read: async () => new Uint8Array() }])).toEqual([]);
    installTrainingHost(trainingProject());
    expect(await importTrainingImages([])).toEqual([]);
    expect(importImagesMock).not.toHaveBeenCalled();
  });

  it('removes the image, its history and then its stored file', async () => {
    const host = installTrainingHost(
      trainingProject({ labels: [label('l_a', 'Viva')], trainingImages: [trainingImage('img_1'), trainingImage('img_2')] }),
    );
    applyMarksEdit('img_1', (m) => [...m, mark('m_1', 'l_a')]);
    await removeTrainingImage('img_1');
    expect(host.project!.trainingImages.map((i) => i.id)).toEqual(['img_2']);
    expect(host.deleted).toEqual(['/r/p_1/img_1']);
    expect(markHistories.canUndo('p_1', 'img_1')).toBe(false);
  });
});

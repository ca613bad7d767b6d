import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyDetectionEdit, canUndoDetections, detectionHistory, setRecordsHost, type RecordsHost } from '../detection/analysisRecords';
import { newProject } from '../project/model';
import type { Analysis, Project, ReferenceMark } from '../project/types';
import {
  addReferenceMark,
  applyReferenceEdit,
  canRedoReference,
  canUndoReference,
  commitReferenceMark,
  maxReferenceSteps,
  redoReferenceEdit,
  referenceHistories,
  referenceShapes,
  relabelReferenceMark,
  removeReferenceMark,
  setReferenceComplete,
  undoReferenceEdit,
} from './referenceMarks';

const box = { x: 0.1, y: 0.1, w: 0.1, h: 0.1 };

function makeProject(id: string, locked = false): Project {
  const analysis: Analysis = {
    id: 'a_1',
    name: 'Lote',
    createdAt: 0,
    status: 'done',
    images: [
      { id: 'img_1', name: 'uno.png', width: 100, height: 100, status: 'done', detections: [] },
      { id: 'img_2', name: 'dos.png', width: 100, height: 100, status: 'done', detections: [] },
    ],
    ...(locked ? { locked: { at: 1, by: 'x@lab.ar' } } : {}),
  };
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id, analyses: [analysis] };
}

let open: Project | null;
let time = 1000;
function install(project: Project) {
  open = project;
  const host: RecordsHost = {
    project: () => open,
    updateProject: (fn) => {
      if (open) open = fn(open);
    },
    saveNow: async () => {},
    toast: () => {},
    userEmail: () => 'ana@lab.ar',
    projectsDir: () => '/p',
    runningAnalysisId: () => null,
    copyImage: async () => {},
    deleteImage: async () => {},
    now: () => time,
  };
  setRecordsHost(host);
}

const imageOf = (id = 'img_1') => open!.analyses[0].images.find((i) => i.id === id)!;
const marksOf = (id = 'img_1') => imageOf(id).reference?.marks ?? [];
let n = 0;
const add = (imageId = 'img_1', labelId = 'l_a') =>
  applyReferenceEdit('a_1', imageId, (list) => addReferenceMark(list, `ref_${++n}`, box, 'ellipse', labelId));

beforeEach(() => {
  referenceHistories.clearAll();
  detectionHistory.clearAll();
});
afterEach(() => setRecordsHost(null));

describe('reference history', () => {
  it('steps back and forth per image, and a new edit drops the redo steps', () => {
    install(makeProject('p_1'));
    add();
    add();
    add('img_2');
    expect(marksOf()).toHaveLength(2);
    expect(imageOf().reference?.complete).toBe(false);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(marksOf()).toHaveLength(1);
    expect(marksOf('img_2')).toHaveLength(1);
    expect(canRedoReference('a_1', 'img_1')).toBe(true);
    expect(redoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(marksOf()).toHaveLength(2);
    undoReferenceEdit('a_1', 'img_1');
    add();
    expect(canRedoReference('a_1', 'img_1')).toBe(false);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(marksOf()).toEqual([]);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(false);
  });

  it('keeps the last 200 steps', () => {
    install(makeProject('p_1'));
    for (let i = 0; i < maxReferenceSteps + 5; i++) add();
    let steps = 0;
    while (undoReferenceEdit('a_1', 'img_1')) steps += 1;
    expect(steps).toBe(maxReferenceSteps);
    expect(marksOf()).toHaveLength(5);
  });

  it('an edit that changes nothing takes no step', () => {
    install(makeProject('p_1'));
    add();
    const id = marksOf()[0].id;
    expect(applyReferenceEdit('a_1', 'img_1', (list) => relabelReferenceMark(list, id, 'l_a'))).toBe(false);
    expect(applyReferenceEdit('a_1', 'img_1', (list) => removeReferenceMark(list, 'ref_missing'))).toBe(false);
    expect(applyReferenceEdit('a_1', 'img_1', (list) => commitReferenceMark(list, id, { x: box.x }))).toBe(false);
    undoReferenceEdit('a_1', 'img_1');
    expect(canUndoReference('a_1', 'img_1')).toBe(false);
  });

  it('works on a locked analysis, writes no audit entry and leaves the detection history alone', () => {
    install(makeProject('p_1', true));
    expect(add()).toBe(true);
    expect(applyDetectionEdit('a_1', 'img_1', (list) => [...list])).toBe(false);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(redoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(marksOf()).toHaveLength(1);
    expect(open!.analyses[0].audit ?? []).toEqual([]);
    expect(canUndoDetections('a_1', 'img_1')).toBe(false);
  });

  it('a duplicated project, with the same analysis and image ids, has undo steps of its own', () => {
    install(makeProject('p_1'));
    add();
    add();
    const originalAfter = open!;
    install({ ...structuredClone(originalAfter), id: 'p_2' });
    expect(marksOf()).toHaveLength(2);
    expect(canUndoReference('a_1', 'img_1')).toBe(false);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(false);
    expect(marksOf()).toHaveLength(2);
    add();
    expect(marksOf()).toHaveLength(3);

    install(originalAfter);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(true);
    expect(marksOf()).toEqual([]);
    expect(undoReferenceEdit('a_1', 'img_1')).toBe(false);
  });

  it('an image that is gone takes no edit', () => {
    install(makeProject('p_1'));
    expect(applyReferenceEdit('a_1', 'img_x', (list) => addReferenceMark(list, 'ref_x', box, 'rect', 'l_a'))).toBe(false);
    expect(applyReferenceEdit('a_x', 'img_1', (list) => addReferenceMark(list, 'ref_x', box, 'rect', 'l_a'))).toBe(false);
  });
});

describe('completion', () => {
  it('ticking stamps who and when with the marks as they are now; unticking drops both; edits keep them', () => {
    install(makeProject('p_1'));
    add();
    time = 5000;
    setReferenceComplete('a_1', 'img_1', true);
    expect(imageOf().reference).toMatchObject({ complete: true, by: 'ana@lab.ar', at: 5000 });
    add();
    expect(imageOf().reference).toMatchObject({ complete: true, by: 'ana@lab.ar', at: 5000 });
    expect(marksOf()).toHaveLength(2);
    setReferenceComplete('a_1', 'img_1', false);
    expect(imageOf().reference).toEqual({ marks: marksOf(), complete: false });
  });

  it('completing an image without marks stores an empty complete reference', () => {
    install(makeProject('p_1'));
    setReferenceComplete('a_1', 'img_2', true);
    expect(imageOf('img_2').reference).toMatchObject({ marks: [], complete: true });
  });
});

describe('list edits and shapes', () => {
  const list: ReferenceMark[] = [
    { id: 'ref_1', shape: 'rect', ...box, labelId: 'l_a' },
    { id: 'ref_2', shape: 'ellipse', ...box, labelId: 'l_gone' },
  ];

  it('relabels, moves and removes by id', () => {
    expect(relabelReferenceMark(list, 'ref_1', 'l_b')[0].labelId).toBe('l_b');
    expect(commitReferenceMark(list, 'ref_2', { x: 0.5 })[1]).toMatchObject({ x: 0.5, y: 0.1 });
    expect(removeReferenceMark(list, 'ref_1').map((m) => m.id)).toEqual(['ref_2']);
  });

  it('shapes carry the label colour, white for a deleted label, and the 1-based position', () => {
    const shapes = referenceShapes(list, [{ id: 'l_a', name: 'Viva', description: '', color: '#22c55e' }]);
    expect(shapes.map((s) => [s.id, s.color, s.tag, s.shape])).toEqual([
      ['ref_1', '#22c55e', '1', 'rect'],
      ['ref_2', '#fff', '2', 'ellipse'],
    ]);
  });
});

// One correction through the detection edit path touches only what it
// changes: every other detection, image and analysis stays the very same
// object, and undo and redo bring back the very lists they replaced.
import { afterEach, describe, expect, it } from 'vitest';
import { applyDetectionEdit, detectionHistory, redoDetectionEdit, setRecordsHost, undoDetectionEdit } from '../detection/analysisRecords';
import { newProject } from '../project/model';
import { makeTestHost } from '../project/testHost';
import type { Analysis, Detection, Label, Project } from '../project/types';
import { addDetection, commitBox, deleteDetection, relabelDetection, restoreAll, type DetectionEdit } from './editorEdits';

const labels: Label[] = [
  { id: 'l_a', name: 'Viva', description: '', color: '#00ff00' },
  { id: 'l_b', name: 'Muerta', description: '', color: '#ff0000' },
];

const COUNT = 5000;

function detections(prefix: string): Detection[] {
  return Array.from({ length: COUNT }, (_, i) => ({
    id: `${prefix}${i}`,
    shape: 'ellipse' as const,
    x: i % 100,
    y: Math.floor(i / 100),
    w: 4,
    h: 4,
    labelId: 'l_a',
    source: i === 7 ? ('manual' as const) : ('ai' as const),
    confidence: 0.5,
  }));
}

function project(): Project {
  const a: Analysis = {
    id: 'a_1',
    name: 'Análisis 1',
    createdAt: 1,
    status: 'done',
    images: [
      { id: 'img_1', name: '1.png', width: 100, height: 100, status: 'done', detections: detections('d_') },
      { id: 'img_2', name: '2.png', width: 100, height: 100, status: 'done', detections: detections('e_') },
    ],
  };
  const other: Analysis = { ...a, id: 'a_2', images: [a.images[1]] };
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', labels, analyses: [a, other] };
}

afterEach(() => detectionHistory.clearAll());

describe('one edit touches only what it changes', () => {
  const cases: [string, (list: Detection[]) => DetectionEdit, string[]][] = [
    ['delete an AI detection', (l) => deleteDetection(l, 'd_10', labels), ['d_10']],
    ['delete a manual detection', (l) => deleteDetection(l, 'd_7', labels), []],
    ['relabel', (l) => relabelDetection(l, 'd_20', 'l_b', labels), ['d_20']],
    ['move', (l) => commitBox(l, 'd_30', { x: 50, y: 50, w: 4, h: 4 }, labels), ['d_30']],
    ['add', (l) => addDetection(l, 'd_new', { x: 1, y: 1, w: 3, h: 3 }, 'rect', 'l_b', labels), ['d_new']],
  ];

  for (const [name, op, changed] of cases) {
    it(name, () => {
      const { state, host } = makeTestHost(project());
      setRecordsHost(host);
      const before = state.project!;
      const list = before.analyses[0].images[0].detections;
      const edit = op(list);
      expect(applyDetectionEdit('a_1', 'img_1', () => edit.detections, edit.audit)).toBe(true);

      const after = state.project!;
      const next = after.analyses[0].images[0].detections;
      const old = new Map(list.map((d) => [d.id, d]));
      let kept = 0;
      for (const d of next) {
        if (changed.includes(d.id)) expect(d).not.toBe(old.get(d.id));
        else {
          expect(d).toBe(old.get(d.id));
          kept++;
        }
      }
      expect(kept).toBe(next.length - changed.length);
      expect(kept).toBeGreaterThanOrEqual(COUNT - 1);
      // The other image and the other analysis are the very same objects.
      expect(after.analyses[0].images[1]).toBe(before.analyses[0].images[1]);
      expect(after.analyses[1]).toBe(before.analyses[1]);
      expect(after.analyses[0].audit).toHaveLength(1);

      // Undo brings back the very list the edit replaced; redo the edited one.
      expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
      expect(state.project!.analyses[0].images[0].detections).toBe(list);
      expect(redoDetectionEdit('a_1', 'img_1')).toBe(true);
      expect(state.project!.analyses[0].images[0].detections).toBe(next);
      expect(state.project!.analyses[0].audit!.map((e) => e.action)).toEqual([edit.audit[0].action, 'undo', 'redo']);
    });
  }

  it('restoring keeps every detection that was not deleted', () => {
    const { state, host } = makeTestHost(project());
    setRecordsHost(host);
    for (const id of ['d_1', 'd_2']) {
      const edit = deleteDetection(state.project!.analyses[0].images[0].detections, id, labels);
      applyDetectionEdit('a_1', 'img_1', () => edit.detections, edit.audit);
    }
    const list = state.project!.analyses[0].images[0].detections;
    const edit = restoreAll(list, labels);
    applyDetectionEdit('a_1', 'img_1', () => edit.detections, edit.audit);
    const next = state.project!.analyses[0].images[0].detections;
    expect(next.filter((d, i) => d !== list[i]).map((d) => d.id)).toEqual(['d_1', 'd_2']);
    expect(state.project!.analyses[0].audit!.map((e) => e.action)).toEqual(['delete', 'delete', 'restore', 'restore']);
  });
});

import { describe, expect, it } from 'vitest';
import type { Detection, Label } from '../project/types';
import {
  addDetection,
  confidenceOrder,
  commitBox,
  correctionsText,
  countCorrections,
  deleteDetection,
  detectionCanvasShapes,
  detectionTag,
  labelCounts,
  marksToCopy,
  navigableImages,
  neighbourImageId,
  pasteDetections,
  referenceNeedsCompleting,
  relabelDetection,
  restoreAll,
  restoreText,
  twoLineRows,
  type DetectionEdit,
} from './editorEdits';

const labels: Label[] = [
  { id: 'l_a', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_b', name: 'Muerta', description: '', color: '#ef4444' },
];

function det(id: string, extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'rect', x: 0.1, y: 0.2, w: 0.1, h: 0.1, labelId: 'l_a', source: 'ai', ...extra };
}

describe('the edit table', () => {
  const list = [det('d_ai', { confidence: 0.9 }), det('d_man', { source: 'manual', labelId: 'l_b' }), det('d_gone', { deleted: true })];

  it.each<{ name: string; run: () => DetectionEdit; detections: Detection[]; audit: object[] }>([
    {
      name: 'add appends a manual detection',
      run: () => addDetection(list, 'd_new', { x: 0.5, y: 0.5, w: 0.2, h: 0.1 }, 'ellipse', 'l_b', labels),
      detections: [...list, { id: 'd_new', shape: 'ellipse', x: 0.5, y: 0.5, w: 0.2, h: 0.1, labelId: 'l_b', source: 'manual' }],
      audit: [{ action: 'add', detectionId: 'd_new', to: 'Muerta' }],
    },
    {
      name: 'first relabel of an AI detection keeps the AI label',
      run: () => relabelDetection(list, 'd_ai', 'l_b', labels),
      detections: [{ ...list[0], labelId: 'l_b', aiLabelId: 'l_a' }, list[1], list[2]],
      audit: [{ action: 'relabel', detectionId: 'd_ai', from: 'Viva', to: 'Muerta' }],
    },
    {
      name: 'relabel of a manual detection sets no AI label',
      run: () => relabelDetection(list, 'd_man', 'l_a', labels),
      detections: [list[0], { ...list[1], labelId: 'l_a' }, list[2]],
      audit: [{ action: 'relabel', detectionId: 'd_man', from: 'Muerta', to: 'Viva' }],
    },
    {
      name: 'relabel to a label the editor lacks names it "Etiqueta eliminada"',
      run: () => relabelDetection(list, 'd_man', 'l_x', labels),
      detections: [list[0], { ...list[1], labelId: 'l_x' }, list[2]],
      audit: [{ action: 'relabel', detectionId: 'd_man', from: 'Muerta', to: 'Etiqueta eliminada' }],
    },
    {
      name: 'delete removes a manual detection',
      run: () => deleteDetection(list, 'd_man', labels),
      detections: [list[0], list[2]],
      audit: [{ action: 'delete', detectionId: 'd_man', from: 'Muerta' }],
    },
    {
      name: 'delete hides an AI detection',
      run: () => deleteDetection(list, 'd_ai', labels),
      detections: [{ ...list[0], deleted: true }, list[1], list[2]],
      audit: [{ action: 'delete', detectionId: 'd_ai', from: 'Viva' }],
    },
    {
      name: 'restore all brings every deleted detection back, one entry each',
      run: () => restoreAll([...list, det('d_gone2', { deleted: true, labelId: 'l_b' })], labels),
      detections: [list[0], list[1], { ...list[2], deleted: false }, det('d_gone2', { deleted: false, labelId: 'l_b' })],
      audit: [
        { action: 'restore', detectionId: 'd_gone', to: 'Viva' },
        { action: 'restore', detectionId: 'd_gone2', to: 'Muerta' },
      ],
    },
    {
      name: 'a box shifted is a move',
      run: () => commitBox(list, 'd_ai', { x: 0.3, y: 0.3, w: 0.1, h: 0.1 }, labels),
      detections: [{ ...list[0], x: 0.3, y: 0.3 }, list[1], list[2]],
      audit: [{ action: 'move', detectionId: 'd_ai', to: 'Viva' }],
    },
    {
      name: 'a width change of 1e-7 is still a move',
      run: () => commitBox(list, 'd_ai', { x: 0.1, y: 0.2, w: 0.1 + 1e-7, h: 0.1 }, labels),
      detections: [{ ...list[0], w: 0.1 + 1e-7 }, list[1], list[2]],
      audit: [{ action: 'move', detectionId: 'd_ai', to: 'Viva' }],
    },
    {
      name: 'a height change beyond 1e-6 is a resize',
      run: () => commitBox(list, 'd_man', { x: 0.1, y: 0.2, w: 0.1, h: 0.3 }, labels),
      detections: [list[0], { ...list[1], h: 0.3 }, list[2]],
      audit: [{ action: 'resize', detectionId: 'd_man', to: 'Muerta' }],
    },
  ])('$name', ({ run, detections, audit }) => {
    const before = structuredClone(list);
    const edit = run();
    expect(edit.detections).toEqual(detections);
    expect(edit.audit).toEqual(audit);
    expect(list).toEqual(before);
  });

  const single = [list[0]];
  it.each<[string, Detection[], () => DetectionEdit]>([
    ['relabel to the same label', list, () => relabelDetection(list, 'd_ai', 'l_a', labels)],
    ['relabel of a missing detection', list, () => relabelDetection(list, 'd_none', 'l_b', labels)],
    ['delete of a detection already deleted', list, () => deleteDetection(list, 'd_gone', labels)],
    ['restore with nothing deleted', single, () => restoreAll(single, labels)],
    ['a box committed unchanged', list, () => commitBox(list, 'd_ai', { x: 0.1, y: 0.2, w: 0.1, h: 0.1 }, labels)],
    ['an empty paste', list, () => pasteDetections(list, [], () => 'd_x')],
  ])('%s answers the same list and no entry', (_name, input, run) => {
    const edit = run();
    expect(edit.detections).toBe(input);
    expect(edit.audit).toEqual([]);
  });

  it('relabelling an AI detection A → B → A keeps aiLabelId A and is no longer a correction', () => {
    const first = relabelDetection([det('d_1')], 'd_1', 'l_b', labels).detections;
    expect(countCorrections(first)).toBe(1);
    const back = relabelDetection(first, 'd_1', 'l_a', labels).detections;
    expect(back[0]).toMatchObject({ labelId: 'l_a', aiLabelId: 'l_a' });
    expect(countCorrections(back)).toBe(0);
    const again = relabelDetection(back, 'd_1', 'l_b', labels).detections;
    expect(again[0]).toMatchObject({ labelId: 'l_b', aiLabelId: 'l_a' });
  });

  it('paste appends one manual detection per mark with the resolved label, as one entry', () => {
    let n = 0;
    const items = [
      { shape: 'ellipse' as const, x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_other', labelName: 'Viva', targetLabelId: 'l_a', note: 'nota' },
      { shape: 'rect' as const, x: 0.4, y: 0.4, w: 0.1, h: 0.1, labelId: 'l_b', labelName: 'Muerta', targetLabelId: 'l_b' },
    ];
    const one = pasteDetections([], items.slice(0, 1), () => `d_${++n}`);
    expect(one.audit).toEqual([{ action: 'paste', to: '1 marca' }]);
    expect(one.detections).toEqual([{ id: 'd_1', shape: 'ellipse', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_a', source: 'manual' }]);
    const two = pasteDetections(list, items, () => `d_${++n}`);
    expect(two.audit).toEqual([{ action: 'paste', to: '2 marcas' }]);
    expect(two.detections.slice(3).map((d) => [d.id, d.labelId, d.source])).toEqual([
      ['d_2', 'l_a', 'manual'],
      ['d_3', 'l_b', 'manual'],
    ]);
  });
});

describe('readers', () => {
  it.each([
    [0, 'Sin correcciones', 'Restaurar 0 borradas'],
    [1, '1 corrección a mano', 'Restaurar 1 borrada'],
    [1234, '1.234 correcciones a mano', 'Restaurar 1.234 borradas'],
  ])('%i corrections and restorable', (n, corrections, restore) => {
    expect(correctionsText(n)).toBe(corrections);
    expect(restoreText(n)).toBe(restore);
  });

  it('counts deleted, manual and relabelled detections as corrections', () => {
    const list = [det('a'), det('b', { deleted: true }), det('c', { source: 'manual' }), det('d', { aiLabelId: 'l_b' }), det('e', { aiLabelId: 'l_a' })];
    expect(countCorrections(list)).toBe(3);
  });

  it('navigates over done and error images only, without wrapping', () => {
    const images = [
      { id: 'i1', status: 'pending' as const },
      { id: 'i2', status: 'done' as const },
      { id: 'i3', status: 'running' as const },
      { id: 'i4', status: 'error' as const },
      { id: 'i5', status: 'done' as const },
    ];
    expect(navigableImages(images).map((i) => i.id)).toEqual(['i2', 'i4', 'i5']);
    expect(neighbourImageId(images, 'i2', 1)).toBe('i4');
    expect(neighbourImageId(images, 'i4', -1)).toBe('i2');
    expect(neighbourImageId(images, 'i2', -1)).toBeUndefined();
    expect(neighbourImageId(images, 'i5', 1)).toBeUndefined();
    expect(neighbourImageId(images, 'i3', 1)).toBeUndefined();
  });

  it('orders by ascending confidence, missing confidence last, ties by number', () => {
    const live = [det('a', { confidence: 0.8 }), det('b'), det('c', { confidence: 0.3 }), det('d', { confidence: 0.8 }), det('e', { confidence: 0 })];
    expect([...confidenceOrder(live)].map((i) => `${i + 1}${live[i].id}`)).toEqual(['5e', '3c', '1a', '4d', '2b']);
  });

  it('gives a second line to the rows whose AI label differs and is known, in the order shown', () => {
    const live = [det('a', { aiLabelId: 'l_b', confidence: 0.9 }), det('b', { confidence: 0.1 }), det('c', { aiLabelId: 'l_x', confidence: 0.5 }), det('d', { aiLabelId: 'l_a' })];
    expect([...twoLineRows(live, null, labels)]).toEqual([1, 0, 0, 0]);
    expect([...twoLineRows(live, confidenceOrder(live), labels)]).toEqual([0, 0, 1, 0]);
  });

  it('counts per label with whole-percent shares, none when empty', () => {
    const live = [det('a'), det('b'), det('c', { labelId: 'l_b' })];
    expect(labelCounts(labels, live).map((c) => [c.count, c.percent])).toEqual([
      [2, 67],
      [1, 33],
    ]);
    expect(labelCounts(labels, []).map((c) => [c.count, c.percent])).toEqual([
      [0, undefined],
      [0, undefined],
    ]);
  });

  it.each<[string, Partial<Detection>, string]>([
    ['manual', { source: 'manual', confidence: 0.4 }, 'Manual'],
    ['relabelled', { aiLabelId: 'l_b', confidence: 0.4 }, 'Corregida'],
    ['relabelled from a label the editor lacks', { aiLabelId: 'l_x', confidence: 0.456 }, '46 %'],
    ['without confidence', {}, 'IA'],
    ['with confidence', { confidence: 0.875 }, '88 %'],
  ])('row tag: %s', (_name, extra, tag) => {
    expect(detectionTag(det('x', extra), labels)).toBe(tag);
  });

  it('draws live detections numbered, dashed when manual, white when the label is missing', () => {
    const shapes = detectionCanvasShapes([det('a'), det('b', { source: 'manual', labelId: 'l_gone' })], labels);
    expect(shapes.map((s) => [s.id, s.tag, s.color, s.dashed])).toEqual([
      ['a', '1', '#22c55e', false],
      ['b', '2', '#fff', true],
    ]);
  });

  it('keeps the shapes of the detections an edit leaves alone, and makes new ones for the rest', () => {
    const list = [det('a'), det('b'), det('c', { labelId: 'l_b' }), det('d')];
    const first = detectionCanvasShapes(list, labels);
    const relabelled = relabelDetection(list, 'b', 'l_b', labels).detections;
    const second = detectionCanvasShapes(relabelled, labels);
    expect(second.map((s, i) => s === first[i])).toEqual([true, false, true, true]);
    expect(second[1].color).toBe(labels[1].color);
    // A deletion renumbers the detections after it: those get new shapes with their new numbers.
    const third = detectionCanvasShapes([relabelled[0], relabelled[2], relabelled[3]], labels);
    expect(third.map((s) => [s.id, s.tag, s === second[0] || s === second[2] || s === second[3]])).toEqual([
      ['a', '1', true],
      ['c', '2', false],
      ['d', '3', false],
    ]);
    // Another colour for a label reaches every shape of that label.
    const recoloured = detectionCanvasShapes(relabelled, labels.map((l) => (l.id === 'l_b' ? { ...l, color: '#000' } : l)));
    expect(recoloured.map((s) => s.color === '#000')).toEqual([false, true, true, false]);
  });

  it('without numbers, keeps the shape of every detection an edit leaves alone, a deletion too', () => {
    const list = [det('a'), det('b'), det('c'), det('d')];
    const first = detectionCanvasShapes(list, labels, false);
    expect(first.map((s) => [s.id, s.tag])).toEqual(['a', 'b', 'c', 'd'].map((id) => [id, undefined]));
    const after = detectionCanvasShapes([list[0], list[2], list[3]], labels, false);
    expect(after).toEqual([first[0], first[2], first[3]]);
    expect(after.every((s, i) => s === [first[0], first[2], first[3]][i])).toBe(true);
    const relabelled = relabelDetection(list, 'c', 'l_b', labels).detections;
    const third = detectionCanvasShapes(relabelled, labels, false);
    expect(third.map((s, i) => s === first[i])).toEqual([true, true, false, true]);
    expect(third[2].color).toBe(labels[1].color);
  });

  it('copies the selected live detection, else every live one, with label names', () => {
    const live = [det('a'), det('b', { labelId: 'l_gone', shape: 'ellipse' })];
    expect(marksToCopy(live, 'b', labels)).toEqual([{ shape: 'ellipse', x: 0.1, y: 0.2, w: 0.1, h: 0.1, labelId: 'l_gone', labelName: 'Etiqueta eliminada' }]);
    expect(marksToCopy(live, null, labels).map((m) => m.labelName)).toEqual(['Viva', 'Etiqueta eliminada']);
  });
});

describe('leaving reference mode', () => {
  const mark = (id: string) => ({ id, shape: 'ellipse' as const, x: 0.1, y: 0.1, w: 0.05, h: 0.05, labelId: 'l_a' });

  it.each([
    [undefined, false],
    [{ marks: [], complete: false }, false],
    [{ marks: [mark('ref_1')], complete: false }, true],
    [{ marks: [mark('ref_1')], complete: true, by: 'x', at: 1 }, false],
  ])('reference %j offers "Marcar completa": %s', (reference, offered) => {
    expect(referenceNeedsCompleting({ reference })).toBe(offered);
  });
});

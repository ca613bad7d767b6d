import { beforeEach, describe, expect, it } from 'vitest';
import { clearMarksClipboardForTests, clipboardMarks, copiedText, copyMarks, pastedText, resolvePaste, type ClipboardMark } from './marksClipboard';

const item = (labelId: string, labelName: string, extra: Partial<ClipboardMark> = {}): ClipboardMark => ({
  shape: 'ellipse',
  x: 0.1,
  y: 0.2,
  w: 0.05,
  h: 0.05,
  labelId,
  labelName,
  ...extra,
});

beforeEach(() => clearMarksClipboardForTests());

describe('resolvePaste', () => {
  it.each([
    {
      case: 'by id, then by trimmed lower-cased name',
      copied: [item('A', 'Viva'), item('B', 'Muerta')],
      target: [{ id: 'A', name: 'Viva' }, { id: 'C', name: 'muerta ' }],
      resolved: ['A', 'C'],
      skipped: [],
    },
    {
      case: 'id wins over a name that points elsewhere',
      copied: [item('A', 'Muerta')],
      target: [{ id: 'C', name: 'Muerta' }, { id: 'A', name: 'Viva' }],
      resolved: ['A'],
      skipped: [],
    },
    {
      case: 'neither exists: both skipped, each name once, first-seen order',
      copied: [item('A', 'Viva'), item('B', 'Muerta'), item('A', 'Viva'), item('B', 'Muerta')],
      target: [{ id: 'Z', name: 'Otra' }],
      resolved: [],
      skipped: ['Viva', 'Muerta'],
    },
    {
      case: 'a missing label copied with an empty name is skipped',
      copied: [item('gone', ''), item('A', 'Viva')],
      target: [{ id: 'A', name: 'Viva' }],
      resolved: ['A'],
      skipped: [''],
    },
  ])('$case', ({ copied, target, resolved, skipped }) => {
    copyMarks(copied);
    const result = resolvePaste(target);
    expect(result.items.map((i) => i.targetLabelId)).toEqual(resolved);
    expect(result.skipped).toEqual(skipped);
  });

  it('leaves the clipboard as it is, so the same marks paste again; a copy replaces it', () => {
    const copied = [item('A', 'Viva', { note: 'borde' })];
    copyMarks(copied);
    copied[0].x = 0.9;
    expect(resolvePaste([{ id: 'A', name: 'Viva' }]).items).toEqual([{ ...item('A', 'Viva', { note: 'borde' }), targetLabelId: 'A' }]);
    expect(resolvePaste([{ id: 'A', name: 'Viva' }]).items).toHaveLength(1);
    copyMarks([item('B', 'Muerta')]);
    expect(clipboardMarks().map((i) => i.labelId)).toEqual(['B']);
  });
});

describe('clipboard texts', () => {
  it.each([
    [1, [], 'Se pegó 1 marca'],
    [3, [], 'Se pegaron 3 marcas'],
    [0, ['Viva', 'Muerta'], 'Se pegaron 0 marcas. Se omitieron las de «Viva», «Muerta» (etiqueta inexistente aquí)'],
    [1200, ['X'], 'Se pegaron 1200 marcas. Se omitieron las de «X» (etiqueta inexistente aquí)'],
  ])('pastedText(%s, %j)', (n, skipped, text) => {
    expect(pastedText(n as number, skipped as string[])).toBe(text);
  });

  it.each([
    [1, 'Se copió 1 marca'],
    [2, 'Se copiaron 2 marcas'],
  ])('copiedText(%s)', (n, text) => expect(copiedText(n)).toBe(text));
});

import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage, Detection, Label } from '../project/types';
import {
  CROP_MAX_PX,
  CROP_MIN_PX,
  FACTS_MIN_PX,
  FACTS_TEXT_PX,
  contextWidth,
  queueLayout,
  confidenceColor,
  contextBox,
  countQueuePending,
  cropView,
  currentIndex,
  decideDetection,
  defaultQueueFilters,
  followingKey,
  queueKeyAction,
  queueList,
  tallyCounts,
  visibleQueue,
  type QueueFilters,
} from './reviewQueue';

const labels: Label[] = [
  { id: 'l_a', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_b', name: 'Muerta', description: '', color: '#ef4444' },
];

function det(id: string, confidence: number | undefined, extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId: 'l_a', source: 'ai', confidence, ...extra };
}

function img(id: string, detections: Detection[], status: AnalysisImage['status'] = 'done'): AnalysisImage {
  return { id, name: `${id}.png`, width: 100, height: 100, status, detections };
}

const analysis: Pick<Analysis, 'images'> = {
  images: [
    img('i1', [
      det('d1', 0.5),
      det('d2', undefined),
      det('d3', 0.6),
      det('d4', 0.2, { source: 'manual' }),
      det('d5', 0.1, { deleted: true }),
      det('d6', 0.5, { labelId: 'l_b' }),
      det('d7', 0.3, { reviewed: true }),
    ]),
    img('i2', [det('e1', undefined), det('e2', 0.5), det('e3', 0.59)]),
    img('i3', [det('f1', 0.1)], 'pending'),
    img('i4', [det('g1', 0.1)], 'error'),
  ],
};

const keys = (filters: Partial<QueueFilters> = {}) => queueList(analysis, { ...defaultQueueFilters, ...filters }).map((i) => i.key);

describe('queue order and filters', () => {
  it.each([
    // Missing confidence first, then ascending; ties keep image and detection order.
    ['defaults', {}, ['i1/d2', 'i2/e1', 'i1/d7', 'i1/d1', 'i1/d6', 'i2/e2', 'i2/e3']],
    ['without "Incluir sin confianza"', { includeMissing: false }, ['i1/d7', 'i1/d1', 'i1/d6', 'i2/e2', 'i2/e3']],
    // 0.6 is not below 0.6; raising the threshold lets it in.
    ['threshold 0.65', { threshold: 0.65 }, ['i1/d2', 'i2/e1', 'i1/d7', 'i1/d1', 'i1/d6', 'i2/e2', 'i2/e3', 'i1/d3']],
    ['threshold 0', { threshold: 0 }, ['i1/d2', 'i2/e1']],
    ['label filter', { labelIds: ['l_b'] }, ['i1/d6']],
  ])('%s', (_name, filters, expected) => {
    expect(keys(filters)).toEqual(expected);
  });

  it('never lists manual or deleted detections, nor images that are not done', () => {
    const all = keys({ threshold: 1.01 });
    for (const k of ['i1/d4', 'i1/d5', 'i3/f1', 'i4/g1']) expect(all).not.toContain(k);
  });

  it('the visible queue drops reviewed items only while "Solo sin revisar" is on', () => {
    const list = queueList(analysis, defaultQueueFilters);
    expect(visibleQueue(list, { onlyUnreviewed: true }).map((i) => i.key)).not.toContain('i1/d7');
    expect(visibleQueue(list, { onlyUnreviewed: false })).toHaveLength(list.length);
  });

  it('the waiting count includes detections without confidence and leaves reviewed ones out', () => {
    // d2, d1, d6, e1, e2, e3: d7 is reviewed, d3 is at the threshold.
    expect(countQueuePending(analysis)).toBe(6);
    expect(countQueuePending(analysis, 0)).toBe(2);
  });

  it.each([
    [undefined, 'var(--muted)'],
    [0.39, 'var(--danger)'],
    [0.4, 'var(--warn)'],
    [0.69, 'var(--warn)'],
    [0.7, 'var(--ok)'],
  ])('confidence %s is shown in %s', (c, colour) => {
    expect(confidenceColor(c)).toBe(colour);
  });
});

describe('decisions', () => {
  const list = [det('d1', 0.5), det('m1', undefined, { source: 'manual', labelId: 'l_b' }), det('d2', 0.3, { aiLabelId: 'l_b' })];

  it.each([
    ['accept', 'd1', { kind: 'accept' } as const, { reviewed: true, labelId: 'l_a' }, { action: 'review', detectionId: 'd1', to: 'Viva' }, 'accepted'],
    ['reject an AI detection', 'd1', { kind: 'reject' } as const, { deleted: true, reviewed: true }, { action: 'delete', detectionId: 'd1', from: 'Viva' }, 'rejected'],
    [
      'relabel sets aiLabelId once',
      'd1',
      { kind: 'relabel', labelId: 'l_b' } as const,
      { labelId: 'l_b', aiLabelId: 'l_a', reviewed: true },
      { action: 'relabel', detectionId: 'd1', from: 'Viva', to: 'Muerta' },
      'relabeled',
    ],
    [
      'relabel keeps an earlier aiLabelId',
      'd2',
      { kind: 'relabel', labelId: 'l_b' } as const,
      { labelId: 'l_b', aiLabelId: 'l_b', reviewed: true },
      { action: 'relabel', detectionId: 'd2', from: 'Viva', to: 'Muerta' },
      'relabeled',
    ],
    ['relabel to its own label is an accept', 'd1', { kind: 'relabel', labelId: 'l_a' } as const, { reviewed: true, labelId: 'l_a' }, { action: 'review', detectionId: 'd1', to: 'Viva' }, 'accepted'],
  ])('%s', (_name, id, decision, fields, audit, kind) => {
    const out = decideDetection(list, id, decision, labels)!;
    expect(out.detections.find((d) => d.id === id)).toMatchObject(fields);
    expect(out.audit).toEqual([audit]);
    expect(out.kind).toBe(kind);
    expect(out.detections).toHaveLength(3);
    expect(list[0].reviewed).toBeUndefined();
  });

  it('rejecting a manual detection drops it; a manual relabel never sets aiLabelId', () => {
    expect(decideDetection(list, 'm1', { kind: 'reject' }, labels)!.detections.map((d) => d.id)).toEqual(['d1', 'd2']);
    expect(decideDetection(list, 'm1', { kind: 'relabel', labelId: 'l_a' }, labels)!.detections[1].aiLabelId).toBeUndefined();
  });

  it('a label the analysis lacks leaves its name out of the audit entry', () => {
    const gone = [det('d9', 0.2, { labelId: 'l_gone' })];
    expect(decideDetection(gone, 'd9', { kind: 'relabel', labelId: 'l_a' }, labels)!.audit).toEqual([{ action: 'relabel', detectionId: 'd9', to: 'Viva' }]);
    expect(decideDetection(gone, 'd9', { kind: 'accept' }, labels)!.audit).toEqual([{ action: 'review', detectionId: 'd9' }]);
    expect(decideDetection(gone, 'nope', { kind: 'accept' }, labels)).toBeNull();
  });

  it('counts the tally by kind', () => {
    expect(
      tallyCounts([
        { imageId: 'i', key: 'i/a', kind: 'accepted' },
        { imageId: 'i', key: 'i/b', kind: 'rejected' },
        { imageId: 'i', key: 'i/c', kind: 'accepted' },
      ]),
    ).toEqual({ accepted: 2, rejected: 1, relabeled: 0 });
  });
});

describe('current item', () => {
  const visible = queueList(analysis, defaultQueueFilters).slice(0, 4);
  const k = visible.map((i) => i.key);

  it.each([
    ['by key', k[2], 0, 2],
    ['missing key: the last position shown', null, 1, 1],
    ['key that left: the last position', 'gone', 3, 3],
    ['capped at the last index', 'gone', 9, 3],
  ])('%s', (_n, key, last, expected) => {
    expect(currentIndex(visible, key, last)).toBe(expected);
  });

  it('an empty queue has no current item; the item after the last is none', () => {
    expect(currentIndex([], 'x', 0)).toBe(-1);
    expect(followingKey(visible, k[1])).toBe(k[2]);
    expect(followingKey(visible, k[3])).toBeNull();
  });
});

describe('keys', () => {
  const none = { metaKey: false, ctrlKey: false, altKey: false, shiftKey: false };
  it.each([
    ['a', {}, { kind: 'accept' }],
    ['A', { shiftKey: true }, { kind: 'accept' }],
    ['Enter', {}, { kind: 'accept' }],
    ['x', {}, { kind: 'reject' }],
    ['X', {}, { kind: 'reject' }],
    ['Delete', {}, { kind: 'reject' }],
    ['Backspace', {}, { kind: 'reject' }],
    ['ArrowRight', {}, { kind: 'step', step: 1 }],
    ['ArrowLeft', {}, { kind: 'step', step: -1 }],
    ['o', {}, { kind: 'open' }],
    ['1', {}, { kind: 'relabel', index: 0 }],
    ['9', {}, { kind: 'relabel', index: 8 }],
    ['0', {}, null],
    ['z', { ctrlKey: true }, { kind: 'undo' }],
    ['Z', { metaKey: true }, { kind: 'undo' }],
    // With a modifier held only mod+Z counts.
    ['z', { ctrlKey: true, shiftKey: true }, null],
    ['z', { ctrlKey: true, altKey: true }, null],
    ['z', { altKey: true }, null],
    ['Backspace', { metaKey: true }, null],
    ['Delete', { ctrlKey: true }, null],
    ['2', { ctrlKey: true }, null],
    ['2', { metaKey: true }, null],
    ['a', { metaKey: true }, null],
    ['Enter', { ctrlKey: true }, null],
    ['x', { altKey: true }, null],
    ['ArrowRight', { altKey: true }, null],
  ])('%s %o', (key, mods, action) => {
    expect(queueKeyAction({ ...none, ...mods, key })).toEqual(action);
  });
});

describe('crop geometry', () => {
  it('cuts three times the larger side around the detection, at least 48 px, at most the image', () => {
    // A 20 × 10 px detection centred at (110, 55) of a 400 × 300 image.
    const v = cropView(400, 300, { x: 0.25, y: 0.15, w: 0.05, h: 10 / 300 }, 420);
    expect(v.side).toBeCloseTo(60);
    expect(v.scale).toBeCloseTo(7);
    expect(v.pixelated).toBe(true);
    expect(v.offsetX).toBeCloseTo(-(110 - 30) * 7);
    expect(v.box.left).toBeCloseTo((100 - 80) * 7);
    expect(v.box.width).toBeCloseTo(140);
    // A tiny detection: 48 px; a huge one: the image's larger side.
    expect(cropView(400, 300, { x: 0.5, y: 0.5, w: 0.001, h: 0.001 }, 420).side).toBe(48);
    const big = cropView(400, 300, { x: 0, y: 0, w: 0.9, h: 0.9 }, 420);
    expect(big.side).toBe(400);
    expect(big.pixelated).toBe(false);
  });

  it('the context box is at least 6 px on each side, centred on the detection', () => {
    // A 1 × 0.5 px detection at (500.5, 250.25) of a 1000 × 500 image shown 200 px wide.
    const b = contextBox(1000, 500, { x: 0.5, y: 0.5, w: 0.001, h: 0.001 }, 200);
    expect(b.width).toBe(6);
    expect(b.height).toBe(6);
    expect(b.left).toBeCloseTo(100.1 - 3);
    expect(b.top).toBeCloseTo(50.05 - 3);
  });
});

describe('layout', () => {
  it.each([
    // unknown yet, and narrower than the two at their least: the least sizes
    [0, CROP_MIN_PX, FACTS_MIN_PX],
    [500, CROP_MIN_PX, FACTS_MIN_PX],
    // a little more room goes to the facts column first, then to the crop up to its most
    [700, CROP_MIN_PX, 700 - 30 - CROP_MIN_PX],
    [900, 900 - 30 - 2 * FACTS_MIN_PX, 2 * FACTS_MIN_PX],
    [960, CROP_MAX_PX, 960 - 30 - CROP_MAX_PX],
    // 1440 px window: every pixel left of the label panel is used
    [1128, CROP_MAX_PX, 1128 - 30 - CROP_MAX_PX],
  ])('%i px → crop %i, facts %i', (width, crop, facts) => {
    expect(queueLayout(width)).toEqual({ crop, facts });
    if (width >= CROP_MIN_PX + FACTS_MIN_PX + 30) expect(crop + facts + 30).toBe(width);
  });

  it('keeps the image in context within the column and no taller than the crop allows', () => {
    const wide = { width: 1200, height: 900 };
    expect(contextWidth(wide, 200, 500)).toBe(200);
    // 370 px tall at most beside a 500 px crop: 493 px wide for 4 : 3
    expect(contextWidth(wide, 598, 500)).toBe(Math.floor(((500 - FACTS_TEXT_PX) * 1200) / 900));
    expect(contextWidth({ width: 300, height: 3000 }, 598, 500)).toBe(37);
    expect(contextWidth({ width: 0, height: 0 }, 250, 500)).toBe(250);
  });
});

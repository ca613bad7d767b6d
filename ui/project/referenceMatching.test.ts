import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage, Box, Detection, Label, ReferenceMark } from './types';
import {
  boxIoU,
  centreInBox,
  compareImageWithReference,
  computeReferenceAccuracy,
  describeReferenceAccuracy,
  f1Score,
  labelAgreementPercent,
  matchBoxes,
  pearsonR,
  ratio,
} from './referenceMatching';

const box = (x: number, y: number, w: number, h: number): Box => ({ x, y, w, h });

let n = 0;
function mark(b: Box, labelId = 'l_a'): ReferenceMark {
  return { id: `ref_${++n}`, shape: 'ellipse', ...b, labelId };
}
function det(b: Box, labelId = 'l_a', extra: Partial<Detection> = {}): Detection {
  return { id: `d_${++n}`, shape: 'rect', ...b, labelId, source: 'ai', ...extra };
}
function image(id: string, marks: ReferenceMark[] | null, detections: Detection[], extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return {
    id,
    name: `${id}.png`,
    width: 100,
    height: 100,
    status: 'done',
    detections,
    ...(marks ? { reference: { marks, complete: true, by: 'ana@lab.ar', at: 1 } } : {}),
    ...extra,
  };
}
const labels: Label[] = [
  { id: 'l_a', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_b', name: 'Muerta', description: '', color: '#ef4444' },
];

/** n disjoint cells on a row, each 0.05 wide. */
function row(count: number, y = 0): Box[] {
  return Array.from({ length: count }, (_, i) => box(i * 0.08, y, 0.05, 0.05));
}

describe('box overlap', () => {
  it.each([
    ['identical', box(0, 0, 0.2, 0.2), box(0, 0, 0.2, 0.2), 1],
    ['disjoint', box(0, 0, 0.1, 0.1), box(0.5, 0.5, 0.1, 0.1), 0],
    ['touching edges', box(0, 0, 0.1, 0.1), box(0.1, 0, 0.1, 0.1), 0],
    ['half overlap', box(0, 0, 0.2, 0.2), box(0.1, 0, 0.2, 0.2), 1 / 3],
    ['one inside another', box(0, 0, 0.4, 0.4), box(0.1, 0.1, 0.2, 0.2), 0.25],
    ['no area at all', box(0, 0, 0, 0), box(0, 0, 0, 0), 0],
  ])('%s', (_name, a, b, iou) => {
    expect(boxIoU(a, b)).toBeCloseTo(iou, 12);
    expect(boxIoU(b, a)).toBeCloseTo(iou, 12);
  });

  it('centre inside counts the edges', () => {
    expect(centreInBox(box(0, 0, 0.2, 0.2), box(0.1, 0.1, 0.5, 0.5))).toBe(true);
    expect(centreInBox(box(0, 0, 0.2, 0.2), box(0.1000001, 0.1, 0.5, 0.5))).toBe(false);
  });
});

describe('matchBoxes', () => {
  it('an IoU of 0.2 matches only when each centre lies inside the other; IoU 0 never does', () => {
    // Concentric: 0.2 × 0.2 inside 0.447 × 0.447, IoU 0.2, centres inside each other.
    const small = box(0.4, 0.4, 0.2, 0.2);
    const s = Math.sqrt(0.2);
    const large = box(0.5 - s / 2, 0.5 - s / 2, s, s);
    expect(boxIoU(small, large)).toBeCloseTo(0.2, 10);
    expect(matchBoxes([small], [large], 0.3).pairs).toHaveLength(1);
    // Shifted: IoU about 0.2, but the small box's centre lies outside the other.
    const beside = box(0.54, 0.4, 0.2, 0.2);
    const shifted = box(0.4, 0.4, 0.2, 0.2);
    expect(boxIoU(shifted, beside)).toBeLessThan(0.3);
    expect(centreInBox(beside, shifted) && centreInBox(shifted, beside)).toBe(false);
    expect(matchBoxes([beside], [shifted], 0.3).pairs).toHaveLength(0);
    // A point-sized box: centre inside, but no overlap at all.
    expect(matchBoxes([box(0.5, 0.5, 0, 0)], [box(0.4, 0.4, 0.2, 0.2)], 0.3).pairs).toHaveLength(0);
  });

  it('the higher overlap wins and the other box is extra; equal overlaps go to the first box', () => {
    const m = box(0, 0, 0.2, 0.2);
    const iou05 = box(0, 0, 0.2, 0.1); // IoU 0.5
    const iou04 = box(0, 0, 0.2, 0.08); // IoU 0.4
    expect(matchBoxes([m], [iou04, iou05], 0.3)).toEqual({ pairs: [{ ref: 0, box: 1, iou: 0.5 }], missed: [], extra: [0] });
    const twin = box(0, 0.1, 0.2, 0.1); // IoU 0.5 as well
    expect(matchBoxes([m], [iou05, twin], 0.3).pairs.map((p) => p.box)).toEqual([0]);
    expect(matchBoxes([m], [twin, iou05], 0.3).pairs.map((p) => p.box)).toEqual([0]);
  });

  it('matching is global: a box goes to the mark it overlaps most, not to the first mark', () => {
    const b = box(0.1, 0, 0.2, 0.2);
    const first = box(0, 0, 0.2, 0.2); // IoU 1/3 with b
    const second = box(0.1, 0, 0.2, 0.2); // IoU 1 with b
    const result = matchBoxes([first, second], [b], 0.3);
    expect(result.pairs).toEqual([{ ref: 1, box: 0, iou: 1 }]);
    expect(result.missed).toEqual([0]);
  });

  it('pairs come highest first; missed and extra in index order', () => {
    const marks = [box(0, 0, 0.1, 0.1), box(0.5, 0.5, 0.1, 0.1), box(0.8, 0.8, 0.1, 0.1), box(0.3, 0, 0.1, 0.1)];
    const boxes = [box(0.3, 0, 0.1, 0.1), box(0.02, 0, 0.1, 0.1), box(0.9, 0.1, 0.05, 0.05), box(0.0, 0.9, 0.05, 0.05)];
    const result = matchBoxes(marks, boxes, 0.3);
    expect(result.pairs.map((p) => [p.ref, p.box])).toEqual([
      [3, 0],
      [0, 1],
    ]);
    expect(result.missed).toEqual([1, 2]);
    expect(result.extra).toEqual([2, 3]);
  });
});

describe('compareImageWithReference', () => {
  const m = box(0.1, 0.1, 0.1, 0.1);
  const other = box(0.5, 0.5, 0.1, 0.1);
  const img = image(
    'img_1',
    [mark(m, 'l_a'), mark(other, 'l_b')],
    [
      det(m, 'l_b', { aiLabelId: 'l_a' }), // relabelled by the user from l_a
      det(other, 'l_b', { deleted: true }),
      det(box(0.8, 0.8, 0.1, 0.1), 'l_a', { source: 'manual' }),
    ],
  );

  it.each([
    [
      'original: AI detections, deleted ones included, under the AI label',
      'original' as const,
      { tp: 2, fn: 0, fp: 0, manual: 2, ai: 2, labelMatches: 2, aiByLabel: { l_a: 1, l_b: 1 }, confusion: { l_a: { l_a: 1 }, l_b: { l_b: 1 } } },
    ],
    [
      'corrected: live detections, manual ones included, under the current label',
      'corrected' as const,
      { tp: 1, fn: 1, fp: 1, manual: 2, ai: 2, labelMatches: 0, aiByLabel: { l_b: 1, l_a: 1 }, confusion: { l_a: { l_b: 1 } } },
    ],
  ])('%s', (_name, mode, expected) => {
    const c = compareImageWithReference(img, { iou: 0.3, mode })!;
    expect(c).toMatchObject({ imageId: 'img_1', name: 'img_1.png', manualByLabel: { l_a: 1, l_b: 1 }, ...expected });
  });

  it('no reference, no comparison; an incomplete one still compares', () => {
    expect(compareImageWithReference(image('img_2', null, [det(m)]))).toBeNull();
    const draft = { ...image('img_3', [mark(m)], [det(m)]), reference: { marks: [mark(m)], complete: false } };
    expect(compareImageWithReference(draft)?.tp).toBe(1);
  });

  it('label agreement as a whole percentage, 0 with nothing found', () => {
    expect(labelAgreementPercent({ tp: 3, labelMatches: 2 })).toBe(67);
    expect(labelAgreementPercent({ tp: 0, labelMatches: 0 })).toBe(0);
  });
});

describe('computeReferenceAccuracy', () => {
  function analysis(images: AnalysisImage[]): Pick<Analysis, 'images'> {
    return { images };
  }

  it('10 marks, 8 found, 2 missed, 1 invented', () => {
    const cells = row(10);
    const a = analysis([image('img_1', cells.map((b) => mark(b)), [...cells.slice(0, 8).map((b) => det(b)), det(box(0.5, 0.5, 0.05, 0.05))])]);
    const acc = computeReferenceAccuracy(a, labels);
    expect(acc).toMatchObject({ tp: 8, fn: 2, fp: 1, manual: 10, ai: 9, incomplete: 0, labelAccuracy: 1, bias: -1 });
    expect(acc.precision).toBeCloseTo(8 / 9, 12);
    expect(acc.recall).toBeCloseTo(0.8, 12);
    expect(acc.f1).toBeCloseTo((2 * (8 / 9) * 0.8) / (8 / 9 + 0.8), 12);
    expect(acc.meanAbsPctError).toBeCloseTo(0.1, 12);
    expect(acc.pearson).toBeNaN();
    expect(describeReferenceAccuracy(acc)).toBe('De 10 células contadas a mano en 1 imagen, la IA encontró 8 (80 %), se le pasaron 2 e inventó 1.');
  });

  it('the summary names one miss in the singular and groups thousands', () => {
    expect(describeReferenceAccuracy({ manual: 1500, tp: 1499, fn: 1, fp: 2000, images: [{}, {}] as never })).toBe(
      'De 1.500 células contadas a mano en 2 imágenes, la IA encontró 1.499 (100 %), se le pasó 1 e inventó 2.000.',
    );
    expect(describeReferenceAccuracy({ manual: 0, tp: 0, fn: 0, fp: 0, images: [] })).toBe(
      'De 0 células contadas a mano en 0 imágenes, la IA encontró 0 (0 %), se le pasaron 0 e inventó 0.',
    );
  });

  it('only done images with a complete reference are compared; incomplete ones are counted', () => {
    const m = [mark(box(0, 0, 0.1, 0.1))];
    const a = analysis([
      image('img_1', m, [det(box(0, 0, 0.1, 0.1))]),
      { ...image('img_2', m, []), reference: { marks: m, complete: false } },
      image('img_3', m, [], { status: 'error' }),
      image('img_4', null, [det(box(0, 0, 0.1, 0.1))]),
    ]);
    const acc = computeReferenceAccuracy(a, labels);
    expect(acc.images.map((c) => c.imageId)).toEqual(['img_1']);
    expect(acc.incomplete).toBe(1);
  });

  it('an empty complete reference where the AI found 4 gives fp 4 and stays out of the percentage error', () => {
    const a = analysis([
      image('img_1', [], row(4).map((b) => det(b))),
      image('img_2', row(5).map((b) => mark(b)), row(4).map((b) => det(b))),
    ]);
    const acc = computeReferenceAccuracy(a, labels);
    expect(acc.images[0]).toMatchObject({ tp: 0, fn: 0, fp: 4 });
    expect(acc.meanAbsPctError).toBeCloseTo(0.2, 12);
  });

  it.each([
    ['the AI found nothing: precision and F1 undefined', [], row(3), NaN, 0, NaN],
    ['all found boxes wrong: precision and recall 0, F1 0', [box(0.5, 0.5, 0.05, 0.05)], row(3), 0, 0, 0],
    ['nothing marked and nothing found: all undefined', [], [], NaN, NaN, NaN],
  ])('%s', (_name, found, marked, precision, recall, f1) => {
    const acc = computeReferenceAccuracy(analysis([image('img_1', marked.map((b) => mark(b)), found.map((b) => det(b)))]), labels);
    expect(acc.precision).toEqual(precision);
    expect(acc.recall).toEqual(recall);
    expect(acc.f1).toEqual(f1);
  });

  it('F1 is 0, not undefined, when precision and recall are both 0', () => {
    expect(f1Score(0, 0)).toBe(0);
    expect(f1Score(NaN, 0)).toBeNaN();
    expect(f1Score(0.5, 0.5)).toBe(0.5);
  });

  it('pearson needs three images with varying counts', () => {
    const imgs = (counts: number[][]) =>
      analysis(counts.map(([m, d], i) => image(`img_${i}`, row(m).map((b) => mark(b)), row(d).map((b) => det(b)))));
    expect(computeReferenceAccuracy(imgs([[2, 2], [3, 4]]), labels).pearson).toBeNaN();
    expect(computeReferenceAccuracy(imgs([[3, 2], [3, 4], [3, 5]]), labels).pearson).toBeNaN();
    expect(computeReferenceAccuracy(imgs([[1, 2], [2, 4], [3, 6]]), labels).pearson).toBeCloseTo(1, 12);
    expect(pearsonR([1, 2, 3], [3, 2, 1])).toBeCloseTo(-1, 12);
    expect(ratio(1, 0)).toBeNaN();
  });

  it('per-label rows: given labels always, deleted labels as placeholders, agreement from the confusion', () => {
    const cells = row(4);
    const a = analysis([
      image(
        'img_1',
        [mark(cells[0], 'l_a'), mark(cells[1], 'l_a'), mark(cells[2], 'l_gone'), mark(cells[3], 'l_a')],
        [det(cells[0], 'l_a'), det(cells[1], 'l_b'), det(cells[2], 'l_a'), det(box(0.5, 0.5, 0.05, 0.05), 'l_x')],
      ),
    ]);
    const acc = computeReferenceAccuracy(a, [...labels, { id: 'l_c', name: 'Otra', description: '', color: '#000000' }]);
    expect(acc.labels.map((l) => [l.id, l.name])).toEqual([
      ['l_a', 'Viva'],
      ['l_b', 'Muerta'],
      ['l_c', 'Otra'],
      ['l_gone', 'Etiqueta eliminada'],
      ['l_x', 'Etiqueta eliminada'],
    ]);
    expect(acc.labels[3].color).toBe('#888888');
    const rows = Object.fromEntries(acc.perLabel.map((r) => [r.label.id, r]));
    expect(rows.l_a).toMatchObject({ manual: 3, ai: 2, error: -1, mae: 1 });
    expect(rows.l_a.pctError).toBeCloseTo(-1 / 3, 12);
    expect(rows.l_a.agreement).toBeCloseTo(1 / 2, 12);
    expect(rows.l_b).toMatchObject({ manual: 0, ai: 1, error: 1 });
    expect(rows.l_b.pctError).toBeNaN();
    expect(rows.l_b.agreement).toBeNaN();
    expect(rows.l_c).toMatchObject({ manual: 0, ai: 0 });
    expect(rows.l_gone).toMatchObject({ manual: 1, ai: 0, agreement: 0 });
    expect(acc.confusion).toEqual({ l_a: { l_a: 1, l_b: 1 }, l_gone: { l_a: 1 } });
    expect(acc.labelAccuracy).toBeCloseTo(1 / 3, 12);
  });

  it('no compared image leaves the averages undefined', () => {
    const acc = computeReferenceAccuracy(analysis([]), labels);
    expect([acc.bias, acc.meanAbsPctError, acc.pearson, acc.perLabel[0].mae]).toEqual([NaN, NaN, NaN, NaN]);
  });
});

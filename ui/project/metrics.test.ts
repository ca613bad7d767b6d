import { describe, expect, it } from 'vitest';
import {
  NO_LABEL,
  analysisStats,
  compareAnalyses,
  computeAnalysisStats,
  countForLabel,
  countHistogram,
  hasDoneImages,
  isLive,
  niceStep,
  statsLabels,
} from './metrics';
import type { Analysis, AnalysisImage, AnalysisImageStatus, Detection, Label } from './types';

const label = (id: string, name = id): Label => ({ id, name, description: '', color: '#000000' });

let nextId = 0;
function det(labelId: string, extra: Partial<Detection> = {}): Detection {
  nextId += 1;
  return { id: `d_${nextId}`, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId, source: 'ai', ...extra };
}

function image(name: string, status: AnalysisImageStatus, detections: Detection[] = []): AnalysisImage {
  return { id: `img_${name}`, name, width: 100, height: 100, status, detections };
}

function analysis(images: AnalysisImage[], extra: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Lote', createdAt: 0, status: 'done', images, ...extra };
}

const live = label('l_live', 'Viva');
const dead = label('l_dead', 'Muerta');

describe('isLive and hasDoneImages', () => {
  it('reads the soft delete and the done status', () => {
    expect(isLive(det('x'))).toBe(true);
    expect(isLive(det('x', { deleted: false }))).toBe(true);
    expect(isLive(det('x', { deleted: true }))).toBe(false);
    expect(hasDoneImages(analysis([image('a', 'error'), image('b', 'pending')]))).toBe(false);
    expect(hasDoneImages(analysis([image('a', 'error'), image('b', 'done')]))).toBe(true);
  });
});

describe('statsLabels', () => {
  const late = label('l_late', 'Agregada después');
  const unused = label('l_unused');

  it('starts from the snapshot, appends used project labels, then "Sin etiqueta" last', () => {
    const a = analysis(
      [
        image('1', 'pending', [det('l_gone')]),
        image('2', 'done', [det('l_late'), det('l_unused', { deleted: true })]),
      ],
      { labelsSnapshot: [dead, live] },
    );
    expect(statsLabels(a, [live, unused, late]).map((l) => l.id)).toEqual(['l_dead', 'l_live', 'l_late', '__none__']);
  });

  it('uses the project labels when the snapshot is missing or empty, and lists no pseudo-label without an unknown id', () => {
    const a = analysis([image('1', 'done', [det('l_live'), det('l_gone', { deleted: true })])]);
    expect(statsLabels(a, [live, dead])).toEqual([live, dead]);
    expect(statsLabels({ ...a, labelsSnapshot: [] }, [live, dead])).toEqual([live, dead]);
  });
});

describe('niceStep', () => {
  it.each([
    [0, 5, 1],
    [-3, 5, 1],
    [NaN, 5, 1],
    [10, 5, 2],
    [44, 5, 10],
    [1000, 5, 200],
    [1, 3, 0.5],
    [7, 7, 1],
    [0.3, 4, 0.1],
    [120, 4, 50],
    [3, 1, 5],
  ])('range %s in %s parts → %s', (range, parts, step) => {
    expect(niceStep(range, parts)).toBeCloseTo(step, 12);
  });

  it('cuts into five parts by default', () => {
    expect(niceStep(44)).toBe(10);
  });
});

describe('countHistogram', () => {
  it.each([
    ['no values', [], []],
    ['all zero', [0, 0, 0], [{ from: 0, to: 0, count: 3 }]],
    ['one value: the range passed is the value itself', [7], [{ from: 5, to: 9, count: 1 }]],
    [
      'small spread',
      [2, 3, 3, 5],
      [
        { from: 2, to: 2, count: 1 },
        { from: 3, to: 3, count: 2 },
        { from: 4, to: 4, count: 0 },
        { from: 5, to: 5, count: 1 },
      ],
    ],
  ])('%s', (_name, values, bins) => {
    expect(countHistogram(values)).toEqual(bins);
  });

  it('bins totals 3 to 47 over 20 images in five bins of ten', () => {
    const values = Array.from({ length: 20 }, (_, i) => (i === 19 ? 47 : 3 + i * 2));
    const bins = countHistogram(values);
    expect(bins.map((b) => [b.from, b.to])).toEqual([
      [0, 9],
      [10, 19],
      [20, 29],
      [30, 39],
      [40, 49],
    ]);
    expect(bins.reduce((s, b) => s + b.count, 0)).toBe(20);
    expect(bins.map((b) => b.count)).toEqual([4, 5, 5, 5, 1]);
  });

  it('leaves out values that are not finite instead of breaking the bins', () => {
    expect(countHistogram([NaN, 4, Infinity])).toEqual([{ from: 4, to: 5, count: 1 }]);
    expect(countHistogram([NaN])).toEqual([]);
  });
});

describe('computeAnalysisStats', () => {
  it('counts live detections of done images per label, with shares, means and sample deviations', () => {
    const a = analysis(
      [
        image('1', 'done', [det('l_live'), det('l_live'), det('l_dead'), det('l_dead', { deleted: true })]),
        image('2', 'pending', [det('l_live')]),
        image('3', 'done', [det('l_live', { source: 'manual' }), det('l_dead'), det('l_dead'), det('l_dead')]),
        image('4', 'error'),
        image('5', 'running'),
        image('6', 'done', []),
      ],
      { labelsSnapshot: [live, dead], provider: 'gemini', model: 'm1', exampleCount: 4, usage: { calls: 3, inputTokens: 10, outputTokens: 5 } },
    );
    const s = computeAnalysisStats(a, [live, dead]);
    expect(s.rows.map((r) => [r.image.name, r.counts, r.total])).toEqual([
      ['1', { l_live: 2, l_dead: 1 }, 3],
      ['3', { l_live: 1, l_dead: 3 }, 4],
      ['6', { l_live: 0, l_dead: 0 }, 0],
    ]);
    expect([s.imageCount, s.doneCount, s.pendingCount, s.errorCount, s.total]).toEqual([6, 3, 2, 1, 7]);
    expect(s.totalMean).toBeCloseTo(7 / 3, 12);
    expect(s.totalSd).toBeCloseTo(Math.sqrt(((3 - 7 / 3) ** 2 + (4 - 7 / 3) ** 2 + (7 / 3) ** 2) / 2), 12);
    const [sl, sd] = s.byLabel;
    expect(sl).toMatchObject({ label: live, total: 3, perImage: [2, 1, 0], mean: 1, sd: 1 });
    expect(sl.pct).toBeCloseTo(3 / 7, 12);
    expect(sd).toMatchObject({ label: dead, total: 4, perImage: [1, 3, 0] });
    expect(sd.pct).toBeCloseTo(4 / 7, 12);
    expect(s.histogram.reduce((n, b) => n + b.count, 0)).toBe(3);
    expect(s.quality.errorImages.map((i) => i.name)).toEqual(['4']);
    expect(s.trace).toEqual({
      provider: 'gemini',
      model: 'm1',
      promptVersionName: undefined,
      exampleCount: 4,
      startedAt: undefined,
      finishedAt: undefined,
      durationMs: undefined,
      usage: { calls: 3, inputTokens: 10, outputTokens: 5 },
    });
  });

  it('answers empty figures for an analysis without done images', () => {
    const s = computeAnalysisStats(analysis([image('1', 'pending', [det('l_live')]), image('2', 'error')]), [live]);
    expect(s.rows).toEqual([]);
    expect(s.total).toBe(0);
    expect(s.totalMean).toBeNaN();
    expect(s.totalSd).toBeNaN();
    expect(s.byLabel.map((l) => l.pct)).toEqual([0]);
    expect(s.histogram).toEqual([]);
    expect(s.quality.rate).toBeNaN();
    expect(s.quality.byLabel[0].rate).toBeNaN();
  });

  it('gives NaN deviations and one histogram bin for a single done image', () => {
    const s = computeAnalysisStats(analysis([image('1', 'done', [det('l_live'), det('l_dead')])]), [live, dead]);
    expect(s.totalSd).toBeNaN();
    expect(s.byLabel.every((l) => Number.isNaN(l.sd))).toBe(true);
    expect(s.histogram).toEqual([{ from: 2, to: 2, count: 1 }]);
  });

  it('counts a detection whose label was deleted under "Sin etiqueta", listed last', () => {
    const s = computeAnalysisStats(analysis([image('1', 'done', [det('l_live'), det('l_gone'), det('l_gone')])]), [live]);
    expect(s.labels).toEqual([live, NO_LABEL]);
    expect(s.rows[0].counts).toEqual({ l_live: 1, __none__: 2 });
    expect(s.byLabel[1]).toMatchObject({ label: NO_LABEL, total: 2 });
  });

  it('measures correction quality over AI and manual detections of done images', () => {
    const a = analysis([
      image('1', 'done', [
        det('l_live'), // kept
        det('l_dead', { aiLabelId: 'l_live' }), // relabelled live → dead
        det('l_live', { deleted: true }), // deleted
        det('l_dead', { aiLabelId: 'l_live', deleted: true }), // relabelled then deleted: one deletion only
        det('l_dead', { aiLabelId: 'l_dead' }), // aiLabelId equal to labelId: not a correction
        det('l_dead', { source: 'manual' }), // added by hand
        det('l_live', { source: 'manual', deleted: true }), // added then removed: counts nowhere
      ]),
      image('2', 'pending', [det('l_live', { deleted: true })]),
    ]);
    const q = computeAnalysisStats(a, [live, dead]).quality;
    expect([q.aiTotal, q.aiDeleted, q.aiRelabeled, q.manualAdded, q.corrected, q.considered]).toEqual([5, 2, 1, 1, 4, 6]);
    expect(q.rate).toBeCloseTo(4 / 6, 12);
    expect(q.byLabel.map((l) => [l.label.id, l.considered, l.corrected])).toEqual([
      ['l_live', 4, 3],
      ['l_dead', 2, 1],
    ]);
    expect(q.byLabel[0].rate).toBeCloseTo(0.75, 12);
  });

  it('counts correction quality of AI labels no longer known under "Sin etiqueta" without losing any', () => {
    // The AI's label was deleted from the project; no live detection uses it
    // any more, so the statistics' own label list does not hold "Sin etiqueta".
    const a = analysis([
      image('1', 'done', [
        det('l_live', { aiLabelId: 'l_gone' }),
        det('l_gone', { deleted: true }),
        det('l_live'),
      ]),
    ]);
    const s = computeAnalysisStats(a, [live]);
    expect(s.labels).toEqual([live]);
    const q = s.quality;
    expect(q.byLabel.map((l) => [l.label.name, l.considered, l.corrected])).toEqual([
      ['Viva', 1, 0],
      ['Sin etiqueta', 2, 2],
    ]);
    expect(q.byLabel.reduce((n, l) => n + l.considered, 0)).toBe(q.considered);
    expect(q.byLabel.reduce((n, l) => n + l.corrected, 0)).toBe(q.corrected);
    expect(q.byLabel[1].rate).toBe(1);
  });

  it('counts such AI labels in the listed "Sin etiqueta" entry when the list already has it', () => {
    const a = analysis([image('1', 'done', [det('l_other'), det('l_gone', { deleted: true })])]);
    const q = computeAnalysisStats(a, [live]).quality;
    expect(q.byLabel.map((l) => [l.label.id, l.considered, l.corrected])).toEqual([
      ['l_live', 0, 0],
      ['__none__', 2, 1],
    ]);
  });
});

describe('analysisStats', () => {
  it('works an analysis out once per object and label list, and again for a replaced analysis or another list', () => {
    const labels = [live, dead];
    const a = analysis([image('1', 'done', [det('l_live'), det('l_dead')])]);
    const first = analysisStats(a, labels);
    expect(first).toEqual(computeAnalysisStats(a, labels));
    expect(analysisStats(a, labels)).toBe(first);
    // An edit replaces the analysis: its figures are new.
    const edited = { ...a, images: [image('1', 'done', [det('l_live'), det('l_live'), det('l_dead')])] };
    expect(analysisStats(edited, labels).total).toBe(3);
    expect(analysisStats(a, labels)).toBe(first);
    // Another label list (a label renamed) counts again against it.
    const renamed = [label('l_live', 'Vivas'), dead];
    const again = analysisStats(a, renamed);
    expect(again).not.toBe(first);
    expect(again.byLabel[0].label.name).toBe('Vivas');
  });
});

describe('compareAnalyses', () => {
  const viva = label('l_a1', 'Viva');
  const muerta = label('l_a2', 'Muerta');

  it('pairs labels by id, then by trimmed case-blind name, and opens rows for labels only B has', () => {
    const A = computeAnalysisStats(
      analysis([image('x.tif', 'done', [det('l_a1'), det('l_a1'), det('l_a2')]), image('y.tif', 'done', [det('l_a1')])], { labelsSnapshot: [viva, muerta] }),
      [viva, muerta],
    );
    const bViva = label('l_b1', '  VIVA ');
    const extra = label('l_b3', 'Apoptótica');
    const B = computeAnalysisStats(
      analysis(
        [
          image('x.tif', 'done', [det('l_b1'), det('l_b1'), det('l_b1'), det('l_b3')]),
          image('z.tif', 'done', [det('l_b1')]),
        ],
        { labelsSnapshot: [bViva, extra] },
      ),
      [bViva, extra],
    );
    const c = compareAnalyses(A, B);
    expect(c.labels.map((r) => [r.key, r.label.name, r.totalA, r.totalB, r.delta])).toEqual([
      ['l_a1', 'Viva', 3, 4, 1],
      ['l_a2', 'Muerta', 1, 0, -1],
      ['b:l_b3', 'Apoptótica', 0, 1, 1],
    ]);
    expect(c.labels[0].deltaPct).toBeCloseTo(1 / 3, 12);
    expect(c.labels[1].meanB).toBeNaN();
    expect(c.labels[1].pctB).toBe(0);
    expect(c.labels[2].meanA).toBeNaN();
    expect(c.labels[2].deltaPct).toBeNaN();
    expect(c.totals).toMatchObject({ a: 4, b: 5, delta: 1, meanA: 2, meanB: 2.5 });
    expect(c.totals.deltaPct).toBeCloseTo(0.25, 12);
    // Only x.tif is in both.
    expect(c.images.map((r) => [r.name, r.a.total, r.b.total, r.delta])).toEqual([['x.tif', 3, 4, 1]]);
  });

  it('keeps a B label matched by name when another B label carries the A id', () => {
    const A = computeAnalysisStats(analysis([image('1', 'done')], { labelsSnapshot: [viva] }), [viva]);
    const byName = label('l_b1', 'viva');
    const sameId = label('l_a1', 'Otra');
    const B = computeAnalysisStats(analysis([image('1', 'done', [det('l_b1'), det('l_a1'), det('l_a1')])], { labelsSnapshot: [byName, sameId] }), [
      byName,
      sameId,
    ]);
    const rows = compareAnalyses(A, B).labels;
    expect(rows.map((r) => [r.key, r.totalB])).toEqual([
      ['l_a1', 2],
      ['b:l_b1', 1],
    ]);
    expect(rows.reduce((n, r) => n + r.totalB, 0)).toBe(B.total);
  });

  it('pairs images by exact file name, taking B\'s last image of a repeated name', () => {
    const A = computeAnalysisStats(analysis([image('a.png', 'done', [det('l_a1')]), image('B.png', 'done')]), [viva]);
    const imgs = [image('a.png', 'done', [det('l_a1')]), image('a.png', 'done', [det('l_a1'), det('l_a1')]), image('b.png', 'done')];
    imgs[1].id = 'img_second';
    const B = computeAnalysisStats(analysis(imgs), [viva]);
    const pairs = compareAnalyses(A, B).images;
    expect(pairs.map((p) => [p.name, p.b.image.id, p.delta])).toEqual([['a.png', 'img_second', 1]]);
  });

  it('flags trace differences, reading an absent mode as cloud and a missing snapshot as the version name', () => {
    const base: Partial<Analysis> = { provider: 'gemini', model: 'm', promptVersionName: 'v1', exampleCount: 3 };
    const stats = (extra: Partial<Analysis>) => computeAnalysisStats(analysis([], { ...base, ...extra }), []);
    expect(compareAnalyses(stats({}), stats({ mode: 'cloud' })).traceDiff).toEqual({
      model: false,
      provider: false,
      prompt: false,
      mode: false,
      examples: false,
    });
    expect(
      compareAnalyses(stats({ promptSnapshot: 'texto' }), stats({ provider: 'openai', model: 'n', mode: 'hybrid', exampleCount: 0 })).traceDiff,
    ).toEqual({ model: true, provider: true, prompt: true, mode: true, examples: true });
    expect(compareAnalyses(stats({ promptSnapshot: 'texto', promptVersionName: 'v1' }), stats({ promptSnapshot: 'texto', promptVersionName: 'v2' })).traceDiff.prompt).toBe(
      false,
    );
  });
});

describe('countForLabel', () => {
  it('finds the label by id, else by trimmed case-blind name, else answers 0', () => {
    const labels = [label('l_1', 'Viva'), label('l_2', 'Muerta')];
    const row = { image: image('1', 'done'), counts: { l_1: 4, l_2: 2 }, total: 6 };
    expect(countForLabel(row, labels, label('l_2', 'cualquiera'))).toBe(2);
    expect(countForLabel(row, labels, label('l_9', ' VIVA '))).toBe(4);
    expect(countForLabel(row, labels, label('l_9', 'Otra'))).toBe(0);
    expect(countForLabel({ ...row, counts: {} }, labels, labels[0])).toBe(0);
  });
});

// Per-analysis metrics: live counts per image and label, totals, shares,
// means and sample deviations, the histogram of per-image totals, how much
// of the AI's work the user corrected, the run trace, and the pairing of two
// analyses for the A-versus-B comparison. Nothing here is stored; callers
// compute the record again from the analysis and the project's labels.

import { meanOf, sampleSdOf } from '../shell/format';
import type { Analysis, AnalysisImage, Detection, DetectionMode, Label, Usage } from './types';
import type { ProviderId } from '../providers/catalog';

/** Id of the pseudo-label that collects counts whose label is not listed. */
export const NO_LABEL_ID = '__none__';

/** Stands for every label id that is neither in the snapshot nor in the project. */
export const NO_LABEL: Label = Object.freeze({
  id: NO_LABEL_ID,
  name: 'Sin etiqueta',
  color: '#9a9a9a',
  description: '',
}) as Label;

export interface StatsRow {
  image: AnalysisImage;
  /** A key, starting at 0, for every label of the record's list. */
  counts: Record<string, number>;
  total: number;
}

export interface LabelStats {
  label: Label;
  total: number;
  /** Fraction 0..1 of the record's total; 0 when that total is 0. */
  pct: number;
  mean: number;
  sd: number;
  /** The label's count in each row, in row order. */
  perImage: number[];
}

export interface HistogramBin {
  from: number;
  /** Inclusive: `from` + step − 1. */
  to: number;
  count: number;
}

export interface LabelQuality {
  label: Label;
  considered: number;
  corrected: number;
  rate: number;
}

export interface CorrectionQuality {
  aiTotal: number;
  aiDeleted: number;
  aiRelabeled: number;
  manualAdded: number;
  corrected: number;
  considered: number;
  rate: number;
  /**
   * Per label of the record's list, same order. When something was counted
   * under a label the list does not hold (an AI label that was deleted since),
   * "Sin etiqueta" follows last so that no count is lost.
   */
  byLabel: LabelQuality[];
  errorImages: AnalysisImage[];
}

export interface RunTrace {
  provider?: ProviderId;
  model?: string;
  promptVersionName?: string;
  exampleCount?: number;
  startedAt?: number;
  finishedAt?: number;
  durationMs?: number;
  usage?: Usage;
}

export interface AnalysisStats {
  analysis: Analysis;
  labels: Label[];
  rows: StatsRow[];
  imageCount: number;
  doneCount: number;
  pendingCount: number;
  errorCount: number;
  total: number;
  byLabel: LabelStats[];
  totalMean: number;
  totalSd: number;
  histogram: HistogramBin[];
  quality: CorrectionQuality;
  trace: RunTrace;
}

export interface LabelComparisonRow {
  key: string;
  label: Label;
  totalA: number;
  totalB: number;
  meanA: number;
  meanB: number;
  pctA: number;
  pctB: number;
  delta: number;
  deltaPct: number;
}

export interface ImagePairRow {
  name: string;
  a: StatsRow;
  b: StatsRow;
  delta: number;
}

export interface TraceDiff {
  model: boolean;
  provider: boolean;
  prompt: boolean;
  mode: boolean;
  examples: boolean;
}

export interface AnalysisComparisonData {
  a: AnalysisStats;
  b: AnalysisStats;
  labels: LabelComparisonRow[];
  totals: { a: number; b: number; delta: number; deltaPct: number; meanA: number; meanB: number };
  images: ImagePairRow[];
  traceDiff: TraceDiff;
}

export function isLive(detection: Pick<Detection, 'deleted'>): boolean {
  return detection.deleted !== true;
}

export function hasDoneImages(analysis: Pick<Analysis, 'images'>): boolean {
  return analysis.images.some((image) => image.status === 'done');
}

/** The label list of the statistics: snapshot (or project labels), then used project labels, then "Sin etiqueta" when needed. */
export function statsLabels(analysis: Pick<Analysis, 'labelsSnapshot' | 'images'>, projectLabels: readonly Label[]): Label[] {
  const base = analysis.labelsSnapshot && analysis.labelsSnapshot.length > 0 ? analysis.labelsSnapshot : projectLabels;
  const used = new Set<string>();
  for (const image of analysis.images) {
    for (const d of image.detections ?? []) if (isLive(d)) used.add(d.labelId);
  }
  const list = [...base];
  const listed = new Set(list.map((l) => l.id));
  for (const label of projectLabels) {
    if (!listed.has(label.id) && used.has(label.id)) {
      list.push(label);
      listed.add(label.id);
    }
  }
  for (const id of used) {
    if (!listed.has(id)) {
      list.push(NO_LABEL);
      break;
    }
  }
  return list;
}

/** A step of 1, 2, 5 or 10 times a power of ten that cuts `range` into about `parts` parts. */
export function niceStep(range: number, parts = 5): number {
  if (!(range > 0)) return 1;
  const raw = range / parts;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const ratio = raw / magnitude;
  const factor = ratio <= 1 ? 1 : ratio <= 2 ? 2 : ratio <= 5 ? 5 : 10;
  return magnitude * factor;
}

/** Integer bins of whole-number steps over the values; values that are not finite are left out. */
export function countHistogram(values: readonly number[]): HistogramBin[] {
  const finite = values.filter((v) => Number.isFinite(v));
  if (finite.length === 0) return [];
  let min = Infinity;
  let max = -Infinity;
  for (const v of finite) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const target = Math.min(10, Math.max(3, Math.ceil(Math.sqrt(finite.length))));
  const range = max - min !== 0 ? max - min : max !== 0 ? max : 1;
  const step = Math.max(1, Math.ceil(niceStep(range, target)));
  const start = Math.floor(min / step) * step;
  const bins: HistogramBin[] = [];
  for (let from = start; from <= max; from += step) bins.push({ from, to: from + step - 1, count: 0 });
  for (const v of finite) {
    const index = Math.min(bins.length - 1, Math.floor((v - start) / step));
    bins[index].count += 1;
  }
  return bins;
}

function newQuality(label: Label): LabelQuality {
  return { label, considered: 0, corrected: 0, rate: NaN };
}

// The statistics last worked out for each analysis object, with the label
// list they were worked out against: an analysis is replaced, never changed
// in place, so the same object with the same labels has the same figures.
const statsMade = new WeakMap<Analysis, { labels: readonly Label[]; stats: AnalysisStats }>();

/**
 * The statistics of `analysis` against `projectLabels`, worked out once per
 * analysis object and label list: the context document made when a project
 * opens and at every save, the journal and the results tab all ask for the
 * same figures, so a large analysis is counted once, not at each of them
 * (nor again when the results tab opens a second time).
 */
export function analysisStats(analysis: Analysis, projectLabels: readonly Label[]): AnalysisStats {
  const made = statsMade.get(analysis);
  if (made && made.labels === projectLabels) return made.stats;
  const stats = computeAnalysisStats(analysis, projectLabels);
  statsMade.set(analysis, { labels: projectLabels, stats });
  return stats;
}

export function computeAnalysisStats(analysis: Analysis, projectLabels: readonly Label[]): AnalysisStats {
  const labels = statsLabels(analysis, projectLabels);
  const known = new Set(labels.map((l) => l.id));
  const mapId = (id: string | undefined): string => (id !== undefined && known.has(id) ? id : NO_LABEL_ID);

  const rows: StatsRow[] = [];
  const quality = new Map<string, LabelQuality>(labels.map((l) => [l.id, newQuality(l)]));
  const qualityOf = (id: string): LabelQuality => {
    let entry = quality.get(id);
    if (!entry) {
      // Only reachable for "Sin etiqueta" when the list lacks it: an AI label
      // that no live detection uses any more.
      entry = newQuality(NO_LABEL);
      quality.set(id, entry);
    }
    return entry;
  };
  let aiTotal = 0;
  let aiDeleted = 0;
  let aiRelabeled = 0;
  let manualAdded = 0;
  let imageCount = 0;
  let doneCount = 0;
  let pendingCount = 0;
  let errorCount = 0;
  const errorImages: AnalysisImage[] = [];

  for (const image of analysis.images) {
    imageCount += 1;
    if (image.status === 'pending' || image.status === 'running') pendingCount += 1;
    if (image.status === 'error') {
      errorCount += 1;
      errorImages.push(image);
    }
    if (image.status !== 'done') continue;
    doneCount += 1;

    const counts: Record<string, number> = {};
    for (const label of labels) counts[label.id] = 0;
    let total = 0;
    for (const d of image.detections ?? []) {
      const live = isLive(d);
      if (live) {
        counts[mapId(d.labelId)] += 1;
        total += 1;
      }
      if (d.source === 'ai') {
        aiTotal += 1;
        const relabeled = live && d.aiLabelId !== undefined && d.aiLabelId !== d.labelId;
        if (!live) aiDeleted += 1;
        if (relabeled) aiRelabeled += 1;
        const entry = qualityOf(mapId(d.aiLabelId ?? d.labelId));
        entry.considered += 1;
        if (!live || relabeled) entry.corrected += 1;
      } else if (live) {
        manualAdded += 1;
        const entry = qualityOf(mapId(d.labelId));
        entry.considered += 1;
        entry.corrected += 1;
      }
    }
    rows.push({ image, counts, total });
  }

  const total = rows.reduce((sum, row) => sum + row.total, 0);
  const byLabel: LabelStats[] = labels.map((label) => {
    const perImage = rows.map((row) => row.counts[label.id]);
    const labelTotal = perImage.reduce((sum, n) => sum + n, 0);
    return {
      label,
      total: labelTotal,
      pct: total > 0 ? labelTotal / total : 0,
      mean: meanOf(perImage),
      sd: sampleSdOf(perImage),
      perImage,
    };
  });
  const totals = rows.map((row) => row.total);
  const corrected = aiDeleted + aiRelabeled + manualAdded;
  const considered = aiTotal + manualAdded;
  const qualityByLabel = [...quality.values()].map((q) => ({
    ...q,
    rate: q.considered > 0 ? q.corrected / q.considered : NaN,
  }));

  return {
    analysis,
    labels,
    rows,
    imageCount,
    doneCount,
    pendingCount,
    errorCount,
    total,
    byLabel,
    totalMean: meanOf(totals),
    totalSd: sampleSdOf(totals),
    histogram: countHistogram(totals),
    quality: {
      aiTotal,
      aiDeleted,
      aiRelabeled,
      manualAdded,
      corrected,
      considered,
      rate: considered > 0 ? corrected / considered : NaN,
      byLabel: qualityByLabel,
      errorImages,
    },
    trace: {
      provider: analysis.provider,
      model: analysis.model,
      promptVersionName: analysis.promptVersionName,
      exampleCount: analysis.exampleCount,
      startedAt: analysis.startedAt,
      finishedAt: analysis.finishedAt,
      durationMs: analysis.durationMs,
      usage: analysis.usage,
    },
  };
}

const nameKey = (label: Pick<Label, 'name'>): string => label.name.trim().toLowerCase();

/** Relative change from `from` to `to`; NaN when `from` is 0. */
function relativeChange(from: number, to: number): number {
  return from === 0 ? NaN : (to - from) / from;
}

export function compareAnalyses(a: AnalysisStats, b: AnalysisStats): AnalysisComparisonData {
  interface Pair {
    key: string;
    labelA?: Label;
    labelB?: Label;
  }
  const pairs: Pair[] = a.labels.map((label) => ({ key: label.id, labelA: label }));
  const byAId = new Map(pairs.map((pair) => [pair.key, pair]));
  // Ids first, then names: a B label matched by name must not be displaced
  // later by a B label that shares the A label's id.
  const unmatched: Label[] = [];
  for (const label of b.labels) {
    const pair = byAId.get(label.id);
    if (pair && !pair.labelB) pair.labelB = label;
    else unmatched.push(label);
  }
  for (const label of unmatched) {
    const pair = pairs.find((p) => p.labelA && !p.labelB && nameKey(p.labelA) === nameKey(label));
    if (pair) pair.labelB = label;
    else pairs.push({ key: `b:${label.id}`, labelB: label });
  }

  const statsA = new Map(a.byLabel.map((s) => [s.label.id, s]));
  const statsB = new Map(b.byLabel.map((s) => [s.label.id, s]));
  const labels: LabelComparisonRow[] = pairs.map((pair) => {
    const sa = pair.labelA ? statsA.get(pair.labelA.id) : undefined;
    const sb = pair.labelB ? statsB.get(pair.labelB.id) : undefined;
    const totalA = sa?.total ?? 0;
    const totalB = sb?.total ?? 0;
    return {
      key: pair.key,
      label: (pair.labelA ?? pair.labelB)!,
      totalA,
      totalB,
      meanA: sa?.mean ?? NaN,
      meanB: sb?.mean ?? NaN,
      pctA: sa?.pct ?? 0,
      pctB: sb?.pct ?? 0,
      delta: totalB - totalA,
      deltaPct: relativeChange(totalA, totalB),
    };
  });

  const rowsB = new Map<string, StatsRow>();
  for (const row of b.rows) rowsB.set(row.image.name, row);
  const images: ImagePairRow[] = [];
  for (const row of a.rows) {
    const other = rowsB.get(row.image.name);
    if (other) images.push({ name: row.image.name, a: row, b: other, delta: other.total - row.total });
  }

  const promptOf = (x: Analysis): string | undefined => x.promptSnapshot ?? x.promptVersionName;
  const modeOf = (x: Analysis): DetectionMode => x.mode ?? 'cloud';
  const A = a.analysis;
  const B = b.analysis;
  return {
    a,
    b,
    labels,
    totals: {
      a: a.total,
      b: b.total,
      delta: b.total - a.total,
      deltaPct: relativeChange(a.total, b.total),
      meanA: a.totalMean,
      meanB: b.totalMean,
    },
    images,
    traceDiff: {
      model: A.model !== B.model,
      provider: A.provider !== B.provider,
      prompt: promptOf(A) !== promptOf(B),
      mode: modeOf(A) !== modeOf(B),
      examples: A.exampleCount !== B.exampleCount,
    },
  };
}

/** The count of `label` in a row of a record with the label list `labels`: by id, else by trimmed case-blind name. */
export function countForLabel(row: StatsRow, labels: readonly Label[], label: Pick<Label, 'id' | 'name'>): number {
  const entry = labels.find((l) => l.id === label.id) ?? labels.find((l) => nameKey(l) === nameKey(label));
  return entry ? (row.counts[entry.id] ?? 0) : 0;
}

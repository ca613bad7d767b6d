// How well the AI counts, measured against blind reference counts: the
// hand-marked cells of complete references are matched one to one with the
// AI's boxes (greedy by overlap, highest first), which gives per image the
// cells found, missed and invented, and over an analysis precision, recall,
// F1, label agreement, per-label errors, bias, mean absolute percentage
// error, a correlation and a one-sentence summary.

import type { Analysis, AnalysisImage, Box, Label, ReferenceMark, Shape } from './types';
import { formatInt, meanOf } from '../shell/format';

export type MatchMode = 'original' | 'corrected';

export interface MatchOptions {
  /** The least intersection over union that counts as a match. */
  iou: number;
  /** "original": what the AI delivered; "corrected": the reviewed result. */
  mode: MatchMode;
}

export const defaultMatchOptions: MatchOptions = { iou: 0.3, mode: 'original' };

/** A box taking part in a comparison. */
export interface ComparedBox extends Box {
  shape: Shape;
  labelId: string;
}

export interface MatchPair {
  ref: number;
  box: number;
  iou: number;
}

export interface MatchResult {
  pairs: MatchPair[];
  /** Reference marks never matched, in index order. */
  missed: number[];
  /** Boxes never matched, in index order. */
  extra: number[];
}

/** Count per label id. */
export type LabelCounts = Record<string, number>;
/** Reference label id → AI label id → matched pairs. */
export type Confusion = Record<string, Record<string, number>>;

export interface ImageComparison {
  imageId: string;
  name: string;
  tp: number;
  fn: number;
  fp: number;
  manual: number;
  ai: number;
  labelMatches: number;
  manualByLabel: LabelCounts;
  aiByLabel: LabelCounts;
  confusion: Confusion;
}

export interface PerLabelAccuracy {
  label: Label;
  manual: number;
  ai: number;
  error: number;
  pctError: number;
  mae: number;
  agreement: number;
}

export interface ReferenceAccuracy {
  options: MatchOptions;
  images: ImageComparison[];
  incomplete: number;
  tp: number;
  fn: number;
  fp: number;
  manual: number;
  ai: number;
  precision: number;
  recall: number;
  f1: number;
  labelAccuracy: number;
  labels: Label[];
  perLabel: PerLabelAccuracy[];
  confusion: Confusion;
  meanAbsPctError: number;
  bias: number;
  pearson: number;
}

/** Name and colour of a label that is no longer in the list. */
export const DELETED_LABEL_NAME = 'Etiqueta eliminada';
export const DELETED_LABEL_COLOR = '#888888';

/** Intersection over union of two boxes (ellipses count as their boxes); 0 without a positive union. */
export function boxIoU(a: Box, b: Box): number {
  const iw = Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x));
  const ih = Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));
  const inter = iw * ih;
  const union = a.w * a.h + b.w * b.h - inter;
  return union > 0 ? inter / union : 0;
}

/** Whether the centre of `a` lies inside `b`, edges included. */
export function centreInBox(a: Box, b: Box): boolean {
  const cx = a.x + a.w / 2;
  const cy = a.y + a.h / 2;
  return cx >= b.x && cx <= b.x + b.w && cy >= b.y && cy <= b.y + b.h;
}

/**
 * Greedy one-to-one matching: every pair at or above `threshold` (or that
 * overlaps with each centre inside the other) is a candidate; candidates
 * are taken highest overlap first, equal overlaps in the order marks and
 * boxes are stored, each mark and box at most once.
 */
export function matchBoxes(marks: readonly Box[], boxes: readonly Box[], threshold: number): MatchResult {
  const candidates: MatchPair[] = [];
  for (let i = 0; i < marks.length; i++) {
    for (let j = 0; j < boxes.length; j++) {
      const iou = boxIoU(marks[i], boxes[j]);
      if (iou >= threshold || (iou > 0 && centreInBox(marks[i], boxes[j]) && centreInBox(boxes[j], marks[i]))) {
        candidates.push({ ref: i, box: j, iou });
      }
    }
  }
  // Array.prototype.sort is stable: equal overlaps keep production order.
  candidates.sort((a, b) => b.iou - a.iou);
  const takenRef = new Set<number>();
  const takenBox = new Set<number>();
  const pairs: MatchPair[] = [];
  for (const c of candidates) {
    if (takenRef.has(c.ref) || takenBox.has(c.box)) continue;
    takenRef.add(c.ref);
    takenBox.add(c.box);
    pairs.push(c);
  }
  const missed = marks.map((_, i) => i).filter((i) => !takenRef.has(i));
  const extra = boxes.map((_, j) => j).filter((j) => !takenBox.has(j));
  return { pairs, missed, extra };
}

/** The image's detections as a mode compares them. */
export function comparisonDetections(image: Pick<AnalysisImage, 'detections'>, mode: MatchMode): ComparedBox[] {
  const detections = image.detections ?? [];
  if (mode === 'original') {
    return detections
      .filter((d) => d.source === 'ai')
      .map((d) => ({ x: d.x, y: d.y, w: d.w, h: d.h, shape: d.shape, labelId: d.aiLabelId ?? d.labelId }));
  }
  return detections
    .filter((d) => d.deleted !== true)
    .map((d) => ({ x: d.x, y: d.y, w: d.w, h: d.h, shape: d.shape, labelId: d.labelId }));
}

function countByLabel(items: readonly { labelId: string }[]): LabelCounts {
  const counts: LabelCounts = {};
  for (const item of items) counts[item.labelId] = (counts[item.labelId] ?? 0) + 1;
  return counts;
}

function addConfusion(into: Confusion, from: string, to: string, n = 1): void {
  const row = (into[from] ??= {});
  row[to] = (row[to] ?? 0) + n;
}

/** One image's reference against its detections; none when it has no reference. */
export function compareImageWithReference(
  image: Pick<AnalysisImage, 'id' | 'name' | 'detections' | 'reference'>,
  options: MatchOptions = defaultMatchOptions,
): ImageComparison | null {
  if (!image.reference) return null;
  const marks: readonly ReferenceMark[] = image.reference.marks ?? [];
  const boxes = comparisonDetections(image, options.mode);
  const match = matchBoxes(marks, boxes, options.iou);
  let labelMatches = 0;
  const confusion: Confusion = {};
  for (const pair of match.pairs) {
    const from = marks[pair.ref].labelId;
    const to = boxes[pair.box].labelId;
    if (from === to) labelMatches += 1;
    addConfusion(confusion, from, to);
  }
  return {
    imageId: image.id,
    name: image.name,
    tp: match.pairs.length,
    fn: match.missed.length,
    fp: match.extra.length,
    manual: marks.length,
    ai: boxes.length,
    labelMatches,
    manualByLabel: countByLabel(marks),
    aiByLabel: countByLabel(boxes),
    confusion,
  };
}

/** a / b when b is above 0, else NaN. */
export function ratio(a: number, b: number): number {
  return b > 0 ? a / b : NaN;
}

/** Pearson's r; NaN for fewer than 3 points or a series without variance. */
export function pearsonR(xs: readonly number[], ys: readonly number[]): number {
  const n = Math.min(xs.length, ys.length);
  if (n < 3) return NaN;
  const mx = meanOf(xs.slice(0, n));
  const my = meanOf(ys.slice(0, n));
  let sxy = 0;
  let sxx = 0;
  let syy = 0;
  for (let i = 0; i < n; i++) {
    const dx = xs[i] - mx;
    const dy = ys[i] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (sxx === 0 || syy === 0) return NaN;
  return sxy / Math.sqrt(sxx * syy);
}

/**
 * F1 from precision and recall. When both are 0 (nothing the AI found was
 * right) the score is 0, not undefined; it is NaN only when either is.
 */
export function f1Score(precision: number, recall: number): number {
  if (Number.isNaN(precision) || Number.isNaN(recall)) return NaN;
  const sum = precision + recall;
  return sum > 0 ? (2 * precision * recall) / sum : 0;
}

/** The accuracy of an analysis's AI over its complete reference counts. */
export function computeReferenceAccuracy(
  analysis: Pick<Analysis, 'images'>,
  labels: readonly Label[],
  options: MatchOptions = defaultMatchOptions,
): ReferenceAccuracy {
  const considered = analysis.images.filter((i) => i.reference && i.status === 'done');
  const images: ImageComparison[] = [];
  let incomplete = 0;
  for (const image of considered) {
    if (image.reference?.complete !== true) {
      incomplete += 1;
      continue;
    }
    const comparison = compareImageWithReference(image, options);
    if (comparison) images.push(comparison);
  }

  const sum = (pick: (c: ImageComparison) => number) => images.reduce((s, c) => s + pick(c), 0);
  const tp = sum((c) => c.tp);
  const fn = sum((c) => c.fn);
  const fp = sum((c) => c.fp);
  const manual = sum((c) => c.manual);
  const ai = sum((c) => c.ai);
  const precision = ratio(tp, tp + fp);
  const recall = ratio(tp, tp + fn);
  const labelAccuracy = ratio(sum((c) => c.labelMatches), tp);

  const allLabels: Label[] = [...labels];
  const known = new Set(labels.map((l) => l.id));
  const meet = (id: string) => {
    if (known.has(id)) return;
    known.add(id);
    allLabels.push({ id, name: DELETED_LABEL_NAME, color: DELETED_LABEL_COLOR, description: '' });
  };
  for (const c of images) {
    Object.keys(c.manualByLabel).forEach(meet);
    Object.keys(c.aiByLabel).forEach(meet);
  }

  const confusion: Confusion = {};
  for (const c of images) {
    for (const [from, row] of Object.entries(c.confusion)) {
      for (const [to, n] of Object.entries(row)) addConfusion(confusion, from, to, n);
    }
  }

  const given = new Set(labels.map((l) => l.id));
  const perLabel: PerLabelAccuracy[] = [];
  for (const label of allLabels) {
    const manualOf = sum((c) => c.manualByLabel[label.id] ?? 0);
    const aiOf = sum((c) => c.aiByLabel[label.id] ?? 0);
    if (manualOf === 0 && aiOf === 0 && !given.has(label.id)) continue;
    const error = aiOf - manualOf;
    const row = confusion[label.id] ?? {};
    const rowSum = Object.values(row).reduce((s, n) => s + n, 0);
    perLabel.push({
      label,
      manual: manualOf,
      ai: aiOf,
      error,
      pctError: ratio(error, manualOf),
      mae: meanOf(images.map((c) => Math.abs((c.aiByLabel[label.id] ?? 0) - (c.manualByLabel[label.id] ?? 0)))),
      agreement: ratio(row[label.id] ?? 0, rowSum),
    });
  }

  return {
    options,
    images,
    incomplete,
    tp,
    fn,
    fp,
    manual,
    ai,
    precision,
    recall,
    f1: f1Score(precision, recall),
    labelAccuracy,
    labels: allLabels,
    perLabel,
    confusion,
    meanAbsPctError: meanOf(images.filter((c) => c.manual > 0).map((c) => Math.abs(c.ai - c.manual) / c.manual)),
    bias: meanOf(images.map((c) => c.ai - c.manual)),
    pearson: pearsonR(
      images.map((c) => c.manual),
      images.map((c) => c.ai),
    ),
  };
}

/** "De 10 células contadas a mano en 1 imagen, la IA encontró 8 (80 %), se le pasaron 2 e inventó 1." */
export function describeReferenceAccuracy(accuracy: Pick<ReferenceAccuracy, 'manual' | 'tp' | 'fn' | 'fp' | 'images'>): string {
  const count = accuracy.images.length;
  const images = count === 1 ? '1 imagen' : `${count} imágenes`;
  const percent = accuracy.manual > 0 ? Math.round((accuracy.tp / accuracy.manual) * 100) : 0;
  const missed = accuracy.fn === 1 ? 'pasó 1' : `pasaron ${formatInt(accuracy.fn)}`;
  return `De ${formatInt(accuracy.manual)} células contadas a mano en ${images}, la IA encontró ${formatInt(accuracy.tp)} (${percent} %), se le ${missed} e inventó ${formatInt(accuracy.fp)}.`;
}

/** Share of found cells whose label agrees, as a whole percentage (0 with none found). */
export function labelAgreementPercent(comparison: Pick<ImageComparison, 'tp' | 'labelMatches'>): number {
  return comparison.tp > 0 ? Math.round((comparison.labelMatches / comparison.tp) * 100) : 0;
}

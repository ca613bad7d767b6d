// The confidence review queue: which AI detections of an analysis wait for a
// decision and in what order, what accepting, rejecting and relabelling do
// to an image's detections (with their audit entries), which item is shown
// after a decision, the tally of this visit, the keyboard and the geometry
// of the zoomed crop.

import type { Analysis, AnalysisImage, Box, Detection, Label } from '../project/types';
import type { AuditDraft } from '../detection/analysisRecords';

/** Default threshold of the queue and threshold of the waiting count. */
export const queueThreshold = 0.6;

/** How a label that the analysis no longer has is named. */
export const MISSING_LABEL_NAME = 'Etiqueta eliminada';

/** Items after the current one shown in the strip. */
export const STRIP_LENGTH = 10;

export interface QueueItem {
  /** Image id, "/", detection id. */
  key: string;
  image: AnalysisImage;
  detection: Detection;
}

export interface QueueFilters {
  threshold: number;
  /** "Incluir sin confianza". */
  includeMissing: boolean;
  /** "Solo sin revisar". */
  onlyUnreviewed: boolean;
  /** Labels let through; empty lets every label through. */
  labelIds: readonly string[];
}

export const defaultQueueFilters: QueueFilters = {
  threshold: queueThreshold,
  includeMissing: true,
  onlyUnreviewed: true,
  labelIds: [],
};

export function queueKey(imageId: string, detectionId: string): string {
  return `${imageId}/${detectionId}`;
}

/** The sort value of a detection: its confidence, −1 when it has none. */
export function confidenceOrMinus1(d: Pick<Detection, 'confidence'>): number {
  return typeof d.confidence === 'number' && Number.isFinite(d.confidence) ? d.confidence : -1;
}

function hasConfidence(d: Pick<Detection, 'confidence'>): boolean {
  return typeof d.confidence === 'number' && Number.isFinite(d.confidence);
}

/** Doubtful: below the threshold, or without confidence at all. */
function doubtful(d: Detection, threshold: number, includeMissing: boolean): boolean {
  if (!hasConfidence(d)) return includeMissing;
  return (d.confidence as number) < threshold;
}

function waits(d: Detection): boolean {
  return d.deleted !== true && d.source !== 'manual';
}

/**
 * Every doubtful AI detection of the analysis's "done" images that passes
 * the label filter, lowest confidence first (none first of all); ties keep
 * image order and detection order.
 */
export function queueList(analysis: Pick<Analysis, 'images'>, filters: QueueFilters): QueueItem[] {
  const allowed = filters.labelIds.length > 0 ? new Set(filters.labelIds) : null;
  const items: QueueItem[] = [];
  for (const image of analysis.images) {
    if (image.status !== 'done') continue;
    for (const detection of image.detections ?? []) {
      if (!waits(detection) || !doubtful(detection, filters.threshold, filters.includeMissing)) continue;
      if (allowed && !allowed.has(detection.labelId)) continue;
      items.push({ key: queueKey(image.id, detection.id), image, detection });
    }
  }
  // Array sort is stable, so equal values keep image and detection order.
  return items.sort((a, b) => confidenceOrMinus1(a.detection) - confidenceOrMinus1(b.detection));
}

/** The items shown one at a time: without reviewed ones while "Solo sin revisar" is on. */
export function visibleQueue(list: readonly QueueItem[], filters: Pick<QueueFilters, 'onlyUnreviewed'>): QueueItem[] {
  return filters.onlyUnreviewed ? list.filter((i) => i.detection.reviewed !== true) : list.slice();
}

/** Detections waiting for review: counted with and without confidence alike. */
export function countQueuePending(analysis: Pick<Analysis, 'images'>, threshold: number = queueThreshold): number {
  let n = 0;
  for (const image of analysis.images) {
    if (image.status !== 'done') continue;
    for (const d of image.detections ?? []) if (waits(d) && d.reviewed !== true && doubtful(d, threshold, true)) n += 1;
  }
  return n;
}

/** The style-sheet colour of a confidence. */
export function confidenceColor(confidence: number | undefined): string {
  if (typeof confidence !== 'number' || !Number.isFinite(confidence)) return 'var(--muted)';
  if (confidence < 0.4) return 'var(--danger)';
  if (confidence < 0.7) return 'var(--warn)';
  return 'var(--ok)';
}

/** A confidence as a whole percentage, none when missing. */
export function wholePercent(confidence: number | undefined): number | null {
  return typeof confidence === 'number' && Number.isFinite(confidence) ? Math.round(confidence * 100) : null;
}

// ---------- Decisions ----------

export type QueueDecision = { kind: 'accept' } | { kind: 'reject' } | { kind: 'relabel'; labelId: string };
export type TallyKind = 'accepted' | 'rejected' | 'relabeled';

export interface QueueTallyEntry {
  imageId: string;
  key: string;
  kind: TallyKind;
}

/** The decisions of this visit, newest last. */
export type QueueTally = readonly QueueTallyEntry[];

export interface DecidedEdit {
  detections: Detection[];
  audit: AuditDraft[];
  kind: TallyKind;
}

function labelName(labels: readonly Label[], id: string | undefined): string | undefined {
  return id === undefined ? undefined : labels.find((l) => l.id === id)?.name;
}

function withNames(entry: AuditDraft): AuditDraft {
  const out: AuditDraft = { action: entry.action, detectionId: entry.detectionId };
  if (entry.from !== undefined) out.from = entry.from;
  if (entry.to !== undefined) out.to = entry.to;
  return out;
}

/**
 * The detection list after one decision on `detectionId`, with its audit
 * entry and tally kind; null when the detection is not in the list.
 * Relabelling to the detection's own label is an accept. Names of labels
 * the analysis lacks are left out of the audit entry.
 */
export function decideDetection(
  list: readonly Detection[],
  detectionId: string,
  decision: QueueDecision,
  labels: readonly Label[],
): DecidedEdit | null {
  const index = list.findIndex((d) => d.id === detectionId);
  if (index < 0) return null;
  const d = list[index];
  const name = labelName(labels, d.labelId);
  const replace = (next: Detection | null): Detection[] => {
    const out = list.slice();
    if (next) out[index] = next;
    else out.splice(index, 1);
    return out;
  };
  if (decision.kind === 'accept' || (decision.kind === 'relabel' && decision.labelId === d.labelId)) {
    return {
      detections: replace({ ...d, reviewed: true }),
      audit: [withNames({ action: 'review', detectionId, to: name })],
      kind: 'accepted',
    };
  }
  if (decision.kind === 'reject') {
    return {
      detections: replace(d.source === 'ai' ? { ...d, deleted: true, reviewed: true } : null),
      audit: [withNames({ action: 'delete', detectionId, from: name })],
      kind: 'rejected',
    };
  }
  const relabeled: Detection = { ...d, labelId: decision.labelId, reviewed: true };
  if (d.source === 'ai' && d.aiLabelId === undefined) relabeled.aiLabelId = d.labelId;
  return {
    detections: replace(relabeled),
    audit: [withNames({ action: 'relabel', detectionId, from: name, to: labelName(labels, decision.labelId) })],
    kind: 'relabeled',
  };
}

export function tallyCounts(tally: QueueTally): Record<TallyKind, number> {
  const counts = { accepted: 0, rejected: 0, relabeled: 0 };
  for (const entry of tally) counts[entry.kind] += 1;
  return counts;
}

// ---------- Current item ----------

/**
 * Index of the item shown: the one with `currentKey`, else the last
 * position shown capped at the queue's last index; −1 for an empty queue.
 */
export function currentIndex(visible: readonly QueueItem[], currentKey: string | null, lastPosition: number): number {
  if (visible.length === 0) return -1;
  if (currentKey !== null) {
    const at = visible.findIndex((i) => i.key === currentKey);
    if (at >= 0) return at;
  }
  return Math.min(Math.max(0, lastPosition), visible.length - 1);
}

/** The key of the item after `key` in the visible queue; null after the last. */
export function followingKey(visible: readonly QueueItem[], key: string): string | null {
  const at = visible.findIndex((i) => i.key === key);
  return at >= 0 && at + 1 < visible.length ? visible[at + 1].key : null;
}

// ---------- Keyboard ----------

export type QueueKeyAction =
  | { kind: 'undo' }
  | { kind: 'accept' }
  | { kind: 'reject' }
  | { kind: 'step'; step: -1 | 1 }
  | { kind: 'open' }
  | { kind: 'relabel'; index: number };

type KeyPress = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>;

/**
 * The queue's action for a key press, or null when it leaves the key
 * alone. With Cmd, Ctrl or Alt held only mod+Z (without Shift) counts: a
 * held modifier never accepts, rejects or relabels.
 */
export function queueKeyAction(e: KeyPress): QueueKeyAction | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.metaKey || e.ctrlKey || e.altKey) {
    return key === 'z' && !e.shiftKey && !e.altKey ? { kind: 'undo' } : null;
  }
  switch (key) {
    case 'a':
    case 'Enter':
      return { kind: 'accept' };
    case 'x':
    case 'Delete':
    case 'Backspace':
      return { kind: 'reject' };
    case 'ArrowRight':
      return { kind: 'step', step: 1 };
    case 'ArrowLeft':
      return { kind: 'step', step: -1 };
    case 'o':
      return { kind: 'open' };
  }
  return /^[1-9]$/.test(key) ? { kind: 'relabel', index: Number(key) - 1 } : null;
}

// ---------- Crop geometry ----------

export interface CropView {
  /** Side of the cut-out square in image pixels. */
  side: number;
  /** Screen pixels per image pixel. */
  scale: number;
  /** The whole image's size on screen. */
  imageWidth: number;
  imageHeight: number;
  /** Where the image's top-left corner lands in the crop. */
  offsetX: number;
  offsetY: number;
  /** The detection's box in crop pixels. */
  box: { left: number; top: number; width: number; height: number };
  pixelated: boolean;
}

/**
 * A square crop of `size` screen pixels around a detection of an image of
 * W × H pixels: three times the detection's larger side (at least 48 px,
 * at most the image's larger side), centred on the detection; it may run
 * past the image's edge.
 */
export function cropView(W: number, H: number, box: Box, size: number): CropView {
  const side = Math.min(Math.max(W, H), Math.max(48, Math.max(box.w * W, box.h * H) * 3));
  const scale = side > 0 ? size / side : 1;
  const cx = (box.x + box.w / 2) * W;
  const cy = (box.y + box.h / 2) * H;
  const originX = cx - side / 2;
  const originY = cy - side / 2;
  return {
    side,
    scale,
    imageWidth: W * scale,
    imageHeight: H * scale,
    offsetX: -originX * scale,
    offsetY: -originY * scale,
    box: {
      left: (box.x * W - originX) * scale,
      top: (box.y * H - originY) * scale,
      width: box.w * W * scale,
      height: box.h * H * scale,
    },
    pixelated: scale > 2.5,
  };
}

/** The detection's box over the whole image shown `width` pixels wide, at least 6 × 6 px. */
export function contextBox(W: number, H: number, box: Box, width: number): { left: number; top: number; width: number; height: number } {
  const s = W > 0 ? width / W : 0;
  const w = Math.max(6, box.w * W * s);
  const h = Math.max(6, box.h * H * s);
  const cx = (box.x + box.w / 2) * W * s;
  const cy = (box.y + box.h / 2) * H * s;
  return { left: cx - w / 2, top: cy - h / 2, width: w, height: h };
}

/** "<w>×<h> px" of a detection, sides in whole pixels. */
export function boxPixelsText(image: Pick<AnalysisImage, 'width' | 'height'>, box: Box): string {
  return `${Math.round(box.w * image.width)}×${Math.round(box.h * image.height)} px`;
}

/** The crop's side at the least and at the most (screen pixels). */
export const CROP_MIN_PX = 420;
export const CROP_MAX_PX = 500;
/** The facts column beside the crop at the least. */
export const FACTS_MIN_PX = 200;
/** What the work area spends besides the crop and the facts: the crop box's padding and the gap beside it. */
const VIEW_EXTRA_PX = 16 + 14;

export interface QueueLayout {
  /** The crop's side. */
  crop: number;
  /** The facts column's width, which the image in context spans. */
  facts: number;
}

/**
 * Sizes the crop and the facts column for the width left of the label
 * panel (`mainWidth`, 0 while unknown): the crop grows from 420 to 500 px
 * with the room there is, and the facts column, with the detection in
 * context, takes all the rest, so nothing is left unused on the right.
 */
export function queueLayout(mainWidth: number): QueueLayout {
  if (!(mainWidth > 0)) return { crop: CROP_MIN_PX, facts: FACTS_MIN_PX };
  const room = mainWidth - VIEW_EXTRA_PX;
  const crop = Math.max(CROP_MIN_PX, Math.min(CROP_MAX_PX, Math.floor(room - 2 * FACTS_MIN_PX)));
  return { crop, facts: Math.max(FACTS_MIN_PX, Math.floor(room - crop)) };
}

/** Height of the facts column's text lines above and below the image in context. */
export const FACTS_TEXT_PX = 130;

/**
 * The width of the image in context: the column's width, but no wider than
 * keeps the column (its text lines included) within the crop's box.
 */
export function contextWidth(image: Pick<AnalysisImage, 'width' | 'height'>, column: number, crop: number): number {
  if (!(image.width > 0 && image.height > 0)) return column;
  const tallest = Math.max(crop - FACTS_TEXT_PX, 60);
  return Math.max(1, Math.min(column, Math.floor((tallest * image.width) / image.height)));
}

// The analysis image editor's corrections as pure list operations: each
// takes the image's current detections and answers the new list (the very
// same list when nothing changes) with the audit entries that describe it.
// The editor hands both to the one detection edit path, so one user action
// is one undo step. Also the editor's readers: corrections, navigable
// images, list order, per-label counts and the copied marks.

import type { AuditDraft } from '../project/recordsCore';
import type { CanvasShape } from '../images/canvasView';
import type { AnalysisImage, Box, Detection, Label, Shape } from '../project/types';
import type { ClipboardMark, ResolvedMark } from './marksClipboard';

/** How the editor names a label id its labels lack. */
export const DELETED_LABEL_NAME = 'Etiqueta eliminada';

/** Below this difference in width and height a box change is a move, not a resize. */
export const RESIZE_EPSILON = 1e-6;

export interface DetectionEdit {
  detections: Detection[];
  audit: AuditDraft[];
}

type Labels = readonly Pick<Label, 'id' | 'name'>[];

export function labelName(labels: Labels, labelId: string | undefined): string {
  return labels.find((l) => l.id === labelId)?.name ?? DELETED_LABEL_NAME;
}

const unchanged = (detections: Detection[]): DetectionEdit => ({ detections, audit: [] });

export function addDetection(list: Detection[], id: string, box: Box, shape: Shape, labelId: string, labels: Labels): DetectionEdit {
  const added: Detection = { id, shape, x: box.x, y: box.y, w: box.w, h: box.h, labelId, source: 'manual' };
  return { detections: [...list, added], audit: [{ action: 'add', detectionId: id, to: labelName(labels, labelId) }] };
}

/**
 * Gives a detection another label. An AI detection remembers the label the
 * AI gave the first time it is relabelled; a manual one never carries it.
 */
export function relabelDetection(list: Detection[], id: string, labelId: string, labels: Labels): DetectionEdit {
  const index = list.findIndex((d) => d.id === id);
  const old = list[index];
  if (!old || old.labelId === labelId) return unchanged(list);
  const next: Detection = { ...old, labelId };
  if (old.source === 'ai') next.aiLabelId = old.aiLabelId ?? old.labelId;
  else delete next.aiLabelId;
  const detections = list.slice();
  detections[index] = next;
  return {
    detections,
    audit: [{ action: 'relabel', detectionId: id, from: labelName(labels, old.labelId), to: labelName(labels, labelId) }],
  };
}

/** A manual detection is removed; an AI detection is only marked deleted. */
export function deleteDetection(list: Detection[], id: string, labels: Labels): DetectionEdit {
  const index = list.findIndex((d) => d.id === id);
  const old = list[index];
  if (!old || old.deleted === true) return unchanged(list);
  const detections = old.source === 'manual' ? list.filter((d) => d.id !== id) : list.map((d) => (d.id === id ? { ...d, deleted: true } : d));
  return { detections, audit: [{ action: 'delete', detectionId: id, from: labelName(labels, old.labelId) }] };
}

/** "Restaurar": every deleted detection comes back, one audit entry each. */
export function restoreAll(list: Detection[], labels: Labels): DetectionEdit {
  const restored = list.filter((d) => d.deleted === true);
  if (restored.length === 0) return unchanged(list);
  return {
    detections: list.map((d) => (d.deleted === true ? { ...d, deleted: false } : d)),
    audit: restored.map((d) => ({ action: 'restore', detectionId: d.id, to: labelName(labels, d.labelId) })),
  };
}

/** A moved or resized box; "resize" when the width or height changed by more than 1e-6. */
export function commitBox(list: Detection[], id: string, box: Box, labels: Labels): DetectionEdit {
  const index = list.findIndex((d) => d.id === id);
  const old = list[index];
  if (!old || (old.x === box.x && old.y === box.y && old.w === box.w && old.h === box.h)) return unchanged(list);
  const resized = Math.abs(box.w - old.w) > RESIZE_EPSILON || Math.abs(box.h - old.h) > RESIZE_EPSILON;
  const detections = list.slice();
  detections[index] = { ...old, x: box.x, y: box.y, w: box.w, h: box.h };
  return { detections, audit: [{ action: resized ? 'resize' : 'move', detectionId: id, to: labelName(labels, old.labelId) }] };
}

export function marksWord(n: number): string {
  return n === 1 ? `${n} marca` : `${n} marcas`;
}

/** Resolved clipboard marks become manual detections, as one entry. */
export function pasteDetections(list: Detection[], items: readonly ResolvedMark[], newId: () => string): DetectionEdit {
  if (items.length === 0) return unchanged(list);
  const pasted: Detection[] = items.map((item) => ({
    id: newId(),
    shape: item.shape,
    x: item.x,
    y: item.y,
    w: item.w,
    h: item.h,
    labelId: item.targetLabelId,
    source: 'manual',
  }));
  return { detections: [...list, ...pasted], audit: [{ action: 'paste', to: marksWord(items.length) }] };
}

/** Deleted, manual, or relabelled away from the AI's label. */
export function isCorrection(d: Detection): boolean {
  return d.deleted === true || d.source === 'manual' || (d.aiLabelId !== undefined && d.aiLabelId !== d.labelId);
}

export function countCorrections(list: readonly Detection[]): number {
  let n = 0;
  for (const d of list) if (isCorrection(d)) n++;
  return n;
}

export function countDeleted(list: readonly Detection[]): number {
  let n = 0;
  for (const d of list) if (d.deleted === true) n++;
  return n;
}

export function correctionsText(n: number): string {
  if (n === 0) return 'Sin correcciones';
  return `${n.toLocaleString('es-AR')} ${n === 1 ? 'corrección' : 'correcciones'} a mano`;
}

export function restoreText(n: number): string {
  return n === 1 ? 'Restaurar 1 borrada' : `Restaurar ${n.toLocaleString('es-AR')} borradas`;
}

/** The images the editor steps through: done or failed, in analysis order. */
export function navigableImages<T extends Pick<AnalysisImage, 'id' | 'status'>>(images: readonly T[]): T[] {
  return images.filter((i) => i.status === 'done' || i.status === 'error');
}

/** The neighbour of an image among the navigable ones; none at either end (no wrapping). */
export function neighbourImageId(images: readonly Pick<AnalysisImage, 'id' | 'status'>[], imageId: string, step: -1 | 1): string | undefined {
  const list = navigableImages(images);
  const index = list.findIndex((i) => i.id === imageId);
  if (index < 0) return undefined;
  return list[index + step]?.id;
}

/**
 * The list's order with the least confident first: positions in `live`
 * (0-based), ascending confidence, detections without one last, ties by
 * number.
 */
export function confidenceOrder(live: readonly Detection[]): Int32Array {
  const keys = new Float64Array(live.length);
  const order = new Int32Array(live.length);
  for (let i = 0; i < live.length; i++) {
    const c = live[i].confidence;
    keys[i] = typeof c === 'number' ? c : Infinity;
    order[i] = i;
  }
  return order.sort((a, b) => keys[a] - keys[b] || a - b);
}

/** For each row of the list (in `order`, else by number): 1 when it shows the AI's label on a second line, else 0. */
export function twoLineRows(live: readonly Detection[], order: ArrayLike<number> | null, labels: readonly Pick<Label, 'id'>[]): Uint8Array {
  const known = new Set(labels.map((l) => l.id));
  const rows = new Uint8Array(live.length);
  for (let i = 0; i < live.length; i++) {
    const d = live[order ? order[i] : i];
    if (d.aiLabelId !== undefined && d.aiLabelId !== d.labelId && known.has(d.aiLabelId)) rows[i] = 1;
  }
  return rows;
}

export interface LabelCount {
  label: Label;
  count: number;
  /** Whole percent of all live detections; none when there are none. */
  percent?: number;
}

export function labelCounts(labels: readonly Label[], live: readonly Pick<Detection, 'labelId'>[]): LabelCount[] {
  const counts = new Map<string, number>();
  for (const d of live) counts.set(d.labelId, (counts.get(d.labelId) ?? 0) + 1);
  return labels.map((label) => {
    const count = counts.get(label.id) ?? 0;
    return live.length > 0 ? { label, count, percent: Math.round((count / live.length) * 100) } : { label, count };
  });
}

/** The AI's label when the user changed it and the editor knows that label. */
export function aiLabelShown(d: Detection, labels: readonly Label[]): Label | undefined {
  if (d.aiLabelId === undefined || d.aiLabelId === d.labelId) return undefined;
  return labels.find((l) => l.id === d.aiLabelId);
}

/** The tag at the right of a list row. */
export function detectionTag(d: Detection, labels: readonly Label[]): string {
  if (d.source === 'manual') return 'Manual';
  if (aiLabelShown(d, labels)) return 'Corregida';
  if (typeof d.confidence !== 'number') return 'IA';
  return `${Math.round(d.confidence * 100)} %`;
}

// The shapes last made, reused where the same detection keeps its place and
// colour: an edit of one detection among thousands hands the mark layer the
// same objects for the others (those after a deletion or an insertion are
// numbered anew, so they get new shapes).
let lastMade: { live: readonly Detection[]; shapes: readonly CanvasShape[] } | null = null;

// The numbers' texts, made once: a deletion renumbers every mark after it,
// and making thousands of new strings for that took longer than the shapes.
const tagTexts: string[] = [];

function tagText(n: number): string {
  for (let k = tagTexts.length; k <= n; k++) tagTexts.push(String(k));
  return tagTexts[n];
}

// Shapes without a number, kept per detection: where the canvas shows no
// numbers (thousands of marks) a deletion renumbers nothing, and every
// other detection keeps its very shape.
const unnumbered = new WeakMap<Detection, CanvasShape>();

/**
 * One canvas shape per live detection: its label's colour ("#fff" when
 * missing), dashed when manual, and its number as its tag unless
 * `numbered` is false (where the canvas draws no numbers).
 */
export function detectionCanvasShapes(live: readonly Detection[], labels: readonly Label[], numbered = true): CanvasShape[] {
  const colors = new Map(labels.map((l) => [l.id, l.color]));
  const shapes = new Array<CanvasShape>(live.length);
  if (!numbered) {
    for (let i = 0; i < live.length; i++) {
      const d = live[i];
      const color = colors.get(d.labelId) ?? '#fff';
      let shape = unnumbered.get(d);
      if (!shape || shape.color !== color) {
        shape = { id: d.id, shape: d.shape, x: d.x, y: d.y, w: d.w, h: d.h, color, dashed: d.source === 'manual' };
        unnumbered.set(d, shape);
      }
      shapes[i] = shape;
    }
    return shapes;
  }
  const before = lastMade;
  for (let i = 0; i < live.length; i++) {
    const d = live[i];
    const color = colors.get(d.labelId) ?? '#fff';
    const made = before && before.live[i] === d ? before.shapes[i] : undefined;
    shapes[i] =
      made && made.color === color
        ? made
        : { id: d.id, shape: d.shape, x: d.x, y: d.y, w: d.w, h: d.h, color, tag: tagText(i + 1), dashed: d.source === 'manual' };
  }
  lastMade = { live, shapes };
  return shapes;
}

/** The selected live detection, or all live ones when none is selected, as clipboard marks. */
export function marksToCopy(live: readonly Detection[], selectedId: string | null, labels: Labels): ClipboardMark[] {
  const selected = selectedId ? live.filter((d) => d.id === selectedId) : [];
  const source = selected.length > 0 ? selected : live;
  return source.map((d) => ({ shape: d.shape, x: d.x, y: d.y, w: d.w, h: d.h, labelId: d.labelId, labelName: labelName(labels, d.labelId) }));
}

/** The toast shown on leaving reference mode while the image's reference has marks but is not complete. */
export const REFERENCE_INCOMPLETE_TEXT = 'Esta referencia no está marcada como completa: no cuenta para la precisión.';

/** True when leaving reference mode should offer "Marcar completa". */
export function referenceNeedsCompleting(image: Pick<AnalysisImage, 'reference'>): boolean {
  const r = image.reference;
  return !!r && r.marks.length > 0 && !r.complete;
}

// The marks clipboard shared by the two marking screens (the analysis editor
// and the training workspace): marks copied from one image, pasted into any
// image of either screen. It lives in memory for the program's run and is
// never saved. On pasting, each mark's label is looked up in the target's
// labels by id, then by name.

import type { Label, Shape } from '../project/types';

export interface ClipboardMark {
  shape: Shape;
  x: number;
  y: number;
  w: number;
  h: number;
  labelId: string;
  /** The label's name when copied ("" when the label was missing). */
  labelName: string;
  /** Only on marks copied in the training workspace. */
  note?: string;
}

export interface ResolvedMark extends ClipboardMark {
  targetLabelId: string;
}

export interface PasteResolution {
  items: ResolvedMark[];
  /** Label names the target lacks, each once, in first-seen order. */
  skipped: string[];
}

let clipboard: ClipboardMark[] = [];

/** Replaces the clipboard with copies of the items. */
export function copyMarks(items: readonly ClipboardMark[]): void {
  clipboard = items.map((item) => ({ ...item }));
}

/** What the clipboard holds now (copies). */
export function clipboardMarks(): ClipboardMark[] {
  return clipboard.map((item) => ({ ...item }));
}

const nameKey = (name: string) => name.trim().toLowerCase();

/** The clipboard resolved against the target's labels: by id, else by trimmed, case-insensitive name. */
export function resolvePaste(labels: readonly Pick<Label, 'id' | 'name'>[]): PasteResolution {
  const items: ResolvedMark[] = [];
  const skipped: string[] = [];
  for (const item of clipboard) {
    const target = labels.find((l) => l.id === item.labelId) ?? labels.find((l) => nameKey(l.name) === nameKey(item.labelName));
    if (target) items.push({ ...item, targetLabelId: target.id });
    else if (!skipped.includes(item.labelName)) skipped.push(item.labelName);
  }
  return { items, skipped };
}

export function copiedText(n: number): string {
  return n === 1 ? 'Se copió 1 marca' : `Se copiaron ${n} marcas`;
}

export function pastedText(n: number, skipped: readonly string[]): string {
  const head = n === 1 ? 'Se pegó 1 marca' : `Se pegaron ${n} marcas`;
  if (skipped.length === 0) return head;
  return `${head}. Se omitieron las de ${skipped.map((name) => `«${name}»`).join(', ')} (etiqueta inexistente aquí)`;
}

/** For tests: an empty clipboard. */
export function clearMarksClipboardForTests(): void {
  clipboard = [];
}

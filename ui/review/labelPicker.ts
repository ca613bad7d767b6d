// What the shape label picker shows and does for a query: the chips, the
// highlighted one, the hint line, what Enter does and what a key press does.

import type { Label } from '../project/types';

/** The picker's width and the size its hosts place beside a shape. */
export const labelPickerSize = { w: 244, h: 140 } as const;

export interface PickerChip<T> {
  label: T;
  /** 1-based position in the whole label list, when at most 9. */
  digit?: number;
}

export interface PickerChips<T> {
  chips: PickerChip<T>[];
  highlightedId: string | null;
}

const lower = (s: string) => s.toLowerCase();

/** The labels whose lower-cased name contains the lower-cased trimmed query. */
function matches<T extends Pick<Label, 'id' | 'name'>>(labels: readonly T[], query: string): T[] {
  const q = lower(query.trim());
  return labels.filter((l) => lower(l.name).includes(q));
}

function exact<T extends Pick<Label, 'id' | 'name'>>(labels: readonly T[], query: string): T | undefined {
  const q = lower(query.trim());
  return labels.find((l) => lower(l.name) === q);
}

/** With an empty query the first nine labels (active highlighted); else every match (exact match, else the first). */
export function pickerChips<T extends Pick<Label, 'id' | 'name'>>(
  labels: readonly T[],
  query: string,
  activeId: string | null | undefined,
): PickerChips<T> {
  const withDigit = (label: T): PickerChip<T> => {
    const position = labels.indexOf(label) + 1;
    return position <= 9 ? { label, digit: position } : { label };
  };
  if (!query.trim()) {
    const chips = labels.slice(0, 9).map(withDigit);
    return { chips, highlightedId: activeId && labels.some((l) => l.id === activeId) ? activeId : null };
  }
  const found = matches(labels, query);
  const highlighted = exact(found, query) ?? found[0];
  return { chips: found.map(withDigit), highlightedId: highlighted?.id ?? null };
}

/** True when Enter would create a label from the query. */
export function pickerCreates(labels: readonly Pick<Label, 'id' | 'name'>[], query: string): boolean {
  if (!query.trim()) return false;
  return !exact(labels, query) && matches(labels, query).length !== 1;
}

export function pickerHint(labels: readonly Pick<Label, 'id' | 'name'>[], query: string): string {
  return pickerCreates(labels, query) ? `Enter crea «${query.trim()}» · Esc cancela` : 'Enter confirma · Esc cancela';
}

export type PickerConfirm = { kind: 'pick'; labelId: string } | { kind: 'create'; name: string } | { kind: 'focusName' };

/** What Enter does: an exact match, else a single partial match, else create; an empty query picks the active label. */
export function pickerConfirm(
  labels: readonly Pick<Label, 'id' | 'name'>[],
  query: string,
  activeId: string | null | undefined,
): PickerConfirm {
  const q = query.trim();
  if (q) {
    const hit = exact(labels, q);
    if (hit) return { kind: 'pick', labelId: hit.id };
    const partial = matches(labels, q);
    if (partial.length === 1) return { kind: 'pick', labelId: partial[0].id };
    return { kind: 'create', name: q };
  }
  if (activeId && labels.some((l) => l.id === activeId)) return { kind: 'pick', labelId: activeId };
  return { kind: 'focusName' };
}

export type PickerKey =
  | { kind: 'cancel' }
  | { kind: 'confirm' }
  | { kind: 'digit'; labelId: string }
  | { kind: 'startName' }
  | { kind: 'pass' };

/** The picker's reading of a key press on the window. */
export function pickerKey(
  e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey'>,
  typing: boolean,
  labels: readonly Pick<Label, 'id'>[],
): PickerKey {
  if (e.metaKey || e.ctrlKey || e.altKey) return { kind: 'pass' };
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (e.key === 'Enter') return { kind: 'confirm' };
  if (typing) return { kind: 'pass' };
  if (/^[1-9]$/.test(e.key)) {
    const label = labels[Number(e.key) - 1];
    return label ? { kind: 'digit', labelId: label.id } : { kind: 'pass' };
  }
  if (e.key.length === 1 && /\p{L}/u.test(e.key)) return { kind: 'startName' };
  return { kind: 'pass' };
}

/** The comment as given to the callbacks: trimmed, none when empty. */
export function pickerComment(text: string): string | undefined {
  const t = text.trim();
  return t ? t : undefined;
}

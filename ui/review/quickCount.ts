// The quick counter's settings and rules, shared by the image editor and
// the training workspace: the stored configuration per project and scope,
// the default mark diameter, the size steps of "[" and "]", the head-up
// panel's keys and the set-up dialog's choices and checks.

import type { Box, Label } from '../project/types';

export type QuickCountScope = 'analysis' | 'training';

export interface QuickCountConfig {
  /** The labels on the keys 1, 2, 3, 4 in that order: 1 to 4 ids, no repeats. */
  labelIds: string[];
  /** Diameter of each mark, in image pixels. */
  size: number;
}

/** Keys a configuration can hold labels on. */
export const QUICK_COUNT_KEYS = 4;
/** The smallest mark diameter, in image pixels. */
export const MIN_MARK_SIZE = 2;
/** The range the dialog's slider shows. */
export const SIZE_SLIDER_MIN = 4;
export const SIZE_SLIDER_MAX = 400;

export function quickCountKey(projectId: string, scope: QuickCountScope): string {
  return `pelmo.quickCount.${projectId}.${scope}`;
}

type Reader = Pick<Storage, 'getItem'> | undefined;
type Writer = Pick<Storage, 'setItem'> | undefined;

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/**
 * A configuration the set-up dialog itself would let start: one to four
 * label ids without repeats and a size of at least 2. Anything else is no
 * configuration, so the dialog opens instead of counting with it.
 */
export function validQuickCount(value: unknown): QuickCountConfig | null {
  if (typeof value !== 'object' || value === null) return null;
  const { labelIds, size } = value as { labelIds?: unknown; size?: unknown };
  if (!Array.isArray(labelIds) || labelIds.length < 1 || labelIds.length > QUICK_COUNT_KEYS) return null;
  if (!labelIds.every((id): id is string => typeof id === 'string' && id !== '')) return null;
  if (new Set(labelIds).size !== labelIds.length) return null;
  if (typeof size !== 'number' || !Number.isFinite(size) || size < MIN_MARK_SIZE) return null;
  return { labelIds: [...labelIds], size: Math.round(size) };
}

/** The stored configuration of a project and scope; null when none, unreadable or not usable. */
export function loadQuickCount(projectId: string, scope: QuickCountScope, storage: Reader = browserStorage()): QuickCountConfig | null {
  try {
    const text = storage?.getItem(quickCountKey(projectId, scope));
    if (typeof text !== 'string') return null;
    return validQuickCount(JSON.parse(text));
  } catch {
    return null;
  }
}

/** Stores the configuration; a storage failure is ignored. */
export function saveQuickCount(projectId: string, scope: QuickCountScope, config: QuickCountConfig, storage: Writer = browserStorage()): void {
  try {
    storage?.setItem(quickCountKey(projectId, scope), JSON.stringify({ labelIds: config.labelIds, size: config.size }));
  } catch {
    // Counting goes on without a stored configuration.
  }
}

/** The configuration with only the labels that still exist; null when none remains. */
export function usableQuickCount(config: QuickCountConfig | null, labels: readonly Pick<Label, 'id'>[]): QuickCountConfig | null {
  if (!config) return null;
  const known = new Set(labels.map((l) => l.id));
  const labelIds = config.labelIds.filter((id) => known.has(id));
  return labelIds.length > 0 ? { labelIds, size: config.size } : null;
}

// ---------- Mark size ----------

/** Pixel diameters √(w·W × h·H) of marks on an image of W × H pixels. */
export function markDiameters(boxes: readonly Pick<Box, 'w' | 'h'>[], W: number, H: number): number[] {
  return boxes.map((b) => Math.sqrt(b.w * W * (b.h * H)));
}

/**
 * The default mark diameter: the (upper) median of the existing marks'
 * diameters above 2 px; else a 15 µm cell when the image is calibrated;
 * else 3 % of the image's shorter side; never below 6 px without marks.
 */
export function defaultMarkSize(
  sizes: readonly number[],
  image: { width: number; height: number },
  umPerPixel?: number | null,
): number {
  const kept = sizes.filter((s) => Number.isFinite(s) && s > 2).sort((a, b) => a - b);
  if (kept.length > 0) return Math.round(kept[Math.floor(kept.length / 2)]);
  if (typeof umPerPixel === 'number' && Number.isFinite(umPerPixel) && umPerPixel > 0) return Math.max(6, Math.round(15 / umPerPixel));
  const shorter = Math.min(image.width, image.height);
  return Math.max(6, Number.isFinite(shorter) ? Math.round(shorter * 0.03) : 0);
}

/**
 * "[": divided by 1.15 and rounded, but always at least one pixel smaller,
 * so that 3 still reaches 2; never below 2.
 */
export function shrinkMarkSize(size: number): number {
  return Math.max(MIN_MARK_SIZE, Math.min(Math.round(size) - 1, Math.round(size / 1.15)));
}

/** "]": multiplied by 1.15, rounded and one more, so small sizes grow too (2 → 3 → 4 → 6). */
export function growMarkSize(size: number): number {
  return Math.round(size * 1.15) + 1;
}

// ---------- Head-up panel keys ----------

export type HudKeyAction =
  | { kind: 'label'; index: number }
  | { kind: 'shrink' }
  | { kind: 'grow' }
  | { kind: 'end' }
  /** Taken and dropped: the drawing tools stay off while counting. */
  | { kind: 'swallow' };

type KeyPress = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey'>;

/** The head-up panel's action for a key press; null lets the key pass on to the canvas and the host. */
export function hudKeyAction(e: KeyPress): HudKeyAction | null {
  if (e.metaKey || e.ctrlKey || e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (/^[1-9]$/.test(key)) return { kind: 'label', index: Number(key) - 1 };
  if (key === '[') return { kind: 'shrink' };
  if (key === ']') return { kind: 'grow' };
  if (key === 'Escape') return { kind: 'end' };
  if (key === 'r' || key === 'c' || key === 'v') return { kind: 'swallow' };
  return null;
}

// ---------- Set-up dialog ----------

/** The label on each of the four keys, null for "Sin usar". */
export type KeySlots = readonly (string | null)[];

/**
 * The dialog's first choice: the initial configuration's labels that still
 * exist, in order; when none does, the first four labels.
 */
export function initialSlots(initial: QuickCountConfig | null, labels: readonly Pick<Label, 'id'>[]): (string | null)[] {
  const kept = usableQuickCount(initial, labels)?.labelIds ?? labels.slice(0, QUICK_COUNT_KEYS).map((l) => l.id);
  return Array.from({ length: QUICK_COUNT_KEYS }, (_, i) => kept[i] ?? null);
}

export function hasRepeatedLabel(slots: KeySlots): boolean {
  const used = slots.filter((s): s is string => s !== null);
  return new Set(used).size !== used.length;
}

/** Whether "Empezar a contar" is enabled. */
export function canStartCounting(slots: KeySlots, size: number): boolean {
  return slots.some((s) => s !== null) && !hasRepeatedLabel(slots) && Number.isFinite(size) && size >= MIN_MARK_SIZE;
}

/** The configuration the dialog starts with: labels in key order, empty keys skipped, size rounded. */
export function configFromSlots(slots: KeySlots, size: number): QuickCountConfig {
  return { labelIds: slots.filter((s): s is string => s !== null), size: Math.round(size) };
}

/** The slots with `labelId` on the first free key, unless a key already holds it or none is free. */
export function placeOnFreeKey(slots: KeySlots, labelId: string): (string | null)[] {
  const out = slots.slice();
  if (out.includes(labelId)) return out;
  const free = out.indexOf(null);
  if (free >= 0) out[free] = labelId;
  return out;
}

/** The number field's text as a size: text that is not a number counts as 0. */
export function sizeFromText(text: string): number {
  const n = Number(text.trim().replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(n) ? n : 0;
}

export type QuickCountStart = { kind: 'start'; config: QuickCountConfig } | { kind: 'dialog'; initial: QuickCountConfig };

/**
 * What pressing P does: count at once with the stored configuration's
 * labels that still exist, or open the dialog with the stored
 * configuration unchanged (or, without one, no labels and `defaultSize`).
 */
export function quickCountStart(stored: QuickCountConfig | null, labels: readonly Pick<Label, 'id'>[], defaultSize: number): QuickCountStart {
  const usable = usableQuickCount(stored, labels);
  if (usable) return { kind: 'start', config: usable };
  return { kind: 'dialog', initial: stored ?? { labelIds: [], size: defaultSize } };
}

/** The floating tally's distance from the canvas edges and its width (see QuickCounter.css). */
export const TALLY_EDGE_PX = 10;
export const TALLY_WIDTH_PX = 230;
/** Free space kept between a floating panel and a fitted image. */
export const PANEL_GAP_PX = 8;

/**
 * The canvas edges the full-screen panels take: the tally's column on the
 * right, and the banner's strip at the top-left while one is shown
 * (`bannerHeight` 0 without). A fitted image stays clear of both, so every
 * part of it can be seen and clicked.
 */
export function fullscreenFitInsets(bannerHeight: number): { top: number; right: number } {
  return {
    top: bannerHeight > 0 ? TALLY_EDGE_PX + Math.ceil(bannerHeight) + PANEL_GAP_PX : 0,
    right: TALLY_EDGE_PX + TALLY_WIDTH_PX + PANEL_GAP_PX,
  };
}
